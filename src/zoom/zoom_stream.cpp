#include "zoom/zoom_stream.h"

#include "rule/bilinear_plan.h"
#include "system/large_pages.h"
#include "system/memory.h"
#include "system/platform.h"
#include "zoom/pieces.h"
#include "zoom/thread_pool.h"
#include "zoom/writing_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace
{

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// The source rows held ahead of the zoom take at most about this many bytes.
constexpr std::size_t kRingBytes = std::size_t{16} << 20;

// The output rows that band k zooms: its own and the writer's rows before them.
std::pair<int, int> OutputRows(int k, int outHeight, int bandRows, int rowsBefore)
{
    return {std::max(0, k * bandRows - rowsBefore), std::min(outHeight, (k + 1) * bandRows)};
}

// Samples whose memory is written before it is read: made without setting them, so that no
// pass over fresh pages comes before the one that fills them.
template <typename Sample> using Samples = std::unique_ptr<Sample[]>;

template <typename Sample> Samples<Sample> UnsetSamples(std::size_t count)
{
    return Samples<Sample>(new Sample[count]); // default-initialised: not set
}

// The source rows, decoded in order: those that some output row reads are kept in a ring until
// every band that reads them is done, the others decoded and dropped. The decoding runs ahead
// of the oldest band not yet done by as many bands as the ring was made for, and waits there.
// Rows read in place are all there from the start: nothing is decoded, and there is no ring.
template <typename Sample> class SourceWindow
{
public:
    // `reads`: the source rows [first, last) that each band reads, in the order of the bands;
    // `ahead`: how many bands from the oldest one not done the ring should have room for;
    // `inPlace`: where every source row lies, one after another, with the reader finished
    // (RowReader::RowsInPlace), or null for rows decoded into the ring.
    SourceWindow(RowReader& reader, const BilinearPlan& plan, int outHeight,
                 std::vector<std::pair<int, int>> reads, int ahead, const Sample* inPlace)
        : m_reader(reader), m_height(reader.Header().height),
          m_rowLength(Index(reader.Header().width) * Index(reader.Header().channels)),
          m_reads(std::move(reads)), m_rows(Index(m_height), nullptr),
          m_kept(Index(m_height) + 1, 0), m_ahead(std::max(1, ahead)),
          m_done(m_reads.size(), false), m_bandArrived(Index(m_ahead))
    {
        if (inPlace != nullptr)
        {
            for (int r = 0; r < m_height; r++)
                m_rows[Index(r)] = inPlace + Index(r) * m_rowLength;
            m_decoded = m_height;
            m_ready = m_reads.size();
            m_finished = true;
            return;
        }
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
        // As many bands ahead as asked, but fewer where their rows would take more than
        // kRingBytes; never less than one band's.
        int least = 1;
        m_capacity = Capacity(least);
        for (int most = std::max(1, ahead); least < most;)
        {
            const int middle = (least + most + 1) / 2;
            const int capacity = Capacity(middle);
            if (Index(capacity) * m_rowLength * sizeof(Sample) <= kRingBytes)
            {
                least = middle;
                m_capacity = capacity;
            }
            else
                most = middle - 1;
        }
        m_ring = UnsetSamples<Sample>(Index(m_capacity) * m_rowLength);
        PreferLargePages(m_ring.get(), Index(m_capacity) * m_rowLength * sizeof(Sample));
        m_dropped = UnsetSamples<Sample>(m_rowLength);
    }

    const Sample* const* Rows() const
    {
        return m_rows.data();
    }

    // The source's rows.
    int Height() const
    {
        return m_height;
    }

    // Decodes the rows before `end` not yet decoded, waiting for room in the ring where there is
    // none, and after the last row the reader's end. Returns false when stopped.
    bool Decode(int end)
    {
        for (int r = m_decoded; r < end; r++)
        {
            if (IsKept(r))
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_room.wait(lock, [&] { return m_stopping || Kept(r) < m_released + m_capacity; });
                if (m_stopping)
                    return false;
            }
            DecodeRow(r);
            // The bands wait for all their rows: each is woken only when it has them, on the
            // signal of its place among those that may be under way at once.
            std::size_t first = 0;
            std::size_t last = 0;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_decoded = r + 1;
                first = m_ready;
                for (; m_ready < m_reads.size() && m_reads[m_ready].second <= m_decoded; m_ready++)
                {
                }
                last = m_ready;
            }
            for (std::size_t k = first; k < last && k < first + m_bandArrived.size(); k++)
                m_bandArrived[k % m_bandArrived.size()].notify_all();
        }
        if (end == m_height && !m_finished)
        {
            m_reader.Finish();
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        NotifyAll();
        return true;
    }

    // Decode(height) on a thread of its own: what goes wrong is kept for WaitFor to throw.
    void DecodeAll()
    {
        try
        {
            (void)Decode(m_height);
        }
        catch (...)
        {
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_error = std::current_exception();
            }
            NotifyAll();
        }
    }

    // Waits until band k's rows are decoded (and, where they end the source, the reader's end
    // read), once WaitForTurn(k) has returned true. Throws what the decoding thread met; false
    // when the work is stopped.
    bool WaitForBand(int k)
    {
        const int end = m_reads[Index(k)].second;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bandArrived[Index(k) % m_bandArrived.size()].wait(
            lock, [&] { return m_error || m_stopping || Decoded(end); });
        if (m_error)
            std::rethrow_exception(m_error);
        return !m_stopping;
    }

    // Waits until the rows before `end` are decoded (and, for all of them, the reader's end
    // read). Throws what the decoding thread met; false when the work is stopped.
    bool WaitFor(int end)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait(lock, [&] { return m_error || m_stopping || Decoded(end); });
        if (m_error)
            std::rethrow_exception(m_error);
        return !m_stopping;
    }

    // Waits until band k is no further than `ahead` bands from the oldest one not done: where
    // the ring holds the whole source it holds nothing back, and the bands done early would
    // wait in memory, encoded, for a slow one before them. False when the work is stopped.
    bool WaitForTurn(int k)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_turn.wait(lock, [&] { return m_stopping || Index(k) < m_oldest + Index(m_ahead); });
        return !m_stopping;
    }

    // Band k is done: the rows that no band still to be done reads are released.
    void Done(int k)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done[Index(k)] = true;
            while (m_oldest < m_done.size() && m_done[m_oldest])
                m_oldest++;
            m_released = Kept(m_oldest < m_reads.size() ? m_reads[m_oldest].first : m_height);
        }
        m_room.notify_all();
        m_turn.notify_all();
    }

    // Stops the decoding at its next wait and the bands at theirs: something failed.
    void Stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_room.notify_all();
        m_turn.notify_all();
        NotifyAll();
    }

