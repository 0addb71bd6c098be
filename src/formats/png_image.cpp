#include "formats/png_image.h"

#include "formats/bands_in_order.h"
#include "system/large_pages.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

const char kPngConversion[] =
    "every colour type and bit depth, interlaced or not,\n"
    "        keeping its channels: palettes become RGB, or RGBA where they have transparency;\n"
    "        gray or RGB with a transparent colour gains an alpha channel; samples of 1, 2\n"
    "        and 4 bits become 8-bit (times 255, 85 and 17); 16-bit samples stay 16-bit";

namespace
{

// libpng reports an error by calling back, and the callback must not return. Throwing from it
// would unwind through libpng's C frames, so the callbacks record what went wrong here and
// longjmp to the guarded call that is running (ReadHeader, ReadRow, ...). Those functions hold
// no C++ object, and neither do the callbacks when they jump, so the jump skips no destructor.
struct Context
{
    enum class Failure
    {
        None,
        Library,   // libpng's own message
        Truncated, // the input ended before libpng had what it asked for
        Stream,    // the input or output failed; the message says how
    };

    InputStream* input = nullptr;
    std::FILE* output = nullptr;
    Failure failure = Failure::None;
    char message[256] = {};

    // Keeps the first failure: whatever libpng says after it follows from it. Allocates
    // nothing, as it runs inside libpng.
    void Record(Failure kind, const char* text, const char* more = "")
    {
        if (failure != Failure::None)
            return;
        failure = kind;
        (void)std::snprintf(message, sizeof message, "%s%s", text, more);
    }

    // The ImageError for the failure; `what` introduces libpng's own messages.
    [[noreturn]] void Throw(const char* what) const
    {
        if (failure == Failure::Truncated)
            throw ImageError("truncated PNG image");
        if (failure == Failure::Stream)
            throw ImageError(message);
        throw ImageError(std::string(what) + ": " + message);
    }
};

Context& ContextOf(png_structp png)
{
    return *static_cast<Context*>(png_get_error_ptr(png));
}

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    ContextOf(png).Record(Context::Failure::Library, message);
    png_longjmp(png, 1);
}

// libpng's warnings are about damage it has worked round; they are not the user's business.
void OnWarning(png_structp /*png*/, png_const_charp /*message*/) {}

void ReadFromStream(png_structp png, png_bytep data, std::size_t size)
{
    Context& context = ContextOf(png);
    std::size_t got = 0;
    bool failed = false;
    try
    {
        got = context.input->Read(data, size);
    }
    catch (const ImageError& error)
    {
        context.Record(Context::Failure::Stream, error.what());
        failed = true;
    }
    // Only here, with the exception gone, may the error jump out.
    if (failed)
        png_error(png, "read error");
    if (got < size)
    {
        context.Record(Context::Failure::Truncated, "");
        png_error(png, "truncated");
    }
}

void WriteToFile(png_structp png, png_bytep data, std::size_t size)
{
    Context& context = ContextOf(png);
    if (std::fwrite(data, 1, size, context.output) != size)
    {
        context.Record(Context::Failure::Stream, "cannot write: ", std::strerror(errno));
        png_error(png, "write error");
    }
}

void FlushFile(png_structp png)
{
    (void)std::fflush(ContextOf(png).output); // a failure shows in the caller's checks
}

// The guarded calls: each sets where libpng's errors return to, then calls libpng. They
// return false when libpng reported an error, which the context then holds.
// NOLINTBEGIN(cert-err52-cpp): setjmp is how libpng reports errors.

