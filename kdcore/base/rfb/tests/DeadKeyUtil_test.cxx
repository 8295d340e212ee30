/*
 * Checks dead-key handling: keystrokes pass through processKey, which reports whether it consumed
 * each event and what to type. It also covers the spacing and dead tables, compose and decompose,
 * a JSON file that can replace the built-in tables, and what findDeadChars reports for a layout.
 */
#include <rfb/DeadKeyUtil.h>

#include <plat/BaseParameters.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <fstream>

namespace rfb {
namespace {

using V = std::vector<uint32_t>;
constexpr uint32_t deadGrave = 0xfe50, deadAcute = 0xfe51, deadDiaeresis = 0xfe57,
                   deadStroke = 0xfe63, multiKey = 0xff20, shiftL = 0xffe1;

// Feeds (keysym, down) events and collects what each handled event asks to type.
struct Typist {
  DeadKeyUtil dk;
  std::vector<V> typed;
  std::vector<bool> handled;

  void key(uint32_t k, bool down) {
    V out;
    // Only events that produce keysyms add an entry to typed; handled gets one entry per event.
    handled.push_back(dk.processKey(k, down, out));
    if (!out.empty()) typed.push_back(out);
  }
  void stroke(uint32_t k) { key(k, true), key(k, false); }
};

TEST(DeadKeyUtil, ComposesSequences) {
  struct Case {
    std::vector<uint32_t> strokes;
    std::vector<V> typed;
  } cases[] = {
      {{deadAcute, 'e'}, {{0xe9}}},
      {{deadAcute, ' '}, {{0x27}}},  // the apostrophe pair comes before the acute accent
      {{deadDiaeresis, ' '}, {{0x22}}},
      {{deadGrave, 'q'}, {{0x60, 'q'}}},
      {{deadStroke, 'q'}, {{'q'}}},  // no spacing form: no keysym 0 for the injector
      {{deadStroke, 'L'}, {{0x1a3}}},
      {{multiKey, '\'', 'a'}, {{0xe1}}},
      {{0xfe56, 'B'}, {{0x1001e02}}},      // extended Latin as a Unicode keysym
      {{0x1000344, 0x7e9}, {{0x7b6}}},     // Greek iota with dialytika and tonos
      {{deadDiaeresis, 'Y'}, {{0x13be}}},  // Latin-9
      {{'x'}, {}},
  };
  // A dead key before a letter it cannot combine with types the spacing form and then the letter,
  // as with grave and q. A lone key with nothing pending types nothing here.
  for (const Case& c : cases) {
    Typist t;
    for (uint32_t k : c.strokes)
      t.stroke(k);
    EXPECT_EQ(t.typed, c.typed) << std::hex << c.strokes[0];
  }
}

TEST(DeadKeyUtil, ReleasesOfConsumedKeysAreSwallowed) {
  Typist t;
  t.stroke(deadAcute);
  t.stroke('e');
  // All four events are consumed, the release of e too, because its press was.
  EXPECT_EQ(t.handled, (std::vector<bool>{true, true, true, true}));
  t.stroke('e');  // nothing pending: the caller types it
  EXPECT_EQ(t.handled.back(), false);
}

TEST(DeadKeyUtil, ModifierBetweenDeadKeyAndLetterPassesThrough) {
  Typist t;
  t.stroke(deadAcute);
  t.key(shiftL, true);
  t.key('E', true);
  t.key('E', false);
  t.key(shiftL, false);
  // Shift passes through in both directions while the accent stays pending for E. The press of E
  // composes 0xc9 and its release is swallowed.
  EXPECT_EQ(t.handled, (std::vector<bool>{true, true, false, true, true, false}));
  EXPECT_EQ(t.typed, (std::vector<V>{{0xc9}}));
}

TEST(DeadKeyUtil, TablesAndLookups) {
  DeadKeyUtil dk;
  // These lookups are not inverses: acute comes from 0xb4, but its spacing form is 0x27.
  EXPECT_EQ(dk.deadForSpacing(0xb4), deadAcute);
  EXPECT_EQ(dk.deadForSpacing('a'), 0u);
  EXPECT_EQ(dk.spacingForDead(deadAcute), 0x27u);
  EXPECT_EQ(dk.spacingForDead(deadStroke), 0u);
  uint32_t dead = 0, base = 0;
  ASSERT_TRUE(dk.decompose(0x1ec, &dead, &base));  // e with caron
  EXPECT_EQ(dead, 0xfe5au);
  EXPECT_EQ(base, uint32_t{'e'});
  EXPECT_FALSE(dk.decompose('e', &dead, &base));
  EXPECT_TRUE(isDeadKeysym(0xfe63) && isDeadKeysym(0x1000344) && !isDeadKeysym(0xfe64));
}

struct FakeLayout : KeyboardLayout {
  std::vector<uint32_t> keysyms;
  const char* layoutName() const override { return "de"; }
  bool hasKeysym(uint32_t k) const override {
    return std::find(keysyms.begin(), keysyms.end(), k) != keysyms.end();
  }
};

class DeadKeyFile : public ::testing::Test {
 protected:
  void write(const char* json) {
    std::ofstream(path) << json;
    // TearDown unsets the parameter, so later tests see the built-in tables.
    plat::params::deadKeyFile.setFromString(path.c_str(), 10);
  }
  void TearDown() override { plat::params::deadKeyFile.unset(10, false); }

