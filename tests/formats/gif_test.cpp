// Reading GIF: the first frame as Pillow decodes it, still or animated, interlaced or not, with
// its transparency; a frame that leaves part of the screen uncovered; the files refused.
#include "format_tools.h"
#include "formats/gif_image.h"
#include "formats/image_files.h"
#include "image_bytes.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using GifFiles = ScratchFolder;

Image ReadGifBytes(const std::string& bytes, const Warn& warn = nullptr)
{
    InputStream input(bytes);
    return ReadToEnd(*OpenGif(input, warn));
}

// Pillow makes a GIF of a noisy RGB picture quantized to 64 colours (its frames after the first
// other noise), and writes the first frame as it decodes it, RGBA or RGB, raw.
const char kMakeGif[] = R"(
import sys
from PIL import Image
path, frames, transparency, interlace, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1', sys.argv[5]
def noise(seed):
    import random
    r = random.Random(seed)
    im = Image.new('RGB', (23, 19))
    im.putdata([(r.randrange(256), r.randrange(256), r.randrange(256)) for _ in range(23 * 19)])
    return im.quantize(64)
ims = [noise(n) for n in range(frames)]
options = {'interlace': interlace}
if transparency != '-':
    options['transparency'] = int(transparency)
ims[0].save(path, save_all=frames > 1, append_images=ims[1:], **options)
first = Image.open(path)
first = first.convert('RGBA' if 'transparency' in first.info else 'RGB')
open(out, 'wb').write(first.tobytes())
)";

TEST_F(GifFiles, ReadsTheFirstFrameAsPillowDecodesIt)
{
    const struct
    {
        int frames;
        const char* transparency;
        bool interlace;
    } cases[] = {{1, "-", false}, {1, "-", true},  {1, "5", false},
                 {1, "0", true},  {3, "-", false}, {2, "7", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, transparency " << c.transparency
                                        << (c.interlace ? ", interlaced" : ""));
        const std::string gif = Path("in.gif");
        RunPython(kMakeGif, {gif, std::to_string(c.frames), c.transparency, c.interlace ? "1" : "0",
                             Path("pillow.raw")});
        const std::string pillow = ReadFileBytes(Path("pillow.raw"));
        std::vector<std::string> warnings;
        ImageFormat format = ImageFormat::Png;
        const Image read = ReadImageFile(
            gif, &format, [&](const std::string& message) { warnings.push_back(message); });
        EXPECT_EQ(format, ImageFormat::Gif);
        EXPECT_EQ(read.width, 23);
        EXPECT_EQ(read.height, 19);
        EXPECT_EQ(read.channels, std::string(c.transparency) == "-" ? 3 : 4);
        EXPECT_TRUE(read.samples == std::vector<std::uint8_t>(pillow.begin(), pillow.end()));
        if (c.frames > 1)
        {
            EXPECT_EQ(warnings,
                      std::vector<std::string>{
                          "the animated GIF's " + std::to_string(c.frames - 1) + " other frame" +
                          (c.frames == 2 ? " is" : "s are") + " dropped: only the first is read"});
        }
        else
        {
            EXPECT_TRUE(warnings.empty());
        }
        InputStream input(ReadFileBytes(gif));
        EXPECT_TRUE(SamplesInRows(*OpenGif(input), {1, 0, 7, 2}) == SamplesOf(read));
    }
}

// A screen of 4 x 3 whose one frame of 2 x 1 sits at column 1, row 1, made by hand: the LZW
// codes (3 bits) clear, 1, 0, end packed from the low bit up are 0x0c 0x0a.
const std::string kSmallFrame =
    std::string("GIF89a\x04\0\x03\0\x80\0\0", 13) + "\x0a\x14\x1e\xc8\x64\x32" +
    std::string("\x2c\x01\0\x01\0\x02\0\x01\0\0\x02\x02\x0c\x0a\0\x3b", 16);

