// Reading and writing PGM and PPM: tiny files whose samples can be worked out by hand. Then
// every format written band by band, the bands in any order and from several threads.
#include "formats/image_files.h"
#include "formats/pnm.h"
#include "image_bytes.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Samples = std::vector<int>;

struct PnmCase
{
    const char* name;
    std::string bytes;
    int width;
    int height;
    int channels;
    int maxval;
    Samples expected;
};

TEST(Pnm, ReadsEveryKindAndKeepsTheMaxval)
{
    using namespace std::string_literals;
    const PnmCase cases[] = {
        {"P2", "P2\n3 2\n255\n0 1 2\n253 254 255\n", 3, 2, 1, 255, {0, 1, 2, 253, 254, 255}},
        {"P5", "P5\n2 2\n255\n\x00\x7f\x80\xff"s, 2, 2, 1, 255, {0, 127, 128, 255}},
        {"P3", "P3 2 1 255  1 2 3  250 251 252", 2, 1, 3, 255, {1, 2, 3, 250, 251, 252}},
        {"P6", "P6 1 2 255\n\x01\x02\x03\xfd\xfe\xff"s, 1, 2, 3, 255, {1, 2, 3, 253, 254, 255}},
        {"comments anywhere in the header",
         "P2 # kind\n# a whole line\n2# width\n1\n255 7 9",
         2,
         1,
         1,
         255,
         {7, 9}},
        // One white-space byte ends the header, even when the first sample is a blank.
        {"binary sample that looks like a blank", "P5 2 1 255\n\x20\x0a"s, 2, 1, 1, 255, {32, 10}},
        // A comment right after the maxval runs through its newline, which ends the header; the
        // raster starts on the next byte, whatever it is.
        {"comment right before the raster",
         "P5 3 2 255#c\n\x01\x02\x03\x04\x05\x06"s,
         3,
         2,
         1,
         255,
         {1, 2, 3, 4, 5, 6}},
        {"raster after a comment that starts like one",
         "P6 1 2 255#a\r#b\n\x0a\x0b\x0c"s,
         1,
         2,
         3,
         255,
         {'#', 'b', '\n', 10, 11, 12}},
        {"maxval 1", "P2 2 1 1 0 1", 2, 1, 1, 1, {0, 1}},
        {"maxval 15", "P3 1 1 15 0 8 15", 1, 1, 3, 15, {0, 8, 15}},
        {"ASCII maxval 1000", "P2 3 1 1000 1 500 1000", 3, 1, 1, 1000, {1, 500, 1000}},
        // Two bytes a sample from 256 on, most significant first.
        {"maxval 256", "P5 2 1 256\n\x01\x00\x00\x80"s, 2, 1, 1, 256, {256, 128}},
        {"maxval 65535",
         "P6 1 1 65535\n\x00\x00\x01\x02\xff\xff"s,
         1,
         1,
         3,
         65535,
         {0, 258, 65535}},
    };
    for (const PnmCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Image image = ReadBytes(ReadPnm, c.bytes);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.channels, c.channels);
        EXPECT_EQ(image.maxval, c.maxval);
        EXPECT_EQ(image.Wide() ? image.samples.size() : image.samples16.size(), 0u);
        EXPECT_EQ(SamplesOf(image), c.expected);
    }
}

struct BadCase
{
    const char* name;
    std::string bytes;
    const char* message; // a part of the error's text
};

