// The run harness itself: what a program writes reaches the test whole.
#include "run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/time.h>

namespace
{

extern "C" void Tick(int) {}

// A timer's signals interrupt the harness over and over while the program pauses between its
// lines, and while it waits for the program's end after both pipes have closed; neither its
// output nor its exit status may be lost for it.
TEST(RunProgram, SignalsToTheTestLoseNoOutput)
{
    struct sigaction tick
    {
    };
    tick.sa_handler = Tick; // without SA_RESTART, so that poll and read fail with EINTR
    sigemptyset(&tick.sa_mask);
    struct sigaction before
    {
    };
    ASSERT_EQ(sigaction(SIGALRM, &tick, &before), 0);
    itimerval everyMillisecond{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &everyMillisecond, nullptr), 0);

    RunOptions options;
    options.args = {
        "-c", "echo one; sleep 0.2; echo two >&2; sleep 0.2; echo three; exec >&- 2>&-; sleep 0.2"};
    ProgramRun run = RunProgram("/bin/sh", options);

    itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "one\nthree\n");
    EXPECT_EQ(run.err, "two\n");
}

} // namespace
