// What changes once logging is configured. Configuration happens once per process, so the steps
// below run in order within one test: the first one configures.

#include <plat/LogSrc.h>

#include "LogTestDest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::test::CollectDest;

// Source names are what setting patterns match: "Setup:collect:30" reaches setupLog only, and
// quietLog falls to level -1.
plat::LogSrc setupLog("Setup");
plat::LogSrc quietLog("Quiet");

CollectDest& collect() {
  // Never deleted, so the destination named "collect" stays registered for the whole process, and
  // all three steps reach the same object and its records.
  static CollectDest* dest = new CollectDest("collect");
  return *dest;
}

const std::vector<std::string> kNothing;

// A replay wraps the held texts in two marker lines. For example, replayed({"a"}) gives {"Start
// replaying stored messages", "a", "Finished replaying stored messages"}.
std::vector<std::string> replayed(std::vector<std::string> texts) {
  texts.insert(texts.begin(), "Start replaying stored messages");
  texts.push_back("Finished replaying stored messages");
  return texts;
}

// This step must run first in the process, because it expects logging to be unconfigured.
void configuringReplaysHeldMessagesThenTheLevelsGate() {
  CollectDest& dest = collect();
  EXPECT_FALSE(plat::isLoggingConfigured());
  setupLog.status("early status");
  // At "*:collect:30" the replay takes status and info but leaves "early debug" out, because
  // debug's level is above 30.
  setupLog.debug("early debug");
  quietLog.info("quiet early");

  plat::applyLogParameter("*:collect:30");
  EXPECT_EQ(dest.takeTexts(), replayed({"early status", "quiet early"}));
  // Until logging is configured every level is admitted, even 1000, so any message can be
  // formatted and held.
  EXPECT_TRUE(setupLog.admits(1000)) << "before configuration everything is formatted";

  // The first call frees what is still held. So the later "*:collect:200", which would admit
  // "early debug", replays nothing.
  plat::logSetupComplete();
  EXPECT_TRUE(plat::isLoggingConfigured());
  EXPECT_EQ(dest.takeTexts(), kNothing);
  plat::applyLogParameter("*:collect:200");
  EXPECT_EQ(dest.takeTexts(), kNothing) << "held messages were freed";
  EXPECT_TRUE(setupLog.admits(200));
  EXPECT_FALSE(setupLog.admits(201));

  // No element names Quiet, so quietLog gets level -1 and refuses even level 0.
  plat::applyLogParameter("Setup:collect:30");
  EXPECT_EQ(quietLog.level(), -1);
  EXPECT_FALSE(quietLog.admits(0));
  // Neither this message (no destination) nor the debug one (above 30) is delivered, and once
  // configured, neither is held either.
  quietLog.error("no destination");
  setupLog.debug("above the level");
  setupLog.info("taken");
  EXPECT_EQ(dest.takeTexts(), (std::vector<std::string>{"taken"}));
  plat::applyLogParameter("*:collect:200");
  EXPECT_EQ(dest.takeTexts(), kNothing) << "messages the levels refuse are not held";
}

void messageWithoutAnEnabledDestinationIsHeldUntilTheNextChange() {
  CollectDest& dest = collect();
  // This step depends on the first one having configured logging.
  ASSERT_TRUE(plat::isLoggingConfigured());
  plat::applyLogParameter("Setup:collect:30");
  // The level admits the message, but the only destination refuses it, so it is held even though
  // logging is configured.
  dest.enabled = false;
  setupLog.info("held while disabled");
  plat::logSetupComplete();  // only the first call acts: nothing is freed now
  dest.enabled = true;
  // The next setting change replays the message to the re-enabled destination.
  plat::applyLogParameter("*:collect:100");
  EXPECT_EQ(dest.takeTexts(), replayed({"held while disabled"}));
}

void writersOnOtherThreadsSeeOneSettingOrTheOther() {
  CollectDest& first = collect();
  // Registered only while in scope. The setting is cleared before the function returns.
  CollectDest second("second");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 5000; ++i)
        setupLog.info("%d-%d", t, i);
    });
  }
  // The main thread alternates the setting 200 times while four threads each write 5000 distinct
  // "t-i" texts.
  for (int i = 0; i < 200; ++i)
    plat::applyLogParameter(i % 2 ? "*:collect:100" : "*:second:100");
  for (std::thread& w : writers)
    w.join();

  std::vector<std::string> a = first.takeTexts(), b = second.takeTexts();
  std::set<std::string> seen(a.begin(), a.end());
  for (const std::string& text : b) {
    // Replay marker lines can legitimately reach both destinations, so they are skipped.
    if (text.find("replaying") != std::string::npos) continue;
    // A text already in `seen` was delivered to both destinations, or twice to `second`.
    EXPECT_TRUE(seen.insert(text).second) << "delivered twice: " << text;
  }
  // Clears the setting so nothing names `second` when it is destroyed on return.
  plat::applyLogParameter("");
}

TEST(LogSetup, ConfigurationThenHeldMessagesThenConcurrentWriters) {
  {
    SCOPED_TRACE("configuring replays held messages, then the levels gate");
    configuringReplaysHeldMessagesThenTheLevelsGate();
  }
  // Each step relies on the state the previous one left, so a fatal failure stops the rest.
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("a message without an enabled destination is held until the next change");
    messageWithoutAnEnabledDestinationIsHeldUntilTheNextChange();
  }
  if (HasFatalFailure()) return;
  {
    SCOPED_TRACE("writers on other threads see one setting or the other");
    writersOnOtherThreadsSeeOneSettingOrTheOther();
  }
}

}  // namespace