bool ReadHeader(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_info(png, info);
    // Palettes to RGB, gray below 8 bits to 8, a tRNS chunk to an alpha channel.
    png_set_expand(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadRow(png_structp png, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

// Reads the chunks after the image data, up to the end of the file.
bool ReadEnd(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_end(png, info);
    return true;
}

// What goes in the header chunks of a written PNG.
struct Header
{
    png_uint_32 width;
    png_uint_32 height;
    int depth;
    int colorType;
    const std::string* icc;            // empty for none
    const std::vector<png_byte>* exif; // empty for none
    png_uint_32 densityX;              // 0 for no pHYs
    png_uint_32 densityY;
    int densityUnit;
};

bool WriteHeader(png_structp png, png_infop info, const Header& header)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_set_IHDR(png, info, header.width, header.height, header.depth, header.colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Adaptive filtering: libpng tries every filter on each row and keeps the best.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    if (!header.icc->empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     reinterpret_cast<png_const_bytep>(header.icc->data()),
                     static_cast<png_uint_32>(header.icc->size()));
    if (!header.exif->empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(header.exif->size()),
                       const_cast<png_bytep>(header.exif->data())); // libpng copies it
    if (header.densityX != 0 && header.densityY != 0)
        png_set_pHYs(png, info, header.densityX, header.densityY, header.densityUnit);
    png_write_info(png, info);
    return true;
}

bool WriteRow(png_structp png, png_const_bytep row)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_write_row(png, row);
    return true;
}

bool WriteEnd(png_structp png)
{
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_write_end(png, nullptr);
    return true;
}

// NOLINTEND(cert-err52-cpp)

// libpng's reading state, freed on every way out.
class PngReader
{
public:
    explicit PngReader(InputStream& input)
    {
        m_context.input = &input;
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_context, OnError, OnWarning);
        if (m_png != nullptr)
            m_info = png_create_info_struct(m_png);
        if (m_info == nullptr)
        {
            png_destroy_read_struct(&m_png, nullptr, nullptr);
            throw std::bad_alloc();
        }
        png_set_read_fn(m_png, &m_context, ReadFromStream);
        png_set_user_limits(m_png, static_cast<png_uint_32>(kMaxSide),
                            static_cast<png_uint_32>(kMaxSide));
    }
    ~PngReader()
    {
        png_destroy_read_struct(&m_png, &m_info, nullptr);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[noreturn]] void Fail() const
    {
        m_context.Throw("damaged PNG image");
    }

    png_structp m_png = nullptr;
    png_infop m_info = nullptr;

private:
    Context m_context;
};

// libpng's writing state, freed on every way out.
class PngWriter
{
public:
    explicit PngWriter(std::FILE* file)
    {
        m_context.output = file;
        m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_context, OnError, OnWarning);
        if (m_png != nullptr)
            m_info = png_create_info_struct(m_png);
        if (m_info == nullptr)
        {
            png_destroy_write_struct(&m_png, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(m_png, &m_context, WriteToFile, FlushFile);
        // libpng checks an ICC profile more strictly when writing than when reading: such
        // doubts are warnings here too, so that every profile read is written back.
        png_set_benign_errors(m_png, 1);
    }
    ~PngWriter()
    {
        png_destroy_write_struct(&m_png, &m_info);
    }
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    [[noreturn]] void Fail() const
    {
        m_context.Throw("cannot encode PNG");
    }

    png_structp m_png = nullptr;
    png_infop m_info = nullptr;

private:
    Context m_context;
};

// Where Adam7 interlacing puts the pixels of each of its seven passes: from this row and
// column on, every so many rows and columns.
struct Pass
{
    png_uint_32 row;
    png_uint_32 column;
    png_uint_32 rowStep;
    png_uint_32 columnStep;
};
const Pass kAdam7[] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                       {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};

// How many of `length` rows or columns a pass takes from `start` on, every `step`.
png_uint_32 PassLength(png_uint_32 length, png_uint_32 start, png_uint_32 step)
{
    return length > start ? (length - start + step - 1) / step : 0;
}

// Makes room for `count` more samples, growing by doubling but never beyond `total`: the
// samples are held as they are decoded, so a header that promises more than the file holds
// costs no more memory than the file's data gives.
template <typename Sample>
void MakeRoom(std::vector<Sample>& samples, std::size_t count, std::size_t total)
{
    if (samples.size() + count <= samples.capacity())
        return;
    samples.reserve(std::min(total, std::max(samples.size() + count, 2 * samples.capacity())));
    PreferLargePages(samples.data(), samples.capacity() * sizeof(Sample));
}

// Appends the first `count` samples of a row as libpng gives it.
void Append(std::vector<std::uint8_t>& samples, png_const_bytep row, std::size_t count,
            std::size_t total)
{
    MakeRoom(samples, count, total);
    samples.insert(samples.end(), row, row + count);
}

// 16-bit samples come most significant byte first.
void Append(std::vector<std::uint16_t>& samples, png_const_bytep row, std::size_t count,
            std::size_t total)
{
    MakeRoom(samples, count, total);
    for (std::size_t i = 0; i < count; i++)
        samples.push_back(static_cast<std::uint16_t>(row[2 * i] << 8 | row[2 * i + 1]));
}

// The samples of an interlaced PNG, decoded whole: the passes' reduced images one after
// another as they come, then each pixel put in place.
template <typename Sample>
void ReadInterlaced(PngReader& reader, const Image& image, std::vector<Sample>& samples)
{
    const auto width = static_cast<png_uint_32>(image.width);
    const auto height = static_cast<png_uint_32>(image.height);
    const auto channels = static_cast<std::size_t>(image.channels);
    const std::size_t total = std::size_t{width} * height * channels;
    // libpng writes a whole row of the full width each time, even for a pass's shorter rows.
    std::vector<png_byte> row(std::size_t{width} * channels * sizeof(Sample));
    std::vector<Sample> passes;
    for (const Pass& pass : kAdam7)
    {
        const png_uint_32 columns = PassLength(width, pass.column, pass.columnStep);
        const png_uint_32 rows = PassLength(height, pass.row, pass.rowStep);
        // libpng skips the passes that have no pixels.
        for (png_uint_32 r = 0; columns != 0 && r < rows; r++)
        {
            if (!ReadRow(reader.m_png, row.data()))
                reader.Fail();
            Append(passes, row.data(), columns * channels, total);
        }
    }
    samples.resize(total);
    auto from = passes.begin();
    for (const Pass& pass : kAdam7)
    {
        const png_uint_32 columns = PassLength(width, pass.column, pass.columnStep);
        const png_uint_32 rows = PassLength(height, pass.row, pass.rowStep);
        for (png_uint_32 r = 0; r < rows; r++)
            for (png_uint_32 c = 0; c < columns; c++)
            {
                const std::size_t y = pass.row + static_cast<std::size_t>(r) * pass.rowStep;
                const std::size_t x = pass.column + static_cast<std::size_t>(c) * pass.columnStep;
                const std::size_t to = (y * width + x) * channels;
                std::copy_n(from, channels, samples.begin() + static_cast<std::ptrdiff_t>(to));
                from += static_cast<std::ptrdiff_t>(channels);
            }
    }
}

// The ICC profile, Exif and density that libpng has found so far.
Metadata MetadataOf(png_structp png, png_infop info)
{
    Metadata metadata;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0)
        metadata.icc.assign(reinterpret_cast<const char*>(profile), length);
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &length, &exif) != 0)
        metadata.exif.assign(reinterpret_cast<const char*>(exif), length);
    png_uint_32 densityX = 0;
    png_uint_32 densityY = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
    if (png_get_pHYs(png, info, &densityX, &densityY, &unit) != 0)
    {
        metadata.densityX = densityX;
        metadata.densityY = densityY;
        metadata.unit = unit == PNG_RESOLUTION_METER ? DensityUnit::PerMetre : DensityUnit::None;
    }
    return metadata;
}

