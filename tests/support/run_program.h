// Runs a program of the project as a user would and collects what it did.
#ifndef RUN_PROGRAM_H
#define RUN_PROGRAM_H

#include <functional>
#include <string>
#include <vector>

// Whether this build runs under a sanitizer, which reserves far more address space than a
// limit on it leaves, as each compiler tells it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define RUN_PROGRAM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RUN_PROGRAM_SANITIZED 1
#endif
#if defined(RUN_PROGRAM_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
// Whether it is ThreadSanitizer, which slows the threads' work some tens of times.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitized = true;
#else
inline constexpr bool kThreadSanitized = false;
#endif
#else
inline constexpr bool kThreadSanitized = false;
#endif

enum class StdoutTo
{
    Pipe,     // collected into ProgramRun::out
    Closed,   // file descriptor 1 closed
    DevFull,  // every write fails with ENOSPC
    Broken,   // a pipe whose reading end is already closed
    Terminal, // a pseudo-terminal, as when run by hand
};

struct RunOptions
{
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=VALUE, added to the test's own environment
    bool closeStdin = false;
    StdoutTo stdoutTo = StdoutTo::Pipe;
    long fileSizeLimit = 0;  // bytes a written file may hold, as on a nearly full disk; 0: none
    long memoryLimit = 0;    // bytes of address space, as on a small machine; 0: none
    std::string stdinFrom{}; // a file to read as standard input, when not empty
    int cpus = 0;            // run on only the first this many CPUs the test may use; 0: all
    // Called with the program's process id once it has started, while it runs.
    std::function<void(int pid)> whileRunning = nullptr;
};

struct ProgramRun
{
    std::string out;
    std::string err;
    int exitStatus = -1; // -1 when ended by a signal
    int signal = 0;      // the ending signal, 0 for a normal exit
};

ProgramRun RunProgram(const std::string& path, const RunOptions& options = {});

// Reads a whole file as bytes; an unreadable file fails the calling test.
std::string ReadFileBytes(const std::string& path);

// Empty when the texts are equal, else the first differing line of both, with its number.
std::string FirstDifference(const std::string& expected, const std::string& actual);

#endif
