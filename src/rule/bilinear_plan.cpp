#include "rule/bilinear_plan.h"

#include "rule/bilinear.h"
#include "rule/kernels.h"
#include "rule/widened_plan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace
{

// Pieces of an output row, mixed between requests for the next source rows.
constexpr int kPieces = 8;

std::size_t Index(int n)
{
    return static_cast<std::size_t>(n);
}

// Where piece `piece` of `count` samples starts, rounded down to a multiple of `unit`.
int PieceStart(int count, int piece, int unit)
{
    return static_cast<int>(std::int64_t{count} * piece / kPieces / unit * unit);
}

// Asks for bytes [begin, end) of two source rows to be brought into the cache ahead of use.
void Prefetch(const void* upper, const void* lower, std::size_t begin, std::size_t end)
{
#if defined(__GNUC__) || defined(__clang__)
    for (std::size_t n = begin / 64 * 64; n < end; n += 64)
    {
        __builtin_prefetch(static_cast<const char*>(upper) + n);
        __builtin_prefetch(static_cast<const char*>(lower) + n);
    }
#else
    (void)upper;
    (void)lower;
    (void)begin;
    (void)end;
#endif
}

// The fastest kernel of this build that the processor runs. A module built with WebAssembly
// SIMD loads only in engines that have it.
MixKernel FindBestMixKernel()
{
#if defined(__wasm_simd128__)
    return MixKernel::WasmSimd;
#elif BILINEAR_AVX2
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? MixKernel::Avx2 : MixKernel::Portable;
#else
    return MixKernel::Portable;
#endif
}

// The two row loops of one kernel and depth.
template <typename Sample, typename QuadWord> struct RowLoops
{
    void (*interleave)(const Sample*, const Sample*, int, int, QuadWord*);
    void (*mix)(const QuadWord*, const RowColumns&, double, Rounding, Sample*);
};

template <typename Sample, typename QuadWord> RowLoops<Sample, QuadWord> LoopsOf(MixKernel kernel)
{
#if BILINEAR_AVX2
    if (kernel == MixKernel::Avx2)
        return {InterleaveRowsAvx2, MixRowAvx2};
#endif
#if defined(__wasm_simd128__)
    if (kernel == MixKernel::WasmSimd)
        return {InterleaveRowsWasm, MixRowWasm};
#endif
    (void)kernel;
    return {InterleaveRows, MixRow};
}

// The two loops of the 8-bit mix in two steps (SplitColumns) of one kernel.
struct SplitLoops
{
    void (*across)(const std::uint8_t*, const SplitColumns&, float*);
    void (*down)(const float*, const float*, const std::uint8_t*, const std::uint8_t*,
                 const SplitColumns&, double, Rounding, std::uint8_t*);
};

SplitLoops SplitLoopsOf(MixKernel kernel)
{
#if BILINEAR_AVX2
    if (kernel == MixKernel::Avx2)
        return {MixAcrossAvx2, MixDownAvx2};
#endif
    (void)kernel;
    return {MixAcross, MixDown};
}

// For the AVX2 loops of the mix in two steps: for each group of four samples, the first of 16
// bytes of a row of rowSamples that hold all their neighbours (-1 where none do), and the
// places of the neighbours among them.
void SplitPlaces(const std::vector<int>& base, int step, int rowSamples,
                 std::vector<int>& groupBase, std::vector<std::uint64_t>& places)
{
    const std::size_t groups = base.size() / 4;
    groupBase.assign(groups, -1);
    places.assign(groups, 0);
    for (std::size_t g = 0; g < groups; g++)
    {
        const auto first = base.begin() + static_cast<std::ptrdiff_t>(4 * g);
        const auto [low, high] = std::minmax_element(first, first + 4);
        if (*high + step - *low >= 16 || *low + 16 > rowSamples)
            continue;
        groupBase[g] = *low;
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < 4; k++)
        {
            const auto place = static_cast<std::uint64_t>(base[4 * g + k] - *low);
            bytes |= place << (8 * k) | (place + static_cast<std::uint64_t>(step)) << (8 * k + 32);
        }
        places[g] = bytes;
    }
}

