// The trace of one SCTP association: lines of levels 1 to 3 (up to _SctpLogging) on the log
// source "SctpDebug" at debug level, tagged with the logger's address. A line starting "=>" or
// "->" opens a nested block (the following lines are indented 3 more), one starting '<' closes it.

#pragma once

#include <plat/LogSrc.h>

#include <cstdarg>
#include <cstdint>

namespace io {

class SctpLogger {
 public:
  SctpLogger();

  bool enabled(int n) const { return n <= level; }
#ifdef PLAT_LOG_INLINE_GATE
  // The level is checked at the call, so that a line not traced costs one comparison (as
  // plat::LogSrc does).
  [[gnu::always_inline]] void trace(int n, const char* fmt, ...)
      __attribute__((format(printf, 3, 4))) {
    if (n <= level) print(n, fmt, __builtin_va_arg_pack());
  }
#else
  void trace(int n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#endif
  void vtrace(int n, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));

  int32_t indent = 0;
  int32_t level;

 private:
  void print(int n, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
};

// "SctpIo": the association's few events outside the trace.
extern plat::LogSrc sctpIoLog;

}  // namespace io
