// Exif blocks made by hand, whole and broken: the orientation read from them, the block kept
// without its thumbnail, and the picture turned as each orientation says.
#include "formats/exif.h"
#include "image_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

// Numbers in a block's byte order.
struct Order
{
    bool little;

    std::string U16(unsigned value) const
    {
        const char low = static_cast<char>(value & 0xff);
        const char high = static_cast<char>((value >> 8) & 0xff);
        return little ? std::string{low, high} : std::string{high, low};
    }
    std::string U32(std::uint32_t value) const
    {
        return little ? U16(value & 0xffff) + U16(value >> 16)
                      : U16(value >> 16) + U16(value & 0xffff);
    }
    std::string Header(std::uint32_t firstIfd) const
    {
        return (little ? std::string("II") : std::string("MM")) + U16(42) + U32(firstIfd);
    }
    // An entry of 12 bytes; a SHORT's value goes in the first two bytes of its field.
    std::string Entry(unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) const
    {
        const std::string field = type == 3 && count == 1 ? U16(value) + U16(0) : U32(value);
        return U16(tag) + U16(type) + U32(count) + field;
    }
};

// A block with IFD0 at 8 holding the entries given, then `link` to the next IFD.
std::string Block(const Order& order, const std::vector<std::string>& entries,
                  std::uint32_t link = 0)
{
    std::string block = order.Header(8) + order.U16(static_cast<unsigned>(entries.size()));
    for (const std::string& entry : entries)
        block += entry;
    return block + order.U32(link);
}

std::string WithOrientation(const Order& order, unsigned value)
{
    return Block(order, {order.Entry(0x010f, 2, 4, 0), order.Entry(0x0112, 3, 1, value)});
}

TEST(ExifOrientation, ReadsEachValueInEitherByteOrder)
{
    for (const bool little : {true, false})
        for (unsigned value = 1; value <= 8; value++)
        {
            SCOPED_TRACE(std::to_string(value) + (little ? " II" : " MM"));
            EXPECT_EQ(ExifOrientation(WithOrientation(Order{little}, value)),
                      static_cast<int>(value));
        }
}

// Whatever is wrong with a block, it reads as upright, never past its end.
TEST(ExifOrientation, ABrokenBlockIsUpright)
{
    const Order ii{true};
    const std::string whole = WithOrientation(ii, 6);
    ASSERT_EQ(ExifOrientation(whole), 6);
    std::string badMagic = whole;
    badMagic[2] = 43;
    std::string farIfd = whole;
    farIfd.replace(4, 4, ii.U32(0xfffffff0));
    std::string intoHeader = whole;
    intoHeader.replace(4, 4, ii.U32(2));
    std::string manyEntries = whole;
    manyEntries.replace(8, 2, ii.U16(0xffff)); // the orientation is the second; none follow
    const struct
    {
        const char* what;
        std::string block;
    } cases[] = {
        {"empty", ""},
        {"shorter than a header", whole.substr(0, 7)},
        {"no byte order", "XX" + whole.substr(2)},
        {"not 42", badMagic},
        {"IFD past the end", farIfd},
        {"IFD inside the header", intoHeader},
        {"cut inside the orientation's entry", whole.substr(0, 8 + 2 + 12 + 10)},
        {"value 0", WithOrientation(ii, 0)},
        {"value 9", WithOrientation(ii, 9)},
        {"a LONG", Block(ii, {ii.Entry(0x0112, 4, 1, 6)})},
        {"no values", Block(ii, {ii.Entry(0x0112, 3, 0, 6)})},
        {"three SHORTs, their field an offset", Block(ii, {ii.Entry(0x0112, 3, 3, 6)})},
        {"no tag", Block(ii, {ii.Entry(0x010f, 2, 4, 0)})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ExifOrientation(c.block), 1);
    }
    // Entries that lie inside the block are read even when the count claims more.
    EXPECT_EQ(ExifOrientation(manyEntries), 6);
}

// IFD0 with an orientation and a string stored after it, then IFD1 with a JPEG thumbnail.
struct WithThumbnail
{
    std::string block;
    std::size_t thumbnailAt; // where IFD1 starts
};