// For the AVX2 loop: where each group of four samples reads its eight quads, and the place of
// each sample's quad among them; false where some group's quads lie further apart. With `size`
// 8, the groups of four are taken in pairs that read the same eight quads.
bool LanePositions(const std::vector<int>& base, std::size_t size, std::vector<int>& groupBase,
                   std::vector<unsigned char>& lanes)
{
    const std::size_t groups = base.size() / 4;
    groupBase.resize(groups);
    lanes.resize(4 * groups);
    for (std::size_t g = 0; g < groups; g++)
    {
        const std::size_t begin = 4 * g / size * size;
        const std::size_t end = std::min(begin + size, base.size());
        const auto first = base.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto [low, high] =
            std::minmax_element(first, base.begin() + static_cast<std::ptrdiff_t>(end));
        if (*high - *low >= 8)
            return false;
        groupBase[g] = *low;
        for (std::size_t k = 0; k < 4; k++)
            lanes[4 * g + k] = static_cast<unsigned char>(base[4 * g + k] - *low);
    }
    return true;
}

// Marks the source columns c (of `width` pixels) whose pixels c and c + 1 in either row are not
// all opaque.
template <typename Sample>
void MarkSeeThrough(const Sample* upper, const Sample* lower, PixelLayout layout, int width,
                    std::vector<unsigned char>& seeThrough)
{
    const std::size_t a = Index(layout.channels - 1);
    const std::size_t step = Index(layout.channels);
    const auto opaque = [&](int c)
    {
        const std::size_t n = step * Index(c) + a;
        return upper[n] == layout.maxval && lower[n] == layout.maxval;
    };
    bool left = opaque(0);
    for (int c = 0; c + 1 < width; c++)
    {
        const bool right = opaque(c + 1);
        seeThrough[Index(c)] = !(left && right);
        left = right;
    }
}

// Mixes one output row in pieces, and before each piece asks for a piece of the next pair of
// source rows (of rowBytes each), if there is one: rows start new pages, where the processor's
// own prefetching stops, and a whole row asked for at once is more than it keeps track of.
// Pieces start at multiples of 16 samples, where the vector loops start theirs.
template <typename Sample, typename QuadWord>
void MixInPieces(const RowLoops<Sample, QuadWord>& loops, const QuadWord* quads,
                 const RowColumns& columns, double fr, Rounding rounding, Sample* out,
                 const Sample* nextUpper, const Sample* nextLower, std::size_t rowBytes)
{
    const bool together = columns.lanes != nullptr;
    for (int piece = 0; piece < kPieces; piece++)
    {
        if (nextUpper != nullptr)
            Prefetch(nextUpper, nextLower, rowBytes * Index(piece) / kPieces,
                     rowBytes * Index(piece + 1) / kPieces);
        const int begin = PieceStart(columns.count, piece, 16);
        const int end =
            piece + 1 == kPieces ? columns.count : PieceStart(columns.count, piece + 1, 16);
        const RowColumns part{columns.base + begin,
                              columns.fractions + begin,
                              together ? columns.groupBase + begin / 4 : nullptr,
                              together ? columns.lanes + begin : nullptr,
                              end - begin,
                              columns.narrow != nullptr ? columns.narrow + begin : nullptr,
                              columns.narrowExact,
                              columns.eightTogether,
                              columns.whole != nullptr ? columns.whole + begin : nullptr};
        loops.mix(quads, part, fr, rounding, out + begin);
    }
}

