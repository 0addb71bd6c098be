#include "tool/zoom_stream.h"

#include "rule/bilinear_fast.h"
#include "tool/thread_pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace
{

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// The output rows in flight at once are kept to about this many bytes, whatever the pool's size.
constexpr std::size_t kRoundBytes = std::size_t{32} << 20;

// Bands of output rows zoomed and encoded by one Run of the pool, and the source rows they read.
struct Round
{
    int firstBand;
    int endBand;
    int sourceBegin;
    int sourceEnd;
};

// The rows that bands [firstBand, endBand) zoom: their own and the writer's rows before them.
std::pair<int, int> OutputRows(int firstBand, int endBand, int outHeight, int bandRows,
                               int rowsBefore)
{
    return {std::max(0, firstBand * bandRows - rowsBefore),
            std::min(outHeight, endBand * bandRows)};
}

std::vector<Round> RoundsOf(const BilinearPlan& plan, int outHeight, int bandRows, int rowsBefore,
                            int bandsPerRound)
{
    const int bands = (outHeight - 1) / bandRows + 1;
    std::vector<Round> rounds;
    for (int first = 0; first < bands; first += bandsPerRound)
    {
        const int end = std::min(bands, first + bandsPerRound);
        const auto [begin, last] = OutputRows(first, end, outHeight, bandRows, rowsBefore);
        const auto [sourceBegin, sourceEnd] = plan.SourceRows(begin, last);
        rounds.push_back({first, end, sourceBegin, sourceEnd});
    }
    return rounds;
}

// The source rows, decoded in order: those some output row reads are kept in a ring of
// `capacity` rows until released, the others decoded and dropped. A thread of its own may
// decode them (DecodeAll) while others wait for the rows they need (WaitFor).
template <typename Sample> class SourceWindow
{
public:
    SourceWindow(RowReader& reader, const BilinearPlan& plan, int outHeight,
                 const std::vector<Round>& rounds)
        : m_reader(reader), m_height(reader.Header().height),
          m_rowLength(Index(reader.Header().width) * Index(reader.Header().channels)),
          m_rows(Index(m_height), nullptr), m_kept(Index(m_height) + 1, 0)
    {
        // Which rows are read at all, counted: m_kept[r] of them come before row r.
        std::vector<bool> read(Index(m_height), false);
        for (int i = 0; i < outHeight; i++)
        {
            const auto [first, last] = plan.SourceRows(i, i + 1);
            for (int r = first; r < last; r++)
                read[Index(r)] = true;
        }
        for (int r = 0; r < m_height; r++)
            m_kept[Index(r) + 1] = m_kept[Index(r)] + (read[Index(r)] ? 1 : 0);
        // Room for the rows of a round and the next one, which is decoded while it runs.
        m_capacity = 1;
        for (std::size_t j = 0; j < rounds.size(); j++)
        {
            const Round& next = rounds[std::min(j + 1, rounds.size() - 1)];
            m_capacity = std::max(m_capacity, Kept(next.sourceEnd) - Kept(rounds[j].sourceBegin));
        }
        m_ring.resize(Index(m_capacity) * m_rowLength);
        m_dropped.resize(m_rowLength);
    }

    const Sample* const* Rows() const
    {
        return m_rows.data();
    }

    // Decodes the rows before `end` not yet decoded, in this thread; the room is there, as
    // rows are released before the next round's are needed.
    void DecodeUpTo(int end)
    {
        for (int r = m_decoded; r < end; r++)
            DecodeRow(r);
        m_decoded = std::max(m_decoded, end);
        if (m_decoded == m_height && !m_finished)
        {
            m_reader.Finish();
            m_finished = true;
        }
    }

    // Decodes every row, waiting for room in the ring, then the reader's end: the work of a
    // thread of its own. What goes wrong is kept for WaitFor to throw.
    void DecodeAll()
    {
        try
        {
            for (int r = 0; r < m_height; r++)
            {
                if (IsKept(r))
                {
                    std::unique_lock<std::mutex> lock(m_mutex);
                    m_room.wait(lock,
                                [&] { return m_stopping || Kept(r) < m_released + m_capacity; });
                    if (m_stopping)
                        return;
                }
                DecodeRow(r);
                {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_decoded = r + 1;
                }
                m_arrived.notify_one();
            }
            m_reader.Finish();
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        catch (...)
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_error = std::current_exception();
        }
        m_arrived.notify_one();
    }

    // Waits until the rows before `end` are decoded (and, for all of them, the reader's end
    // read); throws what the decoding thread met.
    void WaitFor(int end)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait(lock, [&]
                       { return m_error || (m_decoded >= end && (end < m_height || m_finished)); });
        if (m_error)
            std::rethrow_exception(m_error);
    }

    // The rows before `row` will not be read again.
    void Release(int row)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_released = Kept(row);
        }
        m_room.notify_one();
    }

    // Ends DecodeAll at its next wait.
    void Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_room.notify_one();
    }

