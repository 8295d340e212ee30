// The standard streams and the terminal.

#pragma once

namespace plat {

struct ConsoleState {
  bool hasConsole = false;  // standard input was usable at start
  bool allocated = false;   // never set here: a process cannot acquire a terminal
};

// Created on first use (the start-up calls it once): any of descriptors 0-2 that is closed is
// opened on /dev/null, so later reads and writes on them fail quietly instead of hitting
// whatever file takes the number next.
ConsoleState& consoleState();
// A process has its terminal from its parent or none; there is nothing to open or release.
void allocConsole(ConsoleState& state);
void freeConsole(ConsoleState& state);

bool isConsoleHandle(int fd);
bool isTerminal(int fd);  // decides on coloured log output
inline bool isTerminalFd(int fd) {
  return isTerminal(fd);
}

// Reads one line (up to and including its LF, CR LF becoming LF) while more than 4 bytes of
// room remain; NUL-terminated. False when reading fails, or at the end (errno then 0).
bool readConsoleLine(int fd, char* buf, int bufSize);
// Writes all of text, in pieces of at most 4096 bytes, until done or a write fails.
void writeConsole(int fd, const char* text);

}  // namespace plat