// The row loops mixed every channel on its own, which is the rule for the colours where all four
// neighbours are opaque; such a pixel is opaque too. The output pixels whose neighbours are not
// all opaque (seeThrough at their c0) are mixed again by the alpha rule.
template <typename Sample>
void RemixSeeThrough(const Sample* upper, const Sample* lower,
                     const std::vector<unsigned char>& seeThrough,
                     const std::vector<int>& pixelBase, const std::vector<double>& sampleFraction,
                     PixelLayout layout, double fr, Rounding rounding, Sample* out)
{
    const std::size_t channels = Index(layout.channels);
    for (std::size_t j = 0; j < pixelBase.size(); j++)
    {
        const std::size_t c0 = Index(pixelBase[j]);
        if (seeThrough[c0] == 0)
        {
            out[j * channels + channels - 1] = static_cast<Sample>(layout.maxval);
            continue;
        }
        const std::size_t left = c0 * channels;
        const std::size_t right = left + channels;
        MixPixel(upper + left, upper + right, lower + right, lower + left, fr,
                 sampleFraction[j * channels], layout.channels, true, layout.maxval,
                 out + j * channels, rounding);
    }
}

// The steps across of the two source rows last taken, for the output rows that read them.
class AcrossRows
{
public:
    AcrossRows(const SplitLoops& loops, const SplitColumns& columns,
               const SourcePixels<std::uint8_t>& source)
        : m_loops(loops), m_columns(columns),
          m_source(source), m_rows{std::vector<float>(Index(columns.count)),
                                   std::vector<float>(Index(columns.count))}
    {
    }

    // The step across of source row r, taken unless held, into the slot that does not hold
    // row `keep`; valid until the next call.
    const float* Of(int r, int keep)
    {
        for (std::size_t slot = 0; slot < 2; slot++)
            if (m_held[slot] == r)
                return m_rows[slot].data();
        const std::size_t slot = m_held[0] == keep ? 1 : 0;
        m_loops.across(m_source.At(r, 0), m_columns, m_rows[slot].data());
        m_held[slot] = r;
        return m_rows[slot].data();
    }

    bool Holds(int r) const
    {
        return m_held[0] == r || m_held[1] == r;
    }

private:
    SplitLoops m_loops;
    SplitColumns m_columns;
    const SourcePixels<std::uint8_t>& m_source;
    std::array<std::vector<float>, 2> m_rows;
    std::array<int, 2> m_held = {-1, -1}; // the source row of each, -1 for none
};

// Whether source rows r0 and r0 + 1 both lie in a source of `height` rows.
bool PairInRows(int r0, int height)
{
    return r0 >= 0 && r0 < height - 1;
}

// The source rows that the output row at `row` reads and `across` does not hold, or null.
std::array<const std::uint8_t*, 2> NotHeld(const SourcePixels<std::uint8_t>& source,
                                           const AxisPlace& row, int height,
                                           const AcrossRows& across)
{
    std::array<const std::uint8_t*, 2> rows = {nullptr, nullptr};
    if (!PairInRows(row.base, height))
        return rows;
    if (!across.Holds(row.base))
        rows[0] = source.At(row.base, 0);
    if (row.fraction != 0 && !across.Holds(row.base + 1))
        rows[1] = source.At(row.base + 1, 0);
    return rows;
}

// The two steps across of an output row's source rows, and the rows themselves.
struct DownRows
{
    const float* upperAcross;
    const float* lowerAcross;
    const std::uint8_t* upper;
    const std::uint8_t* lower;
};

// The step down of one output row in pieces, and before each piece a piece of the source rows
// `next` (of rowBytes each; null for none) asked for: rows start new pages, where the
// processor's own prefetching stops. Pieces start at multiples of 16 samples.
void DownInPieces(const SplitLoops& loops, const DownRows& rows, const SplitColumns& columns,
                  double fr, Rounding rounding, std::uint8_t* out,
                  const std::array<const std::uint8_t*, 2>& next, std::size_t rowBytes)
{
    for (int piece = 0; piece < kPieces; piece++)
    {
        for (const std::uint8_t* ahead : next)
            if (ahead != nullptr)
                Prefetch(ahead, ahead, rowBytes * Index(piece) / kPieces,
                         rowBytes * Index(piece + 1) / kPieces);
        const int begin = PieceStart(columns.count, piece, 16);
        const int end =
            piece + 1 == kPieces ? columns.count : PieceStart(columns.count, piece + 1, 16);
        SplitColumns part = columns;
        part.base += begin;
        part.fractions += begin;
        part.ruleFractions += begin;
        part.count = end - begin;
        part.wordCount = std::max(0, part.wordCount - begin);
        if (part.groupBase != nullptr)
        {
            part.groupBase += begin / 4;
            part.places += begin / 4;
        }
        loops.down(rows.upperAcross + begin, rows.lowerAcross + begin, rows.upper, rows.lower, part,
                   fr, rounding, out + begin);
    }
}

} // namespace

