// The process's console: its arguments, its terminal, Ctrl-C.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace brevolt::platform {

// The program's arguments as UTF-8 (on Windows read from the wide command
// line, so names outside the ANSI code page survive).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// True when standard error, or standard output, goes to a terminal.
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// Columns of the terminal on standard error; 80 when it can't be told.
int TerminalColumns();

// Makes Ctrl-C set `flag` instead of ending the process.
void InterruptSetsFlag(std::atomic<bool>& flag);

}  // namespace brevolt::platform
