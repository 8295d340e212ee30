// Named log sources, log destinations and the log setting.
//
// Every class or file logs through one static plat::LogSrc named after it. A message has an
// integer level (higher is more verbose) and goes to each destination that the setting "Log"
// ("<log>:<target>:<level>[,...]") gives its source, up to that destination's level. Until
// logging is configured every message is formatted, and those that no destination takes are
// held by the memory destination and replayed when the setting names a destination for "*".

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/String.h>

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// GCC inlines the level check into every call site, so a disabled message costs one comparison;
// __builtin_va_arg_pack hands the arguments on to the out-of-line formatter. Other compilers
// call the formatter and check there.
#if defined(__GNUC__) && !defined(__clang__)
#define PLAT_LOG_INLINE_GATE 1
#endif

namespace plat {

// Where messages go: "file", "stderr", "debug", "ipc". A named destination registers itself
// when constructed, and from then on the setting "Log" can name it; destinations are meant to
// live until the process ends. An unnamed one (the memory destination) is not registered.
class LogDest {
 public:
  explicit LogDest(const char* name);
  virtual ~LogDest();
  LogDest(const LogDest&) = delete;
  LogDest& operator=(const LogDest&) = delete;

  // Called from any thread; the destination serialises its own output.
  virtual void write(int level, const char* sourceName, const char* text) = 0;
  virtual bool isEnabled() { return true; }
  // Sends on what the destination holds back; called before the process ends.
  virtual void flush() {}

  const char* name() const { return name_; }
  // The destination's own maximum level, INT_MAX unless a destination lowers it; a source's
  // level towards this destination never exceeds it.
  int level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }

  // The newest registered destination of that name, ignoring case; null when none.
  static LogDest* find(const char* name);
  // "  <name>\n" for every registered destination, newest first.
  static void listNames(FILE* out);

 private:
  friend class LogSetting;

  const char* name_;
  LogDest* next_ = nullptr;
  std::atomic<int> level_{INT_MAX};
};

class LogSrc {
 public:
  static constexpr int kError = 0;
  static constexpr int kStatus = 10;
  static constexpr int kInfo = 30;
  static constexpr int kDebug = 100;
  static constexpr int kVerbose = 110;

  // name must outlive the source (a string literal).
  explicit LogSrc(const char* name);
  virtual ~LogSrc();
  LogSrc(const LogSrc&) = delete;
  LogSrc& operator=(const LogSrc&) = delete;

#ifdef PLAT_LOG_INLINE_GATE
  [[gnu::always_inline]] void error(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (admits(kError)) print(kError, fmt, __builtin_va_arg_pack());
  }
  [[gnu::always_inline]] void status(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (admits(kStatus)) print(kStatus, fmt, __builtin_va_arg_pack());
  }
  [[gnu::always_inline]] void info(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (admits(kInfo)) print(kInfo, fmt, __builtin_va_arg_pack());
  }
  [[gnu::always_inline]] void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (admits(kDebug)) print(kDebug, fmt, __builtin_va_arg_pack());
  }
  [[gnu::always_inline]] void verbose(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (admits(kVerbose)) print(kVerbose, fmt, __builtin_va_arg_pack());
  }
  [[gnu::always_inline]] void log(int level, const char* fmt, ...)
      __attribute__((format(printf, 3, 4))) {
    if (admits(level)) print(level, fmt, __builtin_va_arg_pack());
  }
