// Pictures as people expect them, through bilinear-zoom: turned upright by their Exif, with the
// metadata asked for, flattened where asked or where the format has no alpha, and sized to keep
// their aspect ratio; each refusal one line.
#include "formats/exif.h"
#include "formats/image_files.h"
#include "formats/jpeg_image.h"
#include "formats/pnm.h"
#include "image_bytes.h"
#include "png_bytes.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Runs the real bilinear-zoom program on small pictures and checks its exit status, its messages
// and the files it leaves. A test builds a picture in memory, writes it into the scratch folder,
// runs the program through Zoom, then decodes the output and compares it with samples or sizes
// worked by hand. ExifWith and SrgbProfile supply metadata whose survival or removal can be seen
// in the output bytes. Error text is mostly compared whole, so an extra warning fails a test as
// surely as a wrong one. Runs within a test share one folder, and some tests end by listing it to
// show that a refused run left no output behind.
class PhotoTool : public ScratchFolder
{
};

// Runs the program once with these arguments and returns its exit status with the two output
// streams apart, so a test can demand an empty err while reading out. Nothing is checked here:
// callers assert the exit status before they open an output file, because a failed run may have
// written none.
ProgramRun Zoom(std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    return RunProgram(kZoomProgram, options);
}

// A big-endian block with the orientation in IFD0, then a thumbnail's IFD and its bytes.
std::string ExifWith(unsigned orientation)
{
    // The word THUMB between the JPEG start and end markers is what the tests later search for:
    // finding it in an output means the thumbnail was carried over.
    const std::string thumbnail = std::string("\xff\xd8", 2) + "THUMB" + "\xff\xd9";
    // The lengths are given explicitly because the literals hold zero bytes, at which a plain
    // conversion to std::string would stop. MM marks big-endian order, and the last four bytes say
    // that IFD0 starts at offset 8.
    std::string block = std::string("MM\0*\0\0\0\x08", 8);
    // IFD0 has one entry: tag 0x0112 (orientation), type 3 (a 16-bit number), count 1. The value
    // sits in the first two bytes of its four-byte field, hence a zero, the orientation, then two
    // zeros of padding. The next IFD is at 8 + 2 + 12 + 4 = 26, so adding an entry here means
    // moving that offset by 12.
    block += std::string("\0\x01", 2) + std::string("\x01\x12\0\x03\0\0\0\x01", 8) +
             std::string(1, '\0') + static_cast<char>(orientation) + std::string(2, '\0') +
             BigEndian(26); // IFD1 at 26
    // IFD1 has two entries, the thumbnail's offset (0x0201) and its length (0x0202), and a zero
    // for no further IFD. It takes 2 + 2 x 12 + 4 = 30 bytes, so the thumbnail starts at 26 + 30 =
    // 56, directly after the block, and is 2 + 5 + 2 = 9 bytes long.
    block += std::string("\0\x02", 2) + std::string("\x02\x01\0\x04\0\0\0\x01", 8) +
             BigEndian(26 + 30) + std::string("\x02\x02\0\x04\0\0\0\x01", 8) +
             BigEndian(static_cast<std::uint32_t>(thumbnail.size())) + BigEndian(0);
    return block + thumbnail;
}

// Searches the raw bytes without parsing them, so it suits chunk names and text stored
// uncompressed, such as the thumbnail's marker word.
bool Has(const std::string& bytes, const std::string& part)
{
    return bytes.find(part) != std::string::npos;
}

// Decodes the bytes of a written PGM or PPM, so that a test compares samples and sides rather than
// the file's header text.
Image FromPnm(const std::string& bytes)
{
    return ReadBytes(ReadPnm, bytes);
}

