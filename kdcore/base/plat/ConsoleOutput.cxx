/*
 * Output goes through the stream's own lock. On a terminal, anything stdio had buffered is flushed
 * first. The text is then formatted whole into one shared buffer under a process-wide mutex and
 * written with a single fwrite and flush, so pieces from different threads, or from stdout and
 * stderr, do not interleave. On any other stream the calls fall through to the plain stdio
 * functions, still under the stream lock, and keep their usual buffering.
 */
#include <plat/ConsoleOutput.h>

#include <plat/DString.h>

#include <unistd.h>

#include <mutex>

namespace plat {

namespace {

// Holds a stream's own lock for a scope; stdio locks are recursive.
class StreamLock {
 public:
  explicit StreamLock(FILE* f) : f_(f) { flockfile(f_); }
  ~StreamLock() { funlockfile(f_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  FILE* f_;
};

bool isConsole(FILE* f) {
  return isatty(fileno(f)) == 1;
}

// A function-local static, so the mutex exists before the first console write from any thread,
// even during static initialisation.
std::mutex& consoleMutex() {
  static std::mutex m;
  return m;
}

// Writes straight through: whatever the stream buffered was flushed first.
int writeConsole(FILE* f, const char* text, size_t len) {
  // A short write gives -1 rather than the partial count, so callers can only tell "all written"
  // from "failed".
  size_t done = fwrite_unlocked(text, 1, len, f);
  fflush_unlocked(f);
  return done == len ? static_cast<int>(len) : -1;
}

}  // namespace

int consoleVfprintf(FILE* f, const char* fmt, va_list args) {
  StreamLock lock(f);
  if (!isConsole(f)) return vfprintf(f, fmt, args);
  fflush_unlocked(f);
  std::lock_guard<std::mutex> guard(consoleMutex());
  // One buffer for every terminal write, created once and never freed. Only the holder of
  // consoleMutex touches it. Clearing keeps its capacity, so short lines after the first reuse the
  // 1024 bytes without allocating.
  static DString* text = [] {
    auto* d = new DString;
    d->reserve(1024);
    return d;
  }();
  text->clear();
  text->appendFmtV(fmt, args);
  return writeConsole(f, text->c_str(), text->length());
}

int consoleFprintf(FILE* f, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = consoleVfprintf(f, fmt, args);
  va_end(args);
  return n;
}

int consolePutc(int c, FILE* f) {
  StreamLock lock(f);
  if (!isConsole(f)) return fputc_unlocked(c, f);
  fflush_unlocked(f);
  char ch = static_cast<char>(c);
  return writeConsole(f, &ch, 1) == 1 ? static_cast<unsigned char>(c) : EOF;
}

int consolePuts(const char* text, FILE* f) {
  StreamLock lock(f);
  if (!isConsole(f)) return fputs(text, f);
  fflush_unlocked(f);
  return writeConsole(f, text, strLen(text)) < 0 ? EOF : 0;
}

int consolePutsLine(const char* text) {
  // The outer lock keeps the text and its newline together. consolePuts locks the same stream
  // again, which works because stdio stream locks are recursive.
  StreamLock lock(stdout);
  int r = consolePuts(text, stdout);
  if (r < 0) return r;
  return consolePuts("\n", stdout);
}

}  // namespace plat
