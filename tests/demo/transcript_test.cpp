// The demo's transcript is its product: every byte is compared with the expected text.
#include "demo_programs.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <ostream>

// Runs demo programs and compares their whole standard output with an expected file's bytes, also
// requiring empty standard error and exit status 0. The parameterized suite does so once per
// kDemoPrograms entry, the plain test for the first entry under varied surroundings. PrintTo stays
// outside the unnamed namespace so that GoogleTest's argument-dependent lookup finds it.
void PrintTo(const DemoProgram& demo, std::ostream* out)
{
    *out << demo.path;
}

namespace
{

class Transcript : public testing::TestWithParam<DemoProgram>
{
};

// GoogleTest needs these names unique and made of letters, digits and underscores, which binds
// each entry's name.
std::string ParamName(const testing::TestParamInfo<DemoProgram>& param)
{
    return param.param.name;
}

TEST_P(Transcript, IsExactAndTheRunSucceeds)
{
    const DemoProgram& demo = GetParam();
    ProgramRun run = RunProgram(demo.path);
    std::string expected = ReadFileBytes(demo.expected);
    // EXPECT_TRUE keeps a failure to the first difference; EXPECT_EQ would print both transcripts.
    EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Transcript, testing::ValuesIn(kDemoPrograms), ParamName);

struct Surrounding
{
    const char* name;
    RunOptions options;
};

// The program takes nothing from outside: neither arguments nor standard input change a byte.
TEST(Transcript, IgnoresArgumentsAndStandardInput)
{
    const DemoProgram& demo = kDemoPrograms[0];
    std::string expected = ReadFileBytes(demo.expected);
    // RunOptions is filled by position, so reordering its fields would change these cases.
    const Surrounding cases[] = {
        {"arguments", {{"--help", "-", "5", "10", "0.5"}, {}, false, StdoutTo::Pipe}},
        {"closed stdin", {{}, {}, true, StdoutTo::Pipe}},
        {"both", {{"input.pgm"}, {}, true, StdoutTo::Pipe}},
    };
    for (const Surrounding& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramRun run = RunProgram(demo.path, c.options);
        EXPECT_TRUE(run.out == expected) << FirstDifference(expected, run.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.exitStatus, 0);
    }
}

} // namespace
