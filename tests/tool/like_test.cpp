// bilinear-zoom --like: the command line gives the library's own samples, its own output size
// for a factor, and refuses what does not go with --like in one line.
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

const char kPython[] = "/usr/bin/python3";

class Like : public ScratchFolder
{
protected:
    // A binary PGM of random 8-bit samples.
    std::string RandomPgm(const std::string& name, int width, int height) const
    {
        std::mt19937 random(7);
        std::ofstream out(Path(name), std::ios::binary);
        out << "P5\n" << width << " " << height << "\n255\n";
        for (int n = 0; n < width * height; n++)
            out.put(static_cast<char>(random() % 256));
        return Path(name);
    }
};

RunOptions Arguments(std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    return options;
}

// Whether Debian's Python has these modules.
bool Have(const std::string& modules)
{
    const ProgramRun run = RunProgram(kPython, Arguments({"-c", "import " + modules}));
    return run.exitStatus == 0;
}

TEST_F(Like, EachNameWritesWhatItsLibraryWrites)
{
    if (!Have("numpy, PIL, cv2, torch, skimage") ||
        !std::filesystem::exists("/usr/bin/convert-im6.q16"))
        GTEST_SKIP() << "python3-numpy, python3-pil, python3-opencv, python3-torch, "
                        "python3-skimage or imagemagick is missing";
    const std::string source = RandomPgm("in.pgm", 23, 17);
    // The command line's size words, and the same call in the library's own words, on the
    // source `a` as a numpy array (`f` the same as float32 NCHW for PyTorch).
    struct Case
    {
        std::vector<std::string> size;
        const char* like;
        const char* call;
        const char* written = ".pgm";
    };
    const char* const torchRound = ".round().clamp(0, 255).to(torch.uint8)[0, 0].numpy()";
    const std::string interpolate = "torch.nn.functional.interpolate(f, mode='bilinear', ";
    const Case cases[] = {
        {{"--size", "41x9"}, "opencv", "cv2.resize(a, (41, 9), interpolation=cv2.INTER_LINEAR)"},
        {{"-z", "1.37"},
         "opencv",
         "cv2.resize(a, None, fx=1.37, fy=1.37, interpolation=cv2.INTER_LINEAR)"},
        {{"-z", "0.29"},
         "opencv",
         "cv2.resize(a, None, fx=0.29, fy=0.29, interpolation=cv2.INTER_LINEAR)"},
        {{"-z", "0.5"},
         "opencv",
         "cv2.resize(a, None, fx=0.5, fy=0.5, interpolation=cv2.INTER_LINEAR)"},
        {{"--size", "41x9"},
         "opencv-exact",
         "cv2.resize(a, (41, 9), interpolation=cv2.INTER_LINEAR_EXACT)"},
        {{"-z", "1.37"},
         "opencv-exact",
         "cv2.resize(a, None, fx=1.37, fy=1.37, interpolation=cv2.INTER_LINEAR_EXACT)"},
        {{"--size", "41x9"},
         "pillow",
         "numpy.array(PIL.Image.fromarray(a).resize((41, 9), PIL.Image.BILINEAR))"},
        {{"--size", "7x5"},
         "pillow",
         "numpy.array(PIL.Image.fromarray(a).resize((7, 5), PIL.Image.BILINEAR))"},
    };
    std::vector<std::pair<Case, std::string>> all;
    for (const Case& c : cases)
        all.emplace_back(c, c.call);
    const std::string torchCalls[][3] = {
        {"--size", "41x9", "size=(9, 41), align_corners=False)"},
        {"-z", "1.37", "scale_factor=1.37, align_corners=False)"},
        {"-z", "0.37", "scale_factor=0.37, align_corners=False)"},
    };
    for (const auto& [option, value, call] : torchCalls)
        all.emplace_back(Case{{option, value}, "torch", ""}, interpolate + call + torchRound);
    all.emplace_back(Case{{"--size", "41x9"}, "torch-align-corners", ""},
                     interpolate + "size=(9, 41), align_corners=True)" + torchRound);
    all.emplace_back(Case{{"--size", "7x5"}, "torch-antialias", ""},
                     interpolate + "size=(5, 7), align_corners=False, antialias=True)" +
                         torchRound);
    const std::string skimageRound =
        ", order=1, preserve_range=True)).clip(0, 255).astype(numpy.uint8)";
    all.emplace_back(Case{{"--size", "41x9"}, "skimage", ""},
                     "numpy.rint(skimage.transform.resize(a, (9, 41)" + skimageRound);
    all.emplace_back(Case{{"-z", "0.37"}, "skimage", ""},
                     "numpy.rint(skimage.transform.rescale(a, 0.37" + skimageRound);
    // ImageMagick's own file, read back by the script: its PNG writer cuts to 8 bits as its
    // PGM writer does not.
    all.emplace_back(Case{{"--size", "41x9"}, "magick", ""}, "magick('41x9!', 'pgm')");
    all.emplace_back(Case{{"-z", "0.37"}, "magick", ""}, "magick('37%', 'pgm')");
    all.emplace_back(Case{{"--size", "41x9"}, "magick", "", ".png"}, "magick('41x9!', 'png')");
    // Every case's output is written first, then one Python (whose imports take seconds)
    // checks them all, a line each.
    std::string script =
        "import sys, numpy, PIL.Image, cv2, torch, skimage.transform\n"
        "a = numpy.array(PIL.Image.open(sys.argv[1]))\n"
        "f = torch.from_numpy(a).float()[None, None]\n"
        "import subprocess, tempfile, os\n"
        "def magick(size, written):\n"
        "    with tempfile.TemporaryDirectory() as folder:\n"
        "        out = os.path.join(folder, 'out.' + written)\n"
        "        subprocess.run(['/usr/bin/convert-im6.q16', sys.argv[1], '-filter', 'Triangle',\n"
        "                        '-resize', size, out], check=True)\n"
        "        return numpy.array(PIL.Image.open(out))\n"
        "def same(r, name):\n"
        "    b = numpy.array(PIL.Image.open(name))\n"
        "    print(r.shape == b.shape and bool((r == b).all()), r.shape, b.shape)\n";
    std::vector<std::string> checkArgs = {"-c", "", source};
    for (std::size_t n = 0; n < all.size(); n++)
    {
        const auto& [c, call] = all[n];
        SCOPED_TRACE(std::string(c.like) + " " + c.size[0] + " " + c.size[1]);
        const std::string output = Path("out" + std::to_string(n) + c.written);
        std::vector<std::string> args = {"--like", c.like};
        args.insert(args.end(), c.size.begin(), c.size.end());
        args.insert(args.end(), {source, output});
        const ProgramRun zoom = RunProgram(kZoomProgram, Arguments(args));
        ASSERT_EQ(zoom.exitStatus, 0) << zoom.err;
        script += "same(" + call + ", sys.argv[" + std::to_string(n + 2) + "])\n";
        checkArgs.push_back(output);
    }
    checkArgs[1] = script;
    const ProgramRun check = RunProgram(kPython, Arguments(checkArgs));
    ASSERT_EQ(check.exitStatus, 0) << check.err;
    std::istringstream lines(check.out);
    std::string line;
    for (const auto& [c, call] : all)
    {
        SCOPED_TRACE(std::string(c.like) + " " + c.size[0] + " " + c.size[1]);
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line.substr(0, 4), "True") << line;
    }
}

