// An image's bytes as its reader takes them: from a file, standard input or memory, a piece at
// a time, so that nothing past what the image announces is ever read.
#ifndef INPUT_STREAM_H
#define INPUT_STREAM_H

#include <cstddef>
#include <cstdio>
#include <string>

// Used by one thread at a time.
class InputStream
{
public:
    // Reads from an open file, which the caller closes.
    explicit InputStream(std::FILE* file);
    // Reads the bytes given (the tests and fuzzers).
    explicit InputStream(std::string bytes);

    // Up to `count` of the first bytes not yet read, which stay to be read: the format is told
    // by them. Fewer at the end of the input. Throws ImageError when the input cannot be read.
    std::string Peek(std::size_t count);

    // Reads up to `count` bytes into `to`; fewer only at the end of the input, 0 after it.
    // Throws ImageError when the input cannot be read.
    std::size_t Read(void* to, std::size_t count);

    // Reads into `to` at least one byte and at most `count`, for a reader that cannot tell how
    // many its data has left: beyond the first, no more than are there already (a pipe's bytes
    // so far), so that it waits only while there are none. 0 at the end of the input (and for a
    // count of 0). A stream without a file descriptor (POSIX), and any file on Windows, is read
    // as Read does. Throws ImageError when the input cannot be read.
    std::size_t ReadSome(void* to, std::size_t count);

private:
    std::FILE* m_file = nullptr; // null when reading from memory
    std::string m_ahead;         // bytes already taken from m_file (or the memory), yet unread
    std::size_t m_at = 0;        // how many of m_ahead have been read
};

#endif