// A PNG read row by row: the chunks up to the image data when it is made, each row decoded by
// libpng as it is asked for. An interlaced image has no row whole before its last pass, so it
// is decoded whole at the first rows asked for, and then served from memory.
class PngRowReader : public RowReader
{
public:
    explicit PngRowReader(InputStream& input) : m_reader(input)
    {
        png_structp png = m_reader.m_png;
        png_infop info = m_reader.m_info;
        if (!ReadHeader(png, info))
            m_reader.Fail();
        m_header.width = static_cast<int>(png_get_image_width(png, info));
        m_header.height = static_cast<int>(png_get_image_height(png, info));
        m_header.channels = png_get_channels(png, info);
        const int depth = png_get_bit_depth(png, info);
        CheckImageSize(m_header.width, m_header.height, m_header.channels);
        m_header.maxval = depth == 16 ? 65535 : 255;
        m_header.metadata = MetadataOf(png, info);
        m_interlaced = png_get_interlace_type(png, info) == PNG_INTERLACE_ADAM7;
        if (depth == 16 && !m_interlaced)
            m_row.resize(Stride() * 2);
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, false);
        if (m_interlaced)
            Serve(m_whole, count, to);
        else
            for (std::size_t r = 0; r < static_cast<std::size_t>(count); r++)
                if (!ReadRow(m_reader.m_png, to + r * Stride()))
                    m_reader.Fail();
        m_rows += count;
    }

    // 16-bit samples come most significant byte first.
    void ReadRows(int count, std::uint16_t* to) override
    {
        CheckRowsAsked(m_header, m_rows, count, true);
        if (m_interlaced)
            Serve(m_whole16, count, to);
        else
            for (int r = 0; r < count; r++)
            {
                if (!ReadRow(m_reader.m_png, m_row.data()))
                    m_reader.Fail();
                for (std::size_t i = 0; i < Stride(); i++)
                    *to++ = static_cast<std::uint16_t>(m_row[2 * i] << 8 | m_row[2 * i + 1]);
            }
        m_rows += count;
    }

    // The chunks after the image data, up to the end of the file; an eXIf may come there.
    void Finish() override
    {
        if (m_rows != m_header.height)
            throw std::logic_error("the PNG finished after " + std::to_string(m_rows) + " of " +
                                   std::to_string(m_header.height) + " rows");
        if (!ReadEnd(m_reader.m_png, m_reader.m_info))
            m_reader.Fail();
        m_header.metadata = MetadataOf(m_reader.m_png, m_reader.m_info);
    }