// The stored 3 x 2 picture 1 2 3 / 4 5 6 (times 10) as each orientation shows it, worked by
// hand, through the program at zoom 1 with clamped edges (which copies the samples).
TEST_F(PhotoTool, TurnsEachOrientationUprightAndWritesOrientationOne)
{
    // Orientations 5 to 8 swap the sides, hence the width of 2. For 6, the stored rows 1 2 3 / 4 5
    // 6 turned a quarter to the right read 4 1 / 5 2 / 6 3.
    const struct
    {
        unsigned orientation;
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
        Image stored = MakeImage(3, 2, 1, {10, 20, 30, 40, 50, 60});
        stored.metadata.exif = ExifWith(c.orientation);
        const std::string in = Write("in.png", PngBytes(stored));
        const std::string out = Path("out.png");
        ProgramRun run = Zoom({"-z", "1", "--edges", "clamp", in, out});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const Image upright = ImageFromPng(ReadFileBytes(out));
        // The height needs no check of its own: the comparison of all six samples below fixes it
        // once the width is known, 6 / 2 = 3 for the turned pictures.
        EXPECT_EQ(upright.width, c.width);
        std::vector<int> expected;
        for (const int v : c.samples)
            expected.push_back(v * 10);
        EXPECT_EQ(SamplesOf(upright), expected);
        // The tag has to change along with the pixels: a viewer that found 6 still there would
        // turn the upright picture a second time.
        EXPECT_EQ(ExifOrientation(upright.metadata.exif), 1);
        EXPECT_FALSE(Has(upright.metadata.exif, "THUMB"));

        // keep: the pixels as stored, the tag as it was, the thumbnail dropped all the same.
        run = Zoom({"-z", "1", "--edges", "clamp", "--orientation", "keep", in, out});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const Image kept = ImageFromPng(ReadFileBytes(out));
        EXPECT_EQ(SamplesOf(kept), (std::vector<int>{10, 20, 30, 40, 50, 60}));
        // Here the pixels were not turned, so the original tag must survive for a viewer to show
        // the picture upright.
        EXPECT_EQ(ExifOrientation(kept.metadata.exif), static_cast<int>(c.orientation));
        EXPECT_FALSE(Has(kept.metadata.exif, "THUMB"));
    }
}

