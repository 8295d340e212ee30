/*
 * Routes messages from named sources to named destinations by the "Log" setting, a comma-separated
 * list of "pattern:dest:level" elements. LogSetting keeps linked lists of sources and destinations
 * under one recursive lock, parses the override or the value into elements, and gives each source
 * an immutable map from destination to level, which writers read without that lock. Until
 * logSetupComplete, a message that no destination takes is held by LogDestMem. Applying the
 * setting replays held messages to the destinations named for "*". Text is escaped before any
 * destination sees it, so control bytes and bytes that are not valid UTF-8 become "~" sequences.
 */
#include <plat/LogSrc.h>

#include <plat/Assertion.h>
#include <plat/ConsoleOutput.h>
#include <plat/WildcardMatch.h>
#include <plat/utf8.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

namespace {

// Set once by setupComplete. Before that, a source with no map still hands its messages to memory,
// and recomputeLevel keeps every gate at 0.
std::atomic<bool> loggingConfigured{false};

// The setting as last applied. Allocated once and never freed: sources may still log while
// the process's static objects are being destroyed.
struct SettingState {
  String value;     // the current text of "Log"
  String override;  // used in place of value while set
  // Lets addSource give a late source the current elements at once.
  bool applied = false;
  // The elements last applied; removeDest and applyElement edit them in place.
  std::vector<LogElement> elements;
};

SettingState& settingState() {
  static SettingState* state = new SettingState;
  return *state;
}

}  // namespace

// The process-wide lists of sources and destinations and the application of the setting. All
// of it runs under one lock; writers never take it, they read what each source publishes.
class LogSetting {
 public:
  using Guard = std::lock_guard<std::recursive_mutex>;

  // Recursive because applying the setting calls out to destinations and sources, which may
  // construct a source or log; never destroyed, like the state.
  static std::recursive_mutex& mutex() {
    static std::recursive_mutex* m = new std::recursive_mutex;
    return *m;
  }

  // Pushed at the head, so the list runs newest first, and listSources prints it in that order.
  static void addSource(LogSrc* src) {
    Guard g(mutex());
    src->next_ = sources;
    sources = src;
    // A source constructed after the setting was applied (a function-local static) takes the
    // setting at once instead of waiting for the next change of "Log".
    SettingState& state = settingState();
    if (state.applied) {
      src->setDestLevels(levelsFor(src->name_, state.elements));
      src->recomputeLevel();
    }
  }

  static void removeSource(LogSrc* src) {
    Guard g(mutex());
    // A source that is not in the list is left alone.
    for (LogSrc** p = &sources; *p; p = &(*p)->next_) {
      if (*p == src) {
        *p = src->next_;
        break;
      }
    }
  }

  static void addDest(LogDest* dest) {
    Guard g(mutex());
    dest->next_ = dests;
    dests = dest;
  }

  // A destination that goes away takes itself out of the registry, the setting and every
  // source, so nothing is left pointing at it.
  static void removeDest(LogDest* dest) {
    Guard g(mutex());
    for (LogDest** p = &dests; *p; p = &(*p)->next_) {
      if (*p == dest) {
        *p = dest->next_;
        break;
      }
    }
    // Drops the elements that name dest, so that a source added later is never handed a pointer to
    // it.
    std::erase_if(settingState().elements, [dest](const LogElement& e) { return e.dest == dest; });
    for (LogSrc* s = sources; s; s = s->next_) {
      // Published maps are shared and never changed, because writers may be reading them. A
      // reduced copy replaces the map, and freeze turns an emptied one into null.
      auto levels = s->destLevels();
      if (!levels || !levels->contains(dest)) continue;
      LogSrc::DestLevels reduced = *levels;
      reduced.erase(dest);
      s->setDestLevels(freeze(std::move(reduced)));
      s->recomputeLevel();
    }
  }

