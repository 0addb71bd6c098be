#include "formats/exif.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace
{

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kExifIfdTag = 0x8769;
constexpr std::uint16_t kGpsIfdTag = 0x8825;
constexpr std::uint16_t kInteropIfdTag = 0xa005;
constexpr std::uint16_t kPixelXDimensionTag = 0xa002;
constexpr std::uint16_t kPixelYDimensionTag = 0xa003;
constexpr std::uint16_t kThumbnailOffsetTag = 0x0201; // JPEGInterchangeFormat
constexpr std::uint16_t kThumbnailLengthTag = 0x0202;
constexpr std::uint16_t kStripOffsetsTag = 0x0111; // an uncompressed thumbnail's
constexpr std::uint16_t kStripCountsTag = 0x0117;
constexpr std::uint16_t kShort = 3;
constexpr std::uint16_t kLong = 4;
// IFDs nested deeper than this are not followed: Exif nests three at most.
constexpr int kMaxDepth = 4;

// A range of bytes of the block, [begin, end).
using Range = std::pair<std::size_t, std::size_t>;

// The block's bytes read in its byte order, every read checked against its size.
class Block
{
public:
    // Nothing unless the block starts with a TIFF header.
    static std::optional<Block> Of(const std::string& bytes)
    {
        if (bytes.size() < 8)
            return std::nullopt;
        Block block(bytes);
        if (bytes.compare(0, 2, "II") == 0)
            block.m_little = true;
        else if (bytes.compare(0, 2, "MM") != 0)
            return std::nullopt;
        if (block.U16(2) != 42)
            return std::nullopt;
        return block;
    }

    std::size_t Size() const
    {
        return m_bytes.size();
    }
    bool Fits(std::size_t at, std::size_t count) const
    {
        return at <= m_bytes.size() && count <= m_bytes.size() - at;
    }
    // Callers check Fits first.
    std::uint16_t U16(std::size_t at) const
    {
        const unsigned a = Byte(at);
        const unsigned b = Byte(at + 1);
        return static_cast<std::uint16_t>(m_little ? a | b << 8 : a << 8 | b);
    }
    std::uint32_t U32(std::size_t at) const
    {
        const std::uint32_t a = U16(at);
        const std::uint32_t b = U16(at + 2);
        return m_little ? a | b << 16 : a << 16 | b;
    }
    void Put16(std::string& bytes, std::size_t at, std::uint16_t value) const
    {
        const auto low = static_cast<char>(value & 0xff);
        const auto high = static_cast<char>(value >> 8);
        bytes[at] = m_little ? low : high;
        bytes[at + 1] = m_little ? high : low;
    }
    void Put32(std::string& bytes, std::size_t at, std::uint32_t value) const
    {
        const auto low = static_cast<std::uint16_t>(value & 0xffff);
        const auto high = static_cast<std::uint16_t>(value >> 16);
        Put16(bytes, at, m_little ? low : high);
        Put16(bytes, at + 2, m_little ? high : low);
    }

private:
    explicit Block(const std::string& bytes) : m_bytes(bytes) {}
    unsigned Byte(std::size_t at) const
    {
        return static_cast<unsigned char>(m_bytes[at]);
    }

    const std::string& m_bytes;
    bool m_little = false;
};

// An entry of an IFD: where it is in the block, and what it says.
struct Entry
{
    std::size_t at; // of its 12 bytes
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value; // the value itself where it fits in 4 bytes, else its offset
};

// An IFD's entries that lie inside the block, and where the link to the next IFD is (0 when
// the IFD is cut off before it).
struct Ifd
{
    std::size_t begin = 0;
    std::size_t end = 0; // past its link, or past the last whole entry
    std::vector<Entry> entries;
    std::size_t linkAt = 0;
};

std::optional<Ifd> ReadIfd(const Block& block, std::size_t at)
{
    if (at < 8 || !block.Fits(at, 2))
        return std::nullopt;
    Ifd ifd;
    ifd.begin = at;
    const std::size_t count = block.U16(at);
    std::size_t entry = at + 2;
    for (std::size_t n = 0; n < count && block.Fits(entry, 12); n++, entry += 12)
        ifd.entries.push_back({entry, block.U16(entry), block.U16(entry + 2), block.U32(entry + 4),
                               block.U32(entry + 8)});
    ifd.end = entry;
    if (ifd.entries.size() == count && block.Fits(entry, 4))
    {
        ifd.linkAt = entry;
        ifd.end = entry + 4;
    }
    return ifd;
}

// The bytes of one value of the type; 0 for a type that TIFF does not define.
std::uint64_t TypeSize(std::uint16_t type)
{
    switch (type)
    {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        return 0;
    }
}

// Where the entry's values lie outside it, if they do and lie inside the block.
std::optional<Range> ValuesOf(const Block& block, const Entry& entry)
{
    const std::uint64_t bytes = TypeSize(entry.type) * entry.count;
    if (bytes <= 4 || bytes > block.Size())
        return std::nullopt;
    const auto size = static_cast<std::size_t>(bytes); // no more than the block's size
    if (!block.Fits(entry.value, size))
        return std::nullopt;
    return Range{entry.value, entry.value + size};
}

// The entry's first value as a number, for a SHORT or a LONG.
// One or two SHORTs, held in the entry itself; more are stored elsewhere and the entry's field
// is their offset, which a value read or written there would corrupt.
bool InlineShorts(const Entry& entry)
{
    return entry.type == kShort && entry.count >= 1 && entry.count <= 2;
}

std::optional<std::uint32_t> Number(const Block& block, const Entry& entry)
{
    if (entry.count < 1)
        return std::nullopt;
    if (entry.type == kShort)
        return block.U16(entry.at + 8);
    if (entry.type == kLong)
        return entry.value;
    return std::nullopt;
}

// Every range that the IFD at `at` and the IFDs it points to use, added to `ranges`; each IFD
// is visited once.
void AddRanges(const Block& block, std::size_t at, std::vector<Range>& ranges)
{
    std::set<std::size_t> seen;
    std::vector<std::pair<std::size_t, int>> next{{at, 0}}; // an IFD, and how deep it is
    while (!next.empty())
    {
        const auto [offset, depth] = next.back();
        next.pop_back();
        if (depth > kMaxDepth || !seen.insert(offset).second)
            continue;
        const std::optional<Ifd> ifd = ReadIfd(block, offset);
        if (!ifd)
            continue;
        ranges.emplace_back(ifd->begin, ifd->end);
        for (const Entry& entry : ifd->entries)
        {
            if (const std::optional<Range> values = ValuesOf(block, entry))
                ranges.push_back(*values);
            const bool sub =
                entry.tag == kExifIfdTag || entry.tag == kGpsIfdTag || entry.tag == kInteropIfdTag;
            if (const std::optional<std::uint32_t> link = sub ? Number(block, entry) : std::nullopt)
                next.emplace_back(*link, depth + 1);
        }
    }
}

// The ranges of the thumbnail's IFD and of the pictures it points to.
std::vector<Range> ThumbnailRanges(const Block& block, std::size_t at)
{
    std::vector<Range> ranges;
    const std::optional<Ifd> ifd = ReadIfd(block, at);
    if (!ifd)
        return ranges;
    ranges.emplace_back(ifd->begin, ifd->end);
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> length;
    for (const Entry& entry : ifd->entries)
    {
        if (const std::optional<Range> values = ValuesOf(block, entry))
            ranges.push_back(*values);
        // A JPEG thumbnail's, or an uncompressed one's in a single strip.
        const bool single = entry.count == 1;
        if (entry.tag == kThumbnailOffsetTag || (entry.tag == kStripOffsetsTag && single))
            offset = Number(block, entry);
        else if (entry.tag == kThumbnailLengthTag || (entry.tag == kStripCountsTag && single))
            length = Number(block, entry);
    }
    if (offset && length && *offset >= 8 && block.Fits(*offset, *length))
        ranges.emplace_back(*offset, std::size_t{*offset} + *length);
    return ranges;
}

bool Overlap(const Range& a, const Range& b)
{
    return a.first < b.second && b.first < a.second;
}

} // namespace