private:
    // Whether the rows before `end` are decoded, and for all of them the reader's end read.
    // Under m_mutex.
    bool Decoded(int end) const
    {
        return m_decoded >= end && (end < m_height || m_finished);
    }

    // Wakes every wait for rows: the last rows came, something failed, or the work stops.
    void NotifyAll()
    {
        m_arrived.notify_all();
        for (std::condition_variable& arrived : m_bandArrived)
            arrived.notify_all();
    }

    // The rows the ring needs to hold the rows of any `ahead` bands in turn.
    int Capacity(int ahead) const
    {
        int capacity = 1;
        const std::size_t bands = m_reads.size();
        for (std::size_t k = 0; k < bands; k++)
        {
            const std::size_t last = std::min(bands, k + Index(ahead)) - 1;
            capacity = std::max(capacity, Kept(m_reads[last].second) - Kept(m_reads[k].first));
        }
        return capacity;
    }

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
            m_reader.ReadRows(1, m_dropped.get());
            return;
        }
        Sample* slot = m_ring.get() + Index(Kept(r) % m_capacity) * m_rowLength;
        m_reader.ReadRows(1, slot);
        m_rows[Index(r)] = slot;
    }

    RowReader& m_reader;
    const int m_height;                             // source rows
    const std::size_t m_rowLength;                  // samples in a source row
    const std::vector<std::pair<int, int>> m_reads; // the source rows each band reads
    std::vector<const Sample*> m_rows;              // where each kept row is, while it is kept
    std::vector<int> m_kept;                        // how many kept rows come before each row
    int m_capacity = 1;                             // rows in the ring
    Samples<Sample> m_ring;                         // the kept rows, the n-th at n % m_capacity
    Samples<Sample> m_dropped;                      // where the rows no band reads are decoded
    int m_decoded = 0;                              // rows decoded, by the one decoding thread

    std::mutex m_mutex;
    std::condition_variable m_arrived; // the last rows decoded, a failure or a stop
    std::condition_variable m_room;    // rows released, or a stop
    std::condition_variable m_turn;    // the oldest band not done moved on, or a stop
    const int m_ahead;                 // bands from the oldest not done that may be under way
    std::vector<bool> m_done;          // which bands are done
    // Band k's rows decoded (or a failure, a stop), for k % size of the bands under way.
    std::vector<std::condition_variable> m_bandArrived;
    std::size_t m_oldest = 0; // the first band not done
    std::size_t m_ready = 0;  // the first band whose rows are not all decoded
    int m_released = 0;       // kept rows released
    bool m_finished = false;  // the reader's end read
    bool m_stopping = false;
    std::exception_ptr m_error;
};