  static LogDest* findDest(const char* name) {
    if (!name) return nullptr;
    Guard g(mutex());
    for (LogDest* d = dests; d; d = d->next_) {
      // Case-insensitive, so "File" finds "file".
      if (d->name_ && strcasecmp(d->name_, name) == 0) return d;
    }
    return nullptr;
  }

  static void listDests(FILE* out) {
    Guard g(mutex());
    for (LogDest* d = dests; d; d = d->next_)
      consoleFprintf(out, "  %s\n", d->name_);
  }

  static void listSources(int width, FILE* out) {
    std::string text;
    int room = 0;
    Guard g(mutex());
    // Wrapping example: width 80, first name of 10 characters leaves room 66. A next name of 20 is
    // added after ", " and leaves 44. A name of 44 or more characters then starts a new line.
    for (LogSrc* s = sources; s; s = s->next_) {
      int n = strLen(s->name_);
      if (s == sources) {
        text += "  ";
        room = width - 4 - n;
      } else if (n < room) {
        text += ", ";
        room -= n + 2;
      } else {
        text += ",\n  ";
        room = width - 4 - n;
      }
      text += s->name_;
    }
    text += '\n';
    consolePuts(text.c_str(), out);
  }

  static void recomputeAll() {
    Guard g(mutex());
    for (LogSrc* s = sources; s; s = s->next_)
      s->recomputeLevel();
  }

  // Applies the override, or else the value of "Log", to every source.
  static void apply() {
    Guard g(mutex());
    SettingState& state = settingState();
    const char* text = state.override.isNull() ? state.value.c_str() : state.override.c_str();
    std::vector<LogElement> elements;
    // A null text parses as empty: every source gets a null map.
    String copy(text ? text : "");
    char* cursor = copy.data();
    while (cursor) {
      const char* element = strTokNext(&cursor, ',');
      LogElement parsed;
      // Empty pieces (",,") are skipped; a piece that fails to parse is reported by
      // parseLogElement and dropped.
      if (*element && parseLogElement(element, parsed)) elements.push_back(std::move(parsed));
    }
    state.elements = elements;
    state.applied = true;

    for (LogSrc* s = sources; s; s = s->next_)
      s->setDestLevels(levelsFor(s->name_, elements));
    // Levels are published first, then held messages are replayed, then each source's level is
    // recomputed.
    replayHeld(elements);
    for (LogSrc* s = sources; s; s = s->next_)
      s->recomputeLevel();
  }

  // Adds one element on top of the current ones without parsing the whole setting again. Within a
  // matching source it overrides that source's level for the same destination.
  static void applyElement(const char* element) {
    Guard g(mutex());
    LogElement parsed;
    if (!parseLogElement(element, parsed)) return;
    for (LogSrc* s = sources; s; s = s->next_) {
      if (!wildcardMatch(parsed.pattern.c_str(), s->name_, false)) continue;
      auto levels = s->destLevels();
      LogSrc::DestLevels updated = levels ? *levels : LogSrc::DestLevels();
      updated[parsed.dest] = parsed.level;
      s->setDestLevels(freeze(std::move(updated)));
    }
    SettingState& state = settingState();
    // Kept with the elements so that a source constructed later also takes it.
    state.elements.push_back(std::move(parsed));
    state.applied = true;
  }

  static void setOverride(const char* text) {
    Guard g(mutex());
    SettingState& state = settingState();
    // The same text, including null against null, changes nothing. A null override falls back to
    // the value of "Log".
    if (strCmpNullSafe(text, state.override.c_str()) == 0) return;
    state.override = String(text);
    apply();
  }

  static void setValue(const char* value) {
    Guard g(mutex());
    settingState().value = String(value);
    apply();
  }

  static void setupComplete() {
    Guard g(mutex());
    // Runs only once.
    if (loggingConfigured.load()) return;
    loggingConfigured.store(true);
    apply();
    // Once configured, a source without a map drops its messages, so nothing held from before
    // setup is kept.
    LogDestMem::instance().discardAll();
  }

