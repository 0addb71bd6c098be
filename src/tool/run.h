// bilinear-zoom's work, once its command line is resolved.
#ifndef TOOL_RUN_H
#define TOOL_RUN_H

#include "tool/job.h"
#include "zoom/explain_like.h"

#include <string>
#include <vector>

// One thread per CPU that this process may use, at most kMaxThreads.
int DefaultThreads();

// --compare's lines: each library's account of sample job.explain of its resize of `source`,
// in LibraryNames' order, or why it has none (it does not take the source, or its output has
// no such sample); the library's samples as it computes them, before any file's writer (so
// ImageMagick's rounded, where its PNG writer cuts). Throws nothing of its own. Any thread.
std::vector<LikeComparison> CompareLibraries(const Job& job, const Image& source);

// The most files a batch zooms at once: each holds a temporary file that a signal removes (the
// table of them has room for 20). A small file's run is its decoding, on one thread, so it takes
// as many files as CPUs to keep them busy.
constexpr int kFilesAtOnce = 16;

// Job::Action::Batch: every INPUT zoomed into its output as Run does, up to kFilesAtOnce files at
// once on threads of their own, the job's threads shared out among them; a file that fails is
// told in its own line and the others go on; a terminal shows the files done. Returns 1 if any
// failed, else 0. Main thread, once.
int RunBatch(const Job& job);

// Does the job: the outputs made ready first, then the input read and zoomed or explained.
// Failures are told on standard error; returns the exit status. Main thread, once.
int Run(const Job& job);

// The whole program on its arguments (UTF-8, the program's name first): the exit status.
int RunCommandLine(const std::vector<std::string>& arguments);

#endif
