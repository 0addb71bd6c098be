// What happens to standard output when a run ends, well or badly.
#ifndef STANDARD_OUTPUT_H
#define STANDARD_OUTPUT_H

// From now on, a run that ends through std::terminate (an uncaught exception) first flushes
// standard output, so that every line printed so far reaches a file or pipe; then the
// runtime's own handler reports the exception and aborts, as before.
void FlushStandardOutputOnTerminate();

// Flushes and closes standard output. Returns the exit status: 0, or 1 after one line on
// standard error naming szProgram and the reason when any write failed during the run.
int CloseStandardOutput(const char* szProgram);

#endif
