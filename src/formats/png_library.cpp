#include "formats/png_library.h"

#include "formats/image.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

namespace png_detail
{

void Context::Record(Failure kind, const char* text, const char* more)
{
    if (failure != Failure::None)
        return;
    failure = kind;
    (void)std::snprintf(message, sizeof message, "%s%s", text, more);
}

void Context::Throw(const char* what) const
{
    if (failure == Failure::Truncated)
        throw ImageError("truncated PNG image");
    if (failure == Failure::Stream)
        throw ImageError(message);
    throw ImageError(std::string(what) + ": " + message);
}

void Context::RecordWarning(const char* text)
{
    if (warningCount == static_cast<int>(sizeof warnings / sizeof warnings[0]))
        return;
    (void)std::snprintf(warnings[warningCount], sizeof warnings[0], "%s", text);
    warningCount++;
}

namespace
{

Context& ContextOf(png_structp png)
{
    return *static_cast<Context*>(png_get_error_ptr(png));
}

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    ContextOf(png).Record(Context::Failure::Library, message);
    png_longjmp(png, 1);
}

// libpng's warnings are about damage it has worked round: kept for the reader and writer to
// tell what it cost.
void OnWarning(png_structp png, png_const_charp message)
{
    ContextOf(png).RecordWarning(message);
}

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

// libpng's words quote the file (a profile's name): a warning is told in one line, and its
// bytes outside printable ASCII, which a terminal might act on, as '?'.
std::string Printable(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
    return text;
}

void FlushFile(png_structp png)
{
    (void)std::fflush(ContextOf(png).output); // a failure shows in the caller's checks
}

} // namespace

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
    if (header.srgbIntent >= 0)
        png_set_sRGB_gAMA_and_cHRM(png, info, header.srgbIntent);
    if (header.srgbIntent < 0 && header.gamma > 0)
        png_set_gAMA_fixed(png, info, header.gamma);
    if (header.srgbIntent < 0 && header.chromaticities != nullptr)
    {
        const png_fixed_point* c = header.chromaticities;
        png_set_cHRM_fixed(png, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    }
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

PngReader::PngReader(InputStream& input)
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

PngReader::~PngReader()
{
    png_destroy_read_struct(&m_png, &m_info, nullptr);
}

void PngReader::Fail() const
{
    m_context.Throw("damaged PNG image");
}

void PngReader::TellDropped(const Warn& warn)
{
    for (int k = 0; warn && k < m_context.warningCount; k++)
    {
        // libpng names the chunk a warning is about, and drops it: but for its notes on an sRGB
        // profile, which it keeps. Only the chunks that would be carried are told of.
        const std::string message = m_context.warnings[k];
        const std::string chunk = message.substr(0, 4);
        const bool carried = chunk == "iCCP" || chunk == "eXIf" || chunk == "pHYs" ||
                             chunk == "sRGB" || chunk == "gAMA" || chunk == "cHRM";
        if (carried && message.compare(4, 2, ": ") == 0 &&
            message.find("sRGB profile") == std::string::npos)
            warn("the damaged " + message.substr(0, 4) +
                 " chunk is dropped (libpng: " + Printable(message) + ")");
    }
    m_context.warningCount = 0;
}

PngWriter::PngWriter(std::FILE* file)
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

PngWriter::~PngWriter()
{
    png_destroy_write_struct(&m_png, &m_info);
}

void PngWriter::Fail() const
{
    m_context.Throw("cannot encode PNG");
}

std::string PngWriter::FirstWarning() const
{
    return m_context.warningCount > 0 ? m_context.warnings[0] : "";
}

} // namespace png_detail
