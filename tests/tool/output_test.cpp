// Where bilinear-zoom's image goes, as a user of the shell expects it: through the descriptors
// the shell hands over, never over a file the user may not write nor over the input, in place
// where only the file may be written, and with the replaced file's attributes and ACLs.
#include "run_program.h"
#include "zoom_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// A 2 x 2 source [0 100; 200 50], and the same zoomed by 2 as PGM. Output (i, j) comes from
// source position (i / 2, j / 2); rows and columns 2 and 3 reach past the last source row or
// column, and are 255. The rest: (0, 0) = 0, (0, 1) = (0 + 100) / 2 = 50,
// (1, 0) = (0 + 200) / 2 = 100, (1, 1) = (0 + 100 + 200 + 50) / 4 = 87.5, truncated to 87.
const char kSource[] = "P2\n2 2\n255\n0 100\n200 50\n";
const std::string kZoomed = std::string("P5\n4 4\n255\n") +
                            std::string{0, 50, '\xff', '\xff', 100, 87, '\xff', '\xff'} +
                            std::string(8, '\xff');

// A PGM whose header promises `width` x `height` samples, with all of them there.
std::string BigPgm(int width, int height)
{
    std::string samples(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), '\0');
    for (std::size_t n = 0; n < samples.size(); n++)
        samples[n] = static_cast<char>(n * 7 % 251);
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + samples;
}

// The user nobody, whom root can become with setpriv.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A fresh folder holding in.pgm, open to every user, removed afterwards.
class Output : public testing::Test
{
protected:
    void SetUp() override
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        m_folder = fs::temp_directory_path() /
                   ("bilinear-zoom-" + std::string(test->name()) + "-" + std::to_string(getpid()));
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        fs::permissions(m_folder, fs::perms(0755));
        m_input = Write("in.pgm", kSource);
    }
    void TearDown() override
    {
        fs::permissions(m_folder, fs::perms(0755));
        fs::remove_all(m_folder);
    }

    std::string Path(const std::string& name) const
    {
        return (m_folder / name).string();
    }

    std::string Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(Path(name), std::ios::binary) << bytes;
        fs::permissions(Path(name), fs::perms(0644));
        return Path(name);
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The program's arguments run by /bin/sh -c SCRIPT, the program being $0.
    static ProgramRun Shell(const std::string& script, const std::vector<std::string>& args)
    {
        RunOptions options;
        options.args = {"-c", script, kZoomProgram};
        options.args.insert(options.args.end(), args.begin(), args.end());
        return RunProgram("/bin/sh", options);
    }

    // What runs a command as an ordinary user: as root, setpriv to nobody; otherwise nothing,
    // the tests' user being one. Empty `skip` unless that cannot be had.
    struct OrdinaryUser
    {
        std::vector<std::string> prefix;
        std::string skip;
    };
    OrdinaryUser User() const
    {
        OrdinaryUser user;
        if (geteuid() != 0)
            return user;
        user.prefix = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                       "--regid=" + std::to_string(kNoGroup), "--clear-groups"};
        if (!fs::exists(user.prefix[0]))
            user.skip = "running as root, and without setpriv (util-linux) to become nobody";
        else if (AsUser(user, {"--version"}).exitStatus != 0)
            user.skip = "nobody cannot run " + std::string(kZoomProgram) + " from where it is";
        return user;
    }
    static ProgramRun AsUser(const OrdinaryUser& user, const std::vector<std::string>& args,
                             RunOptions options = {})
    {
        std::vector<std::string> command = user.prefix;
        command.emplace_back(kZoomProgram);
        command.insert(command.end(), args.begin(), args.end());
        options.args.assign(command.begin() + 1, command.end());
        return RunProgram(command[0], options);
    }
    // Makes the file the ordinary user's, with the given mode.
    static void GiveToUser(const std::string& path, unsigned mode)
    {
        if (geteuid() == 0)
        {
            ASSERT_EQ(chown(path.c_str(), kNobody, kNoGroup), 0) << path;
        }
        fs::permissions(path, fs::perms(mode));
    }

    fs::path m_folder;
    std::string m_input;
};

