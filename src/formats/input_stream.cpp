#include "formats/input_stream.h"

#include "formats/image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif

InputStream::InputStream(std::FILE* file) : m_file(file) {}

InputStream::InputStream(std::string bytes) : m_ahead(std::move(bytes)) {}

std::string InputStream::Peek(std::size_t count)
{
    while (m_file != nullptr && m_ahead.size() - m_at < count)
    {
        char buffer[512];
        const std::size_t wanted = std::min(sizeof buffer, count - (m_ahead.size() - m_at));
        const std::size_t got = std::fread(buffer, 1, wanted, m_file);
        if (got == 0)
        {
            if (std::ferror(m_file) != 0)
                throw ImageError(std::string("cannot read: ") + std::strerror(errno));
            break;
        }
        m_ahead.append(buffer, got);
    }
    return m_ahead.substr(m_at, count);
}

std::size_t InputStream::Read(void* to, std::size_t count)
{
    auto* bytes = static_cast<char*>(to);
    const std::size_t ahead = std::min(count, m_ahead.size() - m_at);
    std::memcpy(bytes, m_ahead.data() + m_at, ahead);
    m_at += ahead;
    if (m_at == m_ahead.size())
    {
        m_ahead.clear();
        m_at = 0;
    }
    if (ahead == count || m_file == nullptr)
        return ahead;
    const std::size_t got = std::fread(bytes + ahead, 1, count - ahead, m_file);
    if (got < count - ahead && std::ferror(m_file) != 0)
        throw ImageError(std::string("cannot read: ") + std::strerror(errno));
    return ahead + got;
}

std::size_t InputStream::ReadSome(void* to, std::size_t count)
{
    if (count == 0)
        return 0;
    if (m_at < m_ahead.size() || m_file == nullptr)
        return Read(to, std::min(count, m_ahead.size() - m_at));
#if defined(_WIN32)
    return Read(to, count); // a Windows pipe is read a whole count at a time
#else
    const int descriptor = fileno(m_file);
    if (descriptor < 0) // a stream of the program's own making, read as it gives
        return Read(to, count);
    // One byte, waited for; then no more than the descriptor holds already, beyond the bytes
    // in the stream's buffer, which fread takes first: so the rest is had without waiting.
    auto* bytes = static_cast<char*>(to);
    if (Read(bytes, 1) == 0)
        return 0;
    int pending = 0;
    if (ioctl(descriptor, FIONREAD, &pending) != 0 || pending < 0)
        pending = 0;
    std::size_t held = static_cast<std::size_t>(pending);
#if defined(__GLIBC__)
    // What glibc's buffer holds (as gnulib's freadahead reads it): without it, a pipe whose bytes
    // have all been taken into the buffer would be served a byte at a time.
    if (m_file->_IO_read_end > m_file->_IO_read_ptr)
        held += static_cast<std::size_t>(m_file->_IO_read_end - m_file->_IO_read_ptr);
#endif
    if (held == 0)
        return 1;
    return 1 + Read(bytes + 1, std::min(count - 1, held));
#endif
}