 private:
  static std::shared_ptr<const LogSrc::DestLevels> freeze(LogSrc::DestLevels levels) {
    // An empty map becomes null, so a writer tests one pointer.
    if (levels.empty()) return nullptr;
    return std::make_shared<const LogSrc::DestLevels>(std::move(levels));
  }

  // A later element overrides an earlier one for the same source and destination.
  static std::shared_ptr<const LogSrc::DestLevels> levelsFor(
      const char* name, const std::vector<LogElement>& elements) {
    LogSrc::DestLevels levels;
    // Example: "*:file:30,net*:file:100" gives a source "netio" file:100; the reverse order gives
    // it 30.
    for (const LogElement& e : elements) {
      if (wildcardMatch(e.pattern.c_str(), name, false)) levels[e.dest] = e.level;
    }
    return freeze(std::move(levels));
  }

  // Held messages go to the destinations named for every source ("*"), each once, up to the
  // level its last such element gives; what they took is then dropped.
  static void replayHeld(const std::vector<LogElement>& elements) {
    // Keyed by destination, so each is replayed once, at its last "*" level; a disabled
    // destination is left out.
    std::map<LogDest*, int> targets;
    for (const LogElement& e : elements) {
      if (std::strcmp(e.pattern.c_str(), "*") == 0 && e.dest->isEnabled())
        targets[e.dest] = e.level;
    }
    LogDestMem& mem = LogDestMem::instance();
    int highest = -1;
    for (auto& [dest, level] : targets) {
      mem.replayTo(*dest, level);
      highest = std::max(highest, level);
    }
    // Example: file at 30 and stderr at 100 give highest 100, so only records above 100 stay. With
    // no targets, highest is -1 and nothing is dropped.
    mem.discardUpTo(highest);
  }

  static inline LogSrc* sources = nullptr;
  static inline LogDest* dests = nullptr;
};

// --- destinations ------------------------------------------------------------------------------

LogDest::LogDest(const char* name) : name_(name) {
  // A destination with a null name, such as the memory one, is never registered: it cannot be
  // found by name or named in the setting.
  if (name_) LogSetting::addDest(this);
}

LogDest::~LogDest() {
  if (name_) LogSetting::removeDest(this);
}

LogDest* LogDest::find(const char* name) {
  return LogSetting::findDest(name);
}

void LogDest::listNames(FILE* out) {
  LogSetting::listDests(out);
}

LogDestMem& LogDestMem::instance() {
  // Never destroyed: messages may arrive until the very end of the process.
  static LogDestMem* mem = new LogDestMem;
  return *mem;
}

LogDestMem::LogDestMem() : LogDest(nullptr) {}

void LogDestMem::write(int level, const char* sourceName, const char* text) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // Writes made while a replay is running are ignored, since the loop in replayTo iterates held_.
  // At kMaxHeld one level-0 note is appended, making the size kMaxHeld+1. After that every write
  // is dropped.
  if (replaying_ || held_.size() > kMaxHeld) return;
  if (held_.size() == kMaxHeld) {
    held_.push_back({0, "LogDestMem", "Too many messages, discarding further ones"});
    return;
  }
  held_.push_back({level, sourceName, text});
}

void LogDestMem::replayTo(LogDest& dest, int level) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // Restores the earlier flag even when a destination's write throws, and keeps nested replays
  // correct.
  struct Replaying {
    bool& flag;
    bool previous;
    ~Replaying() { flag = previous; }
  } replaying{replaying_, replaying_};
  replaying_ = true;

  bool started = false;
  for (const Record& r : held_) {
    if (r.level > level) continue;
    if (!started) {
      // The start and finish markers use the replay level, so they pass the same threshold. They
      // are written only when at least one record qualifies.
      dest.write(level, "LogDestMem", "Start replaying stored messages");
      started = true;
    }
    dest.write(r.level, r.sourceName.c_str(), r.text.c_str());
  }
  if (started) dest.write(level, "LogDestMem", "Finished replaying stored messages");
}

