// The progress line: on a terminal only, after its delay, erased at the end.
#include "tool/progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace
{

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

const ProgressTiming kAtOnce{milliseconds(0), milliseconds(0)};

// What the program side of a pseudo-terminal gets written, read at its other side.
class PseudoTerminal
{
public:
    PseudoTerminal()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return;
        m_side.reset(std::fopen(ptsname(m_master), "w"));
        (void)fcntl(m_master, F_SETFL, O_NONBLOCK);
    }
    ~PseudoTerminal()
    {
        m_side.reset();
        if (m_master >= 0)
            close(m_master);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    std::FILE* Side() const
    {
        return m_side.get();
    }

    std::string Written() const
    {
        std::string text;
        char buffer[256];
        for (ssize_t got; (got = read(m_master, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

private:
    int m_master = -1;
    FilePtr m_side{nullptr, std::fclose};
};

TEST(Progress, OnATerminalCountsRowsThenErasesItsLine)
{
    const PseudoTerminal terminal;
    if (terminal.Side() == nullptr)
        GTEST_SKIP() << "no pseudo-terminal";
    {
        Progress progress("zoom", 40, steady_clock::now(), terminal.Side(), kAtOnce);
        progress.Add(8);
        progress.Add(32);
    }
    // Spaces over the longer, last line.
    const std::string last = "zoom: 40 / 40 rows";
    EXPECT_EQ(terminal.Written(),
              "\rzoom: 8 / 40 rows\r" + last + "\r" + std::string(last.size(), ' ') + "\r");
}

TEST(Progress, QuietWhileTheRunIsShortOrBetweenLines)
{
    const PseudoTerminal terminal;
    if (terminal.Side() == nullptr)
        GTEST_SKIP() << "no pseudo-terminal";
    {
        // Begun just now, with a second to wait: nothing to show, nothing to erase.
        Progress progress("zoom", 10, steady_clock::now(), terminal.Side(), {});
        progress.Add(10);
    }
    EXPECT_EQ(terminal.Written(), "");
    {
        // Long begun: the first count shows, the next not within the interval.
        Progress progress("zoom", 10, steady_clock::now() - milliseconds(5000), terminal.Side(),
                          {milliseconds(1000), milliseconds(60000)});
        progress.Add(4);
        progress.Add(6);
    }
    const std::string shown = "zoom: 4 / 10 rows";
    EXPECT_EQ(terminal.Written(), "\r" + shown + "\r" + std::string(shown.size(), ' ') + "\r");
}

TEST(Progress, NothingWhereTheStreamIsNoTerminal)
{
    const FilePtr file(std::tmpfile(), std::fclose);
    ASSERT_NE(file, nullptr);
    {
        Progress progress("zoom", 10, steady_clock::now() - milliseconds(5000), file.get(),
                          kAtOnce);
        progress.Add(5);
        progress.Add(5);
    }
    EXPECT_EQ(std::ftell(file.get()), 0);
}

} // namespace