// A name of a descriptor the shell set up is written through that descriptor, where it stands
// and appending where it appends, so that what the shell wrote around the run stays.
TEST_F(Output, DescriptorsAreWrittenThroughAtTheirOffset)
{
    struct Case
    {
        const char* what;
        std::string script; // $1 the log, $2 the input, $3 a spare name
        std::string log;    // what the log holds in the end
        std::string out;    // what the shell's standard output got
    };
    const std::string run = "\"$0\" -z 2 -f pgm \"$2\" ";
    const Case cases[] = {
        {"appended standard output", "echo hello > \"$1\"; " + run + "/dev/stdout >> \"$1\"",
         "hello\n" + kZoomed, ""},
        {"between the shell's lines",
         "{ echo header; " + run + "/dev/stdout; echo footer; } > \"$1\"",
         "header\n" + kZoomed + "footer\n", ""},
        {"/dev/fd/3", "echo hello > \"$1\"; " + run + "/dev/fd/3 3>> \"$1\"", "hello\n" + kZoomed,
         ""},
        {"/proc/self/fd/3, at its offset",
         "exec 3> \"$1\"; echo header >&3; " + run + "/proc/self/fd/3; echo footer >&3",
         "header\n" + kZoomed + "footer\n", ""},
        {"a link to /dev/stdout",
         "echo hello > \"$1\"; ln -s /dev/stdout \"$3\"; " + run + "\"$3\" >> \"$1\"; rm \"$3\"",
         "hello\n" + kZoomed, ""},
        // The image reaches the deleted file, read back through the descriptor's own name.
        {"a deleted file", "exec 3> \"$1\"; rm \"$1\"; " + run + "/dev/fd/3 && cat /dev/fd/3",
         "(none)", kZoomed},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        const ProgramRun result = Shell(test.script, {Path("log"), m_input, Path("link")});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, test.out);
        EXPECT_EQ(fs::exists(Path("log")) ? ReadFileBytes(Path("log")) : "(none)", test.log);
        // No file made beside one, nor one named after a deleted file.
        const std::vector<std::string> expected = fs::exists(Path("log"))
                                                      ? std::vector<std::string>{"in.pgm", "log"}
                                                      : std::vector<std::string>{"in.pgm"};
        EXPECT_EQ(Files(), expected);
        fs::remove(Path("log"));
    }
}

// A descriptor that cannot take the image is told of, and what is behind it stays as it was.
TEST_F(Output, DescriptorsThatCannotTakeTheImageAreRefused)
{
    struct Case
    {
        const char* script; // $1 a file, $2 the input
        const char* output;
        const char* complaint;
    };
    const Case cases[] = {
        {"\"$0\" -z 2 -f pgm \"$2\" /dev/stdin < \"$1\"", "/dev/stdin",
         "will not write an image to standard input"},
        {"\"$0\" -z 2 -f pgm \"$2\" /dev/fd/0 0<> \"$1\"", "/dev/fd/0",
         "will not write an image to standard input"},
        {"\"$0\" -z 2 -f pgm \"$2\" /dev/fd/3 3< \"$1\"", "/dev/fd/3",
         "cannot write: descriptor 3 is open for reading"},
        {"\"$0\" -z 2 -f pgm \"$2\" /proc/self/fd/7 7>&-", "/proc/self/fd/7",
         "cannot write: descriptor 7: Bad file descriptor"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.script);
        Write("file", "what was there");
        const ProgramRun result = Shell(test.script, {Path("file"), m_input});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err,
                  std::string("bilinear-zoom: ") + test.output + ": " + test.complaint + "\n");
        EXPECT_EQ(ReadFileBytes(Path("file")), "what was there");
        EXPECT_EQ(Files(), (std::vector<std::string>{"file", "in.pgm"}));
    }
}

// A folder the user may not write, holding a descriptor's file the user may: the shell opened
// it, and the image goes through.
TEST_F(Output, ADescriptorServesWhereItsFolderIsShut)
{
    const OrdinaryUser user = User();
    if (!user.skip.empty())
        GTEST_SKIP() << user.skip;
    Write("log", "hello\n");
    fs::permissions(m_folder, fs::perms(0555));
    std::vector<std::string> args = {Path("log")};
    args.insert(args.end(), user.prefix.begin(), user.prefix.end());
    args.insert(args.end(), {kZoomProgram, "-z", "2", "-f", "pgm", m_input, "/dev/stdout"});
    RunOptions options;
    options.args = {"-c", "log=$1; shift; exec \"$@\" >> \"$log\"", "sh"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    const ProgramRun result = RunProgram("/bin/sh", options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(Path("log")), "hello\n" + kZoomed);
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "log"}));
}