MixKernel BestMixKernel()
{
    static const MixKernel best = FindBestMixKernel();
    return best;
}

const char* MixKernelName(MixKernel kernel)
{
    switch (kernel)
    {
    case MixKernel::Avx2:
        return "AVX2";
    case MixKernel::WasmSimd:
        return "WebAssembly SIMD";
    case MixKernel::Portable:
        break;
    }
    return "portable";
}

BilinearPlan::BilinearPlan(int nHeight, int nWidth, double dZoom, int nOutHeight, int nOutWidth,
                           MixKernel kernel)
    : BilinearPlan(ZoomGeometry{nHeight, nWidth, dZoom, dZoom, nOutHeight, nOutWidth}, {}, {},
                   kernel)
{
}

BilinearPlan::BilinearPlan(const ZoomGeometry& geometry, PixelLayout layout,
                           const Sampling& sampling, MixKernel kernel)
    : m_height(geometry.height), m_width(geometry.width), m_outWidth(geometry.outWidth),
      m_layout(layout), m_sampling(sampling), m_kernel(kernel)
{
    if (Widens(sampling, geometry.rowZoom, geometry.columnZoom))
    {
        m_widened = std::make_shared<const WidenedPlan>(geometry, layout, sampling, kernel);
        return;
    }
    // Places exactly as the rule forms them, once per row and column.
    const Side rows{geometry.height, geometry.outHeight, geometry.rowZoom};
    const Side columns{geometry.width, geometry.outWidth, geometry.columnZoom};
    for (int i = 0; i < geometry.outHeight; i++)
        m_rowPlace.push_back(PlaceOnAxis(sampling.coordinates, i, rows));
    for (int j = 0; j < geometry.outWidth; j++)
        m_columnPlace.push_back(PlaceOnAxis(sampling.coordinates, j, columns));
    // No position falls as j grows, so the pixels with four neighbours lie together, after
    // those with a neighbour before the first column and before those with one past the last.
    m_firstInside = geometry.outWidth;
    for (int j = 0; j < geometry.outWidth; j++)
    {
        const AxisPlace& place = m_columnPlace[Index(j)];
        const int c0 = place.base;
        if (c0 < 0)
            continue;
        if (c0 >= geometry.width - 1)
            break;
        if (m_pixelBase.empty())
            m_firstInside = j;
        m_pixelBase.push_back(c0);
        for (int k = 0; k < layout.channels; k++)
        {
            m_sampleBase.push_back(layout.channels * c0 + k);
            m_sampleFraction.push_back(place.fraction);
            m_narrowFraction.push_back(static_cast<float>(place.fraction));
        }
        m_narrowExact = m_narrowExact && SevenBitFraction(place.fraction);
    }
    const bool sixBits = std::all_of(m_sampleFraction.begin(), m_sampleFraction.end(),
                                     [](double f) { return SixBitFraction(f); });
    if (kernel == MixKernel::Avx2 && sixBits && layout.maxval <= 255)
        for (double f : m_sampleFraction)
        {
            const auto a = static_cast<std::int32_t>(f * 64);
            m_whole.push_back(a * 65536 + (64 - a));
        }
    const int rowSamples = geometry.width * layout.channels;
    const auto wordEnd = std::find_if(m_sampleBase.begin(), m_sampleBase.end(),
                                      [rowSamples](int b) { return b + 4 > rowSamples; });
    m_wordCount = static_cast<int>(wordEnd - m_sampleBase.begin());
    if (kernel == MixKernel::Avx2 && Splits())
        SplitPlaces(m_sampleBase, layout.channels, rowSamples, m_splitGroupBase, m_splitPlaces);
    // The 8-bit quads' groups, for the rows that are not split.
    if (kernel == MixKernel::Avx2 && !m_whole.empty())
    {
        m_eightTogether = LanePositions(m_sampleBase, 8, m_groupBase, m_lanes);
        if (!m_eightTogether && !LanePositions(m_sampleBase, 4, m_groupBase, m_lanes))
        {
            m_groupBase.clear();
            m_lanes.clear();
        }
    }
}

