#include "demo/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace
{

std::terminate_handler g_previousHandler = nullptr;

void FlushThenTerminate()
{
    // Nothing is left to report a failure to: the run is ending abnormally already.
    (void)fflush(stdout);
    if (g_previousHandler != nullptr)
        g_previousHandler();
    std::abort();
}

} // namespace

void FlushStandardOutputOnTerminate()
{
    g_previousHandler = std::set_terminate(FlushThenTerminate);
}

int CloseStandardOutput(const char* szProgram)
{
    // A failed write sets the stream's error flag and the run goes on; it is reported once,
    // here. Close flushes what is still buffered, which is where most failures show.
    bool failed = ferror(stdout) != 0;
    errno = 0;
    if (fclose(stdout) != 0)
        failed = true;
    if (!failed)
        return 0;
    // An earlier failure whose reason is gone is reported as a plain I/O error.
    int error = errno != 0 ? errno : EIO;
    // Standard error is the last place to tell; if that fails too, the exit status still does.
    (void)fprintf(stderr, "%s: write error: %s\n", szProgram, strerror(error));
    return 1;
}
