#include "zoom/like_stream.h"

#include "system/memory.h"
#include "zoom/thread_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace
{

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// The source rows held take at most about this many bytes, where a round of one band allows.
constexpr std::size_t kRingBytes = std::size_t{16} << 20;
// A codec's own state (zlib's deflate, libjpeg's compressor) takes no more than this.
constexpr std::uint64_t kCodecBytes = std::uint64_t{1} << 20;

// The bands, their source rows, and the rounds they are taken in.
class Rounds
{
public:
    Rounds(const LikePlan& plan, int sourceHeight, int bandRows, int rowsBefore)
        : m_bandRows(bandRows), m_rowsBefore(rowsBefore), m_height(plan.Height())
    {
        const int bands = (m_height - 1) / bandRows + 1;
        for (int k = 0; k < bands; ++k)
        {
            const auto [begin, end] = OutputRows(k);
            m_reads.push_back(plan.SourceRows(begin, end));
        }
        // From band k on, no band reads a row before m_from[k]; up to band k, none reads a
        // row from m_to[k] on.
        m_from.assign(Index(bands) + 1, sourceHeight);
        for (int k = bands - 1; k >= 0; --k)
            m_from[Index(k)] = std::min(m_from[Index(k) + 1], m_reads[Index(k)].first);
        m_to.assign(Index(bands), 0);
        for (int k = 0; k < bands; ++k)
            m_to[Index(k)] = std::max(k > 0 ? m_to[Index(k) - 1] : 0, m_reads[Index(k)].second);
    }

    int Bands() const
    {
        return static_cast<int>(m_reads.size());
    }

    // The output rows that band k makes: its own and the writer's rows before them.
    std::pair<int, int> OutputRows(int k) const
    {
        return {std::max(0, k * m_bandRows - m_rowsBefore),
                std::min(m_height, (k + 1) * m_bandRows)};
    }

    // The rows decoded before the bands from k on may run: those that band k - 1 or any band
    // before it reads.
    int DecodedBefore(int k) const
    {
        return std::min(k, Bands()) == 0 ? 0 : m_to[Index(std::min(k, Bands()) - 1)];
    }

    // The rows the ring holds for rounds of `size` bands: those of one round and the next.
    int Capacity(int size) const
    {
        int capacity = 1;
        for (int k = 0; k < Bands(); k += size)
            capacity = std::max(capacity, DecodedBefore(k + 2 * size) - m_from[Index(k)]);
        return capacity;
    }

    // The most source rows that one band reads.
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
          m_ring(Index(capacity) * m_rowLength)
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
            Sample* slot = m_ring.data() + Index(m_decoded % m_capacity) * m_rowLength;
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
    std::vector<Sample> m_ring;
    std::vector<Sample> m_dropped;
    int m_decoded = 0;
    bool m_finished = false;
};

template <typename Sample>
void Stream(RowReader& reader, const LikePlan& plan, BandWriter& writer, ThreadPool& pool)
{
    const Image& source = reader.Header();
    const int bandRows = std::max(1, writer.BandRows());
    const int rowsBefore = std::max(0, std::min(writer.RowsBefore(), plan.Height()));
    const Rounds rounds(plan, source.height, bandRows, rowsBefore);
    const std::size_t sourceRow = Index(source.width) * Index(source.channels) * sizeof(Sample);
    const std::size_t outLength = Index(plan.Width()) * Index(source.channels);

    // Rounds of two bands a thread, fewer where their rows would take more than kRingBytes.
    const auto roundFor = [&](int threads)
    {
        int size = std::max(1, 2 * threads);
        while (size > 1 && Index(rounds.Capacity(size)) * sourceRow > kRingBytes)
            --size;
        return size;
    };
    const std::uint64_t outRow = outLength * sizeof(Sample);
    const auto own = static_cast<std::uint64_t>(std::min(bandRows, plan.Height()));
    // A band's rows with those before them, the encoder's copies (as the taught rule's stream
    // counts them), the plan's rows between its passes (at most a float a sample) and a codec.
    const std::uint64_t band =
        (own + static_cast<std::uint64_t>(rowsBefore)) * outRow + 5 * own * (outRow + 1) +
        static_cast<std::uint64_t>(rounds.WidestRead()) * outLength * 4 + kCodecBytes;
    pool.Fit(
        [&](int threads)
        {
            const int size = roundFor(threads);
            const std::uint64_t touched =
                static_cast<std::uint64_t>(rounds.Capacity(size)) * sourceRow +
                static_cast<std::uint64_t>(size) * band;
            return MemoryNeed{touched, touched};
        },
        AvailableMemory());
    const int size = roundFor(pool.Threads());

    SourceRing<Sample> ring(reader, rounds.Capacity(size), rounds.DecodedBefore(rounds.Bands()));
    std::vector<std::vector<Sample>> buffers(
        Index(size), std::vector<Sample>(Index(bandRows + rowsBefore) * outLength));
    ring.Decode(rounds.DecodedBefore(size));
    for (int first = 0; first < rounds.Bands(); first += size)
    {
        const int count = std::min(size, rounds.Bands() - first);
        const bool last = first + size >= rounds.Bands();
        // Task 0 decodes the next round's rows (the rest and the reader's end after the last
        // round) into slots that this round's bands do not read.
        pool.Run(count + 1,
                 [&](int task)
                 {
                     if (task == 0)
                     {
                         ring.Decode(last ? source.height : rounds.DecodedBefore(first + 2 * size));
                         return;
                     }
                     const int k = first + task - 1;
                     const auto [begin, end] = rounds.OutputRows(k);
                     Sample* rows = buffers[Index(task - 1)].data();
                     plan.Zoom(ring.Rows(), rows, begin, end);
                     writer.Band(k, rows);
                 });
    }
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

void LikeStream(RowReader& reader, const LikePlan& plan, BandWriter& writer, ThreadPool& pool)
{
    if (reader.Header().Wide())
        Stream<std::uint16_t>(reader, plan, writer, pool);
    else
        Stream<std::uint8_t>(reader, plan, writer, pool);
}
