#include "formats/tiff_library.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

namespace tiff_detail
{

namespace
{

MemoryFile& FileOf(thandle_t handle)
{
    return *static_cast<MemoryFile*>(handle);
}

tmsize_t ReadProc(thandle_t handle, void* to, tmsize_t size)
{
    MemoryFile& file = FileOf(handle);
    const std::string& bytes = file.Bytes();
    if (size <= 0 || file.at >= bytes.size())
        return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(size), bytes.size() - file.at);
    std::memcpy(to, bytes.data() + file.at, count);
    file.at += count;
    return static_cast<tmsize_t>(count);
}

// Nothing may be thrown through libtiff: memory that runs out is a failed write.
tmsize_t WriteProc(thandle_t handle, void* from, tmsize_t size)
{
    MemoryFile& file = FileOf(handle);
    if (file.readOnly || size < 0)
        return -1;
    try
    {
        const auto count = static_cast<std::size_t>(size);
        if (file.bytes.size() < file.at + count)
            file.bytes.resize(file.at + count);
        std::memcpy(&file.bytes[file.at], from, count);
        file.at += count;
        return size;
    }
    catch (const std::exception&)
    {
        return -1;
    }
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    MemoryFile& file = FileOf(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = file.at;
    else if (whence == SEEK_END)
        base = file.Bytes().size();
    const toff_t to = base + offset;
    // A read may seek past the end (and read nothing there); a write fills the gap when it comes.
    if (to > (toff_t{1} << 40))
        return static_cast<toff_t>(-1);
    file.at = static_cast<std::size_t>(to);
    return to;
}

int CloseProc(thandle_t /*handle*/)
{
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    return FileOf(handle).Bytes().size();
}

int MapProc(thandle_t handle, void** base, toff_t* size)
{
    MemoryFile& file = FileOf(handle);
    if (!file.readOnly)
        return 0;
    *base = const_cast<char*>(file.Bytes().data());
    *size = file.Bytes().size();
    return 1;
}

void UnmapProc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// Keeps libtiff's first error; returning 1 keeps it from the global handler, which prints.
#if defined(__GNUC__)
__attribute__((format(printf, 4, 0)))
#endif
int OnError(TIFF* /*tiff*/, void* user, const char* module, const char* format, std::va_list args)
{
    Messages& messages = *static_cast<Messages*>(user);
    if (!messages.error.empty())
        return 1;
    char text[512];
    (void)std::vsnprintf(text, sizeof text, format, args);
    try
    {
        messages.error = text;
        // One line: libtiff's own may hold a newline.
        std::replace(messages.error.begin(), messages.error.end(), '\n', ' ');
        if (messages.error.empty() && module != nullptr)
            messages.error = module;
    }
    catch (const std::exception&)
    {
        // Out of memory: the failure is still told, with no words.
    }
    return 1;
}

int OnWarning(TIFF* /*tiff*/, void* user, const char* /*module*/, const char* /*format*/,
              std::va_list /*args*/)
{
    static_cast<Messages*>(user)->warnings++;
    return 1;
}

struct OptionsDeleter
{
    void operator()(TIFFOpenOptions* options) const
    {
        TIFFOpenOptionsFree(options);
    }
};

} // namespace

TIFF* OpenMemory(MemoryFile& file, const char* mode, Messages& messages)
{
    // A message libtiff gives no handle for goes to its global handlers, which print: none.
    static const bool silenced = []
    {
        (void)TIFFSetErrorHandler(nullptr);
        (void)TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    const std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
    {
        messages.error = "out of memory";
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &messages);
    file.at = 0;
    return TIFFClientOpenExt("TIFF", mode, &file, ReadProc, WriteProc, SeekProc, CloseProc,
                             SizeProc, MapProc, UnmapProc, options.get());
}

} // namespace tiff_detail
