/*
 * Tests the wire form of SecNums: a 16-bit big-endian count followed by each value as 16 bits,
 * with a refusal when there are too many entries. Reading replaces the list and keeps order and
 * duplicates; remove drops every equal entry.
 */
#include <kdutil/SecNums.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

namespace {

using rdr::testing::bytes;

TEST(SecNums, WireFormCarriesLow16Bits) {
  rdr::MemOutStream out;
  // The count is 1, and 0x10005 is written as its low 16 bits, 0x0005.
  SecNums{0x10005}.write(out);
  EXPECT_EQ(rdr::testing::contents(out), bytes({0, 1, 0, 5}));

  rdr::MemOutStream empty;
  SecNums{}.write(empty);
  EXPECT_EQ(rdr::testing::contents(empty), bytes({0, 0}));

  // This holds 65536 entries, one more than the 16-bit count can carry, so nothing at all is
  // written.
  SecNums tooMany(65536, 1);
  rdr::MemOutStream refused;
  EXPECT_THROW(tooMany.write(refused), plat::Exception);
  EXPECT_EQ(refused.length(), 0);
}

TEST(SecNums, ReadReplacesAndListOperations) {
  std::string wire = bytes({0, 4, 0x04, 0x02, 0x0c, 0x03, 0x04, 0x02, 0xff, 0xff});
  rdr::MemInStream in(wire.data(), int(wire.size()));
  SecNums list{7, 8};
  list.read(in);
  EXPECT_EQ(list, (SecNums{0x0402, 0x0c03, 0x0402, 0xffff}));
  EXPECT_TRUE(list.contains(0x0c03));
  EXPECT_FALSE(list.contains(7));
  EXPECT_EQ(list.find(0x0c03) - list.begin(), 1);
  EXPECT_EQ(list.find(9), list.end());
  // Both copies of 0x0402 are removed.
  list.remove(0x0402);
  EXPECT_EQ(list, (SecNums{0x0c03, 0xffff}));
}

}  // namespace
