/*
 * Checks how lists of security types are parsed into numbers, and the names and key sizes reported
 * for each number. parseSecTypes reads comma-separated names or name:bits groups, matched without
 * regard to case, and appends the numbers to the list it is given.
 */
#include <rfbsec/secTypes.h>

#include <gtest/gtest.h>

namespace rfb {
namespace {

using Nums = std::vector<std::uint32_t>;

Nums parsed(const char* text) {
  Nums list;
  parseSecTypes(text, list);
  return list;
}

// A number after the colon narrows a group: RA2:256 keeps 133 and 129 of RA2's four. A trailing +
// opens the group upwards. Unknown names, empty or leading-space entries and unreadable or
// overflowing sizes add nothing, while duplicates are kept.
TEST(SecTypes, ParseNamesAndGroups) {
  struct Case {
    const char* text;
    Nums expected;
  } cases[] = {
      {"RA2", {13, 133, 5, 129}},
      {"RA2:256", {133, 129}},
      {"SSO:128", {14, 11}},
      {"SSO:128+", {14, 134, 11, 131}},
      {"None,RA2ne", {1, 6, 130}},
      {"ra2_128", {5}},
      {"sso:128", {14, 11}},
      {"None,None", {1, 1}},
      {"RA2:0", {}},
      {"RA2:0+", {13, 133, 5, 129}},
      {"RA2: 256", {133, 129}},   // leading white space before the number is read
      {"RA2:256x+", {133, 129}},  // open upwards whatever stands before the "+"
      {"", {}},
      {",,", {}},
      {"RA2:", {}},
      {"RA2:x", {}},
      {"Foo:128", {}},
      {" None", {}},  // no trimming
      {"RA2:99999999999", {}},
      {"KvmMgmt,,Ard", {15, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed(c.text), c.expected);
  }
  Nums list{9};
  parseSecTypes("S3", list);  // appends
  EXPECT_EQ(list, (Nums{9, 3}));
}

TEST(SecTypes, NamesAndKeySizes) {
  EXPECT_STREQ(secTypeName(133).c_str(), "RA2r_256");
  EXPECT_STREQ(secTypeName(99).c_str(), "[unknown secType 99]");
  struct Case {
    std::uint32_t type;
    int keyBits;
    int encKeyBits;
  } cases[] = {{1, 0, 0},       {6, 128, 0},   {5, 128, 128},   {14, 128, 128}, {15, 0, 0},
               {134, 256, 256}, {130, 256, 0}, {131, 256, 256}, {3, 128, 128},  {200, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(secTypeKeyBits(c.type), c.keyBits);
    EXPECT_EQ(secTypeEncKeyBits(c.type), c.encKeyBits);
  }
}

}  // namespace
}  // namespace rfb
