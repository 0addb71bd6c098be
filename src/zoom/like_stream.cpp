#include "zoom/like_stream.h"

#include "system/memory.h"
#include "zoom/pieces.h"
#include "zoom/thread_pool.h"
#include "zoom/writing_thread.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace
{

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// A codec's own state (zlib's deflate, libjpeg's compressor) takes no more than this.
constexpr std::uint64_t kCodecBytes = std::uint64_t{1} << 20;

// A part of a band that the plan makes at once: output rows [begin, end) of band `band`.
struct Piece
{
    int band = 0;
    int begin = 0;
    int end = 0;
};

// The bands, cut into pieces whose source rows take at most `pieceBytes` (one output row
// whatever it reads), the source rows of each piece, and the rounds the pieces are taken in.
class Rounds
{
public:
    Rounds(const LikePlan& plan, int sourceHeight, int bandRows, int rowsBefore,
           std::size_t sourceRowBytes, std::size_t pieceBytes)
        : m_bandRows(bandRows), m_rowsBefore(rowsBefore), m_height(plan.Height())
    {
        const int bands = (m_height - 1) / bandRows + 1;
        for (int k = 0; k < bands; ++k)
        {
            const auto [begin, end] = OutputRows(k);
            for (const auto& [from, to] :
                 CutIntoPieces(plan, begin, end, sourceRowBytes, pieceBytes))
            {
                m_pieces.push_back({k, from, to});
                m_reads.push_back(plan.SourceRows(from, to));
            }
        }
        const int pieces = Pieces();
        // From piece j on, no piece reads a row before m_from[j]; up to piece j, none reads a
        // row from m_to[j] on.
        m_from.assign(Index(pieces) + 1, sourceHeight);
        for (int j = pieces - 1; j >= 0; --j)
            m_from[Index(j)] = std::min(m_from[Index(j) + 1], m_reads[Index(j)].first);
        m_to.assign(Index(pieces), 0);
        for (int j = 0; j < pieces; ++j)
            m_to[Index(j)] = std::max(j > 0 ? m_to[Index(j) - 1] : 0, m_reads[Index(j)].second);
    }

    int Bands() const
    {
        return m_pieces.back().band + 1;
    }
    int Pieces() const
    {
        return static_cast<int>(m_pieces.size());
    }
    const Piece& PieceAt(int j) const
    {
        return m_pieces[Index(j)];
    }

    // The output rows that band k makes: its own and the writer's rows before them.
    std::pair<int, int> OutputRows(int k) const
    {
        return {std::max(0, k * m_bandRows - m_rowsBefore),
                std::min(m_height, (k + 1) * m_bandRows)};
    }

    // The rows decoded before the pieces from j on may run: those that piece j - 1 or any
    // piece before it reads.
    int DecodedBefore(int j) const
    {
        return std::min(j, Pieces()) == 0 ? 0 : m_to[Index(std::min(j, Pieces()) - 1)];
    }

    // The rows the ring holds for rounds of `size` pieces, `held` rounds at once: those of
    // one round, and of the next where it is decoded meanwhile.
    int Capacity(int size, int held) const
    {
        int capacity = 1;
        for (int j = 0; j < Pieces(); j += size)
            capacity = std::max(capacity, DecodedBefore(j + held * size) - m_from[Index(j)]);
        return capacity;
    }

    // The most source rows that one piece reads.
    int WidestRead() const
    {
        int widest = 1;
        for (const auto& [first, last] : m_reads)
            widest = std::max(widest, last - first);
        return widest;
    }

private:
    const int m_bandRows;
    const int m_rowsBefore;
    const int m_height;
    std::vector<Piece> m_pieces;
    std::vector<std::pair<int, int>> m_reads;
    std::vector<int> m_from;
    std::vector<int> m_to;
};

// The source rows in a ring, row r at r % capacity, while a round's bands read them; the rows
// past the last any band reads are decoded and dropped.
template <typename Sample> class SourceRing
{
public:
    SourceRing(RowReader& reader, int capacity, int needed)
        : m_reader(reader), m_height(reader.Header().height),
          m_rowLength(Index(reader.Header().width) * Index(reader.Header().channels)),
          m_capacity(capacity), m_needed(needed), m_rows(Index(m_height), nullptr),
          m_ring(new Sample[Index(capacity) * m_rowLength])
    {
    }

    const Sample* const* Rows() const
    {
        return m_rows.data();
    }

    // Decodes the rows before `end` not yet decoded, and after the last one the reader's end.
    void Decode(int end)
    {
        for (; m_decoded < end; ++m_decoded)
        {
            if (m_decoded >= m_needed)
            {
                m_dropped.resize(m_rowLength);
                m_reader.ReadRows(1, m_dropped.data());
                continue;
            }
            Sample* slot = m_ring.get() + Index(m_decoded % m_capacity) * m_rowLength;
            m_reader.ReadRows(1, slot);
            m_rows[Index(m_decoded)] = slot;
        }
        if (end == m_height && !m_finished)
        {
            m_reader.Finish();
            m_finished = true;
        }
    }

private:
    RowReader& m_reader;
    const int m_height;
    const std::size_t m_rowLength;
    const int m_capacity;
    const int m_needed; // rows from here on are read by no band
    std::vector<const Sample*> m_rows;
    // Left unset: every slot is decoded into before a band reads it.
    std::unique_ptr<Sample[]> m_ring;
    std::vector<Sample> m_dropped;
    int m_decoded = 0;
    bool m_finished = false;
};

// The bands' buffers while their pieces are made: each given to the writer by the task that
// makes its last piece, then kept for a later band.
template <typename Sample> class BandBuffers
{
public:
    BandBuffers(const Rounds& rounds, std::size_t length) : m_length(length)
    {
        m_left.assign(Index(rounds.Bands()), 0);
        for (int j = 0; j < rounds.Pieces(); ++j)
            ++m_left[Index(rounds.PieceAt(j).band)];
    }

    // Band k's buffer, made where it is not yet. Any thread.
    Sample* Of(int k)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<Sample[]>& rows = m_rows[k];
        if (!rows)
        {
            if (!m_spare.empty())
            {
                rows = std::move(m_spare.back());
                m_spare.pop_back();
            }
            else
                rows.reset(new Sample[m_length]); // left unset: the pieces fill every row
        }
        return rows.get();
    }

    // A piece of band k is made: true when it was the last, and the band is to be written.
    bool Made(int k)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return --m_left[Index(k)] == 0;
    }

    // Band k's buffer, handed over to be written; Keep takes it back.
    std::unique_ptr<Sample[]> Release(int k)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_rows.find(k);
        std::unique_ptr<Sample[]> rows = std::move(found->second);
        m_rows.erase(found);
        return rows;
    }

    // A band is written: its buffer is kept for another. Any thread; throws nothing (a buffer
    // that no room is left for is freed).
    void Keep(std::unique_ptr<Sample[]> rows) noexcept
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        try
        {
            m_spare.push_back(std::move(rows));
        }
        catch (const std::bad_alloc&)
        {
            // Freed with `rows`: the next band makes its own.
        }
    }