// The decoding thread, stopped and joined on every way out.
template <typename Sample> class DecodingThread
{
public:
    explicit DecodingThread(SourceWindow<Sample>& window) : m_window(window)
    {
        try
        {
            m_thread = std::thread(
                [this]
                {
                    m_window.DecodeAll();
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    m_done = true;
                    m_ended.notify_all();
                });
        }
        catch (const std::system_error&)
        {
            // No thread to be had: Started() tells.
        }
    }
    ~DecodingThread()
    {
        if (!m_thread.joinable())
            return;
        m_window.Stop();
        // After a failure it may be waiting for input that stalls, from a pipe: its read is made
        // to fail, again until it is done, in case a signal came just before the read began.
        // Woken as soon as it is done: after a success it is only returning, and a fixed sleep
        // would cost every small file 10 ms.
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done)
        {
            InterruptRead(m_thread);
            (void)m_ended.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_done; });
        }
        lock.unlock();
        m_thread.join();
    }
    DecodingThread(const DecodingThread&) = delete;
    DecodingThread& operator=(const DecodingThread&) = delete;

    bool Started() const
    {
        return m_thread.joinable();
    }

private:
    SourceWindow<Sample>& m_window;
    std::mutex m_mutex;
    std::condition_variable m_ended; // m_done set
    bool m_done = false;             // DecodeAll has returned; under m_mutex
    std::thread m_thread;
};

// What the stream takes beside what it has when it starts, for some number of threads.
// The band buffers, kept for the next band when one is done: allocating and freeing one a band
// costs system calls as the heap grows and shrinks. There are never more than threads at work.
template <typename Sample> class SpareBands
{
public:
    // Buffers of `length` samples for at most `threads` bands at once.
    SpareBands(std::size_t length, int threads) : m_length(length)
    {
        m_spare.reserve(static_cast<std::size_t>(std::max(1, threads)));
    }

    // A buffer of the band's length, its samples not yet set. Any thread.
    Samples<Sample> Take()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_spare.empty())
            {
                Samples<Sample> rows = std::move(m_spare.back());
                m_spare.pop_back();
                return rows;
            }
        }
        return UnsetSamples<Sample>(m_length);
    }

    // Gives a buffer from Take back, to be kept or, past the room reserved, freed. Any thread.
    void Give(Samples<Sample> rows) noexcept
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_spare.size() < m_spare.capacity())
            m_spare.push_back(std::move(rows));
    }