private:
    std::size_t Stride() const
    {
        return static_cast<std::size_t>(m_header.width) *
               static_cast<std::size_t>(m_header.channels);
    }

    // Rows of the interlaced image, decoded whole the first time, let go after the last.
    template <typename Sample> void Serve(std::vector<Sample>& whole, int count, Sample* to)
    {
        if (count == 0)
            return;
        if (whole.empty())
            ReadInterlaced(m_reader, m_header, whole);
        const auto first = whole.begin() +
                           static_cast<std::ptrdiff_t>(static_cast<std::size_t>(m_rows) * Stride());
        std::copy_n(first, static_cast<std::size_t>(count) * Stride(), to);
        if (m_rows + count == m_header.height)
            std::vector<Sample>().swap(whole);
    }

    PngReader m_reader;
    bool m_interlaced = false;
    int m_rows = 0;                    // rows read
    std::vector<png_byte> m_row;       // a row of 16-bit samples as libpng gives it
    std::vector<std::uint8_t> m_whole; // an interlaced image, decoded
    std::vector<std::uint16_t> m_whole16;
};

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; i++)
        value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// A PNG pixel density in pixels per metre, or 0 when the unit has no such measure or the
// value does not fit.
std::uint32_t PerMetre(std::uint32_t density, DensityUnit unit)
{
    std::uint64_t perMetre = density;
    if (unit == DensityUnit::PerInch)
        perMetre = (std::uint64_t{density} * 5000 + 63) / 127; // an inch is 127/5000 m
    else if (unit == DensityUnit::PerCentimetre)
        perMetre = std::uint64_t{density} * 100;
    return perMetre <= PNG_UINT_31_MAX ? static_cast<std::uint32_t>(perMetre) : 0;
}

// How the image's rows become the bytes PNG filters: each sample scaled from the maxval to the
// depth's (255 or 65535), one byte or two.
struct Layout
{
    std::size_t samples; // in a row: width x channels
    unsigned maxval;
    unsigned target;   // the depth's maxval
    std::size_t size;  // bytes in a row
    std::size_t pixel; // bytes in a pixel
};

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

// A row of samples as PNG stores them, scaled to the target with rounding to nearest: a byte
// each for 255, two (most significant first) for 65535.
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

// A band's rows filtered and deflated on their own: a piece of the zlib stream.
struct Piece
{
    std::vector<png_byte> deflated;
    uLong adler = 0;        // Adler-32 of the filtered bytes
    std::size_t length = 0; // how many there are
};

constexpr std::size_t kWindow = 32768; // how far back deflate looks

// How many rows of filtered bytes fill deflate's window.
int WindowRows(const Layout& layout)
{
    return static_cast<int>((kWindow + layout.size) / (layout.size + 1));
}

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