// As cp does: a file the user may not write is not replaced, though its folder would let it be;
// root may replace it.
TEST_F(Output, AFileTheUserMayNotWriteIsRefused)
{
    const OrdinaryUser user = User();
    if (!user.skip.empty())
        GTEST_SKIP() << user.skip;
    GiveToUser(m_folder.string(), 0755);
    const std::string output = Write("out.pgm", "read only");
    GiveToUser(output, 0444);
    const ProgramRun refused = AsUser(user, {"-z", "2", m_input, output});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err,
              "bilinear-zoom: " + output + ": cannot open it for writing: Permission denied\n");
    EXPECT_EQ(ReadFileBytes(output), "read only");
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "out.pgm"}));

    if (geteuid() != 0)
        return;
    const ProgramRun asRoot = AsUser(OrdinaryUser{}, {"-z", "2", m_input, output});
    EXPECT_EQ(asRoot.exitStatus, 0) << asRoot.err;
    EXPECT_EQ(ReadFileBytes(output), kZoomed);
    struct stat status
    {
    };
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_EQ(status.st_uid, kNobody);
}

// A folder the user may not write, holding an output the user may: the file itself is written,
// from its start and cut to the image's length. Until the image comes it stays as it was; a
// failure after part of it came leaves it empty rather than half an image, and says so.
TEST_F(Output, AFileInAShutFolderIsWrittenInPlace)
{
    const OrdinaryUser user = User();
    if (!user.skip.empty())
        GTEST_SKIP() << user.skip;
    const std::string output = Write("out.pgm", "an older output, longer than the zoomed image");
    GiveToUser(output, 0644);
    // Its header is read and the image's made before the samples run out.
    const std::string truncated = Write("truncated.pgm", BigPgm(4000, 4000).substr(0, 100));
    fs::permissions(m_folder, fs::perms(0555));
    struct stat before
    {
    };
    ASSERT_EQ(stat(output.c_str(), &before), 0);

    const ProgramRun written = AsUser(user, {"-v", "--threads", "1", "-z", "2", m_input, output});
    EXPECT_EQ(written.exitStatus, 0) << written.err;
    EXPECT_EQ(written.err, "bilinear-zoom: " + output +
                               ": written in place (its folder takes no temporary file)\n"
                               "bilinear-zoom: 1 thread\n");
    EXPECT_EQ(ReadFileBytes(output), kZoomed);
    struct stat after
    {
    };
    ASSERT_EQ(stat(output.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // No input: nothing was written, and the file is whole.
    fs::permissions(m_folder, fs::perms(0755));
    Write("out.pgm", "an older output");
    GiveToUser(output, 0644);
    fs::permissions(m_folder, fs::perms(0555));
    const ProgramRun unread = AsUser(user, {"-z", "2", Path("none.pgm"), output});
    EXPECT_EQ(unread.exitStatus, 1);
    EXPECT_EQ(unread.err,
              "bilinear-zoom: " + Path("none.pgm") + ": cannot open: No such file or directory\n");
    EXPECT_EQ(ReadFileBytes(output), "an older output");

    // An input that fails after the image's header was made, which had not left the stream.
    const ProgramRun cutShort = AsUser(user, {"-z", "2", truncated, output});
    EXPECT_EQ(cutShort.exitStatus, 1);
    EXPECT_EQ(cutShort.err,
              "bilinear-zoom: " + truncated + ": truncated: 83 of 16000000 bytes of samples\n");
    EXPECT_EQ(ReadFileBytes(output), "an older output");

    // A disk that fills up after the header.
    RunOptions nearlyFull;
    nearlyFull.fileSizeLimit = 16;
    const ProgramRun cut = AsUser(user, {"-z", "2", m_input, output}, nearlyFull);
    EXPECT_EQ(cut.exitStatus, 1);
    EXPECT_EQ(cut.err, "bilinear-zoom: " + output +
                           ": cannot write: File too large\nbilinear-zoom: " + output +
                           ": written in place, and left empty: its old contents are gone\n");
    EXPECT_EQ(ReadFileBytes(output), "");
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "out.pgm", "truncated.pgm"}));
}

