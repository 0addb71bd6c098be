// The bands of a stream written on a thread of their own while the next are made, for both
// streams: where a writer does little more than copy a band's samples to its file, the writing
// of the output's pages outweighs the zoom, and the zoom need not wait for it.

#ifndef ZOOM_WRITING_THREAD_H
#define ZOOM_WRITING_THREAD_H

#include "formats/band_writer.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// Bands given in any order, each given once, are written to the writer in order (0, 1, ...),
// `bands` of them. After band k is written, `written(k, rows)` is called with its rows, on the
// writing thread and throwing nothing; after a write failed, `failed()` is, once, and nothing
// more is written. The writer belongs to the caller and is not called by any other thread
// meanwhile. No thread to be had, Started() is false and nothing is to be given.
template <typename Sample> class WritingThread
{
public:
    using Rows = std::unique_ptr<Sample[]>;

    WritingThread(BandWriter& writer, int bands, std::function<void(int, Rows)> written,
                  std::function<void()> failed)
        : m_writer(writer), m_bands(bands), m_written(std::move(written)),
          m_failed(std::move(failed))
    {
        try
        {
            m_thread = std::thread([this] { Write(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: Started() tells.
        }
    }
    // Stops the writing after the band under way, if any, and joins the thread.
    ~WritingThread()
    {
        if (!m_thread.joinable())
            return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    WritingThread(const WritingThread&) = delete;
    WritingThread& operator=(const WritingThread&) = delete;

    bool Started() const
    {
        return m_thread.joinable();
    }

    // Band k's rows, to be written once those before it are. Any thread; throws only
    // std::bad_alloc (a failure to write is thrown by Finish).
    void Give(int k, Rows rows)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_waiting.emplace(k, std::move(rows));
        }
        m_changed.notify_all();
    }

    // Waits until the bands before k are written: false where writing failed (Finish throws
    // why). Any thread.
    bool WaitUntilWritten(int k)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_error || m_next >= k; });
        return !m_error;
    }

    // Waits until every band is written, or writing failed: throws that failure. Once every
    // band has been given.
    void Finish()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_error || m_next == m_bands; });
        if (m_error)
            std::rethrow_exception(m_error);
    }

private:
    void Write()
    {
        for (;;)
        {
            int k = 0;
            Rows rows;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock,
                               [&]
                               {
                                   return m_stopping || m_next == m_bands ||
                                          (!m_waiting.empty() &&
                                           m_waiting.begin()->first == m_next);
                               });
                if (m_stopping || m_next == m_bands)
                    return;
                k = m_next;
                rows = std::move(m_waiting.begin()->second);
                m_waiting.erase(m_waiting.begin());
            }
            try
            {
                m_writer.Band(k, rows.get());
            }
            catch (...)
            {
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_error = std::current_exception();
                }
                m_failed();
                m_changed.notify_all();
                return;
            }
            m_written(k, std::move(rows));
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_next++;
            }
            m_changed.notify_all();
        }
    }

    BandWriter& m_writer;
    const int m_bands;
    const std::function<void(int, Rows)> m_written;
    const std::function<void()> m_failed;
    std::mutex m_mutex;
    std::condition_variable m_changed; // a band given or written, a failure, or the end
    std::map<int, Rows> m_waiting;     // made, not yet written
    int m_next = 0;                    // the band to write next
    bool m_stopping = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: started once the rest is made
};

#endif
