// The bands of an image's rows encoded in any order, perhaps on several threads at once, and
// written in order: a band encoded early waits in memory until those before it are written.
#ifndef BANDS_IN_ORDER_H
#define BANDS_IN_ORDER_H

#include "formats/image.h"
#include "formats/run_tasks.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

// Writes the bytes to the file, or throws ImageError saying why it cannot.
inline void WriteBytes(std::FILE* file, const unsigned char* bytes, std::size_t size)
{
    if (size != 0 && std::fwrite(bytes, 1, size, file) != size)
        throw ImageError(std::string("cannot write: ") + std::strerror(errno));
}

template <typename Piece> class BandsInOrder
{
public:
    // Writes band k's piece to the file; called for k = 0, 1, ... in turn, one at a time.
    // Throws when it cannot.
    using Write = std::function<void(int k, Piece& piece)>;

    // Bands of `bandRows` rows (the last perhaps fewer) of an image of `height` rows.
    BandsInOrder(int height, int bandRows, Write write, RowsDone rowsDone)
        : m_height(height), m_bandRows(std::max(1, bandRows)),
          m_bands(static_cast<int>((std::int64_t{height} + m_bandRows - 1) / m_bandRows)),
          m_write(std::move(write)), m_rowsDone(std::move(rowsDone))
    {
    }

    int BandRows() const
    {
        return m_bandRows;
    }
    int Bands() const
    {
        return m_bands;
    }

    // Makes band k's piece with encode(first, last), its rows [first, last), outside the lock,
    // then writes every piece whose bands before it are written, telling rowsDone of their
    // rows (under the lock). Whatever encode or a write throws is thrown here, and kept: the bands
    // given after it throw it too, without being encoded, and so does Finish.
    template <typename Encode> void Add(int k, const Encode& encode)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            Check(k);
        }
        Queue(k, encode);
    }

    // As Add, but where band k is the next to be written when it comes, writeNow(first, last)
    // writes its rows to the file at once, under the lock, and no piece is made: a band given in
    // turn is not copied. Otherwise its piece is made with encode, as Add does.
    template <typename Encode, typename WriteNow>
    void AddInTurn(int k, const Encode& encode, const WriteNow& writeNow)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            Check(k);
            if (k == m_next)
            {
                try
                {
                    writeNow(k * m_bandRows, k * m_bandRows + RowsOf(k));
                    Written();
                    WriteWaiting();
                }
                catch (...)
                {
                    Failed();
                    throw;
                }
                return;
            }
        }
        Queue(k, encode);
    }

    // Throws the failure kept, if any, or std::logic_error when a band was not given.
    void Finish() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_next != m_bands)
            throw std::logic_error("band " + std::to_string(m_next) + " not given");
    }

private:
    int RowsOf(int k) const
    {
        return std::min(m_bandRows, m_height - k * m_bandRows);
    }

    // Throws the failure kept, or std::logic_error for a band unknown or given twice. Under
    // the lock.
    void Check(int k) const
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (k < m_next || k >= m_bands || m_waiting.count(k) != 0)
            throw std::logic_error("band " + std::to_string(k) + " given twice or unknown");
    }

    // Band k's piece made outside the lock, kept, and written with those it lets through.
    template <typename Encode> void Queue(int k, const Encode& encode)
    {
        try
        {
            Piece piece = encode(k * m_bandRows, k * m_bandRows + RowsOf(k));
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_failure) // another band's, meanwhile
                std::rethrow_exception(m_failure);
            m_waiting.emplace(k, std::move(piece));
            WriteWaiting();
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            Failed();
            throw;
        }
    }

    // The band m_next is written: rowsDone is told. Under the lock.
    void Written()
    {
        if (m_rowsDone)
            m_rowsDone(RowsOf(m_next));
        m_next++;
    }

    // Writes the pieces waiting whose bands before them are written. Under the lock.
    void WriteWaiting()
    {
        while (!m_waiting.empty() && m_waiting.begin()->first == m_next)
        {
            m_write(m_next, m_waiting.begin()->second);
            m_waiting.erase(m_waiting.begin());
            Written();
        }
    }

    // Keeps the first failure, for every band after it and Finish. Under the lock.
    void Failed()
    {
        if (!m_failure)
            m_failure = std::current_exception();
        m_waiting.clear();
    }

    const int m_height;
    const int m_bandRows;
    const int m_bands;
    const Write m_write;
    const RowsDone m_rowsDone;
    mutable std::mutex m_mutex;
    std::map<int, Piece> m_waiting; // encoded, not yet written
    int m_next = 0;                 // the band to write next
    std::exception_ptr m_failure;
};

#endif
