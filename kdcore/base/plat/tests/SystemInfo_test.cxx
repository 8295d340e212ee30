/*
 * Tests the naming of the OS architecture, the OS description, the environment setters, absolute
 * paths and the per-scope application data folder. The AppDataDir fixture points HOME and the XDG
 * folders into a fresh TempDir for each test, so getAppDataDir results can be compared with paths
 * under it. Parts that change the user id run in an EXPECT_EXIT child, so the rest of the program
 * keeps its own account.
 */
#include <plat/SystemInfo.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/path.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

using plat::test::TempDir;

namespace {

// A 64-bit machine name reported for a 32-bit process gives WOW64. Unknown names pass through
// unchanged, and a null or empty name gives x86.
TEST(SystemInfo, ArchitectureNames) {
  struct Case {
    const char* machine;
    int bits;
    const char* expected;
  } cases[] = {
      {"x86_64", 64, "x64"},   {"aarch64", 64, "arm64"}, {"i686", 32, "x86"},
      {"x86_64", 32, "WOW64"}, {"aarch64", 32, "WOW64"}, {"riscv64", 64, "riscv64"},
      {nullptr, 64, "x86"},    {"", 64, "x86"},
  };
  for (const Case& c : cases) {
    char buf[32];
    EXPECT_STREQ(plat::osArchitectureName(c.machine, c.bits, buf), c.expected)
        << (c.machine ? c.machine : "(null)") << " " << c.bits;
  }
  // A machine name that does not fit is cut, never overrun.
  char buf[32];
  // A 32-byte buffer holds 31 name bytes plus the terminator.
  EXPECT_EQ(std::string(plat::osArchitectureName(std::string(40, 'm').c_str(), 64, buf)),
            std::string(31, 'm'));
}

TEST(SystemInfo, ThisMachine) {
  utsname u;
  ASSERT_EQ(uname(&u), 0);
  char expected[32], actual[32];
  // The bit count is fixed at 64, and the description must contain ", kernel " followed by the
  // uname release.
  EXPECT_STREQ(plat::getOsArchitecture(actual), plat::osArchitectureName(u.machine, 64, expected));
  plat::String description = plat::getOsDescription();
  EXPECT_NE(std::string(description.c_str()).find(std::string(", kernel ") + u.release),
            std::string::npos)
      << description.c_str();
}

TEST(SystemInfo, Environment) {
  // An empty value removes the variable. A name that contains '=' returns EINVAL.
  EXPECT_EQ(plat::setEnv("NB_SYSINFO_TEST", "value"), 0);
  EXPECT_STREQ(getenv("NB_SYSINFO_TEST"), "value");
  EXPECT_EQ(plat::setEnv("NB_SYSINFO_TEST", ""), 0);
  EXPECT_EQ(getenv("NB_SYSINFO_TEST"), nullptr) << "an empty value removes the variable";
  plat::setEnv("NB_SYSINFO_TEST", "again");
  plat::unsetEnv("NB_SYSINFO_TEST");
  EXPECT_EQ(getenv("NB_SYSINFO_TEST"), nullptr);
  EXPECT_EQ(plat::setEnv("BAD=NAME", "x"), EINVAL);
}

TEST(SystemInfo, AbsolutePath) {
  TempDir dir;
  // The working folder moves to the temp folder and back. Relative paths resolve from it, and
  // doubled slashes, "." , ".." and a trailing slash are removed.
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_STREQ(plat::getCurrentDir().c_str(), dir.c_str());
  EXPECT_STREQ(plat::absolutePath("a//b/../c").c_str(), (dir / "a/c").c_str());
  EXPECT_STREQ(plat::absolutePath("/x/./y/").c_str(), "/x/y");
  EXPECT_EQ(chdir(previous), 0);
  free(previous);
}

// Each test gets its own XDG folders and home.
class AppDataDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sets the folder name used when no name is passed.
    plat::setAppCompany("Kandrel");
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }

  TempDir root_;
};

// Scope 0 lives under XDG_CONFIG_HOME, 1 under XDG_DATA_HOME, and 2 in a fixed system folder.
// Scope 3 throws. With both flags false, the application folder is not made, but its base folder
// is.
TEST_F(AppDataDir, Scopes) {
  EXPECT_STREQ(plat::getAppDataDir(0, nullptr, false, false).c_str(),
               (root_ / "config/Kandrel").c_str());
  EXPECT_STREQ(plat::getAppDataDir(1, "Other", false, false).c_str(),
               (root_ / "data/Other").c_str());
  EXPECT_STREQ(plat::getAppDataDir(2, nullptr, false, false).c_str(), "/var/lib/Kandrel-Service");
  EXPECT_FALSE(plat::dirExists((root_ / "config/Kandrel").c_str()));
  EXPECT_TRUE(plat::dirExists((root_ / "config").c_str())) << "the base folder is made";
  EXPECT_THROW(plat::getAppDataDir(3, nullptr, false, false), plat::Exception);
}

// A relative or empty XDG value falls back to HOME/.local/share or HOME/.config.
TEST_F(AppDataDir, RelativeXdgValuesAreIgnored) {
  setenv("XDG_DATA_HOME", "relative/data", 1);
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_STREQ(plat::getAppDataDir(1, nullptr, false, false).c_str(),
               (root_ / ".local/share/Kandrel").c_str());
  EXPECT_STREQ(plat::getAppDataDir(0, nullptr, false, false).c_str(),
               (root_ / ".config/Kandrel").c_str());
}

TEST_F(AppDataDir, CreatedPrivate) {
  // With both flags set, the folder exists afterwards with mode 0700, and asking again returns the
  // same path.
  plat::String path = plat::getAppDataDir(1, nullptr, true, true);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path.c_str();
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_STREQ(plat::getAppDataDir(1, nullptr, true, true).c_str(), path.c_str())
      << "an existing folder is fine";
}

TEST_F(AppDataDir, NoBaseFolderAtAll) {
  // Only root can become uid 54321, which has no home. With HOME pointing at a missing folder, no
  // base folder is found. The child exits with 0 only for the expected message: 3 if the switch
  // fails, 4 for another message, 5 if nothing is thrown.
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot("to run as a user without a home");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", (root_ / "missing").c_str(), 1);
  EXPECT_EXIT(
      {
        // Without a home in the password database either (an unknown user).
        if (setresuid(54321, 54321, 54321) != 0) _exit(3);
        try {
          plat::getAppDataDir(1, nullptr, false, false);
        } catch (const plat::Exception& e) {
          _exit(std::string(e.str()) == "AppDataDir failed to find suitable directory" ? 0 : 4);
        }
        _exit(5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(AppDataDir, ServiceScopeOfANonAdministratorIsTheUsersFolder) {
  // 0755 lets uid 65534 reach the data folder under root_. In the child, scope 2 without root
  // resolves to that user's data folder.
  chmod(root_.c_str(), 0755);
  plat::mkDir((root_ / "data").c_str(), false);
  std::string expected = root_ / "data/Kandrel";
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
        plat::String path = plat::getAppDataDir(2, nullptr, false, true);
        _exit(path == expected.c_str() ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent keeps its root rights, so there scope 2 is the system folder.
  if (geteuid() == 0) {
    EXPECT_STREQ(plat::getAppDataDir(2, nullptr, false, true).c_str(), "/var/lib/Kandrel-Service");
  }
}

}  // namespace
