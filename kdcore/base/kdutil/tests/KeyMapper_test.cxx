/*
 * Checks KeyMapper's translation between X keysyms and extended virtual-key codes in both
 * directions. It first uses the built-in table, then a VkMap parameter whose entries override the
 * table only while the setting lives.
 */
#include <kdutil/KeyMapper.h>

#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

namespace kdutil {
namespace {

using plat::test::ParamSetting;

TEST(KeyMapper, BuiltInTableBothWays) {
  KeyMapper& m = KeyMapper::instance();
  struct {
    uint32_t keysym;
    uint16_t evk;
  } cases[] = {{0xFF08, 0x08}, {0xFFFF, 0x12E}, {0xFF9F, 0x2E},  {0xFFBE, 0x70},
               {0xFFD5, 0x87}, {0xFFE4, 0x111}, {0xFFE7, 0x15B}, {0x1008FF42, 0x1B7},
               {0x61, 0},      {0xFE52, 0}};
  // A result of 0 means no mapping; 'a' (0x61) and 0xFE52 have none.
  for (auto& c : cases)
    EXPECT_EQ(m.keysymToEvk(c.keysym), c.evk) << std::hex << c.keysym;
  // Where keysyms share a key, the first row names it; the other extended bit is the fallback.
  EXPECT_EQ(m.evkToKeysym(0x09), 0xFF09u);
  EXPECT_EQ(m.evkToKeysym(0x70), 0xFFBEu);
  EXPECT_EQ(m.evkToKeysym(0x10), 0xFFE1u);
  EXPECT_EQ(m.evkToKeysym(0x15B), 0xFFEBu);
  EXPECT_EQ(m.evkToKeysym(0x5B), 0xFFEBu);
  EXPECT_EQ(m.evkToKeysym(0x4C), 0u);
}

TEST(KeyMapper, VkMapOverridesAndSkipsBadItems) {
  KeyMapper& m = KeyMapper::instance();
  {
    // Empty, malformed and incomplete items are skipped. The valid ones take effect, with or
    // without the 0x prefix.
    ParamSetting vk("VkMap", "0xffe7:0x15b,,bad,0x61:,ff0d:0x77,0x1234");
    EXPECT_EQ(m.evkToKeysym(0x15B), 0xFFE7u);
    EXPECT_EQ(m.evkToKeysym(0x5B), 0xFFE7u);
    EXPECT_EQ(m.keysymToEvk(0xFF0D), 0x77u);
    EXPECT_EQ(m.keysymToEvk(0x61), 0u);
  }
  // Leaving the scope removes the setting, and the built-in mappings are back.
  EXPECT_EQ(m.evkToKeysym(0x15B), 0xFFEBu);
  EXPECT_EQ(m.keysymToEvk(0xFF0D), 0x0Du);
}

}  // namespace
}  // namespace kdutil
