/*
 * Traces one association's protocol steps. The level is read once from the sctpLogging parameter.
 * A line is written only if its level is within that level and the SctpDebug source admits debug
 * lines; it is prefixed with the logger's address and indented by block nesting.
 */
#include <io/SctpLogger.h>

#include <plat/BaseParameters.h>
#include <plat/String.h>

#include <algorithm>
#include <cstdio>

namespace io {

plat::LogSrc sctpIoLog("SctpIo");

namespace {
plat::LogSrc debugLog("SctpDebug");
constexpr int kIndentStep = 3;
constexpr int kMaxText = 255;
}  // namespace

SctpLogger::SctpLogger() : level(plat::params::sctpLogging.getValue()) {}

#ifndef PLAT_LOG_INLINE_GATE
void SctpLogger::trace(int n, const char* fmt, ...) {
  if (n > level) return;
  va_list args;
  va_start(args, fmt);
  vtrace(n, fmt, args);
  va_end(args);
}
#endif

void SctpLogger::print(int n, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vtrace(n, fmt, args);
  va_end(args);
}

// A closing line is outdented before it prints, and an opening line indents what follows, so both
// ends of a block align. At indent 6, "<= x" prints at 3. Padding is capped at kMaxText, so the
// text keeps room for its terminator.
void SctpLogger::vtrace(int n, const char* fmt, va_list args) {
  if (n > level || !debugLog.admits(plat::LogSrc::kDebug)) return;
  bool opens = fmt[0] != '\0' && fmt[1] == '>';
  bool closes = fmt[0] == '<';
  if (closes) indent = std::max(0, indent - kIndentStep);
  char text[kMaxText + 1];
  int pad = std::min(indent, kMaxText);
  std::fill(text, text + pad, ' ');
  text[pad] = '\0';
  plat::strAppendFmtV(text, sizeof(text), fmt, args);
  debugLog.debug("[%p] %s", static_cast<void*>(this), text);
  if (opens) indent += kIndentStep;
}

}  // namespace io
