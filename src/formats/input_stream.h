// An image's bytes as its reader takes them: from a file, standard input or memory, a piece at
// a time, so that nothing past what the image announces is ever read.
#ifndef INPUT_STREAM_H
#define INPUT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Used by one thread at a time.
class InputStream
{
public:
    // Reads from an open file, which the caller closes after the stream.
    explicit InputStream(std::FILE* file);
    // Reads the bytes given (the tests and fuzzers).
    explicit InputStream(std::string bytes);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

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

    // How many of the bytes not yet read ReadInPlace can give where they lie: the rest of the
    // memory given, or of a regular file that can be mapped (POSIX), as long as it is now; 0
    // for anything else (a pipe, a device, any file on Windows). Throws nothing.
    std::uint64_t BytesInPlace();

    // Takes up to `count` of the next bytes where they lie, where BytesInPlace is not 0, and
    // returns where they start, telling how many in `got` (fewer only at the end of those
    // BytesInPlace counted). A file is mapped whole on the first call, and every later read
    // is served from the mapping, the file's own position kept after the bytes read. The bytes
    // stay where they are while the stream lives.
    // Throws ImageError where the file cannot be mapped.
    const unsigned char* ReadInPlace(std::size_t count, std::size_t& got);

private:
    struct Mapping; // a file mapped whole, unmapped with the stream

    std::unique_ptr<Mapping> m_mapping; // once the file is read in place
    std::size_t m_mappedAt = 0;         // the next byte of the mapping to be read
    std::FILE* m_file = nullptr;        // null when reading from memory
    std::string m_ahead;  // bytes already taken from m_file (or the memory), yet unread
    std::size_t m_at = 0; // how many of m_ahead have been read
};

#endif