int ExifOrientation(const std::string& exif)
{
    const std::optional<Block> block = Block::Of(exif);
    if (!block)
        return 1;
    const std::optional<Ifd> ifd = ReadIfd(*block, block->U32(4));
    if (!ifd)
        return 1;
    const auto entry = std::find_if(ifd->entries.begin(), ifd->entries.end(),
                                    [](const Entry& each) { return each.tag == kOrientationTag; });
    if (entry == ifd->entries.end() || !InlineShorts(*entry))
        return 1;
    const std::optional<std::uint32_t> value = Number(*block, *entry);
    return value && *value >= 1 && *value <= 8 ? static_cast<int>(*value) : 1;
}

std::string KeptExif(const std::string& exif, bool upright)
{
    const std::optional<Block> block = Block::Of(exif);
    if (!block)
        return exif;
    const std::size_t first = block->U32(4);
    const std::optional<Ifd> ifd = ReadIfd(*block, first);
    if (!ifd)
        return exif;
    std::string kept = exif;
    if (upright)
        for (const Entry& entry : ifd->entries)
            if (entry.tag == kOrientationTag && InlineShorts(entry))
                block->Put16(kept, entry.at + 8, 1);
    if (ifd->linkAt == 0)
        return kept;
    const std::size_t thumbnail = block->U32(ifd->linkAt);
    block->Put32(kept, ifd->linkAt, 0);
    if (thumbnail == 0)
        return kept;

    std::vector<Range> used{{0, 8}};
    AddRanges(*block, first, used);
    const std::vector<Range> dropped = ThumbnailRanges(*block, thumbnail);
    std::size_t usedEnd = 0;
    for (const Range& range : used)
        usedEnd = std::max(usedEnd, range.second);
    std::size_t droppedBegin = exif.size();
    for (const Range& range : dropped)
        droppedBegin = std::min(droppedBegin, range.first);
    // The usual layout: the thumbnail last, after everything else.
    if (!dropped.empty() && droppedBegin >= usedEnd)
    {
        kept.resize(droppedBegin);
        return kept;
    }
    for (const Range& range : dropped)
        if (std::none_of(used.begin(), used.end(),
                         [&](const Range& other) { return Overlap(range, other); }))
            std::fill(kept.begin() + static_cast<std::ptrdiff_t>(range.first),
                      kept.begin() + static_cast<std::ptrdiff_t>(range.second), '\0');
    return kept;
}

