/*
 * Checks the keysym tables: conversion both ways between keysyms and Unicode, folding of keysyms
 * to a canonical form, modifier and keypad classes, readable key names for shortcut values, and
 * turning UTF-8 text into keysyms. The final test compares every exact mapping in the system's
 * keysymdef.h with these tables, and is skipped when that header is absent.
 */
#include <rfb/Keysym.h>

#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace rfb {
namespace {

TEST(Keysym, ToUcs) {
  struct Case {
    uint32_t keysym, ucs;
  } cases[] = {
      {0x41, 0x41},       {0x7f, 0},          {0x9f, 0},         {0xffb5, '5'},  // KP_5
      {0x1000416, 0x416}, {0x10006c1, 0x6c1}, {0xffe1, 0},       {0xff0d, 0x0a},
      {0xff09, 0x09},     {0xff80, ' '},      {0x1a1, 0x104},    {0x3c0, 0x100},
      {0x6c1, 0x430},     {0xef7, 0x318e},    {0x10000e9, 0xe9}, {0x20ac, 0x20ac},
  };
  for (const Case& c : cases)
    EXPECT_EQ(keysymToUcs(c.keysym), c.ucs) << std::hex << c.keysym;
}

TEST(Keysym, FromUcs) {
  struct Case {
    uint32_t ucs, keysym;
  } cases[] = {
      {0xe9, 0xe9}, {0x416, 0x6f6}, {0x1f600, 0x101f600}, {0x09, 0xff09},   {0x07, 0},
      {0x85, 0},    {0x110000, 0},  {0x0a, 0xff0d},       {0x20ac, 0x20ac}, {0x178, 0x13be},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ucsToKeysym(c.ucs), c.keysym) << std::hex << c.ucs;
}

TEST(Keysym, NormaliseAndAlternate) {
  // Right-hand Alt folds to left-hand, a Unicode-form keysym folds to its legacy keysym, and
  // keypad 0 folds to the plain digit '0'.
  EXPECT_EQ(normaliseKeysym(0xffea), 0xffe9u);
  EXPECT_EQ(normaliseKeysym(0x1000416), 0x6f6u);
  EXPECT_EQ(normaliseKeysym(0xffb0), 0x30u);
  EXPECT_EQ(normaliseKeysym(0xff8d), 0xff0du);  // keypad Enter acts as Return
  EXPECT_EQ(normaliseKeysym(0x10006c1), 0x10006c1u);
  // legacyKeysym converts only Unicode-form keysyms; 0xffea passes through unchanged.
  EXPECT_EQ(legacyKeysym(0x1000416), 0x6f6u);
  EXPECT_EQ(legacyKeysym(0xffea), 0xffeau);
  // Left and right Shift map to each other; a key without such a twin gives 0.
  EXPECT_EQ(alternateKeysym(0xffe2), 0xffe1u);
  EXPECT_EQ(alternateKeysym(0xffe1), 0xffe2u);
  EXPECT_EQ(alternateKeysym(0x41), 0u);
}

TEST(Keysym, Classes) {
  EXPECT_TRUE(isModifierKeysym(0xffe1) && isModifierKeysym(0xff7f) && isModifierKeysym(0xfe03));
  EXPECT_FALSE(isModifierKeysym(0xfe50) || isModifierKeysym(0xff0d));
  EXPECT_TRUE(isKeypadKeysym(0xffbd) && !isKeypadKeysym(0xffbe));
  EXPECT_TRUE(isVolumeKeysym(0x1008ff12) && !isVolumeKeysym(0x1008ff14));
  EXPECT_TRUE(isShiftPressed({0xffe2}) && isCtrlPressed({0xffe3}) && isAltPressed({0xffea}));
  EXPECT_FALSE(isAltPressed({0xffe7}));
}

TEST(Keysym, KeyName) {
  struct Case {
    uint32_t value;
    const char* name;
  } cases[] = {
      {shortcutCtrl | shortcutShift | 0x73, "Ctrl+Shift+S"},
      {shortcutAlt | 0xffc1, "Alt+F4"},
      {shortcutAlt, "Alt+"},
      {0xff0d, "Enter"},
      {0xffe1, "[Unknown key]"},
      {0xffc9, "F12"},
      {0x6c1, "\xd0\xb0"},
      {shortcutAlt | shortcutShift | shortcutCtrl | 0xff55, "Ctrl+Shift+Alt+PgUp"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(keyName(c.value).c_str(), c.name);
}

TEST(Keysym, FromText) {
  EXPECT_EQ(keysymFromText("a"), 0x61u);
  EXPECT_EQ(keysymFromText("\xd0\x96"), 0x6f6u);
  // Function keys are accepted from F1 to F19 only; text of more than one character gives 0.
  EXPECT_EQ(keysymFromText("F1"), 0xffbeu);
  EXPECT_EQ(keysymFromText("F19"), 0xffd0u);
  EXPECT_EQ(keysymFromText("F20"), 0u);
  EXPECT_EQ(keysymFromText("ab"), 0u);

  using V = std::vector<uint32_t>;
  // By default one unmappable character (here the tab) empties the whole result. A true third
  // argument maps tab to 0xff09, and a true fourth argument drops unmappable characters instead.
  EXPECT_EQ(keysymsFromText("a\tb"), V{});
  EXPECT_EQ(keysymsFromText("a\tb", nullptr, false, true), (V{0x61, 0x62}));
  EXPECT_EQ(keysymsFromText("a\tb", nullptr, true), (V{0x61, 0xff09, 0x62}));
  const char text[] =
      "ab\xff"
      "c";
  // An end pointer at text + 2 stops before the malformed byte.
  EXPECT_EQ(keysymsFromText(text, text + 2), (V{0x61, 0x62}));
  EXPECT_EQ(keysymsFromText(text), V{});  // a malformed sequence is unmappable
  EXPECT_EQ(keysymsFromText(text, nullptr, false, true), (V{0x61, 0x62, 0x63}));
}

// Every exact correspondence that keysymdef.h states for the legacy sets holds both ways.
TEST(Keysym, AgreesWithKeysymdef) {
  std::ifstream in("/usr/include/X11/keysymdef.h");
  if (!in) GTEST_SKIP() << plat::test::needsTool("keysymdef.h (x11proto-dev)");
  int checked = 0;
  for (std::string s; std::getline(in, s);) {
    // "#define XK_name 0xkeysym  /* U+code point ... */"; "(U+" marks approximations.
    unsigned k = 0, c = 0;
    char name[64];
    // The format requires all three fields, so lines whose comment begins "(U+" fail to match and
    // approximations are skipped.
    if (sscanf(s.c_str(), "#define XK_%63s 0x%x /* U+%x", name, &k, &c) != 3) continue;
    if (!((k >= 0x100 && k < 0xf00) || (k >= 0x1300 && k < 0x1400) || k == 0x20ac)) continue;
    EXPECT_EQ(keysymToUcs(k), c) << std::hex << k;
    if (k != 0x7cb && k != 0x7eb) {  // Greek_LAMBDA and Greek_lambda have two names
      EXPECT_EQ(ucsToKeysym(c), k) << std::hex << c;
    }
    checked++;
  }
  // More than 700 matching lines are required, so a header with few or no matches fails rather
  // than passing.
  EXPECT_GT(checked, 700);
}

}  // namespace
}  // namespace rfb
