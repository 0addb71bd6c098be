// What --help and --version print.
#ifndef TOOL_HELP_H
#define TOOL_HELP_H

#include <string>

// The help, its list of options made from the table; `defaultThreads` as --threads tells it.
std::string HelpText(int defaultThreads);

// The version and the formats of this build.
std::string VersionText();

#endif