// Filters and deflates the `count` rows from `rows` on, which `before` rows of the image
// precede in memory. The deflate stream starts from the last 32 KiB of those rows' filtered
// bytes, so that matches reach across the join as in one stream, and ends on a byte boundary (a
// sync flush) for the next piece to follow, or, for the last, with the final block.
//
// How it deflates is chosen by the band's first 64 KiB, deflated both ways. A photograph's
// filtered rows are small noisy differences: matches save nothing there, and Huffman coding
// each byte alone gives the smallest piece, fastest. Otherwise matches are looked for in 4
// earlier places: on noisy rows the longer searches of level 6 find far matches that cost more
// bits than they save. A band that shrinks to less than an eighth, as graphics do, is deflated
// again with level 6's 128 places, and the smaller piece kept: there the long matches pay, and
// they are found fast.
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

void PutBigEndian32(png_byte* to, std::uint32_t value)
{
    for (int i = 0; i < 4; i++)
        to[i] = static_cast<png_byte>(value >> (24 - 8 * i));
}

void WriteChunk(std::FILE* file, const char* type, const png_byte* data, std::size_t size)
{
    png_byte head[8];
    PutBigEndian32(head, static_cast<std::uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    png_byte tail[4];
    uLong crc = crc32(0, head + 4, 4);
    if (size != 0) // with no bytes, crc32 would start over
        crc = crc32_z(crc, data, size);
    PutBigEndian32(tail, static_cast<std::uint32_t>(crc));
    WriteBytes(file, head, sizeof head);
    WriteBytes(file, data, size);
    WriteBytes(file, tail, sizeof tail);
}

// The image data of a PNG whose header chunks are written, in bands: each filtered and
// deflated on its own by the thread that gives it, the pieces joined into one zlib stream and
// written as IDAT chunks in order, then IEND.
class PngBandWriter : public BandWriter
{
public:
    PngBandWriter(const Image& header, std::FILE* file, int bandRows, RowsDone rowsDone)
        : m_layout(LayoutOf(header)), m_wide(header.Wide()), m_height(header.height), m_file(file),
          m_bands(
              header.height, bandRows > 0 ? bandRows : BandRowsOf(m_layout),
              [this](int k, Piece& piece) { WritePiece(k, piece); }, std::move(rowsDone))
    {
    }

    int BandRows() const override
    {
        return m_bands.BandRows();
    }

    // The rows whose filtered bytes prime the band's compressor, and the row above them.
    int RowsBefore() const override
    {
        return WindowRows(m_layout) + 1;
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
        WriteChunk(m_file, "IEND", nullptr, 0);
    }

private:
    // About a quarter of a megabyte of filtered bytes.
    static int BandRowsOf(const Layout& layout)
    {
        constexpr std::size_t kBandBytes = std::size_t{1} << 18;
        return static_cast<int>(std::max<std::size_t>(1, kBandBytes / (layout.size + 1)));
    }

    template <typename Sample> void Add(int k, const Sample* rows)
    {
        if (m_wide != (sizeof(Sample) == 2))
            throw std::logic_error("a band of the wrong depth for its PNG");
        m_bands.Add(k,
                    [&](int first, int last)
                    {
                        const int before = std::min(first, RowsBefore());
                        return DeflateBand(
                            m_layout, rows + static_cast<std::size_t>(before) * m_layout.samples,
                            before, last - first, last == m_height);
                    });
    }

    // The zlib header before the first piece, the Adler-32 of them all after the last.
    void WritePiece(int k, Piece& piece)
    {
        const bool first = k == 0;
        const bool last = k + 1 == m_bands.Bands();
        m_adler = first ? piece.adler
                        : adler32_combine(m_adler, piece.adler, static_cast<z_off_t>(piece.length));
        std::vector<png_byte>& data = piece.deflated;
        if (first) // deflate with a 32 KiB window at the default level, and its check bits
            data.insert(data.begin(), {0x78, 0x9c});
        if (last)
        {
            data.resize(data.size() + 4);
            PutBigEndian32(data.data() + data.size() - 4, static_cast<std::uint32_t>(m_adler));
        }
        // A chunk holds at most 2^31 - 1 bytes.
        constexpr std::size_t kMost = std::size_t{1} << 30;
        for (std::size_t at = 0; at < data.size(); at += kMost)
            WriteChunk(m_file, "IDAT", data.data() + at, std::min(kMost, data.size() - at));
    }

    const Layout m_layout;
    const bool m_wide;
    const int m_height;
    std::FILE* const m_file;
    uLong m_adler = 0; // of the filtered bytes written
    BandsInOrder<Piece> m_bands;
};

// What goes in the header chunks of a PNG of the image, which is checked to fit one; `exif`
// holds the Exif block for as long as the header is used.
Header HeaderOf(const Image& image, std::vector<png_byte>& exif)
{
    if (image.channels < 1 || image.channels > 4 || image.maxval < 1 || image.maxval > 65535)
        throw ImageError("cannot encode PNG: " + std::to_string(image.channels) +
                         " channels of maxval " + std::to_string(image.maxval));
    CheckImageSize(image.width, image.height, image.channels);
    const Metadata& metadata = image.metadata;
    if (metadata.icc.size() > PNG_UINT_31_MAX || metadata.exif.size() > PNG_UINT_31_MAX)
        throw ImageError("cannot encode PNG: metadata too large for a chunk");
    exif.assign(metadata.exif.begin(), metadata.exif.end());
    const int colorTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
    const std::uint32_t densityX = PerMetre(metadata.densityX, metadata.unit);
    const std::uint32_t densityY = PerMetre(metadata.densityY, metadata.unit);
    const bool measured = metadata.unit != DensityUnit::None;
    return {static_cast<png_uint_32>(image.width),
            static_cast<png_uint_32>(image.height),
            image.Wide() ? 16 : 8,
            colorTypes[image.channels - 1],
            &metadata.icc,
            &exif,
            measured ? densityX : metadata.densityX,
            measured ? densityY : metadata.densityY,
            measured ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN};
}

} // namespace

