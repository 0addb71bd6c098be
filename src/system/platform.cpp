/*
 * Gives one set of functions two bodies, chosen by _WIN32, with SameFile shared by both. On
 * Windows a UTF-8 path passes through Wide to a wide-character call, and text the system hands
 * back as UTF-16 returns through Utf8. On POSIX the same bytes go to the standard call unchanged.
 * Failures come back as null or false, with errno or a reason string where the caller needs one.
 * The state kept between calls is the SIGUSR1 handler, which InterruptRead installs once for the
 * process.
 */
#include "system/platform.h"

#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace
{

// Converts in two calls: the first, without a buffer, only measures, and the second fills a string
// of that length.
std::wstring Wide(const std::string& utf8)
{
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    (void)MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(const wchar_t* wide)
{
    // The lengths count the terminating zero.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // 1 is the terminating zero alone and 0 a failed conversion; both give an empty string.
    if (length <= 1)
        return {};
    std::string utf8(static_cast<std::size_t>(length), '\0');
    (void)WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), length, nullptr, nullptr);
    // Drops the zero that the call wrote as the last character: "ab" is measured as 3 and ends as
    // 2.
    utf8.pop_back();
    return utf8;
}

// The system's wording for an error code, in UTF-8 and without the final full stop.
std::string SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone,
    // since no arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The buffer must go back through LocalFree; on failure `text` stays null and nothing is
    // freed.
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(text, &LocalFree);
    std::string message = length == 0 ? "error " + std::to_string(code) : Utf8(text);
    while (!message.empty() && std::strchr("\r\n. ", message.back()) != nullptr)
        message.pop_back();
    return message;
}

} // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    // CommandLineToArgvW splits as the C runtime does, quotes and backslashes included; they
    // differ only in rare runs of quotes, which no file name holds.
    int count = 0;
    // The pointers and the strings they lead to are one block, so a single LocalFree releases them
    // all, after the copies below are made.
    const std::unique_ptr<wchar_t*, decltype(&LocalFree)> wide(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int n = 0; n < count; n++)
        arguments.push_back(Utf8(wide.get()[n]));
    return arguments;
}

std::filesystem::path PathOf(const std::string& utf8Path)
{
    return std::filesystem::path(Wide(utf8Path));
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode)
{
    const std::wstring path = Wide(utf8Path);
    std::string rest = mode;
    const std::size_t exclusive = rest.find('x');
    if (exclusive == std::string::npos)
        return _wfsopen(path.c_str(), Wide(rest).c_str(), _SH_DENYNO);

    // The C runtime's fopen does not know "x" everywhere; _O_EXCL says the same to open.
    rest.erase(exclusive, 1);
    // "wbx" becomes "wb" with _O_WRONLY and _O_BINARY, "w+bx" becomes "w+b" with _O_RDWR.
    int flags = _O_CREAT | _O_EXCL | (rest.find('+') == std::string::npos ? _O_WRONLY : _O_RDWR);
    if (rest.find('b') != std::string::npos)
        flags |= _O_BINARY;
    int fd = -1;
    if (_wsopen_s(&fd, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0)
        return nullptr;
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    std::FILE* file = _fdopen(fd, rest.c_str());
    if (file == nullptr)
    {
        // _close may change errno, and the caller needs the reason _fdopen failed.
        const int error = errno;
        (void)_close(fd);
        errno = error;
    }
    return file;
}

// Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than turning into a copy.
bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason)
{
    // Write-through: the rename returns once the file is in place on the disk.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
        return true;
    reason = SystemMessage(GetLastError());
    return false;
}

bool RemoveFile(const std::string& utf8Path)
{
    return _wremove(Wide(utf8Path).c_str()) == 0;
}

void UseBinaryMode(std::FILE* file)
{
    (void)_setmode(_fileno(file), _O_BINARY);
}

bool IsTerminal(std::FILE* file)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD consoleMode = 0;
    // GetConsoleMode succeeds only on a console handle, so files, pipes and NUL all give false.
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &consoleMode) != 0;
}

bool WriteText(std::FILE* file, const std::string& utf8)
{
    if (!IsTerminal(file))
        return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));

    // What the stream still holds goes first, so that the lines stay in order.
    if (std::fflush(file) != 0)
        return false;
    const std::wstring wide = Wide(utf8);
    std::size_t done = 0;
    while (done < wide.size())
    {
        // A piece at a time, never splitting a surrogate pair.
        std::size_t count = std::min<std::size_t>(wide.size() - done, 8192);
        if (done + count < wide.size() && IS_HIGH_SURROGATE(wide[done + count - 1]))
            count--;
        DWORD written = 0;
        // The console may take less than it was offered, so `done` advances by `written`; a call
        // that takes nothing counts as failure, or the loop would never end.
        if (WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(count), &written,
                          nullptr) == 0 ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

#else

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path PathOf(const std::string& utf8Path)
{
    return std::filesystem::path(utf8Path);
}

std::FILE* OpenFile(const std::string& utf8Path, const char* mode)
{
    return std::fopen(utf8Path.c_str(), mode);
}

// Replaces `to` in one step; across file systems rename fails and `to` is left as it was.
bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    reason = std::strerror(errno);
    return false;
}

bool RemoveFile(const std::string& utf8Path)
{
    return std::remove(utf8Path.c_str()) == 0;
}

void UseBinaryMode(std::FILE* /*file*/) {}

bool IsTerminal(std::FILE* file)
{
    return isatty(fileno(file)) != 0;
}

bool WriteText(std::FILE* file, const std::string& utf8)
{
    return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
}

#endif

bool SameFile(const std::string& utf8A, const std::string& utf8B)
{
    std::error_code error;
    // The overload with an error code reports a missing file through `error` instead of throwing.
    return std::filesystem::equivalent(PathOf(utf8A), PathOf(utf8B), error) && !error;
}

#if defined(_WIN32)

void InterruptRead(std::thread& /*thread*/) {}

#else

namespace
{

// SIGUSR1 needs a real handler: its default action ends the process, and an ignored signal would
// not interrupt a read.
void DoNothing(int /*signal*/) {}

} // namespace

// The thread must not have been joined yet, as its handle is used. The handler is set on the first
// call and serves the whole process.
void InterruptRead(std::thread& thread)
{
    // Without SA_RESTART the read returns EINTR rather than starting again.
    static const bool installed = []
    {
        struct sigaction action = {};
        action.sa_handler = DoNothing;
        (void)sigemptyset(&action.sa_mask);
        return sigaction(SIGUSR1, &action, nullptr) == 0;
    }();
    // Without the handler the signal would kill the program, so none is sent.
    if (installed)
        (void)pthread_kill(thread.native_handle(), SIGUSR1);
}

#endif
