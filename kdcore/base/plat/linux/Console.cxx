/*
 * Provides console helpers for Linux. consoleState builds its state once, on first use, and then
 * reopens any closed standard descriptor on /dev/null, so that a later open cannot land on 0, 1 or
 * 2. allocConsole and freeConsole do nothing here. Lines are read one byte at a time, and output
 * is written in bounded chunks.
 */
#include <plat/Console.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

ConsoleState makeConsoleState() {
  ConsoleState state;
  // Records whether descriptor 0 was open before any repair.
  state.hasConsole = fcntl(0, F_GETFD) != -1;
  for (int fd = 0; fd <= 2; fd++) {
    // Only descriptors that are closed, reported as EBADF, are reopened.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_RDWR);
    // open returns the lowest free descriptor, normally fd itself, so dup2 is needed only when it
    // returns another one.
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return state;
}

}  // namespace

ConsoleState& consoleState() {
  // A function-local static is initialised once, on first call, even when several threads call at
  // the same time.
  static ConsoleState state = makeConsoleState();
  return state;
}

void allocConsole(ConsoleState&) {}

void freeConsole(ConsoleState&) {}

bool isConsoleHandle(int fd) {
  return isatty(fd) == 1;
}

bool isTerminal(int fd) {
  return isConsoleHandle(fd);
}

bool readConsoleLine(int fd, char* buf, int bufSize) {
  int len = 0;
  // Reads stop with at least four bytes of the buffer left over; with bufSize 10, at most six
  // bytes are stored before the NUL. Reading one byte at a time consumes nothing past the line
  // feed.
  while (bufSize - len > 4) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // errno is set to 0 so that a caller can tell end of input from a read error.
      errno = 0;
      return false;
    }
    // A CR LF pair is stored as a single line feed.
    if (c == '\n' && len > 0 && buf[len - 1] == '\r') len--;
    buf[len++] = c;
    if (c == '\n') break;
  }
  buf[len] = 0;
  return true;
}

void writeConsole(int fd, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    // Writes go in chunks of at most 4096 bytes; an error, or a write of zero bytes, abandons the
    // rest.
    ssize_t n = write(fd, text, left < 4096 ? left : 4096);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= n;
  }
}

}  // namespace plat
