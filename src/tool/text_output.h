// Standard output as bilinear-zoom ends it: a failed write is told with its own reason.
#ifndef TOOL_TEXT_OUTPUT_H
#define TOOL_TEXT_OUTPUT_H

#include <string>

// The program's name, first in every message.
inline constexpr char kProgram[] = "bilinear-zoom";

// Writes UTF-8 text to standard output (wide characters on a Windows console), keeping the
// reason of the first write that fails for FinishStandardOutput. Main thread only.
void PutText(const std::string& text);

// Flushes and closes standard output: 0, or 1 after "bilinear-zoom: write error: REASON" on
// standard error, the reason of the first failed write. Main thread only, once.
int FinishStandardOutput();

// One line on standard error: "bilinear-zoom: " and the message. Any thread.
void Complain(const std::string& message);

#endif
