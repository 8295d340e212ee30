// Log sources and the log setting before logging is configured (this program never calls
// logSetupComplete; LogSetup_test covers what changes after it).

#include <plat/Configuration.h>
#include <plat/LogSrc.h>

#include "LogTestDest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using plat::test::CollectDest;
using plat::test::LogRecord;

// Declared in this order. ListsNames expects TimerManager listed before Threading.
plat::LogSrc threadingLog("Threading");
plat::LogSrc timerLog("TimerManager");

// A FILE* whose output is read back as a string.
class MemStream {
 public:
  // open_memstream keeps buf_ and size_ updated, and they hold the final text after fclose.
  MemStream() : f_(open_memstream(&buf_, &size_)) {}
  // Closes the stream and frees the buffer when text() was never called.
  ~MemStream() { text(); }
  FILE* get() { return f_; }
  // Closing first flushes everything into buf_. After one call, f_ and buf_ are null, so a later
  // call returns "".
  std::string text() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
    std::string s(buf_ ? buf_ : "");
    std::free(buf_);
    buf_ = nullptr;
    return s;
  }

 private:
  char* buf_ = nullptr;
  size_t size_ = 0;
  FILE* f_;
};

// Every test starts with no setting, no override and nothing held. The program never calls
// logSetupComplete, so messages left without a destination are held in memory.
class LogSrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::setLogOverride(nullptr);
    plat::applyLogParameter("");
    plat::LogDestMem::instance().discardAll();
  }
  void TearDown() override {
    plat::setLogOverride(nullptr);
    plat::applyLogParameter("");
  }

  // Both are registered only for the lifetime of one test. `other` is constructed after `collect`.
  CollectDest collect{"collect"};
  CollectDest other{"other"};
};

struct ElementCase {
  const char* element;
  bool ok;
  const char* pattern;
  int level;
  // The exact text expected on the error stream. Pattern and level are checked only when ok is
  // true.
  const char* error;
};

TEST_F(LogSrcTest, ParsesElements) {
  // These cases expect several rules. Destination names match without regard to case, and a space
  // before the level is accepted. Levels run from 0 to 2147483647, and the pattern may be empty.
  // An element with an empty destination name fails without any message.
  const ElementCase cases[] = {
      {"*:collect:100", true, "*", 100, ""},
      {"Threading:COLLECT:0", true, "Threading", 0, ""},
      {"Tim*:collect: +7", true, "Tim*", 7, ""},
      {"*:collect:2147483647", true, "*", 2147483647, ""},
      {":collect:1", true, "", 1, ""},
      {"*:collect", false, "", 0, "Failed to parse log param element: '*:collect'\n"},
      {"*:collect:-1", false, "", 0, "Failed to parse log param element: '*:collect:-1'\n"},
      {"*:collect:10x", false, "", 0, "Failed to parse log param element: '*:collect:10x'\n"},
      {"*:collect:", false, "", 0, "Failed to parse log param element: '*:collect:'\n"},
      {"*:collect:2147483648", false, "", 0,
       "Failed to parse log param element: '*:collect:2147483648'\n"},
      {"*:collect:1:2", false, "", 0, "Failed to parse log param element: '*:collect:1:2'\n"},
      {"collect", false, "", 0, "Failed to parse log param element: 'collect'\n"},
      {"*::10", false, "", 0, ""},
      {"*:nosuch:10", false, "", 0, "No LogDest found: 'nosuch'\n"},
  };
  for (const ElementCase& c : cases) {
    MemStream errors;
    plat::LogElement e;
    bool ok = plat::parseLogElement(c.element, e, errors.get());
    EXPECT_EQ(errors.text(), c.error) << c.element;
    // Fields of a failed parse mean nothing, so a mismatch in `ok` stops the loop.
    ASSERT_EQ(ok, c.ok) << c.element;
    if (!ok) continue;
    EXPECT_STREQ(e.pattern.c_str(), c.pattern) << c.element;
    // Every case that parses names "collect".
    EXPECT_EQ(e.dest, &collect) << c.element;
    EXPECT_EQ(e.level, c.level) << c.element;
  }
}

// Patterns match without regard to case, and "*" may stand inside a name. A source no element
// matches gets -1. Across destinations the highest level counts (10 vs 50 gives 50). A later
// element for the same destination replaces the earlier one (10 then 5 gives 5).
TEST_F(LogSrcTest, SettingGivesEachSourceItsLevel) {
  plat::applyLogParameter("*:collect:100,Threading:collect:0");
  EXPECT_EQ(timerLog.level(), 100);
  EXPECT_EQ(threadingLog.level(), 0);

  plat::applyLogParameter("threading:collect:100");
  EXPECT_EQ(threadingLog.level(), 100);
  EXPECT_EQ(timerLog.level(), -1);

  plat::applyLogParameter("Tim*Manager:collect:30");
  EXPECT_EQ(timerLog.level(), 30);
  EXPECT_EQ(threadingLog.level(), -1);

  plat::applyLogParameter("*:collect:10,*:other:50");
  EXPECT_EQ(timerLog.level(), 50);
  plat::applyLogParameter("*:collect:10,*:collect:5");
  EXPECT_EQ(timerLog.level(), 5);
}

