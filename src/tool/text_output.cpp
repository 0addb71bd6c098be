#include "tool/text_output.h"

#include "demo/standard_output.h"
#include "system/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

// errno of the first failed PutText: the stream keeps only that something failed, and by the
// time it is closed errno says something else or nothing.
int g_firstFailure = 0;

} // namespace

void PutText(const std::string& text)
{
    errno = 0;
    if (!WriteText(stdout, text) && g_firstFailure == 0)
        g_firstFailure = errno != 0 ? errno : EIO;
}

int FinishStandardOutput()
{
    if (g_firstFailure == 0)
        return CloseStandardOutput(kProgram);
    (void)std::fclose(stdout);
    Complain(std::string("write error: ") + std::strerror(g_firstFailure));
    return 1;
}

void Complain(const std::string& message)
{
    // Through WriteText: it may name a Korean file.
    (void)WriteText(stderr, std::string(kProgram) + ": " + message + "\n");
}
