/*
 * Tests of the credential store, which reads target, user and password from a private text file.
 * Targets match without regard to case, the first matching line wins, and the password is the rest
 * of the line. A file that is missing gives nothing, while a file readable or writable by others,
 * a symbolic link, or a file owned by another user makes read throw.
 */
#include <os/CredentialStore.h>

#include <plat/Exception.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace os {
namespace {

// Mode 0600 (owner only) is what the store accepts.
std::string privateFile(const plat::test::TempDir& dir, const std::string& text) {
  std::string path = dir.write("generic.conf", text);
  chmod(path.c_str(), 0600);
  return path;
}

TEST(CredentialStore, FindsTheFirstEntryOfATarget) {
  plat::test::TempDir dir;
  const std::string path = privateFile(dir,
                                       "# proxies\n"
                                       "\n"
                                       "  Proxy.Corp  alice   pass word with  blanks \r\n"
                                       "proxy.corp bob second\n"
                                       "lonely\n"
                                       "other\tcarol\t#not a comment");
  CredentialStore store(path.c_str());
  // Blanks inside the password are kept, while outer blanks and the CR are trimmed. A line with
  // only a target gives nothing, targets must match whole, and a line starting with # is not an
  // entry.
  struct {
    const char* target;
    const char* user;  // null: nothing found
    const char* password;
  } cases[] = {
      {"proxy.corp", "alice", "pass word with  blanks"},
      {"PROXY.CORP", "alice", "pass word with  blanks"},
      {"other", "carol", "#not a comment"},
      {"lonely", nullptr, nullptr},
      {"proxy", nullptr, nullptr},
      {"#", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto found = store.read(c.target);
    ASSERT_EQ(found.has_value(), c.user != nullptr);
    if (!found) continue;
    EXPECT_STREQ(found->user.c_str(), c.user);
    EXPECT_STREQ(found->password.c_str(), c.password);
  }
  // A missing file gives no entry and does not throw.
  EXPECT_FALSE(CredentialStore((dir / "missing.conf").c_str()).read("proxy.corp"));
}

// A file that others may read or change, a link or a file of another user is not believed.
TEST(CredentialStore, RefusesFilesOthersCouldReadOrPlant) {
  plat::test::TempDir dir;
  const std::string path = privateFile(dir, "proxy.corp alice secret\n");
  ASSERT_NO_THROW(CredentialStore(path.c_str()).read("proxy.corp"));
  // Group-readable, other-readable and group-writable modes are each refused.
  for (mode_t mode : {0640, 0604, 0620}) {
    chmod(path.c_str(), mode);
    EXPECT_THROW(CredentialStore(path.c_str()).read("proxy.corp"), plat::Exception) << mode;
  }
  chmod(path.c_str(), 0600);
  const std::string link = dir / "link.conf";
  // A link to the accepted 0600 file is still refused.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_THROW(CredentialStore(link.c_str()).read("proxy.corp"), plat::Exception);
  if (geteuid() == 0) {
    // Giving the file to another user needs root, hence the check.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_THROW(CredentialStore(path.c_str()).read("proxy.corp"), plat::Exception);
  }
}

}  // namespace
}  // namespace os
