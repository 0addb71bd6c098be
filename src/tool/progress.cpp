/*
 * Redraws a running count in place on one terminal line, each time from a carriage return and
 * without a newline, and blanks it on destruction.
 */
#include "tool/progress.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{

bool IsTerminal(std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

} // namespace

Progress::Progress(const char* program, int rows, std::chrono::steady_clock::time_point started,
                   std::FILE* stream, ProgressTiming timing, const char* unit)
    : m_program(program), m_rows(rows), m_started(started), m_stream(stream), m_timing(timing),
      m_unit(unit), m_terminal(IsTerminal(stream))
{
}

Progress::~Progress()
{
    // No lock is taken here, so calls to Add must have returned before destruction begins.
    if (m_width == 0)
        return;
    // Spaces over the line, and the cursor back where it began, for what comes next.
    (void)std::fprintf(m_stream, "\r%*s\r", static_cast<int>(m_width), "");
    (void)std::fflush(m_stream);
}

void Progress::Add(int rows)
{
    // Set once in the constructor, so it can be read before locking.
    if (!m_terminal)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_done += rows;
    const auto now = std::chrono::steady_clock::now();
    // The rows are already counted, so the next line drawn includes them: by default, after a line
    // at 1.00 s, a call at 1.05 s prints nothing.
    if (now - m_started < m_timing.delay || (m_width != 0 && now - m_shown < m_timing.interval))
        return;
    m_shown = now;
    // The count only grows, so each line covers the one before.
    const std::string line = std::string(m_program) + ": " + std::to_string(m_done) + " / " +
                             std::to_string(m_rows) + " " + m_unit;
    m_width = line.size();
    (void)std::fprintf(m_stream, "\r%s", line.c_str());
    (void)std::fflush(m_stream);
}
