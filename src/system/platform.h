// What bilinear-zoom does differently on Windows: Unicode command lines and file names, binary
// standard streams, replacing a file, and Korean text on a console. Paths and text are UTF-8
// everywhere in the program; only here do they meet the system's own calls. Elsewhere each
// function is the plain standard call.
#ifndef PLATFORM_H
#define PLATFORM_H

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// The command line in UTF-8. On Windows it is taken from the UTF-16 command line, since argv
// holds it in the local code page, where a Korean name may have become question marks.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// The path named by UTF-8 text, for std::filesystem (which reads a plain std::string in the
// local code page on Windows).
std::filesystem::path PathOf(const std::string& utf8Path);

// std::fopen for a UTF-8 path. An "x" in the mode ("wbx") creates the file exclusively, failing
// with EEXIST when it is there, on Windows too.
std::FILE* OpenFile(const std::string& utf8Path, const char* mode);

// Renames `from` to `to`, replacing any file at `to` (which a plain rename refuses on Windows).
// On failure returns false with the reason.
bool RenameReplacing(const std::string& from, const std::string& to, std::string& reason);

// Whether the two paths name one file (the same device and inode, or file ID on Windows, after
// links). False when either cannot be found. Any thread.
bool SameFile(const std::string& utf8A, const std::string& utf8B);

// std::remove for a UTF-8 path.
bool RemoveFile(const std::string& utf8Path);

// Image bytes through standard input or output: on Windows the stream would otherwise turn
// CR LF into LF on reading, stop at a byte 0x1A, and write LF as CR LF.
void UseBinaryMode(std::FILE* file);

// Whether the stream is a terminal (on Windows a console, which the NUL device is not).
bool IsTerminal(std::FILE* file);

// Writes UTF-8 text: on a Windows console as UTF-16 (WriteConsoleW), whatever its code page,
// and as the UTF-8 bytes everywhere else. Returns whether all of it was written.
bool WriteText(std::FILE* file, const std::string& utf8);

// Makes a read that the thread is blocked in fail at once (with EINTR), so that a thread
// waiting for input that may never come can be stopped: a signal whose handler does nothing
// (POSIX). On Windows nothing happens, and such a thread is waited for.
void InterruptRead(std::thread& thread);

#endif
