#include "formats/pnm.h"

#include "formats/bands_in_order.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace
{

bool IsSpace(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

bool IsDigit(int ch)
{
    return ch >= '0' && ch <= '9';
}

// The header and ASCII samples, a byte at a time, looking one byte ahead: nothing after the
// last byte that belongs to the image is taken from the input.
class Scanner
{
public:
    explicit Scanner(InputStream& input) : m_input(input) {}

    // The next byte without taking it, or -1 at the end of the input.
    int Peek()
    {
        const std::string next = m_input.Peek(1);
        return next.empty() ? -1 : static_cast<unsigned char>(next[0]);
    }

    void Skip()
    {
        char byte = 0;
        (void)m_input.Read(&byte, 1);
    }

    // Skips white space and comments. A comment runs from '#' through the end of its line, and
    // its newline goes with it.
    void SkipSeparators()
    {
        for (int ch = Peek(); IsSpace(ch) || ch == '#'; ch = Peek())
        {
            Skip();
            if (ch == '#')
                SkipComment();
        }
    }

    void SkipComment()
    {
        for (int ch = Peek(); ch != -1; ch = Peek())
        {
            Skip();
            if (ch == '\n' || ch == '\r')
                break;
        }
    }

    // A decimal number up to `limit`, then a separator or the end of the input.
    std::int64_t Number(const char* what, std::int64_t limit)
    {
        SkipSeparators();
        int ch = Peek();
        if (ch == -1)
            throw ImageError(std::string("truncated: no ") + what);
        if (!IsDigit(ch))
            throw ImageError(std::string("malformed ") + what + ": not a number");
        std::int64_t value = 0;
        for (; IsDigit(ch); ch = Peek())
        {
            value = value * 10 + (ch - '0');
            if (value > limit)
                throw ImageError(std::string(what) + " is larger than " + std::to_string(limit));
            Skip();
        }
        if (ch != -1 && !IsSpace(ch) && ch != '#')
            throw ImageError(std::string("malformed ") + what + ": not a number");
        return value;
    }

private:
    InputStream& m_input;
};

[[noreturn]] void SampleTooLarge(std::int64_t sample, std::int64_t maxval)
{
    throw ImageError("sample " + std::to_string(sample) + " exceeds maxval " +
                     std::to_string(maxval));
}

// The header read when the reader is made, the samples as they are asked for: a binary raster
// straight into the caller's rows (two-byte samples through a small buffer), ASCII a number at a
// time.
class PnmReader : public RowReader
{
public:
    explicit PnmReader(InputStream& input) : m_input(input), m_scanner(input)
    {
        const std::string magic = input.Peek(3);
        const bool known =
            magic.size() >= 2 && magic[0] == 'P' &&
            (magic[1] == '2' || magic[1] == '3' || magic[1] == '5' || magic[1] == '6');
        if (!known || (magic.size() == 3 && !IsSpace(magic[2]) && magic[2] != '#'))
            throw ImageError("not a PGM or PPM image (it does not start with P2, P3, P5 or P6)");
        m_binary = magic[1] == '5' || magic[1] == '6';
        const int channels = magic[1] == '3' || magic[1] == '6' ? 3 : 1;
        m_scanner.Skip();
        m_scanner.Skip();

        const std::int64_t width = m_scanner.Number("width", kMaxSamples);
        const std::int64_t height = m_scanner.Number("height", kMaxSamples);
        const std::int64_t maxval = m_scanner.Number("maxval", 65535);
        if (maxval < 1)
            throw ImageError("maxval 0 is outside 1..65535");
        CheckImageSize(width, height);
        if (width * height * channels > kMaxSamples)
            throw ImageError(std::to_string(width) + " x " + std::to_string(height) +
                             " in colour is too large (at most " + std::to_string(kMaxSamples) +
                             " samples)");
        m_header.width = static_cast<int>(width);
        m_header.height = static_cast<int>(height);
        m_header.channels = channels;
        m_header.maxval = static_cast<int>(maxval);
        if (!m_binary)
            return;

        // One separator ends the header: a white-space byte, or a comment right after the
        // maxval, which runs through its newline. The raster starts on the next byte, whatever
        // it is: a '#' there is a sample.
        const int end = m_scanner.Peek();
        if (end == -1)
            throw ImageError("truncated: no samples after the header");
        m_scanner.Skip();
        if (end == '#')
            m_scanner.SkipComment();
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        Read(count, to, false);
    }
    void ReadRows(int count, std::uint16_t* to) override
    {
        Read(count, to, true);
    }

    std::uint64_t BytesInPlace() override
    {
        return m_binary && !m_header.Wide() ? m_input.BytesInPlace() : 0;
    }

    // The binary raster's bytes are its 8-bit samples: they are read where they lie, checked as
    // ReadBinary checks them.
    const std::uint8_t* RowsInPlace(int count) override
    {
        if (BytesInPlace() == 0)
            throw std::logic_error("rows asked in place of a PGM or PPM that cannot give them so");
        CheckRowsAsked(m_header, m_rows, count, false);
        const std::size_t want = static_cast<std::size_t>(count) *
                                 static_cast<std::size_t>(m_header.width) *
                                 static_cast<std::size_t>(m_header.channels);
        std::size_t got = 0;
        const unsigned char* rows = m_input.ReadInPlace(want, got);
        CheckBytes(rows, got);
        if (got < want)
            throw ImageError("truncated: " + std::to_string(m_samplesRead + got) + " of " +
                             std::to_string(TotalSamples()) + " bytes of samples");
        m_samplesRead += want;
        m_rows += count;
        return rows;
    }

private:
    template <typename Sample> void Read(int count, Sample* to, bool wide)
    {
        CheckRowsAsked(m_header, m_rows, count, wide);
        const std::size_t samples = static_cast<std::size_t>(count) *
                                    static_cast<std::size_t>(m_header.width) *
                                    static_cast<std::size_t>(m_header.channels);
        if (m_binary)
            ReadBinary(to, samples);
        else
            ReadAscii(to, samples);
        m_rows += count;
    }

    template <typename Sample> void ReadBinary(Sample* to, std::size_t count)
    {
        constexpr std::size_t kBytes = sizeof(Sample);
        constexpr std::size_t kBlock = std::size_t{1} << 16; // two-byte samples at a time
        for (std::size_t done = 0; done < count;)
        {
            const std::size_t want = kBytes == 1 ? count : std::min(count - done, kBlock);
            unsigned char* bytes = nullptr;
            if constexpr (kBytes == 1)
                bytes = to;
            else
            {
                m_bytes.resize(want * kBytes);
                bytes = m_bytes.data();
            }
            const std::size_t got = m_input.Read(bytes, want * kBytes);
            // The samples that came are checked first, so that the first fault in the file is
            // told, however many rows were asked for at a time. A byte cannot pass a maxval of
            // 255, and bytes land where they belong: only a lower maxval needs a look at them.
            if constexpr (kBytes == 1)
                CheckBytes(bytes, got);
            for (std::size_t n = 0; kBytes == 2 && n < got / kBytes; n++)
            {
                std::int64_t sample = bytes[n];
                if constexpr (kBytes == 2)
                    sample = std::int64_t{bytes[2 * n]} * 256 + bytes[2 * n + 1];
                if (sample > m_header.maxval)
                    SampleTooLarge(sample, m_header.maxval);
                to[done + n] = static_cast<Sample>(sample);
            }
            if (got < want * kBytes)
                throw ImageError("truncated: " + std::to_string(m_samplesRead * kBytes + got) +
                                 " of " + std::to_string(TotalSamples() * kBytes) +
                                 " bytes of samples");
            done += want;
            m_samplesRead += want;
        }
    }

    // Throws for the first of `count` one-byte samples past the maxval.
    void CheckBytes(const unsigned char* bytes, std::size_t count) const
    {
        const int maxval = m_header.maxval;
        if (maxval >= 255)
            return;
        const unsigned char* large =
            std::find_if(bytes, bytes + count, [maxval](unsigned char b) { return b > maxval; });
        if (large != bytes + count)
            SampleTooLarge(*large, maxval);
    }

    template <typename Sample> void ReadAscii(Sample* to, std::size_t count)
    {
        for (std::size_t n = 0; n < count; n++)
        {
            const std::int64_t sample = m_scanner.Number("sample", 65535);
            if (sample > m_header.maxval)
                SampleTooLarge(sample, m_header.maxval);
            to[n] = static_cast<Sample>(sample);
        }
    }

    std::size_t TotalSamples() const
    {
        return static_cast<std::size_t>(m_header.width) *
               static_cast<std::size_t>(m_header.height) *
               static_cast<std::size_t>(m_header.channels);
    }

    InputStream& m_input;
    Scanner m_scanner;
    bool m_binary = false;
    int m_rows = 0;                     // rows read
    std::size_t m_samplesRead = 0;      // of the binary raster
    std::vector<unsigned char> m_bytes; // two-byte samples as they come
};

} // namespace

std::unique_ptr<RowReader> OpenPnm(InputStream& input)
{
    return std::make_unique<PnmReader>(input);
}

namespace
{

// P5 or P6 written band by band: each band's bytes made by the thread that gives it, then
// written in order.
class PnmWriter : public BandWriter
{
public:
    PnmWriter(const Image& header, int channels, std::FILE* file, RowsDone rowsDone)
        : m_rowSamples(static_cast<std::size_t>(header.width) *
                       static_cast<std::size_t>(header.channels)),
          m_copies(static_cast<std::size_t>(channels / header.channels)), m_wide(header.Wide()),
          m_file(file),
          m_bands(
              header.height, BandRowsOf(header, channels),
              [file](int /*k*/, Bytes& bytes) { WriteBytes(file, bytes.data(), bytes.size()); },
              std::move(rowsDone))
    {
        const std::string start =
            std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(header.width) + " " +
            std::to_string(header.height) + "\n" + std::to_string(header.maxval) + "\n";
        WriteBytes(file, reinterpret_cast<const unsigned char*>(start.data()), start.size());
    }

    int BandRows() const override
    {
        return m_bands.BandRows();
    }

    // The bytes are the samples, in another order at most.
    bool WritesAsGiven() const override
    {
        return true;
    }

    void Band(int k, const std::uint8_t* rows) override
    {
        Add(k, rows);
    }
    void Band(int k, const std::uint16_t* rows) override
    {
        Add(k, rows);
    }

    void Finish() override
    {
        m_bands.Finish();
    }

private:
    using Bytes = std::vector<unsigned char>;

    // About 256 KiB of the file's bytes: fewer and the tasks cost more than the copying.
    static int BandRowsOf(const Image& header, int channels)
    {
        const std::int64_t rowBytes =
            std::int64_t{header.width} * channels * (header.Wide() ? 2 : 1);
        return static_cast<int>(
            std::max<std::int64_t>(1, 262144 / std::max<std::int64_t>(1, rowBytes)));
    }

    template <typename Sample> void Add(int k, const Sample* rows)
    {
        if (m_wide != (sizeof(Sample) == 2))
            throw std::logic_error("a band of the wrong depth for its PGM or PPM");
        const auto encode = [&](int first, int last)
        { return Encode(rows, static_cast<std::size_t>(last - first) * m_rowSamples); };
        if constexpr (sizeof(Sample) == 1)
            if (m_copies == 1)
            {
                // The file's bytes are the samples themselves: a band in turn goes from its rows.
                m_bands.AddInTurn(k, encode,
                                  [&](int first, int last) {
                                      WriteBytes(m_file, rows,
                                                 static_cast<std::size_t>(last - first) *
                                                     m_rowSamples);
                                  });
                return;
            }
        m_bands.Add(k, encode);
    }

    // The samples as the file has them: each sample m_copies times, two bytes (most significant
    // first) when wide.
    template <typename Sample> Bytes Encode(const Sample* samples, std::size_t count) const
    {
        if (!m_wide && m_copies == 1)
            return Bytes(samples, samples + count);
        Bytes bytes;
        bytes.reserve(count * m_copies * (m_wide ? 2 : 1));
        for (std::size_t n = 0; n < count; n++)
            for (std::size_t copy = 0; copy < m_copies; copy++)
            {
                if (m_wide)
                    bytes.push_back(static_cast<unsigned char>(samples[n] >> 8));
                bytes.push_back(static_cast<unsigned char>(samples[n] & 0xff));
            }
        return bytes;
    }

    std::size_t m_rowSamples; // in a row of the image given
    std::size_t m_copies;     // 3 for gray written as equal red, green and blue, otherwise 1
    bool m_wide;              // two bytes a sample
    std::FILE* m_file;        // the caller's
    BandsInOrder<Bytes> m_bands;
};

} // namespace

std::unique_ptr<BandWriter> StartPnm(const Image& header, int channels, std::FILE* file,
                                     RowsDone rowsDone)
{
    if (channels == 1 && header.channels > 2)
        throw ImageError("a colour image cannot be written as PGM (write PPM, PNG or JPEG)");
    if (header.channels != 1 && header.channels != 3)
        throw ImageError("PGM and PPM cannot hold transparency (write PNG to keep it)");
    return std::make_unique<PnmWriter>(header, channels, file, std::move(rowsDone));
}

void WritePnm(const Image& image, std::FILE* file)
{
    WriteAllBands(image, *StartPnm(image, image.channels, file), nullptr);
}