  plat::test::TempDir dir;
  std::string path = dir / "deadkeys.json";
};

TEST_F(DeadKeyFile, LayoutMemberOrCommonOne) {
  write(R"({"deadKeys-de": [["5e", "fe52"]], "deadKeys": [["60", "fe50"], ["27", "fe51"]],
            "comps": [["1234", "fe50", "65"], ["1235", "fe50", "31"]]})");
  DeadKeyUtil dk;
  // The constructor already reads the common deadKeys list; the pair listed only for de is not yet
  // in effect.
  EXPECT_EQ(dk.deadForSpacing(0x60), deadGrave);
  EXPECT_EQ(dk.deadForSpacing(0x5e), 0u);
  dk.readDeadKeyInfo("de");
  // A layout's own list replaces the common one, so 0x60 is unmapped. A layout without its own
  // list, fr, falls back to the common one.
  EXPECT_EQ(dk.deadForSpacing(0x5e), 0xfe52u);
  EXPECT_EQ(dk.deadForSpacing(0x60), 0u);
  dk.readDeadKeyInfo("fr");
  EXPECT_EQ(dk.deadForSpacing(0x60), deadGrave);

  // The built-in grave + e wins when composing; the index knows the file's keysym.
  EXPECT_EQ(dk.compose(deadGrave, 'e'), 0xe8u);
  EXPECT_EQ(dk.compose(deadGrave, '1'), 0x1235u);
  uint32_t dead = 0, base = 0;
  ASSERT_TRUE(dk.decompose(0x1234, &dead, &base));
  EXPECT_EQ(dead, deadGrave);
  EXPECT_EQ(base, uint32_t{'e'});
}

TEST_F(DeadKeyFile, FailureKeepsWhatWasRead) {
  write(R"({"deadKeys": [["60", "fe50"]], "comps": [["1234", "fe50", "zz"]]})");
  DeadKeyUtil dk;
  EXPECT_EQ(dk.deadForSpacing(0x60), deadGrave);
  // The bad value in comps still leaves the file's deadKeys list in effect.
  EXPECT_EQ(dk.deadForSpacing(0x27), 0u);  // the file's list replaced the built-in one
  EXPECT_EQ(dk.compose(deadGrave, 'e'), 0xe8u);

  write("{not json");
  dk.readDeadKeyInfo(nullptr);
  EXPECT_EQ(dk.deadForSpacing(0x27), deadAcute);  // back to the built-in pairs
}

TEST(DeadKeyUtil, FindDeadChars) {
  DeadKeyUtil dk;
  FakeLayout de;
  de.keysyms = {0x27, 0xfe51, 0xfe52, 0xfe50, 0x60};  // acute and circumflex only as dead keys
  V found;
  dk.findDeadChars(de, found);
  // Grave adds nothing, since 0x60 is on the layout as a plain key; acute and circumflex add two
  // characters each.
  EXPECT_EQ(found, (V{0xb4, 0x384, 0x5e, 0x2c6}));
}

}  // namespace
}  // namespace rfb