private:
    const std::size_t m_length;
    std::mutex m_mutex;
    std::vector<Samples<Sample>> m_spare;
};

struct StreamCosts
{
    std::uint64_t ring = 0;        // the source rows held
    std::uint64_t band = 0;        // a thread's band: its rows, their encoding, pieces waiting
    std::uint64_t decoding = 0;    // the decoding thread's stack
    std::uint64_t bookkeeping = 0; // the bands' and the rows' own records
    std::uint64_t inPlace = 0;     // the input mapped to read its rows in place: not written
    std::uint64_t written = 0;     // a thread's band waiting to be written beside the zoom

    MemoryNeed For(int threads, bool decodeAside) const
    {
        const std::uint64_t touched =
            ring + bookkeeping + static_cast<std::uint64_t>(threads) * (band + written);
        return {touched + (decodeAside ? decoding : 0) + inPlace, touched};
    }
};

// A record of a source row or a band (where its rows are, which are kept, which are done)
// takes no more than this.
constexpr std::uint64_t kRecordBytes = 64;
// A codec's own state (zlib's deflate, libjpeg's compressor) takes no more than this.
constexpr std::uint64_t kCodecBytes = std::uint64_t{1} << 20;

StreamCosts CostsOf(const Image& source, const ZoomSettings& settings, std::size_t sampleBytes,
                    int bandRows, int rowsBefore)
{
    const std::uint64_t sample = sampleBytes;
    const std::uint64_t channels = static_cast<std::uint64_t>(source.channels);
    const std::uint64_t outRow = static_cast<std::uint64_t>(settings.width) * channels * sample;
    const std::uint64_t sourceRow = static_cast<std::uint64_t>(source.width) * channels * sample;
    const auto own = static_cast<std::uint64_t>(std::min(bandRows, settings.height));
    const auto before = static_cast<std::uint64_t>(rowsBefore);
    StreamCosts costs;
    // At most kRingBytes, or else a band's: two source rows for each of its output rows; never
    // more than the whole source.
    costs.ring = std::min(std::max<std::uint64_t>(kRingBytes, 2 * (own + before + 1) * sourceRow),
                          static_cast<std::uint64_t>(source.height) * sourceRow);
    // The rows zoomed, with those before them; then the encoder's copies of its own rows, each
    // as large as the rows and a byte a row (PNG's filter type): filtered, compressed twice over
    // (a PNG band tried two ways), and two pieces that wait until the bands before them are
    // written, bands being begun at most two a thread ahead; the plan's interleaved pair of
    // source rows (a quad word of 4 or 8 bytes a sample) and a codec's state.
    costs.band = (own + before) * outRow + 5 * own * (outRow + 1) +
                 static_cast<std::uint64_t>(source.width) * channels * (4 * sample + 1) +
                 kCodecBytes;
    costs.decoding = DefaultThreadStackBytes();
    const auto bands =
        static_cast<std::uint64_t>((settings.height - 1) / std::max(1, bandRows) + 1);
    costs.bookkeeping = kRecordBytes * (bands + static_cast<std::uint64_t>(source.height));
    return costs;
}

// How a stream runs: where the source rows come from, and what the thread beside the pool's
// does, if there is one.
template <typename Sample> struct Arrangement
{
    const Sample* inPlace = nullptr; // every source row where it lies; null: decoded into a ring
    bool decodeAside = false;        // a thread beside the pool's decodes the rows
    bool writeAside = false;         // a thread beside the pool's writes the bands
};

