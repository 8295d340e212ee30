/*
 * Checks how os-release text is parsed for a single key, how an OSVersion record is built from
 * kernel fields and that text, and that the process-wide record and the computer name match what
 * uname and gethostname report on this machine.
 */
#include <os/OSVersion.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace {

// Keys are found after leading blanks; values may be double-quoted with backslash escapes,
// single-quoted or bare, and a trailing carriage return is dropped. An empty value gives an empty
// string, while a missing key, a commented word or null text gives a null string.
TEST(OSVersion, OsReleaseValues) {
  const char* text =
      "# comment\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID='12'\n"
      "ID=debian\n"
      "  PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$x\"\r\n"
      "EMPTY=\n"
      "IDLIKE=x";
  EXPECT_STREQ(os::osReleaseValue(text, "NAME").c_str(), "Debian GNU/Linux");
  EXPECT_STREQ(os::osReleaseValue(text, "VERSION_ID").c_str(), "12");
  EXPECT_STREQ(os::osReleaseValue(text, "ID").c_str(), "debian");
  EXPECT_STREQ(os::osReleaseValue(text, "PRETTY_NAME").c_str(), "Say \"hi\" \\ $x");
  EXPECT_STREQ(os::osReleaseValue(text, "EMPTY").c_str(), "");
  EXPECT_TRUE(os::osReleaseValue(text, "VERSION").isNull());
  EXPECT_TRUE(os::osReleaseValue(text, "comment").isNull());
  EXPECT_TRUE(os::osReleaseValue(nullptr, "ID").isNull());
}

// The release "6.1.0-18-amd64" yields major 6, minor 1 and build 0, and with no PRETTY_NAME the
// name is NAME and VERSION joined by a space.
TEST(OSVersion, RecordOfKernelAndDistribution) {
  os::OSVersion v("Linux", "6.1.0-18-amd64", "x86_64",
                  "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n");
  EXPECT_EQ(v.major, 6);
  EXPECT_EQ(v.minor, 1);
  EXPECT_EQ(v.build, 0);
  EXPECT_STREQ(v.osName.c_str(), "Debian GNU/Linux 12 (bookworm)");
  // The comparison runs on major, then minor: 5.15 is at most 6.1, but 6.2 and 7.0 are above it.
  EXPECT_TRUE(v.atLeastVersion(6, 1));
  EXPECT_TRUE(v.atLeastVersion(5, 15));
  EXPECT_FALSE(v.atLeastVersion(6, 2));
  EXPECT_FALSE(v.atLeastVersion(7, 0));

  // When PRETTY_NAME is present, it wins over NAME and VERSION.
  os::OSVersion pretty("Linux", "5.15", "aarch64", "PRETTY_NAME=Alpine\nNAME=x\nVERSION=y\n");
  EXPECT_EQ(pretty.major, 5);
  EXPECT_EQ(pretty.minor, 15);
  EXPECT_STREQ(pretty.osName.c_str(), "Alpine");

  // Null fields and an unparsable release leave a zero version and an empty name without throwing.
  os::OSVersion bare(nullptr, "garbage", nullptr, nullptr);
  EXPECT_EQ(bare.major, 0);
  EXPECT_STREQ(bare.osName.c_str(), "");
}

TEST(OSVersion, CurrentIsThisMachine) {
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  const os::OSVersion& v = os::OSVersion::current();
  // The same object comes back on each call.
  EXPECT_EQ(&v, &os::OSVersion::current());
  EXPECT_STREQ(v.release.c_str(), u.release);
  EXPECT_STREQ(v.machine.c_str(), u.machine);
  EXPECT_GE(v.major, 3);
}

TEST(OSVersion, ComputerName) {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps a terminating zero even if the name fills it.
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  EXPECT_STREQ(os::getComputerName().c_str(), name);
}

}  // namespace