TEST_F(Like, RefusesWhatDoesNotGoWithIt)
{
    const std::string source = RandomPgm("in.pgm", 5, 4);
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
        int status;
    };
    const Case cases[] = {
        {{"--like", "opencv", "--coordinates", "half-pixel", "-z", "2", source},
         "bilinear-zoom: --like sets the whole computation; leave out --coordinates, --edges, "
         "--rounding and --antialias (see --help)\n",
         2},
        {{"--like", "opencv", "--rounding", "nearest", "-z", "2", source},
         "bilinear-zoom: --like sets the whole computation; leave out --coordinates, --edges, "
         "--rounding and --antialias (see --help)\n",
         2},
        {{"--like", "pillow", "--antialias", "-z", "0.5", source},
         "bilinear-zoom: --like sets the whole computation; leave out --coordinates, --edges, "
         "--rounding and --antialias (see --help)\n",
         2},
        {{"--like", "magic", "-z", "2", source},
         "bilinear-zoom: --like: 'magic' is not opencv, opencv-exact, pillow, torch, "
         "torch-align-corners, torch-antialias, tensorflow, tensorflow-antialias, skimage, vips or "
         "magick (see --help)\n",
         2},
        {{"--like", "opencv", "-z", "0.1", source},
         "bilinear-zoom: " + source + ": the zoomed image would have no pixels\n",
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const ProgramRun run = RunProgram(kZoomProgram, Arguments(c.args));
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_TRUE(run.out.empty());
    }
}

} // namespace
