// Inside the PNG reader and writer: libpng's state, freed on every way out, and the calls into
// libpng that catch its errors.
#ifndef PNG_LIBRARY_H
#define PNG_LIBRARY_H

#include "formats/input_stream.h"
#include "formats/run_tasks.h"

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

namespace png_detail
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
    // libpng's warnings since they were last taken, the first few of them.
    char warnings[4][160] = {};
    int warningCount = 0;

    // Keeps the first failure: whatever libpng says after it follows from it. Allocates
    // nothing, as it runs inside libpng.
    void Record(Failure kind, const char* text, const char* more = "");

    // The ImageError for the failure; `what` introduces libpng's own messages.
    [[noreturn]] void Throw(const char* what) const;

    // Keeps one of libpng's warnings. Allocates nothing.
    void RecordWarning(const char* text);
};

// libpng's reading state from the input, which must outlive it. Throws std::bad_alloc when
// libpng cannot make it.
class PngReader
{
public:
    explicit PngReader(InputStream& input);
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Throws the ImageError of what libpng or the input reported.
    [[noreturn]] void Fail() const;

    // Tells `warn` of each chunk of the metadata kept (iCCP, eXIf, pHYs, sRGB, gAMA, cHRM) that
    // libpng has dropped since the last call, as damaged or out of place, and forgets libpng's
    // warnings.
    void TellDropped(const Warn& warn);

    png_structp m_png = nullptr;
    png_infop m_info = nullptr;

private:
    Context m_context;
};

// libpng's writing state to the file, which must outlive it. Throws std::bad_alloc when libpng
// cannot make it.
class PngWriter
{
public:
    explicit PngWriter(std::FILE* file);
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    // Throws the ImageError of what libpng or the file reported.
    [[noreturn]] void Fail() const;

    // libpng's first warning since the writer was made, or "".
    std::string FirstWarning() const;

    png_structp m_png = nullptr;
    png_infop m_info = nullptr;

private:
    Context m_context;
};

// The guarded calls: each sets where libpng's errors return to, then calls libpng. They
// return false when libpng reported an error, which the reader's or writer's Fail() throws.
// Each reader or writer is used by one thread at a time.

// The chunks up to the image data, with the expansions to 8-bit RGB, gray and alpha set.
bool ReadHeader(png_structp png, png_infop info);
// The next row, or of an interlaced image the next row of its pass.
bool ReadRow(png_structp png, png_bytep row);
// Reads the chunks after the image data, up to the end of the file.
bool ReadEnd(png_structp png, png_infop info);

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
    int srgbIntent;                        // -1 for no sRGB
    png_fixed_point gamma;                 // 0 for no gAMA
    const png_fixed_point* chromaticities; // 8 of them, or null for no cHRM
};

// The signature and the header chunks, adaptive filtering set for the rows. A chunk that
// libpng refuses (an ICC profile of another colour space than the image's) is left out.
bool WriteHeader(png_structp png, png_infop info, const Header& header);
bool WriteRow(png_structp png, png_const_bytep row);
bool WriteEnd(png_structp png);

} // namespace png_detail

#endif