// Rows that can be read where they lie (a file mapped) need neither the ring nor a thread to
// decode them, nor a copy: taken so where the mapping fits beside a thread's work, the reader
// then finished. The thread beside the pool's that would decode writes the bands instead, where
// the writer does little more than that, so that the zoom does not wait for the file: bands of
// as many rows more (`bandBytes` a thread) may then wait to be written.
template <typename Sample>
Arrangement<Sample> TakeInPlace(RowReader& reader, const BandWriter& writer, StreamCosts& costs,
                                std::uint64_t bandBytes, const MemoryRoom& room, bool aside)
{
    Arrangement<Sample> how;
    how.decodeAside = aside;
    if constexpr (sizeof(Sample) == 1)
    {
        StreamCosts mapped = costs;
        mapped.ring = 0;
        mapped.inPlace = reader.BytesInPlace();
        if (mapped.inPlace == 0 || !FitsIn(mapped.For(1, false), room))
            return how;
        how.inPlace = reader.RowsInPlace(reader.Header().height);
        reader.Finish();
        how.writeAside = aside && writer.WritesAsGiven();
        how.decodeAside = false;
        if (how.writeAside)
            mapped.written = bandBytes;
        costs = mapped;
    }
    return how;
}

// Starts as many threads as the memory there is holds the work of (and the work has room for),
// and the thread beside them where it fits; one thread whatever the memory.
template <typename Sample>
Arrangement<Sample> Arrange(RowReader& reader, const ZoomSettings& settings, BandWriter& writer,
                            ThreadPool& pool, bool aside, int bands)
{
    const Image& source = reader.Header();
    const int bandRows = std::max(1, writer.BandRows());
    const int before = std::min(std::max(0, writer.RowsBefore()), settings.height);
    const MemoryRoom room = AvailableMemory();
    StreamCosts costs = CostsOf(source, settings, sizeof(Sample), bandRows, before);
    const std::uint64_t bandBytes = static_cast<std::uint64_t>(bandRows + before) *
                                    Index(settings.width) * Index(source.channels) * sizeof(Sample);
    Arrangement<Sample> how = TakeInPlace<Sample>(reader, writer, costs, bandBytes, room, aside);
    const bool besides = how.decodeAside || how.writeAside;
    const auto need = [&](int threads, bool beside) { return costs.For(threads, beside); };
    int most = ThreadsForWork(pool, bands,
                              static_cast<std::uint64_t>(settings.width) * Index(settings.height) *
                                  Index(source.channels));
    // Rows in place, with work that has room for two threads at most, or an output no smaller
    // than the source: one zooms while the thread beside it writes, rather than several that
    // take turns at both. The writing of the output's pages then outweighs the zoom, and more
    // threads waiting for their turns only slow it (a 4096 x 4096 PGM by 2 on 15 threads: 1.4 x
    // the time of one beside the writer).
    const bool writingOutweighs =
        static_cast<std::uint64_t>(settings.width) * Index(settings.height) >=
        static_cast<std::uint64_t>(source.width) * Index(source.height);
    if (how.writeAside && pool.MayTakeFewer() && (most <= 2 || writingOutweighs))
        most = 1;
    pool.Fit([&](int threads) { return need(threads, besides); }, room, most);
    const bool fits = besides && (pool.Threads() > 1 || FitsIn(need(1, true), room));
    how.decodeAside = how.decodeAside && fits;
    // Several threads take turns at writing, each its band in turn, and do better without
    // another thread beside them to share the cores with: the one that would write waits for
    // the zoom as often as they would wait for it.
    how.writeAside = how.writeAside && fits && pool.Threads() == 1;
    return how;
}

// The bands' tasks on the pool's threads, each once its turn has come and its rows are there;
// a failure stops the others.
template <typename Sample, typename Piece>
void RunOnThePool(ThreadPool& pool, SourceWindow<Sample>& window, int bands, int pieces,
                  const Piece& piece)
{
    pool.Run(bands * pieces,
             [&](int task)
             {
                 try
                 {
                     const int k = task / pieces;
                     if (window.WaitForTurn(k) && window.WaitForBand(k))
                         piece(task);
                 }
                 catch (...)
                 {
                     // The bands still waiting give up, and leave this failure to tell.
                     window.Stop();
                     throw;
                 }
             });
}