private:
    int Kept(int row) const
    {
        return m_kept[Index(row)];
    }
    bool IsKept(int row) const
    {
        return m_kept[Index(row) + 1] != m_kept[Index(row)];
    }

    void DecodeRow(int r)
    {
        if (!IsKept(r))
        {
            m_reader.ReadRows(1, m_dropped.data());
            return;
        }
        Sample* slot = m_ring.data() + Index(Kept(r) % m_capacity) * m_rowLength;
        m_reader.ReadRows(1, slot);
        m_rows[Index(r)] = slot;
    }

    RowReader& m_reader;
    const int m_height;                // source rows
    const std::size_t m_rowLength;     // samples in a source row
    std::vector<const Sample*> m_rows; // where each kept row is, while it is kept
    std::vector<int> m_kept;           // how many kept rows come before each row
    int m_capacity = 1;                // rows in the ring
    std::vector<Sample> m_ring;        // the kept rows, the k-th kept at k % m_capacity
    std::vector<Sample> m_dropped;     // where the rows no one reads are decoded

    std::mutex m_mutex;
    std::condition_variable m_arrived; // more rows decoded, or a failure
    std::condition_variable m_room;    // rows released, or a stop
    int m_decoded = 0;                 // rows decoded
    int m_released = 0;                // kept rows released
    bool m_finished = false;           // the reader's end read
    bool m_stopping = false;
    std::exception_ptr m_error;
};

// The decoding thread, stopped and joined on every way out.
template <typename Sample> class Decoding
{
public:
    // Aside: on a thread of its own, where one can be started.
    Decoding(SourceWindow<Sample>& window, bool aside) : m_window(window)
    {
        if (!aside)
            return;
        try
        {
            m_thread = std::thread([this] { m_window.DecodeAll(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: the caller decodes between rounds.
        }
    }
    ~Decoding()
    {
        if (!m_thread.joinable())
            return;
        m_window.Stop();
        m_thread.join();
    }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

    // Makes the rows before `end` ready, whichever thread decodes them.
    void Ready(int end)
    {
        if (m_thread.joinable())
            m_window.WaitFor(end);
        else
            m_window.DecodeUpTo(end);
    }

private:
    SourceWindow<Sample>& m_window;
    std::thread m_thread;
};

template <typename Sample>
void Stream(RowReader& reader, const ZoomSettings& settings, BandWriter& writer, ThreadPool& pool)
{
    const Image& source = reader.Header();
    const BilinearPlan plan({source.height, source.width, settings.rowFactor, settings.columnFactor,
                             settings.height, settings.width},
                            {source.channels, source.maxval}, settings.sampling);
    const int outHeight = settings.height;
    const int bandRows = std::max(1, writer.BandRows());
    const int rowsBefore = std::max(0, writer.RowsBefore());
    const std::size_t rowLength = Index(settings.width) * Index(source.channels);
    const std::size_t bandBytes = Index(bandRows + rowsBefore) * rowLength * sizeof(Sample);
    const int bandsPerRound = static_cast<int>(std::clamp<std::size_t>(
        kRoundBytes / bandBytes, Index(pool.Threads()), Index(2 * pool.Threads())));
    const std::vector<Round> rounds =
        RoundsOf(plan, outHeight, bandRows, rowsBefore, bandsPerRound);

    SourceWindow<Sample> window(reader, plan, outHeight, rounds);
    {
        // Alone, this thread decodes between rounds rather than beside them.
        Decoding<Sample> decoding(window, pool.Threads() > 1);
        for (std::size_t j = 0; j < rounds.size(); j++)
        {
            const Round& round = rounds[j];
            decoding.Ready(round.sourceEnd);
            pool.Run(round.endBand - round.firstBand,
                     [&](int t)
                     {
                         const int k = round.firstBand + t;
                         const auto [begin, end] =
                             OutputRows(k, k + 1, outHeight, bandRows, rowsBefore);
                         std::vector<Sample> band(Index(end - begin) * rowLength);
                         plan.ZoomBand(window.Rows(), band.data(), begin, end);
                         writer.Band(k, band.data());
                     });
            window.Release(j + 1 < rounds.size() ? rounds[j + 1].sourceBegin : source.height);
        }
        // The rows after the last that any band reads, and the reader's end.
        decoding.Ready(source.height);
    }
    writer.Finish();
}

} // namespace

Image ZoomedHeader(const Image& source, const ZoomSettings& settings)
{
    Image header;
    header.width = settings.width;
    header.height = settings.height;
    header.channels = source.channels;
    header.maxval = source.maxval;
    header.metadata = source.metadata;
    return header;
}

void ZoomStream(RowReader& reader, const ZoomSettings& settings, BandWriter& writer,
                ThreadPool& pool)
{
    if (reader.Header().Wide())
        Stream<std::uint16_t>(reader, settings, writer, pool);
    else
        Stream<std::uint8_t>(reader, settings, writer, pool);
}