// A destination's own level caps what it contributes. With collect capped from 100 to 20, and
// other at 5, the source gets 20. When collect is capped to 2, other's 5 wins. Sources keep the
// old value until recomputeAllLevels.
TEST_F(LogSrcTest, DestinationLevelCapsTheSource) {
  plat::applyLogParameter("*:collect:100,*:other:5");
  collect.setLevel(20);
  EXPECT_EQ(timerLog.level(), 100) << "cached until recomputed";
  plat::LogSrc::recomputeAllLevels();
  EXPECT_EQ(timerLog.level(), 20);
  collect.setLevel(2);
  plat::LogSrc::recomputeAllLevels();
  EXPECT_EQ(timerLog.level(), 5);
}

TEST_F(LogSrcTest, BadElementsAreReportedAndTheRestApplies) {
  testing::internal::CaptureStderr();
  // Elements with a missing level or an unknown destination are reported. The empty element and
  // "*::10" are skipped silently, and the valid Threading element still applies.
  plat::applyLogParameter("*:stderr,*:nosuch:10,,*::10,Threading:collect:30");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to parse log param element: '*:stderr'\nNo LogDest found: 'nosuch'\n");
  EXPECT_EQ(threadingLog.level(), 30);
  EXPECT_EQ(timerLog.level(), -1);
}

// info logs at 30 and debug at 100. collect at 30 takes only info, other at 100 takes both, and
// level 200 reaches neither.
TEST_F(LogSrcTest, MessagesGoToTheDestinationsThatAdmitThem) {
  plat::applyLogParameter("*:collect:30,*:other:100");
  timerLog.info("info %d", 1);
  timerLog.debug("debug");
  timerLog.log(200, "too verbose");
  EXPECT_EQ(collect.take(), (std::vector<LogRecord>{{30, "TimerManager", "info 1"}}));
  EXPECT_EQ(other.take(), (std::vector<LogRecord>{{30, "TimerManager", "info 1"},
                                                  {100, "TimerManager", "debug"}}));

  // Not configured yet, so the message nobody took was formatted and held.
  plat::applyLogParameter("*:other:300");
  // The held level-200 message is admitted by 300 and replayed.
  EXPECT_EQ(other.takeTexts(),
            (std::vector<std::string>{"Start replaying stored messages", "too verbose",
                                      "Finished replaying stored messages"}));
}

struct EscapeCase {
  const char* text;
  const char* escaped;
};

TEST(LogEscape, Table) {
  // '~' is doubled, and a control byte becomes "~^" plus the byte XOR 0x40 (newline gives ^J, DEL
  // gives ^?). Valid UTF-8 passes unchanged. Each byte of an invalid sequence gets "~M" plus its
  // low seven bits in the same style. For example, lone 0xC3 has low bits 0x43, giving "~M-C", and
  // 0xA0 has low bits 0x20, giving "~M^`".
  const EscapeCase cases[] = {
      {"", ""},
      {"a~b", "a~~b"},
      {"two\nwords", "two~^Jwords"},
      {"\t\r", "~^I~^M"},
      {"\x7f", "~^?"},
      {"\x1b[31m", "~^[[31m"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xff", "~M^?"},
      {"\xc3", "~M-C"},
      {"\xc3(", "~M-C("},
      {"\xa0", "~M^`"},
      {"\xe2\x82\x41", "~M-b~M^BA"},             // broken off: the 'A' starts afresh
      {"\xc0\x80", "~M-@~M^@"},                  // overlong NUL
      {"\xed\xa0\x80", "~M-m~M^`~M^@"},          // surrogate
      {"\xef\xbf\xbe", "~M-o~M-?~M->"},          // U+FFFE
      {"\xf4\x90\x80\x80", "~M-t~M^P~M^@~M^@"},  // above U+10FFFF
  };
  for (const EscapeCase& c : cases) {
    // Receives the escaped copy when one is needed. The returned pointer is what to use.
    plat::String buf;
    EXPECT_STREQ(plat::escapeLogText(c.text, buf), c.escaped) << c.text;
  }
}

// With nothing to escape, the input pointer itself comes back and buf is never allocated.
TEST(LogEscape, PlainTextIsNotCopied) {
  const char* text = "Plain printable ASCII: {[(<*>)]}";
  plat::String buf;
  EXPECT_EQ(plat::escapeLogText(text, buf), text);
  EXPECT_TRUE(buf.isNull());
}

TEST_F(LogSrcTest, WriteKeepsOneMessageLogLinesSplits) {
  plat::applyLogParameter("*:collect:100");
  // write keeps one message and escapes the newline. logLines splits at newlines and skips empty
  // lines, so input with only newlines, or null, logs nothing.
  timerLog.write(30, "two\nwords");
  EXPECT_EQ(collect.takeTexts(), (std::vector<std::string>{"two~^Jwords"}));
  timerLog.logLines(30, "two\n\nwords\n");
  EXPECT_EQ(collect.takeTexts(), (std::vector<std::string>{"two", "words"}));
  timerLog.logLines(30, "\n\n");
  timerLog.logLines(30, nullptr);
  EXPECT_TRUE(collect.take().empty());
}

TEST_F(LogSrcTest, FormattedMessagesAreCutAtAUtf8Boundary) {
  plat::applyLogParameter("*:collect:100");
  std::string big(5000, 'x');
  timerLog.info("%s", big.c_str());
  // kMaxMessage counts the terminator, so at most kMaxMessage-1 bytes fit. The y's plus the
  // two-byte é need kMaxMessage bytes. Cutting at kMaxMessage-1 would split é, so the cut falls
  // before it.
  std::string almost(plat::LogSrc::kMaxMessage - 2, 'y');
  timerLog.info("%s\xc3\xa9", almost.c_str());
  std::vector<std::string> texts = collect.takeTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], std::string(plat::LogSrc::kMaxMessage - 1, 'x'));
  EXPECT_EQ(texts[1], almost) << "the two-byte character does not fit and is dropped whole";
}

