#include "formats/png_deflate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

namespace png_detail
{

Layout LayoutOf(const Image& image)
{
    const auto channels = static_cast<std::size_t>(image.channels);
    const std::size_t depth = image.Wide() ? 2 : 1;
    Layout layout{};
    layout.samples = static_cast<std::size_t>(image.width) * channels;
    layout.maxval = static_cast<unsigned>(image.maxval);
    layout.target = image.Wide() ? 65535 : 255;
    layout.size = layout.samples * depth;
    layout.pixel = channels * depth;
    return layout;
}

template <typename Sample> void PackRow(const Layout& layout, const Sample* samples, png_byte* row)
{
    // Copies, which the stores through `row` cannot be taken to change.
    const std::size_t count = layout.samples;
    const unsigned maxval = layout.maxval;
    const unsigned target = layout.target;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; i++)
    {
        unsigned value = samples[i];
        if (value > maxval)
            throw ImageError("cannot encode PNG: sample " + std::to_string(value) +
                             " exceeds maxval " + std::to_string(maxval));
        if (maxval != target)
            value = (value * target + maxval / 2) / maxval;
        if (target > 255)
            row[at++] = static_cast<png_byte>(value >> 8);
        row[at++] = static_cast<png_byte>(value & 0xff);
    }
}

template void PackRow(const Layout&, const std::uint8_t*, png_byte*);
template void PackRow(const Layout&, const std::uint16_t*, png_byte*);

namespace
{

// How far a filtered byte is from zero, taken as signed: libpng's measure of a filter's output.
unsigned Magnitude(unsigned byte)
{
    return byte < 128 ? byte : 256 - byte;
}

int PaethPredictor(int left, int above, int aboveLeft)
{
    const int estimate = left + above - aboveLeft;
    const int toLeft = std::abs(estimate - left);
    const int toAbove = std::abs(estimate - above);
    const int toAboveLeft = std::abs(estimate - aboveLeft);
    if (toLeft <= toAbove && toLeft <= toAboveLeft)
        return left;
    return toAbove <= toAboveLeft ? above : aboveLeft;
}

// The sum of the magnitudes of row minus predict(left, above, above-left), byte by byte, and
// where `to` is given those bytes written to it. The bytes left of the first pixel are 0: the
// first pixel's bytes are done apart, so that the loop over the others has no test in it.
template <typename Predict>
unsigned Filter(const png_byte* row, const png_byte* above, std::size_t size, std::size_t pixel,
                Predict predict, png_byte* to = nullptr)
{
    unsigned sum = 0;
    const std::size_t first = std::min(pixel, size);
    for (std::size_t i = 0; i < first; i++)
    {
        const auto byte = static_cast<png_byte>(row[i] - predict(0, above[i], 0));
        if (to != nullptr)
            to[i] = byte;
        sum += Magnitude(byte);
    }
    for (std::size_t i = first; i < size; i++)
    {
        const auto byte =
            static_cast<png_byte>(row[i] - predict(row[i - pixel], above[i], above[i - pixel]));
        if (to != nullptr)
            to[i] = byte;
        sum += Magnitude(byte);
    }
    return sum;
}

// PNG's filter types, in the order libpng tries them.
enum FilterType : png_byte
{
    kNone,
    kSub,
    kUp,
    kAverage,
    kPaeth,
};

// Filters a packed row against the one above it as libpng's adaptive filtering does: with
// each of the five filters, keeping the first whose bytes have the least sum of magnitudes.
// `to` gets the filter's type, then the filtered row. The sums are taken first and only the
// filter kept writes its bytes.
void FilterRow(const png_byte* row, const png_byte* above, std::size_t size, std::size_t pixel,
               png_byte* to)
{
    const auto none = [](int, int, int) { return 0; };
    const auto sub = [](int left, int, int) { return left; };
    const auto up = [](int, int upper, int) { return upper; };
    const auto average = [](int left, int upper, int) { return (left + upper) / 2; };
    const unsigned sums[] = {
        Filter(row, above, size, pixel, none), Filter(row, above, size, pixel, sub),
        Filter(row, above, size, pixel, up), Filter(row, above, size, pixel, average),
        Filter(row, above, size, pixel, PaethPredictor)};
    const auto type = static_cast<png_byte>(std::min_element(std::begin(sums), std::end(sums)) -
                                            std::begin(sums));
    to[0] = type;
    png_byte* const filtered = to + 1;
    switch (type)
    {
    case kNone:
        std::copy_n(row, size, filtered);
        break;
    case kSub:
        (void)Filter(row, above, size, pixel, sub, filtered);
        break;
    case kUp:
        (void)Filter(row, above, size, pixel, up, filtered);
        break;
    case kAverage:
        (void)Filter(row, above, size, pixel, average, filtered);
        break;
    default:
        (void)Filter(row, above, size, pixel, PaethPredictor, filtered);
        break;
    }
}

// The filtered bytes of `count` rows of samples from `rows` on: for each row, its filter type
// and the filtered row, the first against the row at `above` (zeros where there is none).
template <typename Sample>
std::vector<png_byte> FilterRows(const Layout& layout, const Sample* above, const Sample* rows,
                                 int count)
{
    const std::size_t size = layout.size;
    std::vector<png_byte> packedAbove(size, 0);
    std::vector<png_byte> row(size);
    std::vector<png_byte> filtered(static_cast<std::size_t>(count) * (size + 1));
    if (above != nullptr)
        PackRow(layout, above, packedAbove.data());
    png_byte* to = filtered.data();
    for (int r = 0; r < count; r++, to += size + 1)
    {
        PackRow(layout, rows + static_cast<std::size_t>(r) * layout.samples, row.data());
        FilterRow(row.data(), packedAbove.data(), size, layout.pixel, to);
        std::swap(row, packedAbove);
    }
    return filtered;
}

constexpr std::size_t kWindow = 32768; // how far back deflate looks

} // namespace