// This thread alone, band after band: each band zoomed in pieces, each piece's source rows
// decoded just before it is made and released once it is, so that the ring holds about one
// piece's rows, in few pages and still in the core's cache, rather than a band's.
template <typename Sample>
void ZoomHere(RowReader& reader, const BilinearPlan& plan, BandWriter& writer, int outHeight,
              int bandRows, int rowsBefore, std::size_t rowLength)
{
    const Image& source = reader.Header();
    const std::size_t sourceRowBytes =
        Index(source.width) * Index(source.channels) * sizeof(Sample);
    struct Part
    {
        int band;
        int from;
        int to;
    };
    std::vector<Part> parts;
    std::vector<std::pair<int, int>> reads;
    const int bands = (outHeight - 1) / bandRows + 1;
    for (int k = 0; k < bands; k++)
    {
        const auto [begin, end] = OutputRows(k, outHeight, bandRows, rowsBefore);
        for (const auto& [from, to] : CutIntoPieces(plan, begin, end, sourceRowBytes, kPieceBytes))
        {
            parts.push_back({k, from, to});
            reads.push_back(plan.SourceRows(from, to));
        }
    }
    SourceWindow<Sample> window(reader, plan, outHeight, reads, 1, nullptr);
    const Samples<Sample> rows = UnsetSamples<Sample>(Index(bandRows + rowsBefore) * rowLength);
    for (std::size_t j = 0; j < parts.size(); j++)
    {
        const Part& part = parts[j];
        const int begin = OutputRows(part.band, outHeight, bandRows, rowsBefore).first;
        (void)window.Decode(reads[j].second);
        plan.ZoomBand(window.Rows(), rows.get() + Index(part.from - begin) * rowLength, part.from,
                      part.to);
        window.Done(static_cast<int>(j));
        if (j + 1 == parts.size() || parts[j + 1].band != part.band)
            writer.Band(part.band, rows.get());
    }
    (void)window.Decode(source.height);
}

// This thread decodes the rows each band reads, then zooms its pieces, band after band.
template <typename Sample, typename Piece>
void DecodeBandAfterBand(SourceWindow<Sample>& window,
                         const std::vector<std::pair<int, int>>& reads, int pieces,
                         const Piece& piece)
{
    const int bands = static_cast<int>(reads.size());
    for (int k = 0; k < bands; k++)
    {
        (void)window.Decode(reads[Index(k)].second);
        for (int p = 0; p < pieces; p++)
            piece(k * pieces + p);
    }
    (void)window.Decode(window.Height());
}