private:
    const std::size_t m_length;
    std::mutex m_mutex;
    std::vector<int> m_left; // pieces not yet made, for each band
    std::map<int, std::unique_ptr<Sample[]>> m_rows;
    std::vector<std::unique_ptr<Sample[]>> m_spare;
};

// How a stream runs on the threads the pool was fitted to: rounds of `size` pieces, `held`
// rounds of source rows at once, and whether a thread beside writes the bands.
struct Arrangement
{
    int size = 1;
    int held = 1;
    bool writeAside = false;
};

// Fits the pool to the work and the memory there is, and arranges the rounds for its threads.
template <typename Sample>
Arrangement Arrange(const LikePlan& plan, const Image& source, const BandWriter& writer,
                    ThreadPool& pool, const Rounds& rounds, std::size_t heldBytes)
{
    const int bandRows = std::max(1, writer.BandRows());
    const int rowsBefore = std::max(0, std::min(writer.RowsBefore(), plan.Height()));
    const std::size_t sourceRow = Index(source.width) * Index(source.channels) * sizeof(Sample);
    const std::size_t outLength = Index(plan.Width()) * Index(source.channels);
    // Rounds of two pieces a thread, fewer where their rows would take more than heldBytes,
    // each round's rows decoded while the round before is made. One thread alone makes a piece
    // at a time, its rows decoded just before: the ring then holds one piece's rows, in few
    // pages and still in the core's cache.
    const auto heldFor = [](int threads) { return threads > 1 ? 2 : 1; };
    const auto roundFor = [&](int threads)
    {
        if (threads == 1)
            return 1;
        int size = 2 * threads;
        while (size > 1 && Index(rounds.Capacity(size, 2)) * sourceRow > heldBytes)
            --size;
        return size;
    };
    const std::uint64_t outRow = outLength * sizeof(Sample);
    const auto own = static_cast<std::uint64_t>(std::min(bandRows, plan.Height()));
    // A band's rows with those before them, the encoder's copies (as the taught rule's stream
    // counts them), the plan's rows between its passes (at most a float a sample) and a codec;
    // a band for each piece under way and one more.
    const std::uint64_t band =
        (own + static_cast<std::uint64_t>(rowsBefore)) * outRow + 5 * own * (outRow + 1) +
        static_cast<std::uint64_t>(rounds.WidestRead()) * outLength * 4 + kCodecBytes;
    // Small work takes fewer threads where they are not asked for, as the taught rule's. An
    // output no smaller than the source, written as given, takes one and the writer beside it:
    // the writing of its pages outweighs the resize, and more threads only wait for their turns
    // at it (a 4096 x 4096 PGM by 2 on 15 threads: 1.3 x the time of one beside the writer).
    int most = ThreadsForWork(pool, rounds.Bands(),
                              static_cast<std::uint64_t>(outLength) * Index(plan.Height()));
    const bool writingOutweighs = static_cast<std::uint64_t>(plan.Width()) * Index(plan.Height()) >=
                                  static_cast<std::uint64_t>(source.width) * Index(source.height);
    const bool writeBound = writer.WritesAsGiven() && writingOutweighs && rounds.Bands() > 1;
    if (pool.MayTakeFewer() && writeBound)
        most = 1;
    // The memory the work takes on `threads` threads, with a thread beside that writes the
    // bands or without: bands of a round more may then wait to be written, and it has a stack.
    const auto need = [&](int threads, bool aside)
    {
        const int size = roundFor(threads);
        const std::uint64_t bands = static_cast<std::uint64_t>(size + 1) * (aside ? 2 : 1);
        const std::uint64_t touched =
            static_cast<std::uint64_t>(rounds.Capacity(size, heldFor(threads))) * sourceRow +
            bands * band;
        return MemoryNeed{touched + (aside ? DefaultThreadStackBytes() : 0), touched};
    };
    // Where no more threads may start the room decides nothing, and is not measured, unless a
    // writer beside may be started.
    const MemoryRoom room =
        pool.Asked() > pool.Threads() || writeBound ? AvailableMemory() : MemoryRoom{};
    pool.Fit([&](int threads) { return need(threads, false); }, room, most);
    // One thread alone, with an output no smaller than the source and a writer whose bands are
    // little more than their samples, has them written by a thread beside it while it makes the
    // next, where that fits. Several threads take turns at writing, and do better without; a
    // smaller output's writing is not worth the thread.
    const bool aside = writeBound && pool.Threads() == 1 && FitsIn(need(1, true), room);
    return {roundFor(pool.Threads()), heldFor(pool.Threads()), aside};
}

