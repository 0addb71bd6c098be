// Inside the JPEG reader and writer: libjpeg's errors caught, and what both say of markers.
#ifndef JPEG_LIBRARY_H
#define JPEG_LIBRARY_H

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace jpeg_detail
{

// Exif in JPEG: "Exif" and two zero bytes (the literal's end is the second), then the TIFF data.
inline constexpr char kExifSignature[] = "Exif\0";
inline constexpr std::size_t kExifSignatureSize = sizeof kExifSignature;
inline constexpr std::size_t kMaxMarkerData = 65533; // a marker's length field counts itself

// libjpeg is C: it reports an error by calling error_exit, which must not return. Ours leaves
// by longjmp back into the function that called libjpeg, whose setjmp on `jump` is the way
// back. Nothing with a destructor may live in the frames it skips: the functions that hold a
// jmp_buf keep their C++ objects outside it. One per libjpeg object, used by one thread.
struct ErrorManager
{
    jpeg_error_mgr library; // first, so that libjpeg's pointer leads here
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX]; // what went wrong, once it has
    // The codes of the first warnings that are about metadata alone (an ICC profile's markers,
    // the JFIF version): they cost that metadata, not the image.
    int metadataWarnings[4];
    int metadataWarningCount;
    // Set by the source once the input has ended early: a warning then means the image data is
    // cut short.
    bool inputEnded;

    // Whether a warning of the code came.
    bool Warned(int code) const;
};

// The error manager of a libjpeg object set up by SetUpErrors.
ErrorManager& ErrorsOf(j_common_ptr info);

// Jumps back to the setjmp on the object's jump; the message is set first.
[[noreturn]] void Leave(j_common_ptr info);

// libjpeg's standard manager with our error_exit, which puts libjpeg's message (or ours for
// running out of memory) in `message` and leaves, and an emit_message that takes a warning,
// which means damaged data, as an error: but for those about metadata alone, which it keeps
// in metadataWarnings.
void SetUpErrors(ErrorManager& errors);

} // namespace jpeg_detail

#endif