// Where the screen is larger, the rest of it is transparent; where it is smaller (0 x 0 in some
// files), it grows to hold the frame.
TEST_F(GifFiles, TheFrameSitsOnItsScreenTheRestTransparent)
{
    const struct
    {
        char screenWidth;
        char screenHeight;
        int width;
        int height;
    } cases[] = {{4, 3, 4, 3}, {0, 0, 3, 2}, {2, 5, 3, 5}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "a screen of " << int{c.screenWidth} << " x " << int{c.screenHeight});
        std::string bytes = kSmallFrame;
        bytes[6] = c.screenWidth;
        bytes[8] = c.screenHeight;
        const Image read = ReadGifBytes(bytes);
        EXPECT_EQ(read.width, c.width);
        EXPECT_EQ(read.height, c.height);
        ASSERT_EQ(read.channels, 4);
        std::vector<int> expected(static_cast<std::size_t>(c.width * c.height * 4), 0);
        const int second[] = {200, 100, 50, 255};
        const int first[] = {10, 20, 30, 255};
        std::copy(std::begin(second), std::end(second), expected.begin() + (c.width + 1) * 4);
        std::copy(std::begin(first), std::end(first), expected.begin() + (c.width + 2) * 4);
        EXPECT_EQ(SamplesOf(read), expected);
    }
}

TEST_F(GifFiles, RefusesDamagedAndTruncatedFilesInOneLineLeavingNothing)
{
    std::string noFrame = kSmallFrame.substr(0, 19) + ";";
    std::string badCode = kSmallFrame;
    badCode[29] = '\x0f'; // the LZW minimum code size: 15 bits
    const std::vector<std::pair<std::string, std::string>> cases = {
        {kSmallFrame.substr(0, 5), "not a readable GIF image"},
        {kSmallFrame.substr(0, 8), "truncated GIF data"},
        {kSmallFrame.substr(0, 22), "truncated GIF data"},
        {kSmallFrame.substr(0, 32), "truncated GIF data"},
        {kSmallFrame.substr(0, kSmallFrame.size() - 2), "truncated GIF data"},
        {noFrame, "not a readable GIF image: it has no frame"},
        {badCode, "damaged GIF data"},
    };
    for (const auto& [bytes, message] : cases)
    {
        SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
        try
        {
            ReadGifBytes(bytes);
            ADD_FAILURE() << "read";
        }
        catch (const ImageError& error)
        {
            EXPECT_EQ(error.what(), message);
        }
        const std::string in = Write("in.gif", bytes);
        RunOptions options;
        options.args = {"-z", "2", in, Path("out.png")};
        const ProgramRun run = RunProgram(kZoomProgram, options);
        EXPECT_EQ(run.exitStatus, 1);
        // Five bytes are not yet told for a GIF's.
        const std::string said = bytes.size() < 6 ? "not an image this program reads (PNG, JPEG, "
                                                    "PGM, PPM, WebP, TIFF or GIF)"
                                                  : message;
        EXPECT_EQ(run.err, "bilinear-zoom: " + in + ": " + said + "\n");
        EXPECT_EQ(Files(), std::vector<std::string>{"in.gif"});
    }
}

// bilinear-zoom zooms an animated GIF's first frame, says in one line that the others were
// dropped, and succeeds; GIF is never written.
TEST_F(GifFiles, TheToolZoomsTheFirstFrameAndSaysTheOthersAreDropped)
{
    const std::string gif = Path("anim.gif");
    RunPython(kMakeGif, {gif, "4", "-", "0", Path("pillow.raw")});
    RunOptions options;
    options.args = {"-z", "2", gif, Path("out.png")};
    ProgramRun run = RunProgram(kZoomProgram, options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "bilinear-zoom: " + gif +
                           ": warning: the animated GIF's 3 other frames are dropped: only the "
                           "first is read\n");
    EXPECT_EQ(ReadImageFile(Path("out.png")).width, 46);
    options.args = {"-z", "2", gif, Path("out.gif")};
    run = RunProgram(kZoomProgram, options);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: " + Path("out.gif") +
                           ": GIF is read, never written: name another format\n");
    EXPECT_FALSE(std::filesystem::exists(Path("out.gif")));
}

} // namespace