void ExpectRefused(const BadCase& c, Image (*read)(InputStream&))
{
    SCOPED_TRACE(c.name);
    try
    {
        ReadBytes(read, c.bytes);
        ADD_FAILURE() << "accepted";
    }
    catch (const ImageError& error)
    {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

TEST(Pnm, RefusesWhatIsMalformed)
{
    using namespace std::string_literals;
    const BadCase cases[] = {
        {"another Netpbm format", "P4 1 1\n\x80"s, "not a PGM or PPM image"},
        {"no magic", "hello", "not a PGM or PPM image"},
        {"magic run on", "P55 1 1 255\n\x01"s, "not a PGM or PPM image"},
        {"no height", "P2 3", "truncated: no height"},
        {"letters for a size", "P3 3 x 255", "malformed height"},
        {"a size with junk", "P2 3x 1 255", "malformed width"},
        {"zero width", "P2 0 1 255", "no samples"},
        {"maxval 0", "P2 1 1 0 0", "maxval 0"},
        {"maxval above 65535", "P6 1 1 65536 0", "maxval is larger than 65535"},
        {"sample above maxval", "P2 2 1 100 7 101", "sample 101 exceeds maxval 100"},
        {"colour sample above maxval", "P3 1 1 9 1 2 10", "sample 10 exceeds maxval 9"},
        {"binary sample above maxval", "P5 1 1 200\n\xc9"s, "sample 201 exceeds maxval 200"},
        {"16-bit sample above maxval", "P5 1 1 1000\n\x03\xe9"s, "sample 1001 exceeds maxval"},
        {"binary samples cut short", "P5 3 1 255\n\x01\x02"s, "truncated: 2 of 3 bytes"},
        // The first fault in the file is told, whatever rows are read at a time.
        {"a sample above maxval, then cut short", "P5 3 1 200\n\xc9\x01"s,
         "sample 201 exceeds maxval 200"},
        {"colour samples cut short", "P6 2 1 255\n\x01\x02\x03"s, "truncated: 3 of 6 bytes"},
        {"two-byte samples cut short", "P5 2 1 1000\n\x00\x01\x00"s, "truncated: 3 of 4 bytes"},
        {"no samples after a binary header", "P5 1 1 255", "truncated: no samples"},
        {"nothing after the comment that ends the header", "P5 1 1 255#c\n", "truncated: 0 of 1"},
        {"ASCII samples cut short", "P3 1 1 255 1 2 ", "truncated: no sample"},
        {"ASCII sample not a number", "P2 2 1 255 1 x", "malformed sample"},
        // Refused from the header alone: nothing is allocated for 2^34 samples.
        {"too large to hold", "P5 131072 131072 255\n", "too large"},
        {"too large in colour", "P6 32768 16384 255\n", "in colour is too large"},
        {"a side beyond any limit", "P5 99999999999 1 255\n", "width is larger than"},
    };
    for (const BadCase& c : cases)
        ExpectRefused(c, ReadPnm);
}

#if defined(__GLIBC__)

// An input that holds the bytes given and then junk without end, counting how much of the
// junk was asked for: a reader must stop where its image ends.
class EndlessInput
{
public:
    explicit EndlessInput(std::string bytes) : m_bytes(std::move(bytes))
    {
        cookie_io_functions_t functions{};
        functions.read = [](void* cookie, char* to, size_t count) -> ssize_t
        { return static_cast<EndlessInput*>(cookie)->Serve(to, count); };
        m_file = fopencookie(this, "r", functions);
        // Unbuffered, so that the reader's requests reach Serve as they are.
        if (m_file != nullptr)
            (void)setvbuf(m_file, nullptr, _IONBF, 0);
    }
    ~EndlessInput()
    {
        if (m_file != nullptr)
            (void)std::fclose(m_file);
    }
    EndlessInput(const EndlessInput&) = delete;
    EndlessInput& operator=(const EndlessInput&) = delete;

    std::FILE* File() const
    {
        return m_file;
    }
    std::size_t JunkTaken() const
    {
        return m_junk;
    }

private:
    ssize_t Serve(char* to, std::size_t count)
    {
        const std::size_t real = std::min(count, m_bytes.size() - m_at);
        std::memcpy(to, m_bytes.data() + m_at, real);
        m_at += real;
        std::memset(to + real, '7', count - real);
        m_junk += count - real;
        return static_cast<ssize_t>(count);
    }

    std::string m_bytes;
    std::size_t m_at = 0;
    std::size_t m_junk = 0;
    std::FILE* m_file = nullptr;
};

TEST(Pnm, ReadsNothingPastTheImage)
{
    using namespace std::string_literals;
    const std::string files[] = {
        "P5 2 2 255\n\x01\x02\x03\x04"s,
        "P6 1 1 1000\n\x00\x01\x00\x02\x03\xe8"s,
        "P5 2 1 255#c\n\n\x01\x02"s,
        // An ASCII sample ends at the byte after it.
        "P2 2 2 255 1 2 3 4\n",
        "P3 1 1 255 1 2 3 ",
    };
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        EndlessInput endless(file);
        ASSERT_NE(endless.File(), nullptr);
        InputStream input(endless.File());
        const Image image = ReadPnm(input);
        EXPECT_EQ(SamplesOf(image).size(),
                  static_cast<std::size_t>(image.width * image.height * image.channels));
        EXPECT_EQ(endless.JunkTaken(), 0u);
    }
}

#else

TEST(Pnm, ReadsNothingPastTheImage)
{
    GTEST_SKIP() << "its endless input is made with glibc's fopencookie";
}

#endif

struct WriteCase
{
    const char* name;
    Image image;
    std::string expected;
};

Image Wide(int width, int height, int channels, int maxval, std::vector<std::uint16_t> samples)
{
    Image image = MakeImage(width, height, channels, {});
    image.maxval = maxval;
    image.samples16 = std::move(samples);
    return image;
}

TEST(Pnm, WritesBinaryWithTheMaxvalThatReadsBack)
{
    using namespace std::string_literals;
    Image fifteen = MakeImage(2, 1, 1, {0, 15});
    fifteen.maxval = 15;
    const WriteCase cases[] = {
        {"gray", MakeImage(3, 2, 1, {0, 9, 10, 32, 200, 255}),
         "P5\n3 2\n255\n\x00\x09\x0a\x20\xc8\xff"s},
        {"colour", MakeImage(2, 1, 3, {1, 2, 3, 4, 5, 6}),
         "P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06"s},
        {"maxval 15", fifteen, "P5\n2 1\n15\n\x00\x0f"s},
        {"16-bit gray, most significant byte first", Wide(2, 1, 1, 65535, {0x0102, 0xfffe}),
         "P5\n2 1\n65535\n\x01\x02\xff\xfe"s},
        {"16-bit colour", Wide(1, 1, 3, 1000, {0, 256, 1000}),
         "P6\n1 1\n1000\n\x00\x00\x01\x00\x03\xe8"s},
    };
    for (const WriteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string bytes = WrittenBytes([&c](std::FILE* file) { WritePnm(c.image, file); });
        EXPECT_EQ(bytes, c.expected);
        const Image back = ReadBytes(ReadPnm, bytes);
        EXPECT_EQ(back.channels, c.image.channels);
        EXPECT_EQ(back.maxval, c.image.maxval);
        EXPECT_EQ(SamplesOf(back), SamplesOf(c.image));
    }
}

TEST(Pnm, RefusesToWriteTransparency)
{
    for (int channels : {2, 4})
    {
        const Image image = MakeImage(
            1, 1, channels, std::vector<std::uint8_t>(static_cast<std::size_t>(channels), 9));
        try
        {
            WrittenBytes([&image](std::FILE* file) { WritePnm(image, file); });
            ADD_FAILURE() << channels << " channels written";
        }
        catch (const ImageError& error)
        {
            EXPECT_NE(std::string(error.what()).find("cannot hold transparency"), std::string::npos)
                << error.what();
        }
    }
}

// A PGM or PPM of the samples given, binary (two bytes a sample above 255, most significant
// first) or ASCII.
std::string PnmOf(char kind, int width, int height, int maxval, const Samples& samples)
{
    std::string bytes = std::string("P") + kind + "\n" + std::to_string(width) + " " +
                        std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    const bool binary = kind == '5' || kind == '6';
    for (int sample : samples)
        if (!binary)
            bytes += std::to_string(sample) + " ";
        else if (maxval > 255)
            bytes += {static_cast<char>(sample >> 8), static_cast<char>(sample & 0xff)};
        else
            bytes += static_cast<char>(sample);
    return bytes;
}

// Rows asked for one, three and the rest at a time come out as the file holds them.
TEST(Pnm, ReadsRowsInAnyCountsAsTheyCome)
{
    const struct
    {
        char kind;
        int maxval;
    } cases[] = {{'2', 255},   {'5', 255},  {'3', 255}, {'6', 255}, {'5', 1000},
                 {'6', 65535}, {'2', 1000}, {'3', 15},  {'6', 1}};
    std::mt19937 random(29);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "P" << c.kind << ", maxval " << c.maxval);
        const int channels = c.kind == '3' || c.kind == '6' ? 3 : 1;
        std::uniform_int_distribution<int> sample(0, c.maxval);
        Samples samples;
        for (int i = 0; i < 4 * 9 * channels; i++)
            samples.push_back(sample(random));
        const std::string bytes = PnmOf(c.kind, 4, 9, c.maxval, samples);
        InputStream input(bytes);
        const std::unique_ptr<RowReader> reader = OpenPnm(input);
        EXPECT_EQ(reader->Header().width, 4);
        EXPECT_EQ(reader->Header().height, 9);
        EXPECT_EQ(reader->Header().channels, channels);
        EXPECT_EQ(reader->Header().maxval, c.maxval);
        // The form of the other depth is refused.
        std::uint8_t narrow[3] = {};
        std::uint16_t wide[3] = {};
        if (c.maxval > 255)
            EXPECT_THROW(reader->ReadRows(0, narrow), std::logic_error);
        else
            EXPECT_THROW(reader->ReadRows(0, wide), std::logic_error);
        EXPECT_EQ(SamplesInRows(*reader, {1, 3}), samples);
        EXPECT_EQ(SamplesOf(ReadBytes(ReadPnm, bytes)), samples);

        // Where the raster's bytes are its 8-bit samples, the rows are also had where they lie,
        // after some read into memory; the other kinds cannot give them so.
        InputStream again(bytes);
        const std::unique_ptr<RowReader> inPlace = OpenPnm(again);
        if ((c.kind != '5' && c.kind != '6') || c.maxval > 255)
        {
            EXPECT_EQ(inPlace->BytesInPlace(), 0u);
            EXPECT_THROW((void)inPlace->RowsInPlace(1), std::logic_error);
            continue;
        }
        EXPECT_EQ(inPlace->BytesInPlace(), samples.size());
        const std::size_t stride = 4 * static_cast<std::size_t>(channels);
        std::vector<std::uint8_t> read(2 * stride);
        inPlace->ReadRows(2, read.data());
        Samples taken(read.begin(), read.end());
        for (int count : {3, 4})
        {
            const std::uint8_t* rows = inPlace->RowsInPlace(count);
            taken.insert(taken.end(), rows, rows + static_cast<std::size_t>(count) * stride);
        }
        EXPECT_EQ(taken, samples);
        EXPECT_THROW((void)inPlace->RowsInPlace(1), std::logic_error) << "a row past the end";
    }
}