// What the pieces of a stream share while they are made.
template <typename Sample> struct Making
{
    const LikePlan& plan;
    const Rounds& rounds;
    SourceRing<Sample>& ring;
    BandBuffers<Sample>& buffers;
    BandWriter& writer;
    WritingThread<Sample>* writing; // the bands' writer beside, or null
    std::size_t outLength;

    // Makes piece j; the last piece of its band writes the band, or gives it to be written.
    void Make(int j) const
    {
        const Piece& piece = rounds.PieceAt(j);
        Sample* rows = buffers.Of(piece.band);
        const int bandBegin = rounds.OutputRows(piece.band).first;
        plan.Zoom(ring.Rows(), rows + Index(piece.begin - bandBegin) * outLength, piece.begin,
                  piece.end);
        if (!buffers.Made(piece.band))
            return;
        if (writing != nullptr)
        {
            writing->Give(piece.band, buffers.Release(piece.band));
            return;
        }
        writer.Band(piece.band, rows);
        buffers.Keep(buffers.Release(piece.band));
    }
};

template <typename Sample>
void Stream(RowReader& reader, const LikePlan& plan, BandWriter& writer, ThreadPool& pool,
            std::size_t heldBytes)
{
    const Image& source = reader.Header();
    const int bandRows = std::max(1, writer.BandRows());
    const int rowsBefore = std::max(0, std::min(writer.RowsBefore(), plan.Height()));
    const std::size_t sourceRow = Index(source.width) * Index(source.channels) * sizeof(Sample);
    // Pieces of a quarter of the rows held a thread asked for, or fewer rows to stay in the
    // cache: two rounds of two a thread.
    const Rounds rounds(plan, source.height, bandRows, rowsBefore, sourceRow,
                        std::min(kPieceBytes, heldBytes / (4 * Index(std::max(1, pool.Asked())))));
    const std::size_t outLength = Index(plan.Width()) * Index(source.channels);
    const Arrangement how = Arrange<Sample>(plan, source, writer, pool, rounds, heldBytes);
    const int size = how.size;
    const bool ahead = how.held == 2;

    SourceRing<Sample> ring(reader, rounds.Capacity(size, how.held),
                            rounds.DecodedBefore(rounds.Pieces()));
    BandBuffers<Sample> buffers(rounds, Index(bandRows + rowsBefore) * outLength);
    std::optional<WritingThread<Sample>> writing;
    if (how.writeAside)
    {
        writing.emplace(
            writer, rounds.Bands(),
            [&](int, std::unique_ptr<Sample[]> rows) { buffers.Keep(std::move(rows)); }, [] {});
        if (!writing->Started())
            writing.reset();
    }
    const Making<Sample> making{
        plan, rounds, ring, buffers, writer, writing ? &*writing : nullptr, outLength};
    if (ahead)
        ring.Decode(rounds.DecodedBefore(size));
    for (int first = 0; first < rounds.Pieces(); first += size)
    {
        const int count = std::min(size, rounds.Pieces() - first);
        const int next = first + size >= rounds.Pieces() ? source.height
                                                         : rounds.DecodedBefore(first + 2 * size);
        // Bands of the round before this one's at most wait to be written; a failure to write
        // ends the rounds, and is thrown below.
        if (writing && !writing->WaitUntilWritten(rounds.PieceAt(std::max(0, first - size)).band))
            break;
        if (!ahead)
            ring.Decode(rounds.DecodedBefore(first + size));
        // Task 0 decodes the next round's rows (the rest and the reader's end after the last
        // round) into slots that this round's pieces do not read.
        const int decoder = ahead ? 1 : 0;
        pool.Run(count + decoder,
                 [&](int task)
                 {
                     if (task < decoder)
                         ring.Decode(next);
                     else
                         making.Make(first + task - decoder);
                 });
    }
    if (writing)
        writing->Finish();
    ring.Decode(source.height);
    writer.Finish();
}

} // namespace

Image LikeHeader(const Image& source, const LikePlan& plan)
{
    Image header;
    header.width = plan.Width();
    header.height = plan.Height();
    header.channels = source.channels;
    header.maxval = source.maxval;
    header.metadata = source.metadata;
    return header;
}

void LikeStream(RowReader& reader, const LikePlan& plan, BandWriter& writer, ThreadPool& pool,
                std::size_t heldBytes)
{
    if (reader.Header().Wide())
        Stream<std::uint16_t>(reader, plan, writer, pool, heldBytes);
    else
        Stream<std::uint8_t>(reader, plan, writer, pool, heldBytes);
}
