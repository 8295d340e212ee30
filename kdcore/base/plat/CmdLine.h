// Command lines as one text: split into arguments and joined back, by the Windows quoting
// rules that peers and stored settings use.

#pragma once

#include <vector>

#include <plat/String.h>

namespace plat {

// Appends the arguments of cmdLine to out.
void parseCmdLine(std::vector<String>& out, const char* cmdLine);
// As parseCmdLine; with cmdLine null, appends the process's own arguments.
void parseProcessCmdLine(std::vector<String>& out, const char* cmdLine);
// Fills a process-wide argument vector (parseProcessCmdLine) and returns it as argc/argv;
// argv[argc] is null.
void getProcessArgs(int* argc, char*** argv, const char* cmdLine);
// The arguments [first, last) as one command line that parseCmdLine splits back into the same
// arguments; null for an empty range.
String joinCmdLine(const char* const* first, const char* const* last);

}  // namespace plat
