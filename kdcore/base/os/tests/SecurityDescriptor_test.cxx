/*
 * These tests build a descriptor with owner, group and both access lists, and turn it into the
 * single self-relative block and back. The round trip must keep every field and give the same
 * bytes again. They also check the exact block for an owner-only descriptor, how a null list
 * differs from a present empty list, and that truncated or corrupted blocks throw
 * plat::SystemException instead of being read.
 */
#include <os/SecurityDescriptor.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using os::AccessControlList;
using os::SecurityDescriptor;
using os::Sid;
using Mode = AccessControlList::Mode;

// Entries are compared in order, field by field. The index is streamed with each failure to name
// the entry. A failed ASSERT returns only from this helper.
void expectSameList(const AccessControlList* a, const AccessControlList* b) {
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->entries().size(), b->entries().size());
  for (size_t i = 0; i < a->entries().size(); ++i) {
    const AccessControlList::Entry &x = a->entries()[i], &y = b->entries()[i];
    EXPECT_TRUE(x.sid.equals(y.sid)) << i;
    EXPECT_EQ(x.access, y.access) << i;
    EXPECT_EQ(x.mode, y.mode) << i;
    EXPECT_EQ(x.inheritance, y.inheritance) << i;
  }
}

// The flags passed here give the control bits checked below. The DACL is present but not
// defaulted, and the SACL is present and defaulted. With inheritance off the DACL is protected,
// and the group is defaulted.
SecurityDescriptor sample() {
  AccessControlList dacl, sacl;
  dacl.addEntry(Sid::network(), os::kGenericAll, Mode::deny);
  dacl.addEntry(Sid::administrators(), 0xF01FF, Mode::grant, os::kSubContainersAndObjectsInherit);
  dacl.addEntry(Sid::forUid(1000), os::kGenericRead | os::kGenericExecute, Mode::grant);
  sacl.addEntry(Sid::everyone(), os::kGenericWrite, Mode::grant);
  SecurityDescriptor sd;
  sd.setDacl(&dacl, true, false);
  sd.setSacl(&sacl, true, true);
  sd.setInheritDacl(false);
  sd.setOwner(Sid::administrators(), false);
  sd.setGroup(Sid::forGid(27), true);
  return sd;
}

TEST(SecurityDescriptor, OneBlockFormRoundTrips) {
  SecurityDescriptor sd = sample();
  // The setters copied the lists: the descriptor points at nothing of the caller's.
  EXPECT_EQ(sd.control(), os::kSdDaclPresent | os::kSdSaclPresent | os::kSdSaclDefaulted |
                              os::kSdDaclProtected | os::kSdGroupDefaulted);
  std::vector<uint8_t> block = os::makeSelfRelativeSD(sd);
  // The control word is read little-endian from bytes 2 and 3. The self-relative bit appears only
  // in the block, and fromDescriptor drops it again, since back.control() equals sd.control().
  EXPECT_EQ(block[2] | block[3] << 8, sd.control() | os::kSdSelfRelative);
  SecurityDescriptor back = SecurityDescriptor::fromDescriptor(block.data(), block.size());
  EXPECT_EQ(back.control(), sd.control());
  EXPECT_TRUE(back.owner().equals(Sid::administrators()));
  EXPECT_TRUE(back.group().equals(Sid::forGid(27)));
  expectSameList(back.dacl(), sd.dacl());
  expectSameList(back.sacl(), sd.sacl());
  EXPECT_EQ(os::makeSelfRelativeSD(back), block);

  // Every shorter block is refused, not read past its end.
  for (size_t n = 0; n < block.size(); ++n)
    EXPECT_THROW(SecurityDescriptor::fromDescriptor(block.data(), n), plat::SystemException) << n;
}

TEST(SecurityDescriptor, Layout) {
  // Owner LocalSystem only: the 20-byte header, then the SID at offset 20.
  SecurityDescriptor sd;
  sd.setOwner(Sid::localSystem(), false);
  const std::vector<uint8_t> expected = {1, 0, 0x00, 0x80, 20, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0,
                                         0, 0, 0,    0,    1,  1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_EQ(os::makeSelfRelativeSD(sd), expected);

  // A null list protects nothing, present or not; a present empty list is kept.
  sd.setDacl(nullptr, true, false);
  // A null list is dropped even when marked present, whereas the empty list set next survives the
  // round trip as a non-null, empty list.
  EXPECT_EQ(sd.dacl(), nullptr);
  AccessControlList none;
  sd.setDacl(&none, true, false);
  std::vector<uint8_t> block = os::makeSelfRelativeSD(sd);
  SecurityDescriptor back = SecurityDescriptor::fromDescriptor(block.data(), block.size());
  ASSERT_NE(back.dacl(), nullptr);
  EXPECT_TRUE(back.dacl()->empty());
}

TEST(SecurityDescriptor, MalformedBlocksAreRefused) {
  const std::vector<uint8_t> good = os::makeSelfRelativeSD(sample());
  // Offsets: owner SID at 20 (revision, count), group, then the SACL and the DACL.
  const size_t dacl = good[16] | good[17] << 8;
  const size_t firstAce = dacl + 8;
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {
      {"revision", 0, 2},
      {"absolute form", 3, 0x00},
      {"owner offset past the end", 5, 0x40},
      {"SID revision", 20, 2},
      {"nine sub-authorities", 21, 9},
      {"list revision", dacl, 7},
      {"list size past the end", dacl + 3, 0x40},
      {"entry type", firstAce, 5},
      {"entry flags", firstAce + 1, 0x80},
      {"entry size below its header", firstAce + 2, 4},
      {"entry size past its list", firstAce + 3, 0x10},
  };
  // Each case corrupts one byte of a fresh copy of the good block, and each must throw; the case's
  // name is streamed with the failure.
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.value;
    EXPECT_THROW(SecurityDescriptor::fromDescriptor(bad.data(), bad.size()), plat::SystemException)
        << c.what;
  }
}

}  // namespace