template <typename Sample> SourcePixels<Sample> BilinearPlan::Source(const Sample* samples) const
{
    const int channels = m_layout.channels;
    return {samples, m_height, m_width, channels, channels == 2 || channels == 4, m_layout.maxval};
}

void BilinearPlan::ZoomRows(const std::uint8_t* source, std::uint8_t* out, int rowBegin,
                            int rowEnd) const
{
    if (m_widened)
    {
        m_widened->ZoomRows(source, out, rowBegin, rowEnd);
        return;
    }
    std::uint8_t* band = out + Index(m_outWidth * m_layout.channels) * Index(rowBegin);
    if (Splits())
        SplitRows(Source(source), band, rowBegin, rowEnd);
    else
        Rows<std::uint8_t, std::uint32_t>(Source(source), band, rowBegin, rowEnd);
}

void BilinearPlan::ZoomRows(const std::uint16_t* source, std::uint16_t* out, int rowBegin,
                            int rowEnd) const
{
    if (m_widened)
    {
        m_widened->ZoomRows(source, out, rowBegin, rowEnd);
        return;
    }
    Rows<std::uint16_t, std::uint64_t>(
        Source(source), out + Index(m_outWidth * m_layout.channels) * Index(rowBegin), rowBegin,
        rowEnd);
}

std::pair<int, int> BilinearPlan::SourceRows(int rowBegin, int rowEnd) const
{
    if (m_widened)
        return m_widened->SourceRows(rowBegin, rowEnd);
    // Every row read is r0 or r0 + 1 of its output row, clamped into the source.
    int first = m_height;
    int last = 0;
    for (int i = rowBegin; i < rowEnd; i++)
    {
        const int r0 = m_rowPlace[Index(i)].base;
        first = std::min(first, std::clamp(r0, 0, m_height - 1));
        last = std::max(last, std::clamp(r0 + 1, 0, m_height - 1) + 1);
    }
    return {first, std::max(first, last)};
}

void BilinearPlan::ZoomBand(const std::uint8_t* const* rows, std::uint8_t* band, int rowBegin,
                            int rowEnd) const
{
    if (m_widened)
    {
        m_widened->ZoomBand(rows, band, rowBegin, rowEnd);
        return;
    }
    SourcePixels<std::uint8_t> source = Source<std::uint8_t>(nullptr);
    source.rows = rows;
    if (Splits())
        SplitRows(source, band, rowBegin, rowEnd);
    else
        Rows<std::uint8_t, std::uint32_t>(source, band, rowBegin, rowEnd);
}

void BilinearPlan::ZoomBand(const std::uint16_t* const* rows, std::uint16_t* band, int rowBegin,
                            int rowEnd) const
{
    if (m_widened)
    {
        m_widened->ZoomBand(rows, band, rowBegin, rowEnd);
        return;
    }
    SourcePixels<std::uint16_t> source = Source<std::uint16_t>(nullptr);
    source.rows = rows;
    Rows<std::uint16_t, std::uint64_t>(source, band, rowBegin, rowEnd);
}