void LogDestMem::discardUpTo(int level) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  std::erase_if(held_, [level](const Record& r) { return r.level <= level; });
}

void LogDestMem::discardAll() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // Swapping with an empty vector also releases the capacity, which clear would keep.
  std::vector<Record>().swap(held_);
}

// --- sources -----------------------------------------------------------------------------------

LogSrc::LogSrc(const char* name) : name_(name) {
  LogSetting::addSource(this);
  // Set after registration; write asserts it.
  constructed_ = true;
}

LogSrc::~LogSrc() {
  LogSetting::removeSource(this);
}

#ifndef PLAT_LOG_INLINE_GATE
#define PLAT_LOG_PRINT_OP(op, opLevel)    \
  void LogSrc::op(const char* fmt, ...) { \
    if (!admits(opLevel)) return;         \
    va_list args;                         \
    va_start(args, fmt);                  \
    vlog(opLevel, fmt, args);             \
    va_end(args);                         \
  }
PLAT_LOG_PRINT_OP(error, kError)
PLAT_LOG_PRINT_OP(status, kStatus)
PLAT_LOG_PRINT_OP(info, kInfo)
PLAT_LOG_PRINT_OP(debug, kDebug)
PLAT_LOG_PRINT_OP(verbose, kVerbose)
#undef PLAT_LOG_PRINT_OP

void LogSrc::log(int level, const char* fmt, ...) {
  if (!admits(level)) return;
  va_list args;
  va_start(args, fmt);
  vlog(level, fmt, args);
  va_end(args);
}
#endif

// Skips the admits check, but write still filters per destination.
void LogSrc::print(int level, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vlog(level, fmt, args);
  va_end(args);
}

void LogSrc::vlog(int level, const char* fmt, va_list args) {
  char text[kMaxMessage];
  text[0] = '\0';
  strAppendFmtV(text, sizeof text, fmt, args);
  write(level, text);
}

void LogSrc::write(int level, const char* text) {
  PLAT_ASSERT(constructed_);
  auto levels = destLevels();
  // Before setup completes, a message from a source with no map goes on to memory; after, it is
  // dropped.
  if (!levels && loggingConfigured.load(std::memory_order_acquire)) return;

  String escaped;
  text = escapeLogText(text ? text : "", escaped);
  bool sent = false;
  if (levels) {
    for (auto& [dest, destLevel] : *levels) {
      if (destLevel < level || !dest->isEnabled()) continue;
      dest->write(level, name_, text);
      sent = true;
    }
  }
  // Also holds a message that a non-null map had no enabled destination for, at that level or
  // above, including after setup.
  if (!sent) LogDestMem::instance().write(level, name_, text);
}

void LogSrc::logLines(int level, const char* text) {
  if (!admits(level)) return;
  String copy(text);
  char* cursor = copy.data();
  while (cursor) {
    const char* line = strTokNext(&cursor, '\n', true);
    // Empty lines are not logged.
    if (line && *line) write(level, line);
  }
}

void LogSrc::setDestLevels(std::shared_ptr<const DestLevels> levels) {
  destLevels_.store(std::move(levels));
}

// The highest over destinations of min(setting level, the destination's own level), or -1 without
// a map. Example: setting 100 for a destination whose level() is 30 counts as 30.
void LogSrc::recomputeLevel() {
  int highest = -1;
  if (auto levels = destLevels()) {
    for (auto& [dest, destLevel] : *levels)
      highest = std::max(highest, std::min(destLevel, dest->level()));
  }
  level_.store(highest, std::memory_order_relaxed);
  // After setup the gate is INT_MAX minus highest: highest 30 gives INT_MAX-30, and -1 wraps to
  // INT_MAX+1. Before setup it is 0 whatever the levels.
  unsigned gate = loggingConfigured.load() ? unsigned(INT_MAX) - unsigned(highest) : 0;
  gate_.store(gate, std::memory_order_relaxed);
}

