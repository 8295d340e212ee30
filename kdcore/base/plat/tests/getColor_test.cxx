/*
 * Tests looking up colors by name. It covers the built-in table of "#rrggbb" codes and named
 * roles, getColor (which asks an installed SysColors provider before that table), the fallback
 * helpers, and the dark-mode rows chosen through the provider's isDark. The two tests share
 * process-wide state: the first needs no provider installed, and the second installs one for the
 * rest of the process, where a second install ends the process.
 */
#include <plat/getColor.h>

#include <cstring>

#include <gtest/gtest.h>

namespace plat {
namespace {

// Runs before any provider is installed (the tests of this file run in order).
TEST(Colors, BuiltinTableWithoutProvider) {
  // Hex codes need '#' and exactly six hex digits in either case, with no sign. Role names match
  // case-sensitively, so "Red" misses while "red" hits.
  struct {
    const char* name;
    bool found;
    Rgb rgb;
  } cases[] = {
      {"#1976D2", true, {25, 118, 210}},
      {"#1976d2", true, {25, 118, 210}},
      {"#000000", true, {0, 0, 0}},
      {"#1976d", false, {}},
      {"#1976d20", false, {}},
      {"#19g6d2", false, {}},
      {"1976d2", false, {}},
      {"#+12345", false, {}},
      {"red", true, {255, 0, 0}},
      {"Red", false, {}},
      {"orange", true, {255, 165, 0}},
      {"contentBg", true, {255, 255, 255}},
      {"contentText", true, {0, 0, 0}},
      {"helpBg", true, {255, 255, 211}},
      {"customBigBtnBg", true, {25, 118, 210}},
      {"", false, {}},
      {nullptr, false, {}},
  };
  for (const auto& c : cases) {
    // Seeding {1, 2, 3} shows that a miss still writes the output: lookupBuiltinColor must leave
    // {0, 0, 0}, while getColor's output is checked only on a hit.
    Rgb out{1, 2, 3};
    EXPECT_EQ(lookupBuiltinColor(c.name, &out), c.found) << (c.name ? c.name : "null");
    EXPECT_EQ(out, c.rgb) << (c.name ? c.name : "null");
    Rgb viaGet{1, 2, 3};
    EXPECT_EQ(getColor(c.name, &viaGet), c.found) << (c.name ? c.name : "null");
    if (c.found) {
      EXPECT_EQ(viaGet, c.rgb);
    }
  }
  EXPECT_FALSE(isDarkMode());
  EXPECT_EQ(getColorWithFallback("noSuchColour", "contentText"), (Rgb{0, 0, 0}));
  EXPECT_EQ(getColorWithFallback("noSuchColour", "alsoNone"), (Rgb{0, 0, 0}));
  EXPECT_EQ(getColorWithFallback(nullptr, "gray"), (Rgb{128, 128, 128}));
  EXPECT_EQ(getColorOr("nope", Rgb{1, 2, 3}), (Rgb{1, 2, 3}));
  EXPECT_EQ(getColorOr("navy", Rgb{1, 2, 3}), (Rgb{0, 0, 128}));
}

// A theme that knows one role and can switch between light and dark.
class TestTheme : public SysColors {
 public:
  bool getColor(const char* name, Rgb* out) override {
    if (strcmp(name, "selectedBg") != 0) return false;
    *out = Rgb{1, 2, 3};
    return true;
  }
  bool isDark() override { return dark; }
  bool dark = false;
};

TEST(Colors, ProviderFirstThenBuiltinRowsOfItsDarkState) {
  // Static because the provider stays installed after the test returns, so it has to outlive it.
  static TestTheme theme;
  setSysColorsImpl(&theme);

  Rgb c;
  EXPECT_TRUE(getColor("selectedBg", &c));
  EXPECT_EQ(c, (Rgb{1, 2, 3}));
  EXPECT_TRUE(lookupBuiltinColor("selectedBg", &c));
  // lookupBuiltinColor skips the provider, so the table's own light row for selectedBg shows here.
  EXPECT_EQ(c, (Rgb{0xd1, 0xe8, 0xff}));
  EXPECT_EQ(getColorWithFallback("contentBg", "selectedBg"), (Rgb{255, 255, 255}));
  EXPECT_EQ(getColorWithFallback("unknown", "selectedBg"), (Rgb{1, 2, 3}));

  theme.dark = true;
  EXPECT_TRUE(isDarkMode());
  // Once isDark returns true, table rows switch to their dark values, while the provider's own
  // answer for selectedBg still wins.
  EXPECT_EQ(getColorWithFallback("contentBg", "x"), (Rgb{0, 0, 0}));
  EXPECT_EQ(getColorWithFallback("unknown", "contentText"), (Rgb{255, 255, 255}));
  EXPECT_EQ(getColorWithFallback("inactiveBd", "x"), (Rgb{0x55, 0x55, 0x55}));
  EXPECT_EQ(getColorWithFallback("statusRed", "x"), (Rgb{0xc9, 0, 0}));
  EXPECT_EQ(getColorWithFallback("selectedBg", "x"), (Rgb{1, 2, 3}));

  theme.dark = false;
  EXPECT_EQ(getColorWithFallback("contentBg", "x"), (Rgb{255, 255, 255}));

  static TestTheme second;
  // Installing a second provider ends the process with code 1 and a message naming sysColorsImpl;
  // EXPECT_EXIT runs it in a child process.
  EXPECT_EXIT(setSysColorsImpl(&second), testing::ExitedWithCode(1), "sysColorsImpl");
}

}  // namespace
}  // namespace plat