// A signal that ends an in-place run after writing began leaves the file empty, as a failure
// would, rather than half an image under its name: SIGTERM from outside, and SIGXFSZ when the
// image outgrows the shell's file size limit.
TEST_F(Output, AnInPlaceRunEndedByASignalLeavesTheFileEmpty)
{
    const OrdinaryUser user = User();
    if (!user.skip.empty())
        GTEST_SKIP() << user.skip;
    const std::string input = Write("big.pgm", BigPgm(4000, 4000));
    const std::string output = Path("out.pgm");
    struct Case
    {
        int signalNumber;
        std::string limit; // the shell's ulimit -f, in blocks of 512 bytes; "unlimited": none
        const char* zoom;  // a signal sent comes while a large image is being written
    };
    // Every signal whose default ends the program: those asked for, and those nobody expects.
    const Case cases[] = {{SIGTERM, "unlimited", "4"},
                          {SIGXFSZ, "128", "2"},
                          {SIGUSR1, "unlimited", "4"},
                          {SIGBUS, "unlimited", "4"},
                          {SIGALRM, "unlimited", "4"}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(strsignal(test.signalNumber));
        // A sanitizer keeps SIGBUS for its own report.
        if (kSanitized && test.signalNumber == SIGBUS)
            continue;
        fs::permissions(m_folder, fs::perms(0755));
        Write("out.pgm", "an older output");
        GiveToUser(output, 0644);
        fs::permissions(m_folder, fs::perms(0555));
        RunOptions options;
        options.args = {"-c", "ulimit -f " + test.limit + " && exec \"$@\"", "sh"};
        options.args.insert(options.args.end(), user.prefix.begin(), user.prefix.end());
        options.args.insert(options.args.end(),
                            {kZoomProgram, "-t", "1", "-z", test.zoom, input, output});
        if (test.signalNumber != SIGXFSZ)
            options.whileRunning = [&](int pid)
            {
                // Once a megabyte of the image is there, well before all of it.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                std::error_code error;
                while (fs::file_size(output, error) < (1u << 20) &&
                       std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                kill(pid, test.signalNumber);
            };
        const ProgramRun run = RunProgram("/bin/sh", options);
        EXPECT_EQ(run.signal, test.signalNumber) << run.err;
        EXPECT_EQ(fs::file_size(output), 0u);
        EXPECT_EQ(Files(), (std::vector<std::string>{"big.pgm", "in.pgm", "out.pgm"}));
    }
}

// A PGM read where it lies, mapped, that another program cuts short during the run takes the
// bytes still to be read with it: the run says so and ends by SIGBUS, and its temporary file
// goes too; with several threads faulting at once, and with standard output, which has no
// temporary file, as well.
TEST_F(Output, AnInputCutShortWhileReadInPlaceLeavesNoTemporaryFile)
{
    if (kSanitized)
        GTEST_SKIP() << "a sanitizer keeps SIGBUS for its own report";
    const struct
    {
        const char* threads;
        bool toStandardOutput;
    } cases[] = {{"1", false}, {"4", false}, {"1", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.threads) + " threads" + (c.toStandardOutput ? ", to - " : ""));
        const std::string input = Write("big.pgm", BigPgm(4000, 4000));
        RunOptions options;
        options.args = {"-t", c.threads, "-z",
                        "4",  input,     c.toStandardOutput ? "-" : Path("out.pgm")};
        options.whileRunning = [&](int /*pid*/)
        {
            // Once a megabyte of the image is written, with most of the source still to be
            // read (standard output: once the run has had a moment).
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool started = c.toStandardOutput;
            if (started)
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            while (!started && std::chrono::steady_clock::now() < end)
            {
                std::error_code error;
                for (const fs::directory_entry& entry : fs::directory_iterator(m_folder, error))
                    started =
                        started || (entry.path().filename().string().rfind("out.pgm.tmp", 0) == 0 &&
                                    fs::file_size(entry.path(), error) >= (1u << 20));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            fs::resize_file(input, 100);
        };
        const ProgramRun run = RunProgram(kZoomProgram, options);
        EXPECT_EQ(run.signal, SIGBUS) << run.err;
        EXPECT_EQ(
            run.err,
            "bilinear-zoom: an input file was cut short by another program while it was read\n");
        EXPECT_EQ(Files(), (std::vector<std::string>{"big.pgm", "in.pgm"}));
    }
}

// A run that fails while its standard error is a pipe nobody reads ends by SIGPIPE as it tells
// why; its temporary file goes all the same.
TEST_F(Output, TemporaryFileGoesWhenTellingTheFailureBreaksAPipe)
{
    const std::string input = Write("truncated.pgm", BigPgm(4000, 4000).substr(0, 100));
    // Descriptor 5 writes to a FIFO whose only reader has gone.
    const ProgramRun run = Shell("mkfifo \"$3\" && exec 4<> \"$3\" 5> \"$3\" 4<&- && rm \"$3\" && "
                                 "exec \"$0\" -z 2 \"$1\" \"$2\" 2>&5",
                                 {input, Path("out.pgm"), Path("fifo")});
    EXPECT_EQ(run.signal, SIGPIPE) << run.err;
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "truncated.pgm"}));
}

