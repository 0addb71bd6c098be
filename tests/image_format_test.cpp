// Reading and writing PGM: tiny files whose samples can be worked out by hand.
#include "formats/pgm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Samples = std::vector<int>;

// Widened to int so that samples compare with the lists in the cases and print as numbers in a
// failure, not as characters.
Samples SamplesOf(const Image& image)
{
    return Samples(image.samples.begin(), image.samples.end());
}

struct ReadCase
{
    const char* name;
    // A std::string rather than a C string because binary samples may hold zero bytes; the cases
    // with such bytes use the s suffix, which keeps the full length.
    std::string bytes;
    int width;
    int height;
    Samples expected;
};

// The trace names the case in each failure, since all the cases run through the same lines.
void ExpectRead(const ReadCase& c, Image (*read)(const std::string&))
{
    SCOPED_TRACE(c.name);
    Image image = read(c.bytes);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(SamplesOf(image), c.expected);
}

TEST(Pgm, ReadsBothKindsAndScalesEveryMaxval)
{
    using namespace std::string_literals;
    // Samples come back scaled to 0..255 whatever the maxval. For maxval 1000, 2 gives 0.51 and so
    // 1, 500 gives 127.5 and so 128, and 998 gives 254.49 and so 254. A maxval of 256 no longer
    // fits one byte, so 01 00 is 256 and scales to 255, while 00 80 is 128 and scales to 127.5,
    // rounded up to 128.
    const ReadCase cases[] = {
        {"ASCII", "P2\n3 2\n255\n0 1 2\n253 254 255\n", 3, 2, {0, 1, 2, 253, 254, 255}},
        {"comments anywhere in the header",
         "P2 # kind\n# a whole line\n2# width\n1\n255 7 9",
         2,
         1,
         {7, 9}},
        {"binary", "P5\n2 2\n255\n\x00\x7f\x80\xff"s, 2, 2, {0, 127, 128, 255}},
        // One white-space byte ends the header, even when the first sample is a blank.
        {"binary sample that looks like a blank", "P5 2 1 255\n\x20\x0a"s, 2, 1, {32, 10}},
        {"maxval 1: black and white", "P2 2 1 1 0 1", 2, 1, {0, 255}},
        // s * 255 / 15 is 17 s exactly.
        {"maxval 15", "P2 4 1 15 0 1 8 15", 4, 1, {0, 17, 136, 255}},
        // 1 * 255 / 2 = 127.5 rounds up; 1 * 255 / 1000 = 0.255 rounds down.
        {"maxval 2 rounds half up", "P2 3 1 2 0 1 2", 3, 1, {0, 128, 255}},
        {"maxval 1000", "P2 4 1 1000 1 2 500 998", 4, 1, {0, 1, 128, 254}},
        // Two bytes a sample, most significant first: 0x0101 * 255 / 65535 = 1.
        {"maxval 65535", "P5 3 1 65535\n\x00\x00\x01\x01\xff\xff"s, 3, 1, {0, 1, 255}},
        {"maxval 256 takes two bytes", "P5 2 1 256\n\x01\x00\x00\x80"s, 2, 1, {255, 128}},
    };
    for (const ReadCase& c : cases)
        ExpectRead(c, ReadPgm);
}

struct BadCase
{
    const char* name;
    std::string bytes;
    const char* message; // a part of the error's text
};

// Passes only if the reader throws ImageError with the given text somewhere in its message.
// Returning an image is a failure, and an exception of another type leaves this function and fails
// the test.
void ExpectRefused(const BadCase& c, Image (*read)(const std::string&))
{
    SCOPED_TRACE(c.name);
    try
    {
        read(c.bytes);
        ADD_FAILURE() << "accepted";
    }
    catch (const ImageError& error)
    {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

TEST(Pgm, RefusesWhatIsMalformed)
{
    using namespace std::string_literals;
    // Input that ends too early is told as truncated, and a word that is no number as malformed.
    // The byte counts follow from the header: 2 samples at maxval 1000 take 2 bytes each, so 3
    // bytes are reported as 3 of 4. The sample checks compare raw values with the maxval before
    // any scaling: 0xc9 is 201, above 200.
    const BadCase cases[] = {
        {"another format", "P6 1 1 255 xyz", "not a PGM image"},
        {"no magic", "hello", "not a PGM image"},
        {"magic run on", "P55 1 1 255\n\x01"s, "not a PGM image"},
        {"no height", "P2 3", "truncated: no height"},
        {"letters for a size", "P2 3 x 255", "malformed height"},
        {"a size with junk", "P2 3x 1 255", "malformed width"},
        {"zero width", "P2 0 1 255", "no samples"},
        {"maxval 0", "P2 1 1 0 0", "maxval 0"},
        {"maxval above 65535", "P2 1 1 65536 0", "maxval is larger than 65535"},
        {"sample above maxval", "P2 2 1 100 7 101", "sample 101 exceeds maxval 100"},
        {"binary sample above maxval", "P5 1 1 200\n\xc9"s, "sample 201 exceeds maxval 200"},
        {"binary samples cut short", "P5 3 1 255\n\x01\x02"s, "truncated: 2 of 3 bytes"},
        {"two-byte samples cut short", "P5 2 1 1000\n\x00\x01\x00"s, "truncated: 3 of 4 bytes"},
        {"no samples after a binary header", "P5 1 1 255", "truncated: no samples"},
        {"ASCII samples cut short", "P2 3 1 255 1 2 ", "truncated: no sample"},
        {"ASCII sample not a number", "P2 2 1 255 1 x", "malformed sample"},
        // Refused from the header alone: nothing is allocated for 2^34 samples.
        {"too large to hold", "P5 131072 131072 255\n", "too large"},
        {"a side beyond any limit", "P5 99999999999 1 255\n", "width is larger than"},
    };
    for (const BadCase& c : cases)
        ExpectRefused(c, ReadPgm);
}

// Checks the exact bytes first and the round trip second, so that a mistake shared by writer and
// reader cannot cancel itself out.
TEST(Pgm, WritesBinaryThatReadsBack)
{
    Image image;
    image.width = 3;
    image.height = 2;
    // 9, 10 and 32 are also the codes of tab, newline and blank, which have to pass through as
    // plain samples.
    image.samples = {0, 9, 10, 32, 200, 255};
    const std::string bytes = WritePgm(image);
    // The length 6 is given because the samples begin with a zero byte, where a C string would
    // end.
    EXPECT_EQ(bytes, std::string("P5\n3 2\n255\n") + std::string("\x00\x09\x0a\x20\xc8\xff", 6));
    Image back = ReadPgm(bytes);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 2);
    EXPECT_EQ(back.samples, image.samples);
}

} // namespace