#else
  void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void status(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void verbose(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void log(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
#endif

  // Formats into kMaxMessage bytes (cut at a UTF-8 boundary) and writes, without the level
  // check: callers that come here have checked admits() or want the message regardless.
  void vlog(int level, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));
  // Escapes the text where needed and hands it to the destinations that admit the level, or
  // to the memory destination when none does.
  void write(int level, const char* text);
  // One message per non-empty line of text.
  void logLines(int level, const char* text);

  // Whether a message of this level is formatted at all: the source's level admits it, or
  // logging is not configured yet.
  bool admits(int level) const {
    return gate_.load(std::memory_order_relaxed) <= unsigned(INT_MAX) - unsigned(level);
  }
  const char* name() const {
    return name_;
  }
  // The highest level any destination takes from this source: -1 when it has none, INT_MAX
  // before the setting was first applied.
  int level() const {
    return level_.load(std::memory_order_relaxed);
  }

  // Recomputes the cached level from the source's destinations and their own levels.
  virtual void recomputeLevel();
  static void recomputeAllLevels();
  // Every source name, comma-separated and wrapped at width columns, for the help text.
  static void listNames(int width, FILE* out);

  static constexpr int kMaxMessage = 4096;

 private:
  friend class LogSetting;
  using DestLevels = std::map<LogDest*, int>;

  void print(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void setDestLevels(std::shared_ptr<const DestLevels> levels);
  std::shared_ptr<const DestLevels> destLevels() const {
    return destLevels_.load();
  }

  const char* name_;
  // Admission check in one unsigned comparison: INT_MAX minus the admitted level, or 0 (admit
  // everything) until logging is configured. Zero-filled static storage reads as "admit", so a
  // source used before its constructor ran reaches write() and fails its assertion there.
  std::atomic<unsigned> gate_{0};
  std::atomic<int> level_{INT_MAX};
  // Replaced whole when the setting changes, so a writer on another thread sees either the old
  // or the new destinations, never a mix.
  std::atomic<std::shared_ptr<const DestLevels>> destLevels_;
  LogSrc* next_ = nullptr;
  bool constructed_ = false;
};

// The in-memory destination: holds messages that no other destination took, at most
// kMaxHeld of them and then one marker, until the setting names a destination to replay them to.
class LogDestMem : public LogDest {
 public:
  static constexpr size_t kMaxHeld = 500;

  static LogDestMem& instance();

  void write(int level, const char* sourceName, const char* text) override;
  // Writes every held message of at most the level to dest, in order, between a start and a
  // finish line; messages arriving meanwhile are not held.
  void replayTo(LogDest& dest, int level);
  // Drops every held message of at most the level.
  void discardUpTo(int level);
  // Drops every held message and frees the memory they used.
  void discardAll();

 private:
  LogDestMem();

  struct Record {
    int level;
    String sourceName;
    String text;
  };
  // Recursive: a destination written during a replay may log, which must find replaying_ set.
  std::recursive_mutex mutex_;
  std::vector<Record> held_;
  bool replaying_ = false;
};

// One parsed element of the setting.
struct LogElement {
  String pattern;
  LogDest* dest = nullptr;
  int level = 0;
};

// Parses "<log>:<target>:<level>". False for an element to ignore: a malformed one or an unknown
// destination is reported on errors, one with an empty destination name silently.
bool parseLogElement(const char* element, LogElement& out, FILE* errors = stderr);

// Applies the setting: every source gets the destinations and levels of the elements whose
// pattern matches its name, held messages are replayed to the destinations named for "*", and
// the cached levels are recomputed. value is the current text of "Log".
void applyLogParameter(const char* value);

// While set, the override is applied in place of "Log". Null clears it.
void setLogOverride(const char* text);
// Adds one element to the sources it matches, without replaying or recomputing levels.
void applyLogElement(const char* element);

// Logging is configured: from now on the cached levels decide what is formatted. Applies the
// setting once more, then frees the held messages. Only the first call acts.
void logSetupComplete();
bool isLoggingConfigured();

// Escapes a message for the destinations: '~' is doubled, a control character becomes "~^"
// and the character XOR 0x40, each byte of an invalid UTF-8 sequence "~M" and a caret or hyphen
// form of its low seven bits. Returns text itself when it is printable ASCII without '~',
// otherwise the escaped copy, kept in buf.
const char* escapeLogText(const char* text, String& buf);
// The same with another escape character (for example a backslash).
const char* escapeText(const char* text, char esc, String& buf);

// The listener on "Log": applies the setting on every change of the parameter.
class LogParameterChangedCallback : public ParameterChangedCallback {
 public:
  void parameterChanged(ConfigParameter* parameter, int priority) override;
};

}  // namespace plat
