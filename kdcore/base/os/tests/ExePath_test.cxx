/*
 * Checks how the program finds files: its own executable, the library holding a symbol, and
 * programs given by name, path or search path, all compared against /proc/self/exe and dladdr. It
 * also checks the three data folders derived from the program's folder, and that locking the
 * program's own file can be repeated.
 */
#include <os/AppInfo.h>
#include <os/DataFileDirs.h>
#include <os/ExePath.h>
#include <plat/Exception.h>
#include <plat/path.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string selfExe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  // readlink writes no terminating NUL, so the string is built from the returned length; a failure
  // gives an empty string.
  return n > 0 ? std::string(buf, n) : std::string();
}

TEST(ExePath, OwnFileAndFolder) {
  std::string exe = selfExe();
  EXPECT_EQ(os::getModuleFileName(nullptr, true, false), exe.c_str());
  EXPECT_EQ(os::getProcessImageName(getpid()), exe.c_str());
  EXPECT_EQ(os::getModuleDir(), plat::dirName(exe.c_str()));
  EXPECT_EQ(os::getModuleFileNameOf(nullptr), exe.c_str());
  // Any address inside the program, here a function of this test, maps to the executable.
  EXPECT_EQ(os::getModuleFileNameOf(reinterpret_cast<const void*>(&selfExe)), exe.c_str());
  EXPECT_EQ(os::getProcessImageName(getppid()).isNull(), false);
  // No process has the largest pid, so the lookup throws.
  EXPECT_THROW(os::getProcessImageName(INT_MAX), plat::SystemException);
}

TEST(ExePath, LibraryFile) {
  Dl_info info{};
  // dladdr gives the loader's own name for the library holding dlsym, which is the expected
  // answer.
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&dlsym), &info), 0);
  plat::String name = os::getModuleFileNameOf(reinterpret_cast<const void*>(&dlsym));
  EXPECT_STREQ(name.c_str(), info.dli_fname);
  EXPECT_NE(std::string(name.c_str()).find("libc"), std::string::npos) << name.c_str();
}

TEST(ExePath, NamedFiles) {
  std::string exe = selfExe();
  std::string base = plat::baseName(exe.c_str()).c_str();
  // Beside the program, absolute, and through a relative path.
  EXPECT_EQ(os::getModuleFileName(base.c_str(), true, false), exe.c_str());
  EXPECT_EQ(os::getModuleFileName(exe.c_str(), true, false), exe.c_str());
  EXPECT_EQ(os::getModuleFileName(("./" + base).c_str(), true, false), exe.c_str());
  // A missing absolute path gives a null string here rather than an exception.
  EXPECT_TRUE(os::getModuleFileName("/no/such/file", false, true).isNull());

  // A name with a folder in it is not looked for on the search path.
  EXPECT_TRUE(os::getModuleFileName("bin/sh", false, true).isNull());
  try {
    os::getModuleFileName("bin/sh", true, true);
    ADD_FAILURE() << "expected an exception";
  } catch (const plat::SystemException& e) {
    // The error names the name it looked for at the start of its text.
    EXPECT_EQ(e.errorCode, ENOENT);
    EXPECT_EQ(std::string(e.str()).rfind("bin/sh", 0), 0u) << e.str();
  }
}

TEST(ExePath, SearchPath) {
  const char* saved = getenv("PATH");
  std::string previous = saved ? saved : "";
  // A relative entry, a missing folder and an empty entry come before /bin; the search passes over
  // them all and finds /bin/sh.
  setenv("PATH", "relative:/nonexistent::/bin:/usr/bin", 1);
  plat::String sh = os::getModuleFileName("sh", true, true);
  EXPECT_STREQ(sh.c_str(), "/bin/sh");
  EXPECT_TRUE(os::getModuleFileName("sh", false, false).isNull()) << "only when asked";
  try {
    // A name found nowhere on the path throws the same error as a failed SearchPath.
    os::getModuleFileName("nb-no-such-program", false, true);
    ADD_FAILURE() << "expected an exception";
  } catch (const plat::SystemException& e) {
    EXPECT_STREQ(e.str(), plat::SystemException("SearchPath", ENOENT).str());
  }
  // An unset PATH comes back as an empty one.
  setenv("PATH", previous.c_str(), 1);
}

TEST(ExePath, DataFileFolders) {
  // The data folders are the program's folder, the third name beneath it, and share/ plus that
  // name beside the folder's parent.
  os::AppInfo::set("Nimbrel", "Kandrel", "NimbrelData");
  std::string dir = plat::dirName(selfExe().c_str()).c_str();
  auto dirs = os::getDataFileDirs();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], dir.c_str());
  EXPECT_EQ(dirs[1], (dir + "/NimbrelData").c_str());
  EXPECT_EQ(dirs[2],
            (std::string(plat::dirName(dir.c_str()).c_str()) + "/share/NimbrelData").c_str());
}

TEST(ExePath, LockOwnExeFile) {
  EXPECT_NO_THROW(os::lockOwnExeFile());
  EXPECT_NO_THROW(os::lockOwnExeFile()) << "a second call replaces the held file";
}

}  // namespace
