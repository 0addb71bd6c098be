// An image's bytes as its reader takes them: from a file, standard input or memory, a piece at
// a time, so that nothing past what the image announces is ever read.
#ifndef INPUT_STREAM_H
#define INPUT_STREAM_H

#include <cstddef>
#include <cstdio>
#include <string>

class InputStream
{
public:
    // Reads from an open file, which the caller closes.
    explicit InputStream(std::FILE* file);
    // Reads the bytes given (the tests and fuzzers).
    explicit InputStream(std::string bytes);

    // Up to `count` of the first bytes not yet read, which stay to be read: the format is told
    // by them. Fewer at the end of the input.
    std::string Peek(std::size_t count);

    // Reads up to `count` bytes into `to`; fewer only at the end of the input, 0 after it.
    // Throws ImageError when the input cannot be read.
    std::size_t Read(void* to, std::size_t count);

private:
    std::FILE* m_file = nullptr; // null when reading from memory
    std::string m_ahead;         // bytes already taken from m_file (or the memory), yet unread
    std::size_t m_at = 0;        // how many of m_ahead have been read
};

#endif
