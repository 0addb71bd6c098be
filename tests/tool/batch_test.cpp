// -o DIR: many files zoomed at once, each as its own run would zoom it; a file that fails is
// told and the others go on; outputs that would overwrite are refused before any work.
#include "formats/image_files.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace
{

namespace fs = std::filesystem;

class Batch : public ScratchFolder
{
protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        fs::create_directories(m_folder / "in");
        fs::create_directories(m_folder / "out");
        fs::create_directories(m_folder / "one");
    }
};

ProgramRun Zoom(std::vector<std::string> args)
{
    RunOptions options;
    options.args = std::move(args);
    return RunProgram(kZoomProgram, options);
}

// A PGM of its own size and samples for each n.
std::string Picture(int n)
{
    const int width = 3 + n % 5;
    const int height = 2 + n % 7;
    std::string pgm = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    for (int i = 0; i < width * height; i++)
        pgm += static_cast<char>((i * 29 + n * 53) % 256);
    return pgm;
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Batch, TwentyFilesOneDamagedGiveNineteenEachAsItsOwnRun)
{
    std::vector<std::string> inputs;
    std::vector<std::string> expected;
    for (int n = 0; n < 20; n++)
    {
        const std::string name = "p" + std::to_string(10 + n) + ".pgm";
        // The eighth is cut short: its samples end early.
        const std::string bytes = n == 7 ? Picture(n).substr(0, 14) : Picture(n);
        inputs.push_back(Write("in/" + name, bytes));
        if (n != 7)
            expected.push_back(name);
    }
    std::vector<std::string> args{"-z", "2.5", "--edges", "clamp", "-t", "4", "-o", Path("out")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const ProgramRun run = Zoom(args);
    EXPECT_EQ(run.exitStatus, 1);
    // One line, for the damaged file alone.
    ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("bilinear-zoom: " + inputs[7] + ": ", 0), 0u) << run.err;
    EXPECT_EQ(Names(m_folder / "out"), expected);
    for (int n = 0; n < 20; n++)
    {
        if (n == 7)
            continue;
        SCOPED_TRACE(inputs[static_cast<std::size_t>(n)]);
        const std::string single = Path("one/single.pgm");
        const ProgramRun alone =
            Zoom({"-z", "2.5", "--edges", "clamp", inputs[static_cast<std::size_t>(n)], single});
        ASSERT_EQ(alone.exitStatus, 0) << alone.err;
        EXPECT_EQ(
            ReadFileBytes(Path("out/" + expected[static_cast<std::size_t>(n < 7 ? n : n - 1)])),
            ReadFileBytes(single));
    }
}

TEST_F(Batch, FormatNamesTheOutputsExtension)
{
    const std::string a = Write("in/a.pgm", Picture(1));
    const std::string b = Write("in/b", Picture(2)); // no extension: the input's format
    ProgramRun run = Zoom({"-z", "2", "-f", "png", "-o", Path("out"), a});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    run = Zoom({"-z", "2", "-o", Path("out"), b});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Names(m_folder / "out"), (std::vector<std::string>{"a.png", "b"}));
    EXPECT_EQ(ReadFileBytes(Path("out/a.png")).substr(1, 3), "PNG");
    EXPECT_EQ(ReadFileBytes(Path("out/b")).substr(0, 2), "P5");
    // Each format's own extension, in lower case, whatever the case of its name.
    if (FormatBuiltIn(ImageFormat::Webp))
    {
        fs::create_directories(m_folder / "webp");
        run = Zoom({"-z", "2", "-f", "webp", "-o", Path("webp"), a});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(Names(m_folder / "webp"), (std::vector<std::string>{"a.webp"}));
    }
}

// Each refused before any file is written: one line, status 1 (2 for the command line).
TEST_F(Batch, RefusesOverwritesAndMissingFoldersBeforeAnyWork)
{
    const std::string a = Write("in/a.pgm", Picture(1));
    const std::string other = Write("a.pgm", Picture(2));
    const std::string b = Write("in/b.pgm", Picture(3));
    const struct
    {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"the inputs' own folder",
         {"-o", Path("in"), a, b},
         1,
         Path("in/a.pgm") + ": is the INPUT " + a + "; -o would write over it"},
        {"two inputs of one name",
         {"-o", Path("out"), a, other},
         1,
         Path("out/a.pgm") + ": would be the output of both " + a + " and " + other +
             "; rename one"},
        {"a missing folder",
         {"-o", Path("nowhere"), a},
         1,
         Path("nowhere") + ": no such folder (make it first)"},
        {"a file as the folder", {"-o", a, b}, 1, a + ": is not a folder"},
        {"standard input",
         {"-o", Path("out"), "-"},
         2,
         "-o DIR zooms files, and standard input has no name to give its output; name a file "
         "(see --help)"},
        {"with --explain",
         {"-o", Path("out"), "--explain", "0,0", a},
         2,
         "--explain prints one sample; leave out -o DIR (see --help)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"-z", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun run = Zoom(args);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.err, "bilinear-zoom: " + c.err + "\n");
    }
    // An output that is an input under another name: b zoomed into out, where out/b.pgm is a
    // link to in/b.pgm.
    fs::create_hard_link(b, Path("out/b.pgm"));
    const ProgramRun run = Zoom({"-z", "2", "-o", Path("out"), a, b});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "bilinear-zoom: " + Path("out/b.pgm") + ": is the INPUT " + b +
                           "; -o would write over it\n");
    EXPECT_EQ(Names(m_folder / "out"), (std::vector<std::string>{"b.pgm"}));
    EXPECT_EQ(Names(m_folder / "in"), (std::vector<std::string>{"a.pgm", "b.pgm"}));
    if (getuid() != 0)
    {
        fs::permissions(m_folder / "out", fs::perms::owner_read | fs::perms::owner_exec);
        const ProgramRun locked = Zoom({"-z", "2", "-o", Path("out"), a});
        fs::permissions(m_folder / "out", fs::perms::owner_all);
        EXPECT_EQ(locked.exitStatus, 1);
        EXPECT_EQ(locked.err,
                  "bilinear-zoom: " + Path("out") + ": cannot write in it: Permission denied\n");
    }
}

#if !defined(_WIN32)
// A signal that ends a batch while sixteen files are under way leaves none of their temporary
// files: the inputs are pipes nobody writes to, so every file at once holds its temporary file
// (made before its input is opened) when the signal comes.
TEST_F(Batch, ASignalLeavesNoTemporaryFileOfTheFilesAtOnce)
{
    constexpr std::size_t kFiles = 16;
    RunOptions options;
    options.args = {"-t", std::to_string(kFiles), "-z", "2", "-o", Path("out")};
    for (std::size_t n = 0; n < kFiles; n++)
    {
        const std::string input = Path("in/pipe" + std::to_string(n) + ".pgm");
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0) << input;
        options.args.push_back(input);
    }
    std::size_t most = 0;
    options.whileRunning = [&](int pid)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((most = Names(m_folder / "out").size()) < kFiles &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(pid, SIGTERM);
    };
    const ProgramRun run = RunProgram(kZoomProgram, options);
    EXPECT_EQ(run.signal, SIGTERM) << run.err;
    EXPECT_EQ(most, kFiles) << "files under way at once";
    EXPECT_EQ(Names(m_folder / "out"), std::vector<std::string>{});
}
#endif

} // namespace