// Output pixels [begin, end) of the row at `row`, each with a neighbour outside: white under the
// demo's rule, else by SamplePixel, which holds the edge rules.
template <typename Sample>
void BilinearPlan::Edge(const SourcePixels<Sample>& source, const AxisPlace& row, int begin,
                        int end, Sample* out) const
{
    const std::size_t channels = Index(m_layout.channels);
    if (m_sampling.edges == EdgeRule::Demo)
    {
        std::fill(out + Index(begin) * channels, out + Index(end) * channels,
                  static_cast<Sample>(m_layout.maxval));
        return;
    }
    for (int j = begin; j < end; j++)
        SamplePixel(m_sampling, source,
                    LocateSample(row, m_columnPlace[Index(j)], m_height, m_width),
                    out + Index(j) * channels);
}

RowColumns BilinearPlan::Columns(std::size_t sampleBytes) const
{
    // The 8-bit loop alone reads a group's quads together.
    const bool together = sampleBytes == 1 && !m_lanes.empty();
    // The narrow mix is for 8 bits alone: its bound holds for samples below 256.
    const bool narrow = sampleBytes == 1 && m_layout.maxval <= 255;
    return {m_sampleBase.data(),
            m_sampleFraction.data(),
            together ? m_groupBase.data() : nullptr,
            together ? m_lanes.data() : nullptr,
            static_cast<int>(m_sampleBase.size()),
            narrow ? m_narrowFraction.data() : nullptr,
            m_narrowExact,
            together && m_eightTogether,
            narrow && !m_whole.empty() ? m_whole.data() : nullptr};
}

int BilinearPlan::LowerOfPair(int i, int rowEnd) const
{
    const AxisPlace& place = m_rowPlace[Index(i)];
    const bool alone =
        place.fraction == 0 && (i + 1 >= rowEnd || m_rowPlace[Index(i + 1)].base != place.base);
    return alone ? place.base : place.base + 1;
}

template <typename Sample, typename QuadWord>
void BilinearPlan::Rows(const SourcePixels<Sample>& source, Sample* band, int rowBegin,
                        int rowEnd) const
{
    const int channels = m_layout.channels;
    const bool hasAlpha = source.hasAlpha;
    const int insideEnd = m_firstInside + static_cast<int>(m_pixelBase.size());
    const int rowSamples = m_outWidth * channels;
    const RowColumns columns = Columns(sizeof(Sample));
    const RowLoops<Sample, QuadWord> loops = LoopsOf<Sample, QuadWord>(m_kernel);
    const int quadCount = std::max(0, m_width - 1) * channels;
    std::vector<QuadWord> quads(Index(quadCount + kQuadsPadding));
    std::vector<unsigned char> seeThrough(hasAlpha ? Index(std::max(0, m_width - 1)) : 0);
    const std::size_t rowBytes = Index(m_width) * Index(channels) * sizeof(Sample);
    const auto sourceRow = [&](int r) { return source.At(r, 0); };
    const auto inRows = [&](int r0) { return r0 >= 0 && r0 < m_height - 1; };
    bool interleaved = false; // whether `quads` holds a pair of source rows, and which
    int interleavedBase = 0;
    for (int i = rowBegin; i < rowEnd; i++)
    {
        Sample* out = band + Index(rowSamples) * Index(i - rowBegin);
        const AxisPlace& row = m_rowPlace[Index(i)];
        const int r0 = row.base;
        if (!inRows(r0))
        {
            Edge(source, row, 0, m_outWidth, out);
            continue;
        }
        const Sample* upper = sourceRow(r0);
        const Sample* lower = sourceRow(r0 + 1);
        // Output rows that share a pair of source rows share its quads too (a row that reads
        // its pair alone shares it with none).
        if (!interleaved || r0 != interleavedBase)
        {
            loops.interleave(upper, sourceRow(LowerOfPair(i, rowEnd)), channels, quadCount,
                             quads.data());
            if (hasAlpha)
                MarkSeeThrough(upper, lower, m_layout, m_width, seeThrough);
            interleaved = true;
            interleavedBase = r0;
        }
        const int next = i + 1 < rowEnd ? m_rowPlace[Index(i + 1)].base : -1;
        const bool prefetch = inRows(next) && next > r0 + 1;
        Sample* mixed = out + Index(m_firstInside) * Index(channels);
        MixInPieces(loops, quads.data(), columns, row.fraction, m_sampling.rounding, mixed,
                    prefetch ? sourceRow(next) : nullptr,
                    prefetch ? sourceRow(LowerOfPair(i + 1, rowEnd)) : nullptr, rowBytes);
        if (hasAlpha)
            RemixSeeThrough(upper, lower, seeThrough, m_pixelBase, m_sampleFraction, m_layout,
                            row.fraction, m_sampling.rounding, mixed);
        Edge(source, row, 0, m_firstInside, out);
        Edge(source, row, insideEnd, m_outWidth, out);
    }
}