TEST_F(LogSrcTest, MemoryHoldsFiveHundredMessagesAndAMarker) {
  // 600 messages are logged with nothing configured. Memory keeps the first 500, then one level-0
  // marker. The replay adds start and finish lines, giving 503 records.
  for (int i = 0; i < 600; ++i)
    timerLog.info("message %d", i);
  plat::applyLogParameter("*:collect:100");
  std::vector<LogRecord> got = collect.take();
  ASSERT_EQ(got.size(), 503u);
  EXPECT_EQ(got[0], (LogRecord{100, "LogDestMem", "Start replaying stored messages"}));
  EXPECT_EQ(got[1], (LogRecord{30, "TimerManager", "message 0"}));
  EXPECT_EQ(got[500], (LogRecord{30, "TimerManager", "message 499"}));
  EXPECT_EQ(got[501], (LogRecord{0, "LogDestMem", "Too many messages, discarding further ones"}));
  EXPECT_EQ(got[502], (LogRecord{100, "LogDestMem", "Finished replaying stored messages"}));

  plat::applyLogParameter("*:collect:100");
  // Messages sent in a replay are no longer held, so a second identical setting replays nothing.
  EXPECT_TRUE(collect.take().empty()) << "replayed messages are dropped";
}

TEST_F(LogSrcTest, ReplayTakesOnlyTheLevelsTheSettingAdmits) {
  // status logs at 10 and debug at 100. At "*:collect:30" only "low" is replayed, and "high" stays
  // held. The marker lines take the setting's level.
  timerLog.status("low");
  timerLog.debug("high");
  plat::applyLogParameter("*:collect:30");
  EXPECT_EQ(collect.take(),
            (std::vector<LogRecord>{{30, "LogDestMem", "Start replaying stored messages"},
                                    {10, "TimerManager", "low"},
                                    {30, "LogDestMem", "Finished replaying stored messages"}}));

  plat::applyLogParameter("Threading:collect:200");
  EXPECT_TRUE(collect.take().empty()) << "only destinations named for \"*\" replay";

  plat::applyLogParameter("*:collect:200");
  EXPECT_EQ(collect.takeTexts(),
            (std::vector<std::string>{"Start replaying stored messages", "high",
                                      "Finished replaying stored messages"}));
}

TEST_F(LogSrcTest, ReplayGoesOnceAndOnlyToEnabledDestinations) {
  collect.enabled = false;
  // collect is disabled and other at 10 refuses info at 30, so the message is held.
  plat::applyLogParameter("*:collect:100,*:other:10");
  timerLog.info("while disabled");
  EXPECT_TRUE(other.take().empty());

  collect.enabled = true;
  // The later element for collect wins, giving level 100, which admits the held message.
  plat::applyLogParameter("*:collect:10,*:collect:100");
  EXPECT_EQ(collect.takeTexts(),
            (std::vector<std::string>{"Start replaying stored messages", "while disabled",
                                      "Finished replaying stored messages"}));
}