WithThumbnail ThumbnailBlock(const Order& order, bool thumbnailLast)
{
    const std::string make = "CameraMaker";         // 12 bytes with its NUL
    const std::size_t ifd0End = 8 + 2 + 2 * 12 + 4; // 38
    const std::string thumbnail = std::string("\xff\xd8", 2) + "tiny" + "\xff\xd9";
    const std::size_t ifd1Size = 2 + 2 * 12 + 4; // 30
    // Last: the string, IFD1, the thumbnail. Otherwise IFD1 and the thumbnail come first.
    const std::size_t makeAt = thumbnailLast ? ifd0End : ifd0End + ifd1Size + thumbnail.size();
    const std::size_t ifd1At = thumbnailLast ? ifd0End + make.size() + 1 : ifd0End;
    const std::size_t dataAt = ifd1At + ifd1Size;
    std::string ifd0 = order.Header(8) + order.U16(2) +
                       order.Entry(0x010f, 2, static_cast<std::uint32_t>(make.size() + 1),
                                   static_cast<std::uint32_t>(makeAt)) +
                       order.Entry(0x0112, 3, 1, 8) + order.U32(static_cast<std::uint32_t>(ifd1At));
    const std::string ifd1 =
        order.U16(2) + order.Entry(0x0201, 4, 1, static_cast<std::uint32_t>(dataAt)) +
        order.Entry(0x0202, 4, 1, static_cast<std::uint32_t>(thumbnail.size())) + order.U32(0);
    const std::string makeBytes = make + '\0';
    if (thumbnailLast)
        return {ifd0 + makeBytes + ifd1 + thumbnail, ifd1At};
    return {ifd0 + ifd1 + thumbnail + makeBytes, ifd1At};
}

TEST(KeptExif, DropsTheThumbnailAndSetsOrientationOneWhenAsked)
{
    for (const bool little : {true, false})
    {
        SCOPED_TRACE(little ? "II" : "MM");
        const Order order{little};
        const WithThumbnail last = ThumbnailBlock(order, true);
        ASSERT_EQ(ExifOrientation(last.block), 8);
        // IFD0's link (at 34) cleared, and the block cut where the thumbnail began.
        std::string expected = last.block.substr(0, last.thumbnailAt);
        expected.replace(34, 4, order.U32(0));
        std::string upright = expected;
        upright.replace(8 + 2 + 12 + 8, 2, order.U16(1));
        EXPECT_EQ(KeptExif(last.block, false), expected);
        EXPECT_EQ(KeptExif(last.block, true), upright);
        EXPECT_EQ(ExifOrientation(KeptExif(last.block, true)), 1);

        // Where the string follows the thumbnail, the thumbnail's bytes are zeroed in place.
        const WithThumbnail first = ThumbnailBlock(order, false);
        const std::string kept = KeptExif(first.block, false);
        ASSERT_EQ(kept.size(), first.block.size());
        EXPECT_EQ(kept.find("\xff\xd8"), std::string::npos);
        EXPECT_EQ(kept.substr(34, 4), order.U32(0));
        EXPECT_EQ(kept.substr(first.thumbnailAt, 30 + 8), std::string(38, '\0'));
        EXPECT_EQ(kept.substr(38 + 38), first.block.substr(38 + 38)); // the string stays
        EXPECT_EQ(ExifOrientation(kept), 8);
    }
}

// A thumbnail link back to IFD0, or past the end, is cut without touching what IFD0 uses.
TEST(KeptExif, ABrokenThumbnailLinkIsCutAndNothingElse)
{
    const Order ii{true};
    const std::string entries = ii.Entry(0x0112, 3, 1, 3);
    for (const std::uint32_t link : {8u, 0xfffffff0u, 3u})
    {
        SCOPED_TRACE(link);
        const std::string block = Block(ii, {entries}, link);
        EXPECT_EQ(KeptExif(block, false), Block(ii, {entries}, 0));
    }
    // Three SHORTs' field is the offset of their values: left as it is, not set to 1.
    const std::string offsetField = Block(ii, {ii.Entry(0x0112, 3, 3, 6)});
    EXPECT_EQ(KeptExif(offsetField, true), offsetField);
    // A block without a readable IFD0 goes through as it is.
    const std::string garbage = "not an Exif block at all";
    EXPECT_EQ(KeptExif(garbage, true), garbage);
    EXPECT_EQ(KeptExif("", true), "");
}