// An Exif block after a PNG's image data comes too late to turn the picture: told, and left out.
TEST_F(PhotoTool, ALateOrientationIsToldAndNotApplied)
{
    const std::string png = PngBytes(MakeImage(3, 2, 1, {10, 20, 30, 40, 50, 60}));
    // The Exif chunk is put behind the image data, with nothing added before it. Orientation 6
    // would give a 2 x 3 picture if it were applied, so the unchanged sample order below shows
    // that it was not.
    const std::string in = Write("late.png", WithChunks(png, "", Chunk("eXIf", ExifWith(6))));
    const ProgramRun run = Zoom({"-z", "1", "--edges", "clamp", in, Path("out.png")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // Comparing the whole stream shows that the warning is given once and alone, and the exit
    // status of 0 above that it does not fail the run.
    EXPECT_EQ(run.err, "bilinear-zoom: " + in +
                           ": warning: the Exif block after the image data is left out: the "
                           "output's header was written before it came; its orientation (6) is "
                           "not applied\n");
    const Image out = ImageFromPng(ReadFileBytes(Path("out.png")));
    EXPECT_EQ(SamplesOf(out), (std::vector<int>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(out.metadata.exif, "");
}

// --size and --explain refer to the upright picture: 3 x 2 stored, 2 x 3 shown.
TEST_F(PhotoTool, SizeAndExplainReferToTheUprightPicture)
{
    // Orientation 6 makes the two readings of the size differ. With the stored 3 x 2 sides, a
    // width of 4 would give 4 x 2 / 3 = 2.67, so 3 rows instead of the 6 expected below.
    Image stored = MakeImage(3, 2, 1, {10, 20, 30, 40, 50, 60});
    stored.metadata.exif = ExifWith(6);
    const std::string in = Write("in.png", PngBytes(stored));
    const std::string out = Path("out.pgm");
    // 4 columns of 2: rows 3 x 4 / 2 = 6.
    ProgramRun run = Zoom({"--size", "4x", in, out});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Image zoomed = FromPnm(ReadFileBytes(out));
    EXPECT_EQ(zoomed.width, 4);
    EXPECT_EQ(zoomed.height, 6);

    // Positions are given as row,column. Row 2, column 1 exists only in the upright picture of 3
    // rows and 2 columns, while row 0, column 2 of the next run exists only in the stored one; the
    // pair would swap results if --explain used the stored sides.
    run = Zoom({"-z", "1", "--explain", "2,1", "--lang", "en", in});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    run = Zoom({"-z", "1", "--explain", "0,2", "--lang", "en", in});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "bilinear-zoom: --explain 0,2: column 2 is outside the output, whose "
                       "columns are 0 to 1\n");
}

// A phone's JPEG with orientation 6 comes out as the keep run's pixels turned a quarter to the
// right, restated here: upright (r, c) is stored (H - 1 - c, r).
TEST_F(PhotoTool, APhoneJpegComesOutUpright)
{
    // The factor 37 and the prime modulus 251 make neighbouring samples differ widely, so pixels
    // put in the wrong place are unlikely to match by chance.
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 16 * 8 * 3; i++)
        samples.push_back(static_cast<std::uint8_t>(i * 37 % 251));
    Image photo = MakeImage(16, 8, 3, samples);
    photo.metadata.exif = ExifWith(6);
    const std::string in =
        Write("phone.jpg", WrittenBytes([&](std::FILE* file) { WriteJpeg(photo, file, 95); }));
    const std::string upright = Path("upright.ppm");
    const std::string stored = Path("stored.ppm");
    const std::string jpeg = Path("upright.jpg");
    // JPEG is lossy, so the upright result cannot be compared with the samples made above. The
    // first two runs decode the same file, and their outputs must hold the same values in a
    // different order; the third tests the way back into a JPEG.
    for (const auto& args : {std::vector<std::string>{"-z", "1", "--edges", "clamp", in, upright},
                             std::vector<std::string>{"-z", "1", "--edges", "clamp",
                                                      "--orientation", "keep", in, stored},
                             std::vector<std::string>{"-z", "2", in, jpeg}})
    {
        const ProgramRun run = Zoom(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    const Image turned = FromPnm(ReadFileBytes(upright));
    const Image keep = FromPnm(ReadFileBytes(stored));
    ASSERT_EQ(keep.width, 16);
    ASSERT_EQ(turned.width, 8);
    ASSERT_EQ(turned.height, 16);
    // One flag gathers all 384 comparisons, so a wrong turn gives one failure rather than
    // hundreds. The index follows the rule above with H = 8 and a stored width of 16: upright (0,
    // 0) is stored (7, 0), the bottom left corner, and upright (15, 7) is stored (0, 15), the top
    // right.
    bool same = true;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 8; c++)
            for (int k = 0; k < 3; k++)
                same =
                    same && turned.samples[static_cast<std::size_t>((r * 8 + c) * 3 + k)] ==
                                keep.samples[static_cast<std::size_t>(((7 - c) * 16 + r) * 3 + k)];
    EXPECT_TRUE(same);
    InputStream written(ReadFileBytes(jpeg));
    const Image zoomed = ReadJpeg(written);
    // The upright 8 x 16 picture at zoom 2 is 16 x 32. Zooming the stored sides would have given
    // 32 x 16.
    EXPECT_EQ(zoomed.width, 16);
    EXPECT_EQ(zoomed.height, 32);
    EXPECT_EQ(ExifOrientation(zoomed.metadata.exif), 1);
    EXPECT_FALSE(Has(zoomed.metadata.exif, "THUMB"));
}

// Debian's icc-profiles-free, which libpng takes as a whole profile.
std::string SrgbProfile()
{
    // A file that cannot be opened reads as an empty string rather than an error, and the --keep
    // test takes that as its cue to skip.
    std::ifstream file("/usr/share/color/icc/sRGB.icc", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Each --keep list, seen in the written PNG's chunks and JPEG's markers.
TEST_F(PhotoTool, KeepsTheMetadataListed)
{
    std::vector<std::uint8_t> samples;
    for (int i = 0; i < 8 * 8 * 3; i++)
        samples.push_back(static_cast<std::uint8_t>(i * 11 % 256));
    Image picture = MakeImage(8, 8, 3, samples);
    picture.metadata.icc = SrgbProfile();
    // Checked before anything is written: with no profile in the input, the rows that expect one
    // in the output could not pass.
    if (picture.metadata.icc.empty())
        GTEST_SKIP() << "no /usr/share/color/icc/sRGB.icc (Debian's icc-profiles-free)";
    picture.metadata.exif = ExifWith(1);
    picture.metadata.densityX = 300;
    picture.metadata.densityY = 300;
    picture.metadata.unit = DensityUnit::PerInch;
    const std::string png = Write("in.png", PngBytes(picture));
    const std::string jpg =
        Write("in.jpg", WrittenBytes([&](std::FILE* file) { WriteJpeg(picture, file, 90); }));
    // The null entry leaves --keep out altogether, which fixes the default as the same as all. The
    // others take each name alone and one list of two, so metadata that came through unasked would
    // show.
    const struct
    {
        const char* keep;
        bool icc, exif, density;
    } cases[] = {
        {nullptr, true, true, true},        {"all", true, true, true},
        {"none", false, false, false},      {"icc", true, false, false},
        {"exif", false, true, false},       {"density", false, false, true},
        {"icc,density", true, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.keep == nullptr ? "(default)" : c.keep);
        for (const std::string& out : {Path("out.png"), Path("out.jpg")})
        {
            SCOPED_TRACE(out);
            std::vector<std::string> args{"-z", "1", png, out};
            // The option goes in front of the arguments already there, and only when there is one,
            // since a string cannot be built from a null pointer.
            if (c.keep != nullptr)
                args.insert(args.begin(), {"--keep", c.keep});
            const ProgramRun run = Zoom(args);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.err, "");
            const std::string bytes = ReadFileBytes(out);
            // The two names differ in the last letter but one: out.png ends in "ng" and out.jpg in
            // "pg".
            const bool isPng = out.back() == 'g' && out[out.size() - 2] == 'n';
            if (isPng)
            {
                EXPECT_EQ(Has(bytes, "iCCP"), c.icc);
                EXPECT_EQ(Has(bytes, "eXIf"), c.exif);
                EXPECT_EQ(Has(bytes, "pHYs"), c.density);
            }
            else
            {
                // A JPEG holds its ICC profile in APP2 segments (0xe2) and its Exif block in APP1
                // (0xe1), so the absence of the segment shows that the metadata was left out.
                EXPECT_EQ(!JpegSegments(bytes, 0xe2).empty(), c.icc);
                EXPECT_EQ(!JpegSegments(bytes, 0xe1).empty(), c.exif);
                InputStream written(bytes);
                const Image read = ReadJpeg(written);
                // The density is read back as a number because JFIF keeps it as fields in its
                // header segment, not in a segment of its own. The input is the PNG, whose pHYs
                // chunk counts whole pixels per metre: 300 per inch is 11811.02, stored as 11811,
                // which is 299.9994 per inch, so getting 300 here also depends on rounding.
                EXPECT_EQ(read.metadata.densityX, c.density ? 300u : 0u);
            }
            // Holds for every row, those that keep the Exif block included: the block is carried
            // over without its thumbnail.
            EXPECT_FALSE(Has(bytes, "THUMB"));
        }
    }
    // From a JPEG too: its markers are kept or left out alike.
    const ProgramRun run = Zoom({"-z", "1", "--keep", "icc", jpg, Path("from.png")});
    // The input JPEG carries all three kinds of metadata, so the two that are missing below were
    // dropped by --keep icc and not absent from the start.
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string bytes = ReadFileBytes(Path("from.png"));
    EXPECT_TRUE(Has(bytes, "iCCP"));
    EXPECT_FALSE(Has(bytes, "eXIf"));
    EXPECT_FALSE(Has(bytes, "pHYs"));
}

// Two pixels, opaque and half (alpha 128), then clear, flattened at zoom 1 with clamped edges:
// over white (255 x 127 + c x 128) / 255, worked by hand.
TEST_F(PhotoTool, FlattensOntoTheBackgroundOrDropsOpaqueAlpha)
{
    // The clear pixel has colour 9, 9, 9, which must not show: with alpha 0 the result is the
    // background alone, 255 over white and 0 over black.
    const std::string clear = Write(
        "clear.png", PngBytes(MakeImage(3, 1, 4, {200, 100, 0, 255, 0, 50, 250, 128, 9, 9, 9, 0})));
    const std::string opaque =
        Write("opaque.png", PngBytes(MakeImage(2, 1, 4, {200, 100, 0, 255, 0, 50, 250, 255})));
    const std::string grayAlpha =
        Write("gray.png", PngBytes(MakeImage(2, 1, 2, {100, 255, 100, 51})));

    ProgramRun run =
        Zoom({"-z", "1", "--edges", "clamp", "--background", "white", clear, Path("white.ppm")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // 127 + 0, 127 + 25.1, 127 + 125.5 (125.49): 127, 152, 252.
    EXPECT_EQ(SamplesOf(FromPnm(ReadFileBytes(Path("white.ppm")))),
              (std::vector<int>{200, 100, 0, 127, 152, 252, 255, 255, 255}));

    // PNG keeps alpha unless --background is given.
    run =
        Zoom({"-z", "1", "--edges", "clamp", "--background", "#000000", clear, Path("black.png")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const Image black = ImageFromPng(ReadFileBytes(Path("black.png")));
    // A PNG could have held the alpha, so three channels show that --background flattens even
    // where the format does not need it.
    EXPECT_EQ(black.channels, 3);
    EXPECT_EQ(SamplesOf(black), (std::vector<int>{200, 100, 0, 0, 25, 125, 0, 0, 0}));

    // Gray and alpha over black to PGM: 100 x 51 / 255 = 20.
    run =
        Zoom({"-z", "1", "--edges", "clamp", "--background", "black", grayAlpha, Path("gray.pgm")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(SamplesOf(FromPnm(ReadFileBytes(Path("gray.pgm")))), (std::vector<int>{100, 20}));

    // The grid flattened too, where --background asks.
    run = Zoom({"-z", "1", "--edges", "clamp", "--background", "white", clear});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // With no output path the samples go to standard output as row, column and values. The numbers
    // are those of white.ppm above, so the grid and the file are flattened alike.
    EXPECT_EQ(run.out, "0 0 200,100,0\t0 1 127,152,252\t0 2 255,255,255\t\n");

    // Opaque alpha into JPEG: no word, and three channels.
    run = Zoom({"-z", "2", "--edges", "clamp", opaque, Path("opaque.jpg")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    InputStream written(ReadFileBytes(Path("opaque.jpg")));
    EXPECT_EQ(ReadJpeg(written).channels, 3);

    // Transparency into JPEG without a background: one line naming --background, no file.
    for (const char* threads : {"1", "4"})
    {
        // Zoom 40 makes 40 rows of 120 columns, work that several threads can share. The refusal
        // must be the same single line with one thread and with four.
        run = Zoom({"-z", "40", "--edges", "clamp", "-t", threads, clear, Path("clear.jpg")});
        // Status 1 rather than 2: the arguments are well formed, and it is the picture that cannot
        // be written in this format.
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "bilinear-zoom: " + Path("clear.jpg") +
                               ": the zoomed picture is not opaque everywhere, and JPEG has no "
                               "alpha: give --background COLOR (white, black or #rrggbb) to "
                               "flatten it\n");
    }
    // The full listing shows more than that clear.jpg is missing: a partial file left under
    // another name would fail it too.
    EXPECT_EQ(Files(), (std::vector<std::string>{"black.png", "clear.png", "gray.pgm", "gray.png",
                                                 "opaque.jpg", "opaque.png", "white.ppm"}));
}

// The sizes that keep the aspect ratio, as the written files' sides.
TEST_F(PhotoTool, SizesKeepTheAspectRatio)
{
    // A plain picture of 4 columns and 3 rows, twelve equal samples; only the sides of the output
    // matter here.
    const std::string in = Write("in.pgm", "P5 4 3 255\n" + std::string(12, '\x40'));
    // For --fit the smaller of the two scales counts, for --fill the larger. In 10x6 they are 10 /
    // 4 = 2.5 and 6 / 3 = 2, so fit gives 8 x 6 and fill 10 x 7.5, rounded to 8 rows. For 1x1000
    // the scale is 0.25, and 3 rows become 0.75, rounded to 1.
    const struct
    {
        std::vector<std::string> size;
        int width, height;
    } cases[] = {
        {{"--size", "2x"}, 2, 2},                               // 1.5 up
        {{"--size", "x1"}, 1, 1},                               // 1.33
        {{"--size", "x9"}, 12, 9},   {{"--fit", "10x6"}, 8, 6}, // 8 x 6 inside; 10 x 7.5 is not
        {{"--fill", "10x6"}, 10, 8},                            // 7.5 up to 8
        {{"--fit", "1x1000"}, 1, 1},                            // 0.75 up to 1
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size[0] + " " + c.size[1]);
        const ProgramRun run = Zoom({c.size[0], c.size[1], in, Path("out.pgm")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const Image out = FromPnm(ReadFileBytes(Path("out.pgm")));
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
    }
}

// A checkerboard of black and white halved with the centres lined up: each output sample mixes
// two of each. As stored, that is 127 (127.5 truncated); in linear light, half the light,
// 1.055 x 0.5^(1/2.4) - 0.055 of white = 187.5: 188.
TEST_F(PhotoTool, LinearLightKeepsACheckerboardsBrightness)
{
    // Half-pixel coordinates put output sample 0 at (0 + 0.5) / 0.5 - 0.5 = 0.5 in the source,
    // midway between samples 0 and 1. Each of the four neighbours then weighs a quarter, and on a
    // checkerboard two of them are black and two white wherever the sample lies.
    std::string board = "P5 8 8 255\n";
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            board += (r + c) % 2 == 0 ? '\0' : '\xff';
    const std::string in = Write("board.pgm", board);
    for (const bool linear : {false, true})
    {
        std::vector<std::string> args{"-z",         "0.5", "--coordinates",
                                      "half-pixel", in,    Path("half.pgm")};
        if (linear)
            args.insert(args.begin(), "--linear");
        const ProgramRun run = Zoom(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // The output is 4 x 4, and all 16 samples must agree, those at the edges included.
        EXPECT_EQ(SamplesOf(FromPnm(ReadFileBytes(Path("half.pgm")))),
                  std::vector<int>(16, linear ? 188 : 127));
        // The explanation of a sample tells the same value.
        std::vector<std::string> explain{"--explain", "2,3",           "--lang",     "en", "-z",
                                         "0.5",       "--coordinates", "half-pixel", in};
        if (linear)
            explain.insert(explain.begin(), "--linear");
        // --explain takes only the input and writes no picture, so its value is worked out in a
        // run of its own. Comparing it with the written sample keeps the explanation true to the
        // output in both modes.
        const ProgramRun told = Zoom(explain);
        ASSERT_EQ(told.exitStatus, 0) << told.err;
        EXPECT_NE(told.out.find(linear ? "Value written: 188\n" : "Value written: 127\n"),
                  std::string::npos)
            << told.out;
    }

    // A profile that is not sRGB's is told, and the curve of sRGB used all the same.
    std::string profile = BigEndian(132) + std::string(124, '\0') + BigEndian(0);
    profile.replace(16, 4, "RGB ");
    profile.replace(36, 4, "acsp");
    Image photo = MakeImage(2, 2, 3, {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0});
    photo.metadata.icc = profile;
    const std::string jpg =
        Write("p.jpg", WrittenBytes([&](std::FILE* file) { WriteJpeg(photo, file, 90); }));
    ProgramRun run = Zoom({"--linear", "-z", "1", jpg, Path("p.png")});
    EXPECT_EQ(run.exitStatus, 0);
    // Only the first line is compared, so lines that follow it do not matter. With no newline at
    // all, npos + 1 wraps to 0 and the empty string fails the comparison.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              "bilinear-zoom: " + jpg +
                  ": warning: its ICC profile is not sRGB's; --linear used the curve of sRGB\n");
    photo.metadata.icc = SrgbProfile();
    const std::string srgb =
        Write("s.jpg", WrittenBytes([&](std::FILE* file) { WriteJpeg(photo, file, 90); }));
    run = Zoom({"--linear", "-z", "1", srgb, Path("s.png")});
    EXPECT_EQ(run.exitStatus, 0);
    // Compared whole this time: with sRGB's own profile the curve used is the right one, and no
    // warning may appear.
    EXPECT_EQ(run.err, "");
}

TEST_F(PhotoTool, RefusesWrongValuesInOneLine)
{
    const std::string in = Write("in.pgm", "P5 4 3 255\n" + std::string(12, '\x40'));
    const std::string help = " (see --help)\n";
    // Each row breaks one rule. Rows that are not about the size also carry -z, so that a missing
    // size cannot be what is refused. Every row needs at least two arguments, since the trace
    // below reads the first two.
    const struct
    {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--size", "x"},
         "--size: 'x' is not WxH, Wx or xH (columns x rows), such as 640x480 or "
         "800x"},
        {{"--size", "0x"}, "--size: '0x' has no samples; each side given must be at least 1"},
        {{"--size", "3x0"}, "--size: '3x0' has no samples; each side given must be at least 1"},
        {{"--fit", "3x"}, "--fit: '3x' is not WxH, columns x rows, such as 640x480"},
        {{"--fill", "0x2"}, "--fill: '0x2' has no samples; both sides must be at least 1"},
        {{"-z", "2", "--fit", "3x3"},
         "--zoom, --size, --fit and --fill each set the output's size; give one"},
        {{"--orientation", "up", "-z", "2"}, "--orientation: 'up' is not apply or keep"},
        {{"--keep", "thumbnail", "-z", "2"},
         "--keep: 'thumbnail' is not a list of icc, exif, density, all or none, such as "
         "icc,density (none alone)"},
        {{"--background", "#11223344", "-z", "2"},
         "--background: '#11223344' has an alpha; the background is opaque (use #rrggbb)"},
        {{"--background", "red", "-z", "2"}, "--background: 'red' is not white, black or #rrggbb"},
        {{"--linear", "--rounding", "nearest", "-z", "2"},
         "--linear rounds to nearest on its way back from linear light; leave out --like and "
         "--rounding"},
        {{"--linear", "--like", "pillow", "-z", "2"},
         "--linear rounds to nearest on its way back from linear light; leave out --like and "
         "--rounding"},
        {{"--linear", "--antialias", "-z", "0.5"},
         "--linear mixes the four neighbours in linear light; it does not take --antialias yet"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        // The input exists and is readable, so the refusal can only come from the options in front
        // of it.
        args.insert(args.end(), {in, Path("out.pgm")});
        const ProgramRun run = Zoom(args);
        // Status 2 marks a wrong command line, as opposed to the 1 of a run that fails on its
        // picture. Matching err whole shows that one fault gives one line, ending in the hint at
        // --help.
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.err, "bilinear-zoom: " + c.err + help);
    }
    // No case may have created out.pgm: the arguments are refused before any output is left in the
    // folder.
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm"}));
}

} // namespace
