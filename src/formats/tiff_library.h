// Inside the TIFF reader and writer: a TIFF in memory as libtiff reads and writes it, and
// libtiff's messages kept for us to tell, never printed.
#ifndef TIFF_LIBRARY_H
#define TIFF_LIBRARY_H

#include <tiffio.h>

#include <cstddef>
#include <string>

namespace tiff_detail
{

// The bytes of a TIFF file and the position of libtiff's reads or writes in them. A second
// reading of a file already in memory reads another's bytes where they lie (`of`, which must
// outlive it).
struct MemoryFile
{
    std::string bytes;
    std::size_t at = 0;
    bool readOnly = true;
    const MemoryFile* of = nullptr;

    const std::string& Bytes() const
    {
        return of != nullptr ? of->bytes : bytes;
    }
};

// libtiff's messages: the first error, whole, and how many warnings (dropped).
struct Messages
{
    std::string error;
    int warnings = 0;
};

struct TiffCloser
{
    void operator()(TIFF* tiff) const
    {
        TIFFClose(tiff);
    }
};

// Opens the memory file with libtiff in `mode` ("r", or "wl" to write little-endian), its
// errors and warnings going to `messages` and nowhere else (the first call silences libtiff's
// global handlers for the whole process). Any thread; each handle used by one at a time. Both must
// outlive the handle; TIFFClose (through TiffCloser) flushes a written file into the memory.
// Returns null when libtiff refuses, `messages` saying why.
TIFF* OpenMemory(MemoryFile& file, const char* mode, Messages& messages);

} // namespace tiff_detail

#endif