std::string WithPixelSize(const std::string& exif, int width, int height)
{
    const std::optional<Block> block = Block::Of(exif);
    if (!block)
        return exif;
    const std::optional<Ifd> first = ReadIfd(*block, block->U32(4));
    if (!first)
        return exif;
    const auto link = std::find_if(first->entries.begin(), first->entries.end(),
                                   [](const Entry& entry) { return entry.tag == kExifIfdTag; });
    const std::optional<std::uint32_t> at =
        link == first->entries.end() ? std::nullopt : Number(*block, *link);
    const std::optional<Ifd> ifd = at ? ReadIfd(*block, *at) : std::nullopt;
    if (!ifd)
        return exif;
    std::string sized = exif;
    for (const Entry& entry : ifd->entries)
    {
        const bool across = entry.tag == kPixelXDimensionTag;
        if ((!across && entry.tag != kPixelYDimensionTag) || entry.count != 1 ||
            (entry.type != kShort && entry.type != kLong))
            continue;
        const auto length = static_cast<std::uint32_t>(across ? width : height);
        if (entry.type == kShort && length <= 0xffff)
        {
            block->Put16(sized, entry.at + 8, static_cast<std::uint16_t>(length));
            continue;
        }
        block->Put16(sized, entry.at + 2, kLong);
        block->Put32(sized, entry.at + 8, length);
    }
    return sized;
}

namespace
{

template <typename Sample>
std::vector<Sample> Turned(const std::vector<Sample>& from, int width, int height, int channels,
                           int orientation)
{
    const bool swap = orientation >= 5;
    const int outWidth = swap ? height : width;
    const int outHeight = swap ? width : height;
    std::vector<Sample> to(from.size());
    const auto channelCount = static_cast<std::size_t>(channels);
    std::size_t at = 0;
    for (int r = 0; r < outHeight; r++)
        for (int c = 0; c < outWidth; c++, at += channelCount)
        {
            // The stored pixel that shows at (r, c) of the upright picture.
            int row = r;
            int column = c;
            switch (orientation)
            {
            case 2:
                column = width - 1 - c;
                break;
            case 3:
                row = height - 1 - r;
                column = width - 1 - c;
                break;
            case 4:
                row = height - 1 - r;
                break;
            case 5:
                row = c;
                column = r;
                break;
            case 6:
                row = height - 1 - c;
                column = r;
                break;
            case 7:
                row = height - 1 - c;
                column = width - 1 - r;
                break;
            case 8:
                row = c;
                column = width - 1 - r;
                break;
            default:
                break;
            }
            const std::size_t source =
                (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(column)) *
                channelCount;
            std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(source), channelCount,
                        to.begin() + static_cast<std::ptrdiff_t>(at));
        }
    return to;
}

} // namespace

Image Upright(const Image& image, int orientation)
{
    if (orientation < 1 || orientation > 8)
        throw std::invalid_argument("an Exif orientation is 1 to 8");
    Image turned;
    turned.channels = image.channels;
    turned.maxval = image.maxval;
    turned.metadata = image.metadata;
    turned.width = orientation >= 5 ? image.height : image.width;
    turned.height = orientation >= 5 ? image.width : image.height;
    if (image.Wide())
        turned.samples16 =
            Turned(image.samples16, image.width, image.height, image.channels, orientation);
    else
        turned.samples =
            Turned(image.samples, image.width, image.height, image.channels, orientation);
    return turned;
}