std::unique_ptr<RowReader> OpenPng(InputStream& input)
{
    // The signature, then IHDR's length, name, width and height: the size is checked against
    // the project's limits before libpng allocates anything.
    const std::string head = input.Peek(24);
    if (head.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(head.data()), 0, 8) != 0)
        throw ImageError("not a readable PNG image");
    if (head.size() == 24 && head.compare(12, 4, "IHDR") == 0)
        CheckImageSize(BigEndian32(head, 16), BigEndian32(head, 20));
    return std::make_unique<PngRowReader>(input);
}

std::unique_ptr<BandWriter> StartPng(const Image& header, std::FILE* file, RowsDone rowsDone,
                                     int bandRows)
{
    std::vector<png_byte> exif;
    const Header chunks = HeaderOf(header, exif);
    {
        PngWriter writer(file);
        if (!WriteHeader(writer.m_png, writer.m_info, chunks))
            writer.Fail();
    }
    return std::make_unique<PngBandWriter>(header, file, bandRows, std::move(rowsDone));
}

void WritePng(const Image& image, std::FILE* file, const PngWriteOptions& options)
{
    std::vector<png_byte> exif;
    const Header header = HeaderOf(image, exif);
    const Layout layout = LayoutOf(image);
    if ((image.Wide() ? image.samples16.size() : image.samples.size()) !=
        layout.samples * static_cast<std::size_t>(image.height))
        throw ImageError("cannot encode PNG: the samples do not fill the image");
    if (options.run)
    {
        WriteAllBands(image, *StartPng(image, file, options.rowsDone, options.bandRows),
                      options.run);
        return;
    }

    // Without a runner, libpng's own writer: the file that the banded ones are measured
    // against (bench/libpng_default.cpp, the tests), which must stay libpng's and not ours.
    PngWriter writer(file);
    if (!WriteHeader(writer.m_png, writer.m_info, header))
        writer.Fail();
    std::vector<png_byte> row(layout.size);
    for (int r = 0; r < image.height; r++)
    {
        const std::size_t at = static_cast<std::size_t>(r) * layout.samples;
        if (image.Wide())
            PackRow(layout, image.samples16.data() + at, row.data());
        else
            PackRow(layout, image.samples.data() + at, row.data());
        if (!WriteRow(writer.m_png, row.data()))
            writer.Fail();
        if (options.rowsDone)
            options.rowsDone(1);
    }
    if (!WriteEnd(writer.m_png))
        writer.Fail();
}
