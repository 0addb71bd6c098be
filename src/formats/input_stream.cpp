#include "formats/input_stream.h"

#include "formats/image.h"
#include "system/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#define BILINEAR_MAPS_FILES 1
#include <sys/mman.h>
#include <sys/stat.h>
#endif

struct InputStream::Mapping
{
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;

    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping()
    {
#if defined(BILINEAR_MAPS_FILES)
        if (size != 0)
            (void)munmap(const_cast<unsigned char*>(bytes), size);
#endif
    }
};

namespace
{

#if defined(BILINEAR_MAPS_FILES)
// The size of the regular file open as `file`, and where its next byte to be read by stdio is;
// false for anything else.
bool RegularFile(std::FILE* file, std::uint64_t& size, std::uint64_t& at)
{
    const int fd = fileno(file);
    struct stat facts
    {
    };
    if (fd < 0 || fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_size <= 0)
        return false;
    const off_t position = ftello(file);
    if (position < 0 || position > facts.st_size)
        return false;
    size = static_cast<std::uint64_t>(facts.st_size);
    at = static_cast<std::uint64_t>(position);
    return true;
}
#endif

} // namespace

InputStream::InputStream(std::FILE* file) : m_file(file) {}

InputStream::InputStream(std::string bytes) : m_ahead(std::move(bytes)) {}

InputStream::~InputStream() = default;

std::uint64_t InputStream::BytesInPlace()
{
    if (m_mapping)
        return m_mapping->size - m_mappedAt;
    if (m_file == nullptr)
        return m_ahead.size() - m_at;
#if defined(BILINEAR_MAPS_FILES)
    std::uint64_t size = 0;
    std::uint64_t at = 0;
    const std::uint64_t ahead = m_ahead.size() - m_at;
    if (RegularFile(m_file, size, at) && at >= ahead && size <= SIZE_MAX)
        return size - (at - ahead);
#endif
    return 0;
}

const unsigned char* InputStream::ReadInPlace(std::size_t count, std::size_t& got)
{
    if (!m_mapping && m_file == nullptr)
    {
        // The memory given stays as it is: nothing is dropped from it once it has been read.
        got = std::min(count, m_ahead.size() - m_at);
        const auto* bytes = reinterpret_cast<const unsigned char*>(m_ahead.data()) + m_at;
        m_at += got;
        return bytes;
    }
#if defined(BILINEAR_MAPS_FILES)
    if (!m_mapping)
    {
        std::uint64_t size = 0;
        std::uint64_t at = 0;
        const std::uint64_t ahead = m_ahead.size() - m_at;
        if (!RegularFile(m_file, size, at) || at < ahead || size > SIZE_MAX)
            throw ImageError("cannot read it in place: not a regular file");
        // Cut short by another program meanwhile, the mapping faults (SIGBUS): told, whatever
        // the output is.
        CatchEndingSignals();
        void* bytes = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE,
                           fileno(m_file), 0);
        if (bytes == MAP_FAILED)
            throw ImageError(std::string("cannot map it: ") + std::strerror(errno));
        m_mapping = std::make_unique<Mapping>();
        m_mapping->bytes = static_cast<const unsigned char*>(bytes);
        m_mapping->size = static_cast<std::size_t>(size);
        // Read once, front to back: the pages ahead may come in early.
        (void)madvise(bytes, m_mapping->size, MADV_SEQUENTIAL);
        // The bytes peeked at are the mapping's too, from where they start.
        m_mappedAt = static_cast<std::size_t>(at - ahead);
        m_ahead.clear();
        m_at = 0;
    }
    got = std::min(count, m_mapping->size - m_mappedAt);
    const unsigned char* bytes = m_mapping->bytes + m_mappedAt;
    m_mappedAt += got;
    // The file's own position follows, for whoever reads on from it (a shell's standard input
    // holding more than this image).
    (void)fseeko(m_file, static_cast<off_t>(m_mappedAt), SEEK_SET);
    return bytes;
#else
    (void)count;
    got = 0;
    throw ImageError("cannot read it in place on this system");
#endif
}

std::string InputStream::Peek(std::size_t count)
{
    if (m_mapping)
    {
        const std::size_t peeked = std::min(count, m_mapping->size - m_mappedAt);
        return {reinterpret_cast<const char*>(m_mapping->bytes) + m_mappedAt, peeked};
    }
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
    if (m_mapping)
    {
        std::size_t got = 0;
        const unsigned char* from = ReadInPlace(count, got);
        if (got != 0)
            std::memcpy(to, from, got);
        return got;
    }
    auto* bytes = static_cast<char*>(to);
    const std::size_t ahead = std::min(count, m_ahead.size() - m_at);
    if (ahead != 0)
        std::memcpy(bytes, m_ahead.data() + m_at, ahead);
    m_at += ahead;
    // The memory given is kept whole: ReadInPlace may have handed out some of it.
    if (m_at == m_ahead.size() && m_file != nullptr)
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
    if (m_mapping)
        return Read(to, count); // all there already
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