template <typename Sample>
void Stream(RowReader& reader, const ZoomSettings& settings, BandWriter& writer, ThreadPool& pool,
            bool aside)
{
    const Image& source = reader.Header();
    const BilinearPlan plan({source.height, source.width, settings.rowFactor, settings.columnFactor,
                             settings.height, settings.width},
                            {source.channels, source.maxval}, settings.sampling);
    const int outHeight = settings.height;
    const int bandRows = std::max(1, writer.BandRows());
    const int rowsBefore = std::max(0, writer.RowsBefore());
    const int bands = (outHeight - 1) / bandRows + 1;
    const std::size_t rowLength = Index(settings.width) * Index(source.channels);
    std::vector<std::pair<int, int>> reads;
    for (int k = 0; k < bands; k++)
    {
        const auto [begin, end] = OutputRows(k, outHeight, bandRows, rowsBefore);
        reads.push_back(plan.SourceRows(begin, end));
    }
    // One band of the taught rule waits for all its rows whoever decodes them: a thread beside
    // would only be started, and waited for.
    const bool decodeAside = aside && (bands > 1 || plan.Widened());
    const Arrangement<Sample> how =
        Arrange<Sample>(reader, settings, writer, pool, decodeAside, bands);
    if (!how.decodeAside && how.inPlace == nullptr)
    {
        ZoomHere<Sample>(reader, plan, writer, outHeight, bandRows, rowsBefore, rowLength);
        writer.Finish();
        return;
    }

    // Room for the source rows of two bands a thread: the decoding keeps that far ahead.
    SourceWindow<Sample> window(reader, plan, outHeight, reads, 2 * pool.Threads(), how.inPlace);
    // Bands waiting to be written beside the zoom are as many again.
    SpareBands<Sample> spare(Index(bandRows + rowsBefore) * rowLength,
                             (how.writeAside ? 2 : 1) * pool.Threads());
    // A widened zoom's row costs far more than its encoding, and a writer's bands are sized for
    // the encoding: a few large bands would leave most threads idle, so each band is zoomed in
    // pieces, as tasks of their own, and written by the piece that finishes it.
    const int pieces =
        plan.Widened() ? std::clamp((2 * pool.Threads() + bands - 1) / bands, 1, bandRows) : 1;
    struct BandWork
    {
        std::mutex mutex;
        bool started = false;
        int left = 0; // pieces not yet zoomed
        Samples<Sample> rows;
    };
    std::vector<BandWork> work(Index(bands));
    std::optional<WritingThread<Sample>> writing;
    // Zooms a piece of its band; the last piece done writes the band, or has it written.
    const auto piece = [&](int task)
    {
        const int k = task / pieces;
        const int p = task % pieces;
        const auto [begin, end] = OutputRows(k, outHeight, bandRows, rowsBefore);
        BandWork& b = work[Index(k)];
        Sample* rows = nullptr;
        {
            const std::lock_guard<std::mutex> lock(b.mutex);
            if (!b.started)
            {
                b.rows = spare.Take();
                b.left = pieces;
                b.started = true;
            }
            rows = b.rows.get();
        }
        const int from = begin + (end - begin) * p / pieces;
        const int to = begin + (end - begin) * (p + 1) / pieces;
        plan.ZoomBand(window.Rows(), rows + Index(from - begin) * rowLength, from, to);
        {
            const std::lock_guard<std::mutex> lock(b.mutex);
            if (--b.left != 0)
                return;
        }
        if (writing)
        {
            writing->Give(k, std::move(b.rows));
            return;
        }
        writer.Band(k, rows);
        window.Done(k);
        spare.Give(std::move(b.rows));
    };
    if (how.writeAside)
    {
        // For rows read in place, where no thread decodes, and a writer whose bands are little
        // more than their samples. A band is done once it is written, so that the bands waiting
        // to be written count among those under way.
        writing.emplace(
            writer, bands,
            [&](int k, Samples<Sample> rows)
            {
                window.Done(k);
                spare.Give(std::move(rows));
            },
            [&] { window.Stop(); });
        if (!writing->Started())
            writing.reset();
    }
    {
        // Beside the pool's threads; else, where no thread could be started, this thread
        // decodes the rows each band needs before zooming it, band after band. Rows in place
        // are all there: the pool's threads take the bands as they come.
        std::optional<DecodingThread<Sample>> decoding;
        if (how.decodeAside)
            decoding.emplace(window);
        if (how.inPlace != nullptr || (decoding && decoding->Started()))
        {
            RunOnThePool(pool, window, bands, pieces, piece);
            (void)window.WaitFor(source.height);
            if (writing)
                writing->Finish();
        }
        else
            DecodeBandAfterBand(window, reads, pieces, piece);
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
                ThreadPool& pool, bool decodeAside)
{
    if (reader.Header().Wide())
        Stream<std::uint16_t>(reader, settings, writer, pool, decodeAside);
    else
        Stream<std::uint8_t>(reader, settings, writer, pool, decodeAside);
}
