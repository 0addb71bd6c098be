/*
 * Tells image formats apart by content, name or extension, and hands reading and writing to the
 * module for the format. The BILINEAR_HAVE_ macros decide which modules are compiled in; asking
 * for one that is absent ends in NotBuiltIn. Reading runs from OpenImageFile through FileReader,
 * which owns the open file, to OpenImage, which peeks at the first bytes and picks the row reader.
 * Writing runs from WriteImageFile through WriteImage to StartImage, whose band writer is then fed
 * the whole picture. Failures travel as ImageError.
 */
#include "formats/image_files.h"

#include "formats/pnm.h"
#if defined(BILINEAR_HAVE_JPEG)
#include "formats/jpeg_image.h"
#endif
#if defined(BILINEAR_HAVE_PNG)
#include "formats/png_image.h"
#endif
#if defined(BILINEAR_HAVE_WEBP)
#include "formats/webp_image.h"
#endif
#if defined(BILINEAR_HAVE_TIFF)
#include "formats/tiff_image.h"
#endif
#if defined(BILINEAR_HAVE_GIF)
#include "formats/gif_image.h"
#endif
#include "system/output_file.h"
#include "system/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace
{

// Reads errno, so call it straight after the call that failed, before another library call can
// change it.
std::string Reason()
{
    return std::strerror(errno);
}

std::string Lower(std::string text)
{
    // Only A to Z are changed, by hand: the result does not depend on the locale, and the bytes of
    // UTF-8 letters pass through untouched, where tolower must not be given a negative char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char ch)
                   { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    return text;
}

// Closes the file on every way out.
class File
{
public:
    explicit File(std::FILE* file) : m_file(file) {}
    ~File()
    {
        if (m_file != nullptr)
            (void)std::fclose(m_file); // only read from
    }
    // A copy would close the same file a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Hands the file over to another owner.
    std::FILE* Release()
    {
        // The member is nulled so that this object's destructor leaves the file to the new owner.
        std::FILE* file = m_file;
        m_file = nullptr;
        return file;
    }

    // Null means that there is nothing to close; FileReader also tells standard input by it.
    std::FILE* m_file;
};

// A file's reader with the file and its stream, which it closes (standard input it leaves open).
class FileReader : public RowReader
{
public:
    // Takes `owned` (null for standard input), which `file` reads. Throws ImageError as
    // OpenImage does, having closed the file.
    FileReader(File& owned, std::FILE* file, ImageFormat* format, const Warn& warn)
        : m_file(owned.Release()), m_input(file)
    {
        // The readers take a row or a few kilobytes at a time; stdio's own buffer of a block
        // would make a system call of each.
        if (m_file.m_file != nullptr)
        {
            // 256 << 10 is 262144 bytes. setvbuf has to come before anything is read from the
            // stream. Standard input gets no such buffer: it stays open after this reader is gone,
            // and would be left pointing at freed memory.
            m_buffer.resize(std::size_t{256} << 10U);
            // Where stdio will not take it, it keeps its own, and this one is not needed.
            if (std::setvbuf(file, m_buffer.data(), _IOFBF, m_buffer.size()) != 0)
                m_buffer = {};
        }
        // Only peeks, so OpenImage below still finds the same bytes at the start. If either call
        // throws, the members already made are destroyed, which closes the file.
        if (format != nullptr)
            *format = FormatOfContent(m_input);
        m_reader = OpenImage(m_input, warn);
        // Callers see this object's own header, not the inner reader's, so it is copied as soon as
        // the inner reader has one.
        m_header = m_reader->Header();
    }

    void ReadRows(int count, std::uint8_t* to) override
    {
        m_reader->ReadRows(count, to);
    }
    void ReadRows(int count, std::uint16_t* to) override
    {
        m_reader->ReadRows(count, to);
    }
    std::uint64_t BytesInPlace() override
    {
        return m_reader->BytesInPlace();
    }
    const std::uint8_t* RowsInPlace(int count) override
    {
        return m_reader->RowsInPlace(count);
    }
    void Finish() override
    {
        m_reader->Finish();
        // Taken again because a reader may meet some of the metadata only after the last row; the
        // copy made in the constructor would lack it.
        m_header.metadata = m_reader->Header().metadata;
    }

private:
    std::vector<char> m_buffer; // the file's stdio buffer, freed after the file is closed
    File m_file;                // first made, last closed
    InputStream m_input;
    // Declared last and so destroyed first, while the stream and the file it reads from still
    // exist. Keep the order of these four members.
    std::unique_ptr<RowReader> m_reader;
};

// The name completes NotBuiltIn's message; PGM and PPM need no library and give an empty string.
const char* LibraryOf(ImageFormat format)
{
    switch (format)
    {
    case ImageFormat::Png:
        return "libpng";
    case ImageFormat::Jpeg:
        return "libjpeg";
    case ImageFormat::Webp:
        return "libwebp";
    case ImageFormat::Tiff:
        return "libtiff";
    case ImageFormat::Gif:
        return "giflib";
    default:
        break;
    }
    return "";
}

[[noreturn]] void NotBuiltIn(ImageFormat format)
{
    // Reading calls this only for a format that is not built in, so this message can come only
    // from an attempt to write. A build without giflib gets the general message below instead.
    if (format == ImageFormat::Gif && FormatBuiltIn(format))
        throw ImageError("GIF is read, never written: name another format");
    throw ImageError(std::string("this build has no ") + FormatName(format) +
                     " support (it was built without " + LibraryOf(format) + ")");
}

// PGM and PPM hold samples alone: each piece of metadata left out, told.
void TellLeftOutOfPnm(const Metadata& metadata, ImageFormat format, const Warn& warn)
{
    if (!warn)
        return;
    const std::string where = std::string(": ") + FormatName(format) + " has no place for it";
    if (!metadata.icc.empty())
        warn("the ICC profile is left out" + where);
    if (!metadata.exif.empty())
        warn("the Exif block is left out" + where);
    // Both numbers must be set: a zero in either counts as no density, and nothing is told.
    if (metadata.densityX != 0 && metadata.densityY != 0)
        warn(DensityText(metadata) + " is left out" + where);
    // Intent 0 is a real value and -1 stands for none, hence >= 0 here but > 0 for the gamma.
    if (metadata.srgbIntent >= 0)
        warn("sRGB is left out" + where);
    if (metadata.gamma > 0)
        warn("the gamma (gAMA) is left out" + where);
    if (metadata.HasChromaticities())
        warn("the chromaticities (cHRM) are left out" + where);
}

} // namespace

const char* FormatName(ImageFormat format)
{
    switch (format)
    {
    case ImageFormat::Png:
        return "PNG";
    case ImageFormat::Jpeg:
        return "JPEG";
    case ImageFormat::Pgm:
        return "PGM";
    case ImageFormat::Ppm:
        return "PPM";
    case ImageFormat::Webp:
        return "WebP";
    case ImageFormat::Tiff:
        return "TIFF";
    case ImageFormat::Gif:
        break;
    }
    // GIF's name is returned here rather than in the switch, so that every path returns a string
    // while the switch still lists each format without a default.
    return "GIF";
}

// Speaks of the format itself, not of this build: GIF gives true although FormatWritable refuses
// it.
bool FormatHoldsAlpha(ImageFormat format)
{
    switch (format)
    {
    case ImageFormat::Png:
    case ImageFormat::Webp:
    case ImageFormat::Tiff:
    case ImageFormat::Gif:
        return true;
    case ImageFormat::Jpeg:
    case ImageFormat::Pgm:
    case ImageFormat::Ppm:
        break;
    }
    return false;
}

// Each test is compiled only where its library is absent, so PGM and PPM, which have no test, give
// true in every build.
bool FormatBuiltIn(ImageFormat format)
{
#if !defined(BILINEAR_HAVE_PNG)
    if (format == ImageFormat::Png)
        return false;
#endif
#if !defined(BILINEAR_HAVE_JPEG)
    if (format == ImageFormat::Jpeg)
        return false;
#endif
#if !defined(BILINEAR_HAVE_WEBP)
    if (format == ImageFormat::Webp)
        return false;
#endif
#if !defined(BILINEAR_HAVE_TIFF)
    if (format == ImageFormat::Tiff)
        return false;
#endif
#if !defined(BILINEAR_HAVE_GIF)
    if (format == ImageFormat::Gif)
        return false;
#endif
    (void)format;
    return true;
}

bool FormatWritable(ImageFormat format)
{
    return format != ImageFormat::Gif && FormatBuiltIn(format);
}

// Takes the name without a dot and in either case: "JPG" gives Jpeg, ".jpg" gives nothing. It may
// return a format that this build lacks; FormatBuiltIn and FormatWritable answer that.
std::optional<ImageFormat> FormatNamed(const std::string& name)
{
    const std::string lower = Lower(name);
    if (lower == "png")
        return ImageFormat::Png;
    if (lower == "jpeg" || lower == "jpg")
        return ImageFormat::Jpeg;
    if (lower == "pgm")
        return ImageFormat::Pgm;
    if (lower == "ppm")
        return ImageFormat::Ppm;
    if (lower == "webp")
        return ImageFormat::Webp;
    if (lower == "tiff" || lower == "tif")
        return ImageFormat::Tiff;
    if (lower == "gif")
        return ImageFormat::Gif;
    return std::nullopt;
}

std::optional<ImageFormat> FormatOfExtension(const std::string& path)
{
    const std::string extension = PathOf(path).extension().u8string();
    // The extension comes with its dot: "a.b.PNG" gives ".PNG", passed on as "PNG". A name without
    // an extension gives an empty string and "name." a lone dot, and neither names a format.
    if (extension.size() < 2)
        return std::nullopt;
    return FormatNamed(extension.substr(1));
}

ImageFormat FormatOfContent(InputStream& input)
{
    // Twelve bytes reach the end of the longest signature, WebP's: "RIFF", four bytes that are not
    // looked at, then "WEBP". A shorter file gives fewer bytes, which simply fail to match the
    // longer signatures.
    const std::string start = input.Peek(12);
    if (start.empty())
        throw ImageError("empty file");
    // PGM is the starting value, and the last test below throws unless the content begins with P2
    // or P5, so it never stands for unknown data.
    ImageFormat format = ImageFormat::Pgm;
    // The WebP test checks the size first, because compare throws when its start, 8, lies beyond
    // the string. The TIFF signatures are given with their length, since a plain literal would end
    // at its zero byte.
    if (start.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        format = ImageFormat::Png;
    else if (start.compare(0, 3, "\xff\xd8\xff") == 0)
        format = ImageFormat::Jpeg;
    else if (start.size() == 12 && start.compare(0, 4, "RIFF") == 0 &&
             start.compare(8, 4, "WEBP") == 0)
        format = ImageFormat::Webp;
    else if (start.compare(0, 4, std::string("II*\0", 4)) == 0 ||
             start.compare(0, 4, std::string("MM\0*", 4)) == 0 ||
             start.compare(0, 4, std::string("II+\0", 4)) == 0 ||
             start.compare(0, 4, std::string("MM\0+", 4)) == 0)
        format = ImageFormat::Tiff;
    else if (start.compare(0, 6, "GIF87a") == 0 || start.compare(0, 6, "GIF89a") == 0)
        format = ImageFormat::Gif;
    else if (start.size() >= 2 && start[0] == 'P' && (start[1] == '3' || start[1] == '6'))
        format = ImageFormat::Ppm;
    else if (!(start.size() >= 2 && start[0] == 'P' && (start[1] == '2' || start[1] == '5')))
        throw ImageError(
            "not an image this program reads (PNG, JPEG, PGM, PPM, WebP, TIFF or GIF)");
    // Known content without its library stops here, so a caller that gets a format back can count
    // on its reader being compiled in.
    if (!FormatBuiltIn(format))
        NotBuiltIn(format);
    return format;
}

std::unique_ptr<RowReader> OpenImage(InputStream& input, const Warn& warn)
{
    (void)warn; // PGM and PPM have no metadata to drop
    // A format whose case is compiled out cannot reach the default, as FormatOfContent has already
    // thrown for it. Only PGM and PPM go on to OpenPnm.
    switch (FormatOfContent(input))
    {
#if defined(BILINEAR_HAVE_PNG)
    case ImageFormat::Png:
        return OpenPng(input, warn);
#endif
#if defined(BILINEAR_HAVE_JPEG)
    case ImageFormat::Jpeg:
        return OpenJpeg(input, warn);
#endif
#if defined(BILINEAR_HAVE_WEBP)
    case ImageFormat::Webp:
        return OpenWebp(input);
#endif
#if defined(BILINEAR_HAVE_TIFF)
    case ImageFormat::Tiff:
        return OpenTiff(input, warn);
#endif
#if defined(BILINEAR_HAVE_GIF)
    case ImageFormat::Gif:
        return OpenGif(input, warn);
#endif
    default:
        break;
    }
    return OpenPnm(input);
}

void WriteImage(const Image& image, ImageFormat format, const WriteOptions& options,
                std::FILE* file)
{
    // The band writer is a temporary that lives to the end of this statement, so it is already
    // destroyed when the stream's error flag is looked at.
    WriteAllBands(image, *StartImage(image, format, options, file), options.run);
    // Catches a failed write that stdio has flagged on the stream. Bytes still waiting in its
    // buffer are not covered by this test.
    if (std::ferror(file) != 0)
        throw ImageError("cannot write: " + Reason());
}

std::unique_ptr<BandWriter> StartImage(const Image& header, ImageFormat format,
                                       const WriteOptions& options, std::FILE* file)
{
    // Each case either returns a writer or, where its library is absent, breaks out to NotBuiltIn
    // below.
    switch (format)
    {
    case ImageFormat::Png:
#if defined(BILINEAR_HAVE_PNG)
        return StartPng(header, file, options.rowsDone, 0, options.warn);
#else
        break;
#endif
    case ImageFormat::Jpeg:
#if defined(BILINEAR_HAVE_JPEG)
        // JPEG gets 90 when no quality was given, whereas WebP is passed the optional itself and
        // sees that it is empty.
        return StartJpeg(header, file, options.quality.value_or(90), options.rowsDone,
                         options.warn);
#else
        break;
#endif
    case ImageFormat::Webp:
#if defined(BILINEAR_HAVE_WEBP)
        return StartWebp(header, file, options.quality, options.rowsDone, options.warn);
#else
        break;
#endif
    case ImageFormat::Tiff:
#if defined(BILINEAR_HAVE_TIFF)
        return StartTiff(header, file, options.rowsDone, options.warn);
#else
        break;
#endif
    case ImageFormat::Gif:
        break;
    case ImageFormat::Pgm:
    case ImageFormat::Ppm:
    {
        // PGM is started with 1 channel and PPM with 3. The warnings follow only once the writer
        // exists, so a start that throws is not preceded by talk of metadata left out.
        std::unique_ptr<BandWriter> writer =
            StartPnm(header, format == ImageFormat::Pgm ? 1 : 3, file, options.rowsDone);
        TellLeftOutOfPnm(header.metadata, format, options.warn);
        return writer;
    }
    }
    // Reached by GIF and by formats not built in. It never returns, so no value is needed after
    // it.
    NotBuiltIn(format);
}

std::unique_ptr<RowReader> OpenImageFile(const std::string& path, ImageFormat* format,
                                         const Warn& warn)
{
    // A path of "-" means standard input, switched to binary mode below, as Windows would
    // otherwise translate line ends within the data. A file of that name can be reached as "./-".
    std::FILE* opened = stdin;
    if (path != "-")
    {
        std::error_code error;
        // Asked beforehand because on Linux a folder opens for reading without complaint and fails
        // only at the first read. With the error code the check does not throw; if it fails, the
        // open below reports the trouble.
        if (std::filesystem::is_directory(PathOf(path), error))
            throw ImageError("is a folder");
        opened = OpenFile(path, "rb");
        if (opened == nullptr)
            throw ImageError("cannot open: " + Reason());
    }
    else
        UseBinaryMode(stdin);
    File owned(path == "-" ? nullptr : opened); // closed here until the reader has it
    return std::make_unique<FileReader>(owned, opened, format, warn);
}

Image ReadImageFile(const std::string& path, ImageFormat* format, const Warn& warn)
{
    // The temporary reader lasts until ReadToEnd has returned the picture, and then closes the
    // file.
    return ReadToEnd(*OpenImageFile(path, format, warn));
}

void WriteImageFile(const std::string& path, const Image& image, ImageFormat format,
                    const WriteOptions& options)
{
    OutputFile output(path);
    WriteImage(image, format, options, output.Stream());
    // Reached only when the whole picture was written without an exception; a failure in
    // WriteImage leaves the output uncommitted.
    output.Commit();
}
