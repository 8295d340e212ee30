/*
 * Tests that KeyRemapper turns remap text into keysym mappings (one-way "->", swap "<>"), skips
 * malformed items, and that the global remapper follows the RemapKeys parameter only while it is
 * set.
 */
#include <svr/KeyRemapper.h>

#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

namespace svr {
namespace {

TEST(KeyRemapper, MapsSwapsAndSkipsBadItems) {
  struct {
    const char* text;
    std::vector<std::pair<uint32_t, uint32_t>> expected;
  } cases[] = {
      {"0xffe9<>0xffe7", {{0xffe9, 0xffe7}, {0xffe7, 0xffe9}, {0x61, 0x61}}},
      {"0xffe9->0xffe7,0xffe9->0xffe3", {{0xffe9, 0xffe3}, {0xffe7, 0xffe7}}},
      {"abc,0x61->0x62", {{0x61, 0x62}, {0x62, 0x62}}},
      {"97->010,0x63=>0x64,,0x65->", {{97, 8}, {0x63, 0x63}, {0x65, 0x65}}},
      {"0x61->0x100000000", {{0x61, 0x61}}},
  };
  KeyRemapper r;
  for (auto& c : cases) {
    // Each load replaces the previous map (0xffe7 maps to itself again), a later item for a key
    // wins, and "010" reads as octal 8.
    r.load(c.text);
    for (auto& [from, to] : c.expected)
      EXPECT_EQ(r.map(from), to) << c.text << " " << std::hex << from;
  }
  r.load("");
  EXPECT_EQ(r.map(0xffe9), 0xffe9u);
}

TEST(KeyRemapper, FollowsRemapKeys) {
  {
    // The setting lasts only for this scope, so after it the global map is the identity again.
    plat::test::ParamSetting remap("RemapKeys", "0x61<>0x62");
    EXPECT_EQ(KeyRemapper::global().map(0x61), 0x62u);
  }
  EXPECT_EQ(KeyRemapper::global().map(0x61), 0x61u);
}

}  // namespace
}  // namespace svr
