/*
 * Tests the monitor power logic: how blankModeFromCapabilities picks a power mode from a
 * capabilities string, and how PhysicalMonitors drives each detected monitor's control. A Fake
 * keeps one monitor's state in plain fields. A FakeControl reads and writes that state and throws
 * while failing is set. A FakeSource hands out one control per display monitor, or throws on
 * enumeration. The tests check which values get written, what gets logged, and how a stop request
 * cuts detection short.
 */
#include <os/PhysicalMonitor.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <string>

namespace os {
namespace {

// The cases imply this rule: the result is 4 when the D6 list names 04 and, before any non-number,
// not 05. It is 5 otherwise, including for a missing D6, a lowercase d6, a string without outer
// parentheses and the empty string.
TEST(PhysicalMonitor, BlankModeFromCapabilities) {
  struct Case {
    const char* caps;
    uint32_t mode;
  } cases[] = {
      {"(prot(monitor)vcp(02 04 D6(01 04)))", 4},
      {"(prot(monitor)vcp(02 D6(01 04 05) DC))", 5},
      {"(vcp(D6(01 05)))", 5},
      {"(vcp(10 12))", 5},
      {"vcp(D6(01 04))", 5},  // no outer parentheses
      {"(vcp(d6(01 04)))", 5},
      {"(vcp(D6(01 04 zz 05)))", 4},  // the search ends at a value that is no number
      {"", 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blankModeFromCapabilities(c.caps), c.mode) << c.caps;
}

// A monitor whose power mode lives in a variable; it fails while failing is set.
struct Fake {
  uint32_t mode = 1;
  bool failing = false;
  // Records every successful setPowerMode value, in order; a throwing write adds nothing.
  std::vector<uint32_t> writes;
  // Offers 04 but not 05, so by the rule above such a monitor blanks with mode 4.
  const char* caps = "(vcp(D6(01 04)))";
};

class FakeControl : public MonitorPowerControl {
 public:
  explicit FakeControl(Fake& f) : f_(f) {}
  const char* description() const override { return "fake"; }
  plat::String capabilities() override { return plat::String(f_.caps); }
  uint32_t getPowerMode() override {
    if (f_.failing) throw plat::Exception("read failed");
    return f_.mode;
  }
  void setPowerMode(uint32_t v) override {
    if (f_.failing) throw plat::Exception("write failed");
    f_.writes.push_back(v);
    f_.mode = v;
  }

 private:
  Fake& f_;
};

class FakeSource : public MonitorPowerSource {
 public:
  explicit FakeSource(std::vector<Fake*> fakes, bool enumFails = false)
      : fakes_(std::move(fakes)), enumFails_(enumFails) {}
  int displayMonitors() override { return static_cast<int>(fakes_.size()); }
  std::vector<std::unique_ptr<MonitorPowerControl>> physicalMonitors(int i) override {
    if (enumFails_) throw plat::Exception("no DDC/CI");
    std::vector<std::unique_ptr<MonitorPowerControl>> list;
    list.push_back(std::make_unique<FakeControl>(*fakes_[i]));
    return list;
  }

 private:
  std::vector<Fake*> fakes_;
  bool enumFails_;
};

// standby starts in mode 2 and offers 05. Blanking writes 4 to on only, and unblanking writes 1 to
// both.
TEST(PhysicalMonitors, BlankAndUnblank) {
  Fake on, standby;
  standby.mode = 2;
  standby.caps = "(vcp(D6(01 04 05)))";
  PhysicalMonitors monitors(nullptr,
                            std::make_unique<FakeSource>(std::vector<Fake*>{&on, &standby}));
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[1].blankMode(), 5u);
  EXPECT_TRUE(monitors.setPower(true));
  EXPECT_EQ(on.writes, std::vector<uint32_t>{4});
  EXPECT_TRUE(standby.writes.empty());  // already in standby: left alone
  EXPECT_FALSE(monitors.setPower(false));
  EXPECT_EQ(on.writes, (std::vector<uint32_t>{4, 1}));
  EXPECT_EQ(standby.writes, std::vector<uint32_t>{1});
}

plat::test::CollectDest& collect() {
  static auto* dest = new plat::test::CollectDest("physmon-collect");  // lives for good
  return *dest;
}

TEST(PhysicalMonitors, FailuresAreLoggedOncePerRun) {
  collect().take();
  plat::applyLogParameter(
      "PhysicalMonitor:physmon-collect:100,PhysicalMonitors:physmon-collect:100");
  Fake f;
  PhysicalMonitors monitors(nullptr, std::make_unique<FakeSource>(std::vector<Fake*>{&f}));
  // Drops what detection logged, so only the setPower messages are compared.
  collect().take();
  f.failing = true;
  // Two failing calls in a row log one message. A successful call in between lets the next failure
  // log again.
  EXPECT_FALSE(monitors.setPower(false));
  EXPECT_FALSE(monitors.setPower(false));
  EXPECT_EQ(collect().takeTexts(), std::vector<std::string>{"fake: write failed"});
  f.failing = false;
  EXPECT_FALSE(monitors.setPower(false));
  f.failing = true;
  monitors.setPower(false);
  EXPECT_EQ(collect().takeTexts(), std::vector<std::string>{"fake: write failed"});

  PhysicalMonitors none(nullptr, std::make_unique<FakeSource>(std::vector<Fake*>{&f}, true));
  EXPECT_EQ(none.size(), 0u);
  std::vector<std::string> texts = collect().takeTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Monitors detected: 0");
  plat::applyLogParameter("");
}

TEST(PhysicalMonitors, StopRequestedEndsEarly) {
  struct StopAfter : PhysicalMonitors::Callback {
    int left = 3;
    // Answers no for the first three calls (left is 3, 2, 1) and yes from the fourth. The test
    // expects this to leave one of the two monitors detected.
    bool stopRequested(PhysicalMonitors&) override { return left-- <= 0; }
  } stop;
  Fake a, b;
  PhysicalMonitors monitors(&stop, std::make_unique<FakeSource>(std::vector<Fake*>{&a, &b}));
  EXPECT_EQ(monitors.size(), 1u);
  PhysicalMonitors unavailable(nullptr, nullptr);
  EXPECT_FALSE(unavailable.setPower(true));
}

}  // namespace
}  // namespace os
