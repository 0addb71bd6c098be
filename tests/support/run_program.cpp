/*
 * Runs a program in a forked child and gathers its output and how it ended; helpers read files and
 * compare texts for the tests. The child applies the options to itself between fork and exec, so
 * limits, environment and redirections never touch the test process. The parent drains both pipes
 * until they close and only then waits for the child, so a program that writes a lot cannot block
 * on a full pipe.
 */
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Child side: never returns.
[[noreturn]] void Exec(const std::string& path, const RunOptions& options, int outFd, int errFd)
{
    // The platform's default, whatever the test runner set for itself.
    signal(SIGPIPE, SIG_DFL);
    // Limits and ignored signals both survive execv, so they can be set here and hold for the
    // program.
    if (options.fileSizeLimit > 0)
    {
        // A write past the limit then fails with EFBIG instead of ending the program.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                     static_cast<rlim_t>(options.fileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.memoryLimit > 0)
    {
        rlimit limit{static_cast<rlim_t>(options.memoryLimit),
                     static_cast<rlim_t>(options.memoryLimit)};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (options.cpus > 0)
    {
        // Picks from the CPUs already allowed, since the test itself may be confined: with 2, 3
        // and 6 allowed and cpus 2, the program gets 2 and 3.
        cpu_set_t allowed;
        sched_getaffinity(0, sizeof allowed, &allowed);
        cpu_set_t first;
        CPU_ZERO(&first);
        int taken = 0;
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE && taken < options.cpus; cpu++)
            if (CPU_ISSET(cpu, &allowed))
            {
                CPU_SET(cpu, &first);
                taken++;
            }
        sched_setaffinity(0, sizeof first, &first);
    }
    // putenv keeps the pointer instead of copying, so the strings must live until execv; the
    // child's copy of options does.
    for (const std::string& assignment : options.env)
        putenv(const_cast<char*>(assignment.c_str()));
    if (options.closeStdin)
        close(STDIN_FILENO);
    if (!options.stdinFrom.empty())
    {
        int in = open(options.stdinFrom.c_str(), O_RDONLY);
        dup2(in, STDIN_FILENO);
        close(in);
    }
    switch (options.stdoutTo)
    {
    case StdoutTo::Pipe:
        dup2(outFd, STDOUT_FILENO);
        break;
    case StdoutTo::Closed:
        close(STDOUT_FILENO);
        break;
    case StdoutTo::Broken:
    {
        // With the reading end gone, a write raises SIGPIPE, which ends the program unless it
        // handles or ignores the signal.
        int broken[2];
        if (pipe(broken) == 0)
        {
            close(broken[0]);
            dup2(broken[1], STDOUT_FILENO);
            close(broken[1]);
        }
        break;
    }
    case StdoutTo::Terminal:
    {
        // The master stays open on purpose, through execv too: closing it would hang up the
        // terminal. Nothing reads it, so ProgramRun::out stays empty.
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
        {
            int terminal = open(ptsname(master), O_WRONLY | O_NOCTTY);
            dup2(terminal, STDOUT_FILENO);
            close(terminal);
        }
        break;
    }
    case StdoutTo::DevFull:
    {
        int full = open("/dev/full", O_WRONLY);
        dup2(full, STDOUT_FILENO);
        close(full);
        break;
    }
    }
    // The spare descriptors go once duplicated; if the program inherited them, closing its own
    // stdout and stderr would not bring the parent end-of-file.
    dup2(errFd, STDERR_FILENO);
    close(outFd);
    close(errFd);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : options.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // Reached only if execv fails; the caller then sees exit status 127. _exit skips the exit
    // handlers and stdio buffers inherited from the test process, which would otherwise run or be
    // flushed twice.
    _exit(127);
}

} // namespace

ProgramRun RunProgram(const std::string& path, const RunOptions& options)
{
    ProgramRun run;
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
    {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    pid_t pid = fork();
    if (pid == 0)
    {
        close(outPipe[0]);
        close(errPipe[0]);
        Exec(path, options, outPipe[1], errPipe[1]);
    }
    // While the parent holds a writing end, read never reports end-of-file and the loop below
    // would not finish.
    close(outPipe[1]);
    close(errPipe[1]);
    // The callback runs before any output is collected, so a program that fills a pipe meanwhile
    // stalls until it returns.
    if (pid > 0 && options.whileRunning)
        options.whileRunning(pid);

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int openPipes = 2;
    while (openPipes > 0)
    {
        // A signal to the test interrupts poll and read; they are simply tried again.
        if (poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            ADD_FAILURE() << "poll: " << strerror(errno);
            break;
        }
        for (int k = 0; k < 2; k++)
        {
            // A closed pipe may show only as POLLHUP, so any event leads to a read. The -1 set
            // below marks a finished pipe, which poll skips.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0)
            {
                sinks[k]->append(buffer, static_cast<size_t>(n));
            }
            else
            {
                // Zero means every writing end is closed; a read error other than EINTR ends the
                // pipe the same way.
                close(fds[k].fd);
                fds[k].fd = -1;
                openPipes--;
            }
        }
    }

    int status = 0;
    pid_t waited = -1;
    do
        waited = pid < 0 ? -1 : waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid)
    {
        ADD_FAILURE() << "could not run " << path;
        return run;
    }
    // The field not set keeps its default: a program ended by SIGTERM has signal 15 and exitStatus
    // -1.
    if (WIFEXITED(status))
        run.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A failed expectation does not stop the function, so an unreadable file still returns an
    // empty string.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

namespace
{

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size())
    {
        std::string::size_type end = text.find('\n', start);
        // Each line keeps its newline, so "a\nb" gives "a\n" and "b", and a missing final newline
        // counts as a difference.
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Tabs, line ends and bytes outside ASCII made visible, so that any encoding shows.
std::string Visible(const std::string& line)
{
    std::string shown;
    for (char raw : line)
    {
        // Unsigned, so that a byte such as 0xEA prints as \xea instead of being sign-extended to
        // ffffffea.
        unsigned char ch = static_cast<unsigned char>(raw);
        if (ch == '\t')
            shown += "\\t";
        else if (ch == '\n')
            shown += "\\n";
        else if (ch == '\r')
            shown += "\\r";
        else if (ch < 0x20 || ch >= 0x7f)
        {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", ch);
            shown += escape;
        }
        else
            shown += static_cast<char>(ch);
    }
    return shown;
}

} // namespace

std::string FirstDifference(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return "";
    std::vector<std::string> want = SplitLines(expected);
    std::vector<std::string> got = SplitLines(actual);
    size_t n = 0;
    while (n < want.size() && n < got.size() && want[n] == got[n])
        n++;
    std::ostringstream message;
    message << "first difference at line " << n + 1
            << "\n  expected: " << (n < want.size() ? Visible(want[n]) : "(end of text)")
            << "\n  actual:   " << (n < got.size() ? Visible(got[n]) : "(end of text)");
    return message.str();
}