// A write by anyone but root takes set-user-ID away, and set-group-ID where the group may
// execute: so does replacing the file. Root keeps both.
TEST_F(Output, ReplacingTakesSetIdBitsAsAWriteDoes)
{
    const OrdinaryUser user = User();
    if (!user.skip.empty())
        GTEST_SKIP() << user.skip;
    GiveToUser(m_folder.string(), 0755);
    const std::string output = Path("out.pgm");
    struct Case
    {
        bool asRoot;
        unsigned before;
        unsigned after;
    };
    const Case cases[] = {
        {false, 06755, 0755},  {false, 04644, 0644}, {false, 02775, 0775},
        {false, 02745, 02745}, // no execution by the group: a write keeps set-group-ID
        {true, 06755, 06755},
    };
    for (const Case& test : cases)
    {
        if (test.asRoot && geteuid() != 0)
            continue;
        SCOPED_TRACE(std::to_string(test.before) + (test.asRoot ? " as root" : ""));
        Write("out.pgm", "the old output");
        GiveToUser(output, test.before);
        const ProgramRun run =
            AsUser(test.asRoot ? OrdinaryUser{} : user, {"-z", "2", m_input, output});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(ReadFileBytes(output), kZoomed);
        struct stat status
        {
        };
        ASSERT_EQ(stat(output.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, test.after);
    }
}

// Root follows a link in a sticky, world-writable folder only where the kernel would
// (fs.protected_symlinks): its own, not one that another user planted there, dangling or not.
// What the setting reads is given by a file mounted over it, in a mount namespace of the run's
// own.
TEST_F(Output, LinksPlantedInASharedFolderAreNotFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a link owned by another user takes root to make";
    if (std::system("unshare --mount true 2>/dev/null") != 0)
        GTEST_SKIP() << "unshare --mount is not allowed here";
    const fs::path shared = m_folder / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    const std::string target = Path("target.pgm");
    const std::string missing = Path("created.pgm");
    const std::string planted = (shared / "planted.pgm").string();
    const std::string dangling = (shared / "dangling.pgm").string();
    const std::string own = (shared / "own.pgm").string();
    fs::create_symlink(target, planted);
    fs::create_symlink(missing, dangling);
    fs::create_symlink(target, own);
    ASSERT_EQ(lchown(planted.c_str(), kNobody, kNoGroup), 0);
    ASSERT_EQ(lchown(dangling.c_str(), kNobody, kNoGroup), 0);
    const std::string on = Write("on", "1\n");
    const std::string off = Write("off", "0\n");
    struct Case
    {
        const std::string& setting;
        const std::string& link;
        const std::string& reached; // the file the link leads to
        bool followed;
    };
    const Case cases[] = {
        {on, planted, target, false},
        {on, dangling, missing, false},
        {on, own, target, true},
        {off, planted, target, true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.link + " with protected_symlinks " + ReadFileBytes(test.setting));
        Write("target.pgm", "root's own file");
        fs::remove(missing);
        RunOptions options;
        options.args = {
            "--mount",    "sh",
            "-c",         "mount --bind \"$0\" /proc/sys/fs/protected_symlinks && exec \"$@\"",
            test.setting, kZoomProgram,
            "-z",         "2",
            m_input,      test.link};
        const ProgramRun run = RunProgram("/usr/bin/unshare", options);
        if (test.followed)
        {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(ReadFileBytes(test.reached), kZoomed);
        }
        else
        {
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_EQ(run.err, "bilinear-zoom: " + test.link +
                                   ": cannot write: Permission denied (a link in a shared "
                                   "folder that another user owns)\n");
            EXPECT_EQ(fs::exists(test.reached) ? ReadFileBytes(test.reached) : "(none)",
                      test.reached == target ? "root's own file" : "(none)");
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(test.link))) << "the link stays a link";
        std::vector<std::string> inShared;
        for (const fs::directory_entry& entry : fs::directory_iterator(shared))
            inShared.push_back(entry.path().filename().string());
        std::sort(inShared.begin(), inShared.end());
        EXPECT_EQ(inShared, (std::vector<std::string>{"dangling.pgm", "own.pgm", "planted.pgm"}));
    }
}

