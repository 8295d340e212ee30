// Group membership and full names from the machine's account database.

#include <os/Membership.h>

#include <plat/Exception.h>

#include <gtest/gtest.h>

#include <pwd.h>

namespace os {
namespace {

TEST(Membership, GroupsOfLocalAccounts) {
  // Root is expected in the administrators, its own gid 0 and the users group.
  Sid root = Sid::forUid(0);
  EXPECT_TRUE(isMemberOf(root, Sid::administrators()));
  EXPECT_TRUE(isMemberOf(root, Sid::forGid(0)));
  EXPECT_TRUE(isMemberOf(root, Sid::users()));
  if (passwd* nobody = getpwnam("nobody")) {
    Sid n = Sid::forUid(nobody->pw_uid);
    EXPECT_FALSE(isMemberOf(n, Sid::administrators()));
    EXPECT_FALSE(isMemberOf(n, Sid::forGid(0)));
    // nobody is only checked for its primary group, taken from its passwd entry.
    EXPECT_TRUE(isMemberOf(n, Sid::forGid(nobody->pw_gid)));
  }
  try {
    // A user Sid as the second argument throws plat::Exception with the message below instead of
    // answering false.
    isMemberOf(root, Sid::forUid(0));
    FAIL();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "isMemberOf: argument is not a group");
  }
  // Parsed from text, this Sid makes isMemberOf throw a SystemException rather than answer.
  EXPECT_THROW(isMemberOf(root, Sid::fromString("S-1-22-2-4000000000")), plat::SystemException);
}

TEST(Membership, FullNamesComeFromTheAccount) {
  passwd* pw = getpwuid(0);
  ASSERT_TRUE(pw);
  std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
  // The full name is the GECOS field up to its first comma, e.g. "Root,,," gives "Root"; an empty
  // name must come back as a null String.
  std::string name = gecos.substr(0, gecos.find(','));
  plat::String got = getLocalUserFullName(Sid::forUid(0));
  if (name.empty())
    EXPECT_TRUE(got.isNull());
  else
    EXPECT_EQ(std::string(got.c_str()), name);
  // Group Sids have no full name, so both give null.
  EXPECT_TRUE(getLocalUserFullName(Sid::forGid(0)).isNull());
  EXPECT_TRUE(getLocalUserFullName(Sid::administrators()).isNull());
}

}  // namespace
}  // namespace os
