#include <plat/Assertion.h>

#include <plat/ConsoleOutput.h>
#include <plat/LogSrc.h>
#include <plat/OwnerThread.h>

#include <cxxabi.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace plat {

namespace {

LogSrc assertionLog("Assertion");

void logAssertion(const char* fmt, const char* text) {
  assertionLog.log(LogSrc::kError, fmt, text);
}

// A child process pushes its queued records to the parent before it ends.
void flushIpcLog() {
  if (LogDest* ipc = LogDest::find("ipc")) ipc->flush();
}

std::atomic<bool> assertionSeen{false};

}  // namespace

AssertionFail::AssertionFail(const char* expression, const char* file, int line) noexcept
    : Exception("Assertion '%s' failed at %s:%d", expression, file, line),
      expression(expression),
      file(file),
      line(line) {
  setTypeName("AssertionFail");
}

AssertionFail& AssertionFail::appendFmt(const char* fmt, ...) noexcept {
  va_list args;
  va_start(args, fmt);
  appendFmtV(fmt, args);
  va_end(args);
  return *this;
}

void assertFailed(const AssertionFail& failure) noexcept {
  std::string report;
  try {
    report = failure.str();
    // Only the first failure reports; a failure while reporting (or on another thread at the
    // same time) must not recurse, it just ends the process.
    if (!assertionSeen.exchange(true)) {
      consoleFprintf(stderr, "%s\n", failure.str());
      logAssertion("%s", failure.str());
      std::vector<String> frames;
      getStackTrace(frames);
      for (size_t i = 0; i < frames.size(); ++i) {
        logAssertion("stacktrace: %s", frames[i].c_str());
        if (i > 0) {
          report += '\n';
          report += frames[i].c_str();
        }
      }
      flushIpcLog();
    }
  } catch (...) {
  }
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", report.c_str(), failure.file,
          failure.line);
  // Status 1 whatever other threads or static destructors are doing: no exit handlers run.
  fflush(nullptr);
  _exit(1);
}

void assertWarn(const AssertionFail& failure) noexcept {
  try {
    logAssertion("Warning: %s", failure.str());
  } catch (...) {
  }
}

String typeName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  String result(name ? name : type.name());
  free(name);
  return result;
}

void assertCastFailed(const std::type_info& target, const char* file, int line) noexcept {
  AssertionFail failure("t", file, line);
  try {
    failure.appendFmt("%s is null", typeName(target).c_str());
  } catch (...) {
    failure.appendFmt("%s is null", target.name());
  }
  assertFailed(failure);
}

void OwnerThread::failed(const char* what) noexcept {
  assertFailed(AssertionFail("owner thread", __FILE__, __LINE__)
                   .appendFmt("%s used on another thread than its owner", what));
}

}  // namespace plat