// An output that is the input under another name (a symbolic link, a hard link) would be
// replaced before it is read: refused before anything is written.
TEST_F(Output, NeverReplacesItsInput)
{
    fs::create_symlink("in.pgm", Path("link.pgm"));
    fs::create_symlink("link.pgm", Path("link-to-link.pgm"));
    fs::create_hard_link(m_input, Path("hard.pgm"));
    const std::pair<std::string, std::string> cases[] = {
        {m_input, Path("link.pgm")},
        {m_input, Path("link-to-link.pgm")},
        {m_input, Path("hard.pgm")},
        {Path("link.pgm"), m_input},
        {m_input, m_folder.string() + "/./in.pgm"},
    };
    for (const auto& [input, output] : cases)
    {
        SCOPED_TRACE(input + " to " + output);
        const ProgramRun result = Shell("exec \"$0\" -z 2 \"$@\"", {input, output});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.err,
                  "bilinear-zoom: " + output + ": is the same file as the input " + input + "\n");
        EXPECT_EQ(ReadFileBytes(m_input), kSource);
        EXPECT_EQ(Files(),
                  (std::vector<std::string>{"hard.pgm", "in.pgm", "link-to-link.pgm", "link.pgm"}));
    }
}

// The replaced file's extended attributes and its ACL are the new file's, as getfattr and
// getfacl tell them.
TEST_F(Output, ReplacedFileKeepsItsAttributesAndAcl)
{
    if (std::system("command -v setfattr getfattr setfacl getfacl > /dev/null") != 0)
        GTEST_SKIP() << "setfattr, getfattr (Debian: attr), setfacl and getfacl (acl) are needed";
    const std::string output = Write("out.pgm", "the old output");
    const std::string quoted = "'" + output + "'";
    if (std::system(("setfattr -n user.note -v kept " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "this file system takes no user attributes: " << m_folder;
    ASSERT_EQ(std::system(("setfacl -m u:12345:rw,g:12346:r " + quoted).c_str()), 0);
    // Everything both tools show, the path included (it is the same).
    const auto attributes = [&]
    {
        RunOptions options;
        options.args = {"-c", "getfattr -d -m - \"$0\" && getfacl -p \"$0\"", output};
        return RunProgram("/bin/sh", options).out;
    };
    const std::string kept = attributes();
    ASSERT_NE(kept.find("user.note="), std::string::npos) << kept;
    ASSERT_NE(kept.find("user:12345:rw-"), std::string::npos) << kept;
    struct stat before
    {
    };
    ASSERT_EQ(stat(output.c_str(), &before), 0);

    const ProgramRun result = Shell("exec \"$0\" -z 2 \"$@\"", {m_input, output});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(output), kZoomed);
    EXPECT_EQ(attributes(), kept);
    struct stat after
    {
    };
    ASSERT_EQ(stat(output.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not written in place";
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(Files(), (std::vector<std::string>{"in.pgm", "out.pgm"}));
}

} // namespace