// EchoDest writes each record it receives back into the memory destination, during the replay
// itself.
TEST_F(LogSrcTest, MessagesArrivingDuringReplayAreNotHeld) {
  struct EchoDest : CollectDest {
    using CollectDest::CollectDest;
    void write(int level, const char* sourceName, const char* text) override {
      CollectDest::write(level, sourceName, text);
      plat::LogDestMem::instance().write(level, "Echo", text);
    }
  } echo("echo");
  timerLog.info("once");
  plat::applyLogParameter("*:echo:100");
  // Start marker, "once" and finish marker. The echoes written during the replay are not held, so
  // the second replay is empty.
  EXPECT_EQ(echo.take().size(), 3u);
  plat::applyLogParameter("");
  plat::applyLogParameter("*:echo:100");
  EXPECT_TRUE(echo.take().empty());
}

TEST_F(LogSrcTest, LateSourceTakesTheCurrentSetting) {
  plat::applyLogParameter("*:collect:100");
  {
    // A source made after the setting gets its level at construction. Its record survives the
    // source because CollectDest copies the strings.
    plat::LogSrc late("Late");
    EXPECT_EQ(late.level(), 100);
    late.info("hello");
  }
  EXPECT_EQ(collect.take(), (std::vector<LogRecord>{{30, "Late", "hello"}}));
}

TEST_F(LogSrcTest, DestinationThatGoesAwayLeavesNothingBehind) {
  {
    CollectDest gone("gone");
    plat::applyLogParameter("*:gone:50");
    // Lookup ignores case.
    EXPECT_EQ(plat::LogDest::find("GONE"), &gone);
    EXPECT_EQ(timerLog.level(), 50);
  }
  EXPECT_EQ(plat::LogDest::find("gone"), nullptr);
  // Destroying the destination removes it and recomputes levels. The next message has nowhere to
  // go, so it is held and later replayed.
  EXPECT_EQ(timerLog.level(), -1);
  timerLog.info("after");
  plat::applyLogParameter("*:collect:100");
  EXPECT_EQ(collect.takeTexts(),
            (std::vector<std::string>{"Start replaying stored messages", "after",
                                      "Finished replaying stored messages"}));
}

TEST_F(LogSrcTest, ListsNames) {
  MemStream dests;
  plat::LogDest::listNames(dests.get());
  // Newest registered first: `other` was constructed after `collect`.
  EXPECT_EQ(dests.text(), "  other\n  collect\n");

  const int width = 30;
  MemStream sources;
  plat::LogSrc::listNames(width, sources.get());
  std::string text = sources.text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Each source line starts with two spaces and fits within `width` columns.
    EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
    EXPECT_LE(int(line.size()), width) << line;
  }
  size_t timer = text.find("TimerManager"), threading = text.find("Threading");
  ASSERT_NE(threading, std::string::npos) << text;
  EXPECT_LT(timer, threading) << "newest first: " << text;
}

// While an override is set, it decides the levels, and applyLogParameter leaves them alone.
// Clearing it applies the last setting, 50.
TEST_F(LogSrcTest, OverrideWinsWhileSet) {
  plat::applyLogParameter("*:collect:100");
  plat::setLogOverride("*:other:10");
  EXPECT_EQ(timerLog.level(), 10);
  plat::applyLogParameter("*:collect:50");
  EXPECT_EQ(timerLog.level(), 10);
  plat::setLogOverride(nullptr);
  EXPECT_EQ(timerLog.level(), 50);
}

TEST_F(LogSrcTest, ApplyElementAddsWithoutRecomputing) {
  plat::applyLogParameter("*:collect:100");
  // The element is added, but levels stay cached until recomputeAllLevels. Threading then gets
  // max(100, 200), and TimerManager keeps 100.
  plat::applyLogElement("Threading:other:200");
  EXPECT_EQ(threadingLog.level(), 100);
  plat::LogSrc::recomputeAllLevels();
  EXPECT_EQ(threadingLog.level(), 200);
  EXPECT_EQ(timerLog.level(), 100);
}

TEST_F(LogSrcTest, ParameterCallbackAppliesTheSetting) {
  plat::Configuration group("LogTest");
  plat::StringParameter setting("Log", "the setting", "", false, &group);
  plat::LogParameterChangedCallback callback;
  // The holder attaches the callback to the parameter, so each change to "Log" applies the
  // setting.
  plat::ConfigParameter::CallbackHolder holder(&setting, &callback);
  ASSERT_TRUE(group.setParameter("Log", "Threading:collect:42", 10));
  EXPECT_EQ(threadingLog.level(), 42);
  // Hidden by a stronger value, then uncovered again.
  ASSERT_TRUE(group.setParameter("Log", "Threading:collect:7", 30));
  EXPECT_EQ(threadingLog.level(), 7);
  // Unsetting the value given at 30 uncovers the one set at 10, and the callback applies it again.
  setting.unset(30, true);
  EXPECT_EQ(threadingLog.level(), 42);
}

}  // namespace
