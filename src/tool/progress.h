// A line on a terminal saying how many rows of the output are done, for a run that takes a
// while; erased when the run ends.
#ifndef PROGRESS_H
#define PROGRESS_H

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

struct ProgressTiming
{
    std::chrono::milliseconds delay{1000};   // quiet until the run has taken this long
    std::chrono::milliseconds interval{100}; // and then at most one line in this long
};

class Progress
{
public:
    // Counts `rows` from `started` on, shown as "done / rows unit". Shows nothing when `stream`
    // is not a terminal.
    Progress(const char* program, int rows, std::chrono::steady_clock::time_point started,
             std::FILE* stream = stderr, ProgressTiming timing = {}, const char* unit = "rows");
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // So many more rows are done; from any thread.
    void Add(int rows);

private:
    const char* m_program;
    int m_rows;
    std::chrono::steady_clock::time_point m_started;
    std::FILE* m_stream;
    ProgressTiming m_timing;
    const char* m_unit;
    bool m_terminal;
    std::mutex m_mutex;
    int m_done = 0;
    std::chrono::steady_clock::time_point m_shown{};
    std::size_t m_width = 0; // of the line shown, 0 for none
};

#endif
