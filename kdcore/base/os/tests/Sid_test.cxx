/*
 * Checks account identifiers: their text forms and parsing, equality, lookups by name, and how an
 * access-control list becomes a POSIX owner, group, mode and named entries. Values come from the
 * process's own user and group or from fixed ids.
 */
#include <os/Sid.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using os::AccessControlList;
using os::Sid;

TEST(Sid, TextForms) {
  EXPECT_STREQ(Sid::forUid(1000).toString().c_str(), "S-1-22-1-1000");
  EXPECT_STREQ(Sid::forGid(27).toString().c_str(), "S-1-22-2-27");
  EXPECT_STREQ(Sid::administrators().toString().c_str(), "S-1-5-32-544");
  // Root has one form only.
  EXPECT_STREQ(Sid::forUid(0).toString().c_str(), "S-1-5-18");
  EXPECT_TRUE(Sid::fromString("S-1-22-1-0").equals(Sid::localSystem()));
  EXPECT_EQ(Sid::fromString("S-1-22-1-1000").uid(), 1000);
  EXPECT_EQ(Sid::fromString("S-1-22-2-5").gid(), 5);
  EXPECT_EQ(Sid::fromString("S-1-5-32-544").uid(), -1);
  // Each malformed form must throw SystemException rather than yield a Sid.
  for (const char* bad : {"", "S-1", "S-1-5", "S-2-5-18", "S-1-5-18-", "S-1-5-x", "X-1-5-18",
                          "S-1-5-4294967296", "S-1-5-1-2-3-4-5-6-7-8-9"})
    EXPECT_THROW(Sid::fromString(bad), plat::SystemException) << bad;
  EXPECT_STREQ(Sid::administrators().authorityName(), "NT AUTHORITY");
  EXPECT_STREQ(Sid::fromString("S-1-1-0").authorityName(), "WORLD SID AUTHORITY");
}

TEST(Sid, EqualityAndAccounts) {
  // A default Sid equals nothing, not even another default one.
  EXPECT_FALSE(Sid().equals(Sid()));
  EXPECT_FALSE(Sid::localSystem().equals(Sid()));
  EXPECT_TRUE(Sid::processUser().equals(Sid::forUid(geteuid())));
  EXPECT_TRUE(Sid::processUser().isInTokenGroups(true));
  EXPECT_TRUE(Sid::forGid(getegid()).isInTokenGroups(true));
  EXPECT_TRUE(Sid::fromAccountName("root").equals(Sid::localSystem()));
  bool notUser = false;
  // A name with a domain prefix still resolves to uid 65534, and notUser stays false for a user
  // account.
  EXPECT_TRUE(Sid::fromAccountName("HOST\\nobody", nullptr, &notUser).equals(Sid::forUid(65534)));
  EXPECT_FALSE(notUser);
  os::AccountName admins = Sid::administrators().lookupAccount();
  EXPECT_STREQ(admins.domain.c_str(), "BUILTIN");
  EXPECT_TRUE(admins.notUser);
  EXPECT_STREQ(Sid::forUid(65534).lookupAccount().name.c_str(), "nobody");
  EXPECT_THROW(Sid::fromAccountName("no-such-account-here"), plat::SystemException);
}

TEST(AccessControlList, OwnerAndMode) {
  AccessControlList pipe;
  pipe.initForPipe(true, true);
  // A pipe's owner is the effective user with 0600; protection(true) adds execute where read is
  // allowed, giving 0700.
  AccessControlList::Protection p = pipe.protection(false);
  EXPECT_EQ(p.owner, geteuid());
  EXPECT_EQ(p.mode, 0600u);
  EXPECT_EQ(pipe.protection(true).mode, 0700u);

  AccessControlList shared;
  shared.addEntry(Sid::localSystem(), os::kGenericAll, AccessControlList::Mode::grant);
  shared.addEntry(Sid::forUid(1234), os::kGenericRead, AccessControlList::Mode::grant);
  shared.addEntry(Sid::forGid(50), os::kGenericRead | os::kGenericWrite,
                  AccessControlList::Mode::grant);
  // The uid entry becomes owner and the gid entry group: owner read 4, group read and write 6,
  // others 0, so 0460. The localSystem grant makes no named entry.
  p = shared.protection(false);
  EXPECT_EQ(p.owner, 1234u);
  EXPECT_EQ(p.group, 50u);
  EXPECT_EQ(p.mode, 0460u);

  EXPECT_TRUE(p.named.empty());
  EXPECT_TRUE(p.allows(1234, 1) && p.allows(1, 50) && p.allows(0, 1));
  EXPECT_FALSE(p.allows(4321, 1));

  // Further accounts become named entries; a denial takes bits of its own account only;
  // Everyone gives the other bits.
  using Named = AccessControlList::Named;
  shared.addEntry(Sid::forUid(4321), os::kGenericRead | os::kGenericWrite,
                  AccessControlList::Mode::grant);
  shared.addEntry(Sid::forUid(4321), os::kGenericWrite, AccessControlList::Mode::deny);
  shared.addEntry(Sid::forUid(1234), os::kGenericWrite, AccessControlList::Mode::deny);
  shared.addEntry(Sid::forGid(60), os::kGenericExecute, AccessControlList::Mode::grant);
  shared.addEntry(Sid::forUid(999), os::kGenericAll, AccessControlList::Mode::deny);
  shared.addEntry(Sid::everyone(), os::kGenericRead, AccessControlList::Mode::grant);
  // Owner 1234 keeps read 4, since its write denial removes a bit it lacked; group 50 keeps 6, and
  // Everyone gives others 4, so 0464. Named entries: 4321 read and write less write is 4, 999
  // denied all is 0, group 60 execute is 1.
  p = shared.protection(false);
  EXPECT_EQ(p.owner, 1234u);
  EXPECT_EQ(p.mode, 0464u);
  EXPECT_EQ(p.named, (std::vector<Named>{{false, 4321, 4}, {false, 999, 0}, {true, 60, 1}}));
  EXPECT_TRUE(p.allows(4321, 1) && p.allows(1, 60) && p.allows(7, 7));
  EXPECT_FALSE(p.allows(999, 50));  // its own empty entry decides before group and other

  // An owner named by the caller keeps its own bits; the first granted user becomes named.
  Sid owner = Sid::forUid(4321);
  // With 4321 as owner and execute added to each readable class: owner 4+1, group 6+1, others 4+1,
  // so 0575. 1234 becomes a named entry with read plus execute, 5.
  p = shared.protection(true, &owner);
  EXPECT_EQ(p.owner, 4321u);
  EXPECT_EQ(p.mode, 0575u);
  EXPECT_EQ(p.named[0], (Named{false, 1234, 5}));

  AccessControlList world;
  world.addEntry(Sid::users(), os::kGenericRead, AccessControlList::Mode::grant);
  // A list granting only Users, and a pipe asked to take administrators as owner, both throw
  // plat::Exception.
  EXPECT_THROW(world.protection(false), plat::Exception);
  Sid admins = Sid::administrators();
  EXPECT_THROW(pipe.protection(false, &admins), plat::Exception);
}

}  // namespace