// The rows before the damage are served; the error comes with the first row it spoils, never
// when the file is opened.
TEST(Pnm, ADamagedRasterFailsAtTheRowsItSpoils)
{
    using namespace std::string_literals;
    const struct
    {
        const char* name;
        std::string bytes;
        int rowsRead; // before the error
        Samples expected;
        const char* message;
    } cases[] = {
        {"binary, cut",
         "P5 4 3 255\n\x01\x02\x03\x04\x05\x06"s,
         1,
         {1, 2, 3, 4},
         "truncated: 6 of 12 bytes of samples"},
        {"two-byte colour, cut",
         "P6 1 3 1000\n\0\1\0\2\0\3\3\xe8\0\0\0\0\0\0\3"s,
         2,
         {1, 2, 3, 1000, 0, 0},
         "truncated: 15 of 18 bytes of samples"},
        {"ASCII, cut", "P2 2 3 255 1 2 3 4 5", 2, {1, 2, 3, 4}, "truncated: no sample"},
        {"a sample above maxval",
         "P5 2 3 200\n\x01\x02\x03\x04\xc9\x05"s,
         2,
         {1, 2, 3, 4},
         "sample 201 exceeds maxval 200"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        InputStream input(c.bytes);
        const std::unique_ptr<RowReader> reader = OpenPnm(input);
        const DamagedRead read = ReadUntilDamaged(*reader, c.rowsRead);
        EXPECT_EQ(read.first, c.expected);
        EXPECT_EQ(read.message, c.message);

        // Rows taken where they lie fail the same way, at the same row.
        InputStream again(c.bytes);
        const std::unique_ptr<RowReader> inPlace = OpenPnm(again);
        if (inPlace->BytesInPlace() == 0)
            continue;
        const std::uint8_t* first = inPlace->RowsInPlace(c.rowsRead);
        const std::size_t length = c.expected.size();
        EXPECT_EQ(Samples(first, first + length), c.expected);
        try
        {
            (void)inPlace->RowsInPlace(inPlace->Header().height - c.rowsRead);
            ADD_FAILURE() << "nothing thrown in place";
        }
        catch (const ImageError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// 10^9 samples declared, within the limits, and a few bytes of them: refused when the data runs
// out, having held little more than those.
TEST(Pnm, RefusesAHugeDeclaredSizeWithoutAllocatingIt)
{
    const BadCase cases[] = {
        {"binary", "P5 1000 1000000 255\n" + std::string(3000, '\x07'),
         "truncated: 3000 of 1000000000 bytes of samples"},
        {"two-byte colour", "P6 1000 333333 1000\n" + std::string(3000, '\x01'),
         "truncated: 3000 of 1999998000 bytes of samples"},
        {"ASCII", "P2 1000 1000000 255 1 2 3", "truncated: no sample"},
    };
    for (const BadCase& c : cases)
    {
        ForgetAllocations();
        ExpectRefused(c, ReadPnm);
        EXPECT_LT(LargestAllocation(), std::size_t{1} << 20) << c.name;
    }
}

// A file opened to be read row by row: its format told, its errors those of a whole read.
TEST(ImageFiles, OpensAFileToReadItsRows)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("image-files-" + std::to_string(std::random_device()()));
    std::filesystem::create_directory(folder);
    const std::string picture = (folder / "picture.ppm").string();
    std::ofstream(picture, std::ios::binary) << "P6 1 2 255\n\x01\x02\x03\x04\x05\x06";
    const std::string empty = (folder / "empty.pgm").string();
    std::ofstream(empty, std::ios::binary).close();

    ImageFormat format = ImageFormat::Png;
    {
        const std::unique_ptr<RowReader> reader = OpenImageFile(picture, &format);
        EXPECT_EQ(format, ImageFormat::Ppm);
        EXPECT_EQ(SamplesInRows(*reader, {1}), (Samples{1, 2, 3, 4, 5, 6}));
    }
#if !defined(_WIN32)
    {
        // A file's rows are also had where they lie, mapped.
        const std::unique_ptr<RowReader> reader = OpenImageFile(picture);
        ASSERT_EQ(reader->BytesInPlace(), 6u);
        const std::uint8_t* rows = reader->RowsInPlace(2);
        EXPECT_EQ(Samples(rows, rows + 6), (Samples{1, 2, 3, 4, 5, 6}));
    }
#endif
    const struct
    {
        std::string path;
        const char* message;
    } cases[] = {
        {(folder / "none.pgm").string(), "cannot open: No such file or directory"},
        {folder.string(), "is a folder"},
        {empty, "empty file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        try
        {
            (void)OpenImageFile(c.path);
            ADD_FAILURE() << "opened";
        }
        catch (const ImageError& error)
        {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    std::filesystem::remove_all(folder);
}

// Bytes read where they lie follow those peeked at and read before them, and those read after
// them follow them, from memory and from a file (whose stdio buffer is ahead of the stream);
// a pipe cannot give them so, and is read as ever.
TEST(InputStream, ReadsInPlaceWhereTheReadingIs)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("input-stream-" + std::to_string(std::random_device()()));
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "letters").string();
    std::ofstream(path, std::ios::binary) << "abcdefgh";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    ASSERT_NE(file, nullptr);
    InputStream fromFile(file.get());
    InputStream fromMemory(std::string("abcdefgh"));
    for (InputStream* input : {&fromMemory, &fromFile})
    {
        SCOPED_TRACE(input == &fromFile ? "a file" : "memory");
        EXPECT_EQ(input->Peek(3), "abc");
        char two[2] = {};
        ASSERT_EQ(input->Read(two, 2), 2u);
        EXPECT_EQ(std::string(two, 2), "ab");
#if defined(_WIN32)
        if (input == &fromFile)
        {
            EXPECT_EQ(input->BytesInPlace(), 0u);
            continue;
        }
#endif
        EXPECT_EQ(input->BytesInPlace(), 6u);
        std::size_t got = 0;
        const unsigned char* bytes = input->ReadInPlace(3, got);
        ASSERT_EQ(got, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "cde");
        EXPECT_EQ(input->BytesInPlace(), 3u);
        if (input == &fromFile)
        {
            EXPECT_EQ(std::ftell(file.get()), 5) << "the file's own position left behind";
        }
        EXPECT_EQ(input->Peek(2), "fg");
        char rest[8] = {};
        ASSERT_EQ(input->Read(rest, sizeof rest), 3u);
        EXPECT_EQ(std::string(rest, 3), "fgh");
        (void)input->ReadInPlace(1, got);
        EXPECT_EQ(got, 0u) << "past the end";
        // Where they lie they stay.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 3), "cde");
    }
#if !defined(_WIN32)
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> pipe(
        popen(("cat '" + path + "'").c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    InputStream fromPipe(pipe.get());
    EXPECT_EQ(fromPipe.Peek(1), "a");
    EXPECT_EQ(fromPipe.BytesInPlace(), 0u);
    char all[8] = {};
    EXPECT_EQ(fromPipe.Read(all, sizeof all), 8u);
#endif
    file.reset(); // Windows removes no file that is open
    std::filesystem::remove_all(folder);
}

// Slopes up and down in every channel, a different one in each, up to the maxval: smooth
// enough for JPEG to keep close, and not the same from row to row.
Image Slopes(int width, int height, int channels, int maxval)
{
    Image image = MakeImage(width, height, channels, {});
    image.maxval = maxval;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            for (int k = 0; k < channels; k++)
            {
                const int t = (r * (k + 1) + c * 5 + k * 40) % 512;
                const int sample = (t < 256 ? t : 511 - t) * maxval / 255;
                if (image.Wide())
                    image.samples16.push_back(static_cast<std::uint16_t>(sample));
                else
                    image.samples.push_back(static_cast<std::uint8_t>(sample));
            }
    return image;
}

// The samples of the image as a file of the format holds them, when it holds them exactly:
// PNG and TIFF scale another maxval to 255 or 65535 and JPEG and WebP to 255, rounding to
// nearest; PPM repeats gray as red, green and blue.
Samples Stored(const Image& image, ImageFormat format)
{
    const bool eightBits = format == ImageFormat::Jpeg || format == ImageFormat::Webp;
    const bool twoDepths = format == ImageFormat::Png || format == ImageFormat::Tiff;
    const int target = eightBits   ? 255
                       : twoDepths ? (image.maxval > 255 ? 65535 : 255)
                                   : image.maxval;
    const int copies = format == ImageFormat::Ppm && image.channels == 1 ? 3 : 1;
    Samples stored;
    for (int sample : SamplesOf(image))
        stored.insert(
            stored.end(), static_cast<std::size_t>(copies),
            static_cast<int>((std::int64_t{sample} * target + image.maxval / 2) / image.maxval));
    return stored;
}

// The rows in every band but the last that the format's writer gives an image like this one,
// once it is tall enough for several.
int BandRowsFor(const Image& like, ImageFormat format)
{
    Image header = like;
    header.height = format == ImageFormat::Webp ? 16000 : 60000; // WebP's limit is 16383
    header.samples.clear();
    header.samples16.clear();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    return StartImage(header, format, {}, file.get())->BandRows();
}

std::string Described(ImageFormat format, int channels, int maxval)
{
    return std::string(FormatName(format)) + ", " + std::to_string(channels) +
           " channels, maxval " + std::to_string(maxval);
}

TEST(BandWriters, BandsInAnyOrderMakeTheFileOfTheWholeImage)
{
    struct Case
    {
        ImageFormat format;
        int channels;
        int maxval;
    };
    std::vector<Case> cases = {
        {ImageFormat::Pgm, 1, 255},  {ImageFormat::Pgm, 1, 65535}, {ImageFormat::Pgm, 1, 1000},
        {ImageFormat::Ppm, 3, 255},  {ImageFormat::Ppm, 1, 255},   {ImageFormat::Ppm, 3, 65535},
        {ImageFormat::Ppm, 1, 4095},
    };
    if (FormatBuiltIn(ImageFormat::Png))
        for (int channels = 1; channels <= 4; channels++)
            for (int maxval : {255, 65535, 1000})
                cases.push_back({ImageFormat::Png, channels, maxval});
    if (FormatBuiltIn(ImageFormat::Jpeg))
        for (const auto& [channels, maxval] :
             {std::pair{1, 255}, std::pair{3, 255}, std::pair{3, 65535}, std::pair{1, 1000}})
            cases.push_back({ImageFormat::Jpeg, channels, maxval});
    if (FormatBuiltIn(ImageFormat::Tiff))
        for (int channels = 1; channels <= 4; channels++)
            for (int maxval : {255, 65535, 1000})
                cases.push_back({ImageFormat::Tiff, channels, maxval});
    // Lossless; gray becomes RGB, which the WebP tests see to.
    if (FormatBuiltIn(ImageFormat::Webp))
        for (int channels : {3, 4})
            for (int maxval : {255, 65535})
                cases.push_back({ImageFormat::Webp, channels, maxval});
    // ThreadSanitizer watches the bands' hand-offs, which are each format's own: one case of
    // each is enough there, the others differing only in what the encoder is given.
    if (kThreadSanitized)
        cases.erase(std::unique(cases.begin(), cases.end(),
                                [](const Case& a, const Case& b) { return a.format == b.format; }),
                    cases.end());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Described(c.format, c.channels, c.maxval));
        // Two bands and a half, and a row: the last band short. 101 columns are not whole MCUs.
        const int bandRows = BandRowsFor(Slopes(101, 1, c.channels, c.maxval), c.format);
        const Image image = Slopes(101, 2 * bandRows + bandRows / 2 + 1, c.channels, c.maxval);
        int rows = 0;
        const std::string banded =
            WrittenBytes([&](std::FILE* file) { WriteInBands(image, c.format, file, 4, &rows); });
        const std::string whole =
            WrittenBytes([&](std::FILE* file) { WriteImage(image, c.format, {}, file); });
        EXPECT_TRUE(banded == whole) << banded.size() << " bytes against " << whole.size();
        EXPECT_EQ(rows, image.height);

        const Image back = ReadBytes(ReadImage, banded);
        EXPECT_EQ(back.width, image.width);
        EXPECT_EQ(back.height, image.height);
        const Samples stored = Stored(image, c.format);
        const Samples read = SamplesOf(back);
        ASSERT_EQ(read.size(), stored.size());
        if (c.format != ImageFormat::Jpeg)
        {
            EXPECT_TRUE(read == stored);
            continue;
        }
        std::int64_t error = 0;
        for (std::size_t n = 0; n < read.size(); n++)
            error += std::abs(read[n] - stored[n]);
        EXPECT_LT(static_cast<double>(error) / static_cast<double>(read.size()), 1.5);
    }
}

TEST(BandWriters, RefuseWhatTheFormatCannotHoldBeforeWritingAByte)
{
    Image tooMuchExif = MakeImage(1, 1, 1, {0});
    tooMuchExif.metadata.exif.assign(65528, 'x');
    // 255 markers of 65519 bytes of profile each, and one byte more.
    Image tooLargeProfile = MakeImage(1, 1, 1, {1});
    tooLargeProfile.metadata.icc.assign(std::size_t{255} * 65519 + 1, 'p');
    Image fiveChannels = MakeImage(1, 1, 5, {1, 2, 3, 4, 5});
    const struct
    {
        ImageFormat format;
        Image image;
        const char* message;
    } cases[] = {
        {ImageFormat::Pgm, MakeImage(1, 1, 3, {1, 2, 3}),
         "a colour image cannot be written as PGM (write PPM, PNG or JPEG)"},
        {ImageFormat::Pgm, MakeImage(1, 1, 4, {1, 2, 3, 4}),
         "a colour image cannot be written as PGM (write PPM, PNG or JPEG)"},
        {ImageFormat::Pgm, MakeImage(1, 1, 2, {1, 2}),
         "PGM and PPM cannot hold transparency (write PNG to keep it)"},
        {ImageFormat::Ppm, MakeImage(1, 1, 2, {1, 2}),
         "PGM and PPM cannot hold transparency (write PNG to keep it)"},
        {ImageFormat::Ppm, MakeImage(1, 1, 4, {1, 2, 3, 4}),
         "PGM and PPM cannot hold transparency (write PNG to keep it)"},
        {ImageFormat::Jpeg, MakeImage(1, 1, 2, {1, 2}),
         "JPEG cannot hold transparency (write PNG to keep it)"},
        {ImageFormat::Jpeg, MakeImage(1, 1, 4, {1, 2, 3, 4}),
         "JPEG cannot hold transparency (write PNG to keep it)"},
        {ImageFormat::Jpeg, tooMuchExif, "the Exif block (65528 bytes) is too large for JPEG"},
        {ImageFormat::Jpeg, tooLargeProfile,
         "the ICC profile (16707346 bytes) is too large for JPEG (at most 16707345)"},
        {ImageFormat::Png, fiveChannels, "cannot encode PNG: 5 channels of maxval 255"},
        {ImageFormat::Tiff, fiveChannels, "cannot encode TIFF: 5 channels of maxval 255"},
        {ImageFormat::Webp, fiveChannels, "cannot encode WebP: 5 channels of maxval 255"},
        {ImageFormat::Webp, MakeImage(16384, 1, 1, std::vector<std::uint8_t>(16384)),
         "a 16384 x 1 image is too large for WebP (at most 16383 x 16383)"},
        {ImageFormat::Gif, MakeImage(1, 1, 3, {1, 2, 3}),
         "GIF is read, never written: name another format"},
    };
    for (const auto& c : cases)
    {
        if (!FormatBuiltIn(c.format))
            continue;
        SCOPED_TRACE(Described(c.format, c.image.channels, c.image.maxval));
        const std::string bytes = WrittenBytes(
            [&c](std::FILE* file)
            {
                try
                {
                    (void)StartImage(c.image, c.format, {}, file);
                    ADD_FAILURE() << "started";
                }
                catch (const ImageError& error)
                {
                    EXPECT_STREQ(error.what(), c.message);
                }
            });
        EXPECT_EQ(bytes, "");
    }
}

TEST(BandWriters, ReportAFullDisk)
{
    for (ImageFormat format : {ImageFormat::Pgm, ImageFormat::Ppm, ImageFormat::Png,
                               ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Webp})
    {
        if (!FormatBuiltIn(format))
            continue;
        SCOPED_TRACE(FormatName(format));
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> full(std::fopen("/dev/full", "wb"),
                                                                   std::fclose);
        if (full == nullptr)
            GTEST_SKIP() << "no /dev/full";
        // The header fits the file's buffer: the bands' writes fail.
        const Image image = Slopes(300, 600, format == ImageFormat::Pgm ? 1 : 3, 255);
        try
        {
            WriteInBands(image, format, full.get(), 3);
            ADD_FAILURE() << "written";
        }
        catch (const ImageError& error)
        {
            EXPECT_STREQ(error.what(), "cannot write: No space left on device");
        }
    }
}

} // namespace