void LogSrc::recomputeAllLevels() {
  LogSetting::recomputeAll();
}

void LogSrc::listNames(int width, FILE* out) {
  LogSetting::listSources(width, out);
}

// --- the setting -------------------------------------------------------------------------------

bool parseLogElement(const char* element, LogElement& out, FILE* errors) {
  const char* firstColon = std::strchr(element, ':');
  const char* secondColon = firstColon ? std::strchr(firstColon + 1, ':') : nullptr;
  if (!secondColon) {
    consoleFprintf(errors, "Failed to parse log param element: '%s'\n", element);
    return false;
  }
  const char* levelText = secondColon + 1;
  char* end = nullptr;
  errno = 0;
  long level = std::strtol(levelText, &end, 10);
  if (end == levelText || *end || errno == ERANGE || level < 0 || level > INT_MAX) {
    consoleFprintf(errors, "Failed to parse log param element: '%s'\n", element);
    return false;
  }
  String destName(firstColon + 1, int(secondColon - firstColon - 1));
  // An empty destination name fails without a message.
  if (destName.empty()) return false;
  LogDest* dest = LogDest::find(destName.c_str());
  if (!dest) {
    consoleFprintf(errors, "No LogDest found: '%s'\n", destName.c_str());
    return false;
  }
  out.pattern = String(element, int(firstColon - element));
  out.dest = dest;
  out.level = int(level);
  return true;
}

void applyLogParameter(const char* value) {
  LogSetting::setValue(value);
}

void LogParameterChangedCallback::parameterChanged(ConfigParameter* parameter, int) {
  // Applies the parameter's whole value again.
  applyLogParameter(parameter->getValueString().c_str());
}

void setLogOverride(const char* text) {
  LogSetting::setOverride(text);
}

void applyLogElement(const char* element) {
  LogSetting::applyElement(element);
}

void logSetupComplete() {
  LogSetting::setupComplete();
}

bool isLoggingConfigured() {
  return loggingConfigured.load();
}

// Returns text itself when every byte is printable ASCII other than esc; otherwise it builds the
// escaped copy in buf and returns that.
const char* escapeText(const char* text, char esc, String& buf) {
  size_t len = 0;
  bool plain = true;
  for (; text[len]; ++len) {
    unsigned char c = static_cast<unsigned char>(text[len]);
    if (c < 0x20 || c > 0x7e || c == static_cast<unsigned char>(esc)) plain = false;
  }
  if (plain) return text;

  // At most four output bytes per input byte ("~M^@" with '~' as the escape).
  buf = String::adopt(new char[4 * len + 1]);
  char* out = buf.data();
  const char* cursor = text;
  const char* end = text + len;
  while (cursor < end) {
    const char* start = cursor;
    int cp = utf8Decode(cursor, int(end - cursor));
    // Each byte of an invalid sequence has its high bit cleared and becomes esc M plus '^' or '-'.
    // Byte 0xC3 gives "~M-C", and 0x80 gives "~M^@".
    if (cp < 0) {
      for (const char* b = start; b < cursor; ++b) {
        int v = static_cast<unsigned char>(*b) & 0x7f;
        *out++ = esc;
        *out++ = 'M';
        if (v <= 32 || v == 127) {
          *out++ = '^';
          *out++ = char(v ^ 0x40);
        } else {
          *out++ = '-';
          *out++ = char(v);
        }
      }
    } else if (cp == static_cast<unsigned char>(esc)) {
      *out++ = esc;
      *out++ = esc;
    } else if (cp < 32 || cp == 127) {
      *out++ = esc;
      *out++ = '^';
      *out++ = char(cp ^ 0x40);
    } else {
      out = std::copy(start, cursor, out);
    }
  }
  *out = '\0';
  return buf.c_str();
}

const char* escapeLogText(const char* text, String& buf) {
  // '~' is the escape for every log line.
  return escapeText(text, '~', buf);
}

}  // namespace plat
