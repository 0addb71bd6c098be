// How a run ends when its output cannot be written or its memory runs out.
#include "demo_programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{

// The transcript up to and including the first line that is exactly `line`.
std::string UpTo(const std::string& transcript, const std::string& line)
{
    std::string::size_type at = ("\n" + transcript).find("\n" + line + "\n");
    EXPECT_NE(at, std::string::npos) << "no line " << line;
    return transcript.substr(0, at + line.size() + 1);
}

struct WriteFailure
{
    const char* name;
    StdoutTo stdoutTo;
    const char* message;
};

TEST(Failure, WriteErrorIsReportedOnceAndFailsTheRun)
{
    const WriteFailure cases[] = {
        {"disk full", StdoutTo::DevFull, "bilinear-demo: write error: No space left on device\n"},
        {"stdout closed", StdoutTo::Closed, "bilinear-demo: write error: Bad file descriptor\n"},
    };
    for (const WriteFailure& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.stdoutTo = c.stdoutTo;
        ProgramRun run = RunProgram(kDemoPrograms[0].path, options);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(run.exitStatus, 1);
    }
}

// Like any filter, the demo ends by the signal when its reader has gone.
TEST(Failure, BrokenPipeEndsTheRunBySignal)
{
    RunOptions options;
    options.stdoutTo = StdoutTo::Broken;
    ProgramRun run = RunProgram(kDemoPrograms[0].path, options);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
}

struct AllocationFailure
{
    const char* name;
    int allocation;       // which array allocation of the run fails, from 1
    const char* lastLine; // the last transcript line printed before it
};

TEST(Failure, OutOfMemoryAbortsAfterTheLinesPrintedSoFar)
{
    const std::string transcript = ReadFileBytes(kUtf8Transcript);
    const char* const kBeforeRowPointers =
        "가로 세로 중에 값이 적은쪽으로 생성하면 포인터로 인한. 용량을 줄일 수 있다.";
    const AllocationFailure cases[] = {
        {"walkthrough's flat source", 1, "fnInit()"},
        {"walkthrough's row pointers", 2, kBeforeRowPointers},
        {"walkthrough's first row", 3, kBeforeRowPointers},
        {"walkthrough's last row", 7, kBeforeRowPointers},
        {"zoom's flat source", 8, "초기값 설정"},
        {"Image2DMem's row pointers", 9, "초기값 설정"},
        {"Image2DMem's first row", 10, "초기값 설정"},
        {"Image2DMem's last row", 14, "초기값 설정"},
        {"zoom's flat output", 15, "초기값 설정"},
    };
    for (const AllocationFailure& c : cases)
    {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.env = {"BILINEAR_DEMO_FAILING_NEW=" + std::to_string(c.allocation)};
        ProgramRun run = RunProgram(kFailingNewDemo, options);
        std::string expected = UpTo(transcript, c.lastLine);
        // Nothing after the failure: no further step and no destructor's line.
        EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
        EXPECT_EQ(run.signal, SIGABRT);
        EXPECT_NE(run.err.find("std::bad_alloc"), std::string::npos) << run.err;
    }
}

// The run makes exactly fifteen array allocations: failing a sixteenth changes nothing.
TEST(Failure, TheSeamCountsEveryAllocation)
{
    RunOptions options;
    options.env = {"BILINEAR_DEMO_FAILING_NEW=16"};
    ProgramRun run = RunProgram(kFailingNewDemo, options);
    std::string expected = ReadFileBytes(kUtf8Transcript);
    EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
    EXPECT_EQ(run.exitStatus, 0);
}

// A cancelled dialog skips the whole zoom; the dialog still goes away on the way out.
TEST(Failure, CancelledDialogSkipsTheZoom)
{
    std::string transcript = ReadFileBytes(kUtf8Transcript);
    std::string::size_type from = UpTo(transcript, "DoModal()").size();
    std::string::size_type to = transcript.find("~COnBilinearDlg()\n");
    ASSERT_NE(to, std::string::npos);
    std::string expected = transcript.substr(0, from) + transcript.substr(to);

    ProgramRun run = RunProgram(kRefusingDialogDemo);
    EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
    EXPECT_EQ(run.exitStatus, 0);
}

} // namespace