bool BilinearPlan::Splits() const
{
    // The WebAssembly loops mix 8-bit rows from quads in doubles still; the AVX2 loops' whole
    // numbers (where every fc is a multiple of 1/64) mix from quads faster than the floats
    // in two steps do.
    return m_kernel != MixKernel::WasmSimd && m_layout.maxval <= 255 && m_whole.empty();
}

void BilinearPlan::SplitRows(const SourcePixels<std::uint8_t>& source, std::uint8_t* band,
                             int rowBegin, int rowEnd) const
{
    const int channels = m_layout.channels;
    const bool hasAlpha = source.hasAlpha;
    const int insideEnd = m_firstInside + static_cast<int>(m_pixelBase.size());
    const int rowSamples = m_outWidth * channels;
    const bool grouped = m_kernel == MixKernel::Avx2 && !m_splitGroupBase.empty();
    const SplitColumns columns{m_sampleBase.data(),
                               m_narrowFraction.data(),
                               m_sampleFraction.data(),
                               channels,
                               static_cast<int>(m_sampleBase.size()),
                               m_narrowExact,
                               m_wordCount,
                               grouped ? m_splitGroupBase.data() : nullptr,
                               grouped ? m_splitPlaces.data() : nullptr};
    const SplitLoops loops = SplitLoopsOf(m_kernel);
    AcrossRows across(loops, columns, source);
    std::vector<unsigned char> seeThrough(hasAlpha ? Index(std::max(0, m_width - 1)) : 0);
    int seeThroughBase = -1;
    const std::size_t rowBytes = Index(m_width) * Index(channels);
    for (int i = rowBegin; i < rowEnd; i++)
    {
        std::uint8_t* out = band + Index(rowSamples) * Index(i - rowBegin);
        const AxisPlace& row = m_rowPlace[Index(i)];
        const int r0 = row.base;
        if (!PairInRows(r0, m_height))
        {
            Edge(source, row, 0, m_outWidth, out);
            continue;
        }
        const std::uint8_t* upper = source.At(r0, 0);
        const std::uint8_t* lower = source.At(r0 + 1, 0);
        // At fr 0 the lower row weighs nothing and its step across is not taken.
        const float* upperAcross = across.Of(r0, r0 + 1);
        const float* lowerAcross = row.fraction == 0 ? upperAcross : across.Of(r0 + 1, r0);
        if (hasAlpha && seeThroughBase != r0)
        {
            MarkSeeThrough(upper, lower, m_layout, m_width, seeThrough);
            seeThroughBase = r0;
        }
        std::array<const std::uint8_t*, 2> next = {nullptr, nullptr};
        if (i + 1 < rowEnd)
            next = NotHeld(source, m_rowPlace[Index(i + 1)], m_height, across);
        std::uint8_t* mixed = out + Index(m_firstInside) * Index(channels);
        DownInPieces(loops, {upperAcross, lowerAcross, upper, lower}, columns, row.fraction,
                     m_sampling.rounding, mixed, next, rowBytes);
        if (hasAlpha)
            RemixSeeThrough(upper, lower, seeThrough, m_pixelBase, m_sampleFraction, m_layout,
                            row.fraction, m_sampling.rounding, mixed);
        Edge(source, row, 0, m_firstInside, out);
        Edge(source, row, insideEnd, m_outWidth, out);
    }
}
