#include "formats/input_stream.h"

#include "formats/image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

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