// How many rows of filtered bytes fill deflate's window.
int WindowRows(const Layout& layout)
{
    return static_cast<int>((kWindow + layout.size) / (layout.size + 1));
}

namespace
{

// zlib's deflate state, ended on every way out: libpng's defaults for filtered rows (level 6,
// the filtered strategy), a match looked for in at most `chain` earlier places (level 6's own
// is 128). Raw deflate, as the pieces are joined under one zlib header.
class Deflater
{
public:
    // A chain of 0: Huffman coding alone, no matches.
    explicit Deflater(int chain)
    {
        if (deflateInit2(&m_stream, 6, Z_DEFLATED, -15, 8,
                         chain == 0 ? Z_HUFFMAN_ONLY : Z_FILTERED) != Z_OK)
            throw std::bad_alloc();
        if (chain != 0 && deflateTune(&m_stream, 8, 16, 128, chain) != Z_OK)
            throw ImageError("cannot encode PNG: deflate refused its settings");
    }
    ~Deflater()
    {
        (void)deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    z_stream m_stream{};
};

// No matches at all: each byte Huffman-coded alone.
constexpr int kHuffmanOnly = 0;
// How many of a band's filtered bytes show which way it deflates best.
constexpr std::size_t kSampleBytes = std::size_t{1} << 16;

// `size` filtered bytes deflated after the dictionary, searching `chain` places for a match (or
// Huffman-coded alone), and ended by a sync flush, or for the last piece by the final block.
std::vector<png_byte> Deflated(const std::vector<png_byte>& dictionary, const png_byte* bytes,
                               std::size_t size, int chain, bool last)
{
    Deflater deflater(chain);
    z_stream& stream = deflater.m_stream;
    if (!dictionary.empty() && deflateSetDictionary(&stream, dictionary.data(),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK)
        throw ImageError("cannot encode PNG: deflate refused its dictionary");
    std::vector<png_byte> deflated(deflateBound(&stream, static_cast<uLong>(size)) + 16);
    stream.next_in = const_cast<png_byte*>(bytes);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = deflated.data();
    stream.avail_out = static_cast<uInt>(deflated.size());
    const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (status != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0)
        throw ImageError("cannot encode PNG: deflate failed");
    deflated.resize(deflated.size() - stream.avail_out);
    return deflated;
}

} // namespace

template <typename Sample>
Piece DeflateBand(const Layout& layout, const Sample* rows, int before, int count, bool last)
{
    std::vector<png_byte> dictionary;
    const Sample* above = before > 0 ? rows - layout.samples : nullptr;
    if (before > 0)
    {
        // The tail's own first row is filtered against the row above it, where there is one.
        const int tailRows = std::min(before, WindowRows(layout));
        const Sample* tail = rows - static_cast<std::size_t>(tailRows) * layout.samples;
        const std::vector<png_byte> filtered =
            FilterRows(layout, before > tailRows ? tail - layout.samples : nullptr, tail, tailRows);
        const std::size_t primed = std::min(filtered.size(), kWindow);
        dictionary.assign(filtered.end() - static_cast<std::ptrdiff_t>(primed), filtered.end());
    }
    const std::vector<png_byte> filtered = FilterRows(layout, above, rows, count);

    Piece piece;
    piece.length = filtered.size();
    piece.adler = adler32_z(adler32(0, nullptr, 0), filtered.data(), filtered.size());
    // A band no larger than the sample is its own sample: the better of the two is kept.
    const std::size_t sample = std::min(filtered.size(), kSampleBytes);
    const bool whole = sample == filtered.size();
    std::vector<png_byte> coded =
        Deflated(dictionary, filtered.data(), sample, kHuffmanOnly, whole && last);
    std::vector<png_byte> matched = Deflated(dictionary, filtered.data(), sample, 4, whole && last);
    if (coded.size() <= matched.size())
    {
        piece.deflated =
            whole ? std::move(coded)
                  : Deflated(dictionary, filtered.data(), filtered.size(), kHuffmanOnly, last);
        return piece;
    }
    piece.deflated = whole ? std::move(matched)
                           : Deflated(dictionary, filtered.data(), filtered.size(), 4, last);
    if (piece.deflated.size() < filtered.size() / 8)
    {
        std::vector<png_byte> thorough =
            Deflated(dictionary, filtered.data(), filtered.size(), 128, last);
        if (thorough.size() < piece.deflated.size())
            piece.deflated = std::move(thorough);
    }
    return piece;
}

template Piece DeflateBand(const Layout&, const std::uint8_t*, int, int, bool);
template Piece DeflateBand(const Layout&, const std::uint16_t*, int, int, bool);

} // namespace png_detail