// IFD0 links to an Exif IFD at 26 with the pixel sizes: a SHORT across and a LONG down.
TEST(WithPixelSize, SetsTheExifIfdsSizeToTheOneWritten)
{
    for (const bool little : {true, false})
    {
        SCOPED_TRACE(little ? "II" : "MM");
        const Order o{little};
        const std::string ifd0 = o.Header(8) + o.U16(1) + o.Entry(0x8769, 4, 1, 26) + o.U32(0);
        const auto exifIfd = [&](unsigned acrossType, std::uint32_t across, std::uint32_t down)
        {
            return o.U16(3) + o.Entry(0xa002, acrossType, 1, across) + o.Entry(0xa003, 4, 1, down) +
                   o.Entry(0x9000, 7, 4, 0x30323331) + o.U32(0);
        };
        const std::string block = ifd0 + exifIfd(3, 4000, 3000);
        EXPECT_EQ(WithPixelSize(block, 800, 600), ifd0 + exifIfd(3, 800, 600));
        // Too wide for a SHORT: the entry becomes a LONG.
        EXPECT_EQ(WithPixelSize(block, 70000, 1), ifd0 + exifIfd(4, 70000, 1));
        // Without an Exif IFD, or with its link past the end, nothing changes.
        const std::string plain = WithOrientation(o, 6);
        EXPECT_EQ(WithPixelSize(plain, 1, 1), plain);
        std::string far = block;
        far.replace(8 + 2 + 8, 4, o.U32(0xffffff00));
        EXPECT_EQ(WithPixelSize(far, 1, 1), far);
    }
    EXPECT_EQ(WithPixelSize("", 1, 1), "");
}

// The stored 3 x 2 picture
//   1 2 3
//   4 5 6
// as it shows upright under each orientation, worked by hand from where the tag puts the
// stored first row and first column.
TEST(Upright, TurnsEachOrientationAsShown)
{
    const struct
    {
        int orientation;
        int width;
        std::vector<int> samples;
    } cases[] = {
        {1, 3, {1, 2, 3, 4, 5, 6}}, {2, 3, {3, 2, 1, 6, 5, 4}}, {3, 3, {6, 5, 4, 3, 2, 1}},
        {4, 3, {4, 5, 6, 1, 2, 3}}, {5, 2, {1, 4, 2, 5, 3, 6}}, {6, 2, {4, 1, 5, 2, 6, 3}},
        {7, 2, {6, 3, 5, 2, 4, 1}}, {8, 2, {3, 6, 2, 5, 1, 4}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.orientation);
        Image stored = MakeImage(3, 2, 1, {1, 2, 3, 4, 5, 6});
        stored.metadata.icc = "profile";
        const Image upright = Upright(stored, c.orientation);
        EXPECT_EQ(upright.width, c.width);
        EXPECT_EQ(upright.height, 6 / c.width);
        EXPECT_EQ(SamplesOf(upright), c.samples);
        EXPECT_EQ(upright.metadata.icc, "profile");

        // Two channels of 16 bits move together as a pixel.
        Image wide;
        wide.width = 3;
        wide.height = 2;
        wide.channels = 2;
        wide.maxval = 65535;
        for (int v = 1; v <= 6; v++)
            wide.samples16.insert(wide.samples16.end(), {static_cast<std::uint16_t>(v * 1000),
                                                         static_cast<std::uint16_t>(v)});
        std::vector<int> expected;
        for (const int v : c.samples)
            expected.insert(expected.end(), {v * 1000, v});
        EXPECT_EQ(SamplesOf(Upright(wide, c.orientation)), expected);
    }
    EXPECT_THROW(Upright(MakeImage(1, 1, 1, {0}), 9), std::invalid_argument);
}

} // namespace
