#include <plat/DynFn.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <plat/File.h>

#include <plat/tests/TempDir.h>

using plat::test::TempDir;

namespace {

using VersionFn = const char* (*)();

// The path of the system's zlib, which every Debian system has.
std::string systemZlib() {
  plat::DynFn fn("libz.so.1", "zlibVersion");
  Dl_info info;
  if (!fn.fn || !dladdr(fn.fn, &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

}  // namespace

TEST(DynFn, FindsFunctionsInSystemLibraries) {
  plat::DynFn fn("libz.so.1", "zlibVersion", false);
  ASSERT_NE(fn.fn, nullptr);
  EXPECT_EQ(fn.get<VersionFn>()()[0], '1');

  // Libraries and names are tried in order; bracketed groups name nothing here.
  plat::DynFn second("libnbnothing.so.9,grouped[x]y,libz.so.1", "NoSuchFunction,zlibVersion");
  EXPECT_NE(second.fn, nullptr);
  plat::DynFn none("libz.so.1", "NoSuchFunction");
  EXPECT_EQ(none.fn, nullptr);
  EXPECT_EQ(none.module, nullptr);
  plat::DynFn groupOnly("z[1]", "zlibVersion");
  EXPECT_EQ(groupOnly.fn, nullptr);

  fn.unload();
  EXPECT_EQ(fn.fn, nullptr);
  EXPECT_EQ(fn.module, nullptr);

  void* module = nullptr;
  ASSERT_TRUE(plat::reloadLibrary(module, "libz.so.1"));
  EXPECT_NE(plat::getProc(module, "zlibVersion"), nullptr);
  EXPECT_EQ(plat::getProc(module, "NoSuchFunction"), nullptr);
  EXPECT_FALSE(plat::reloadLibrary(module, "libnbnothing.so.9"));
  EXPECT_EQ(module, nullptr);
}

TEST(DynFn, RefusesLibrariesOutsideTheSystemFolders) {
  std::string zlib = systemZlib();
  ASSERT_FALSE(zlib.empty());
  EXPECT_NE(plat::loadSystemLibrary(zlib.c_str()), nullptr);

  // The same library copied elsewhere is not loaded: by path, relative path or plain name in
  // the current directory.
  TempDir dir;
  std::string copy = dir / "libnbplanted.so";
  plat::shellFileOp(zlib.c_str(), copy.c_str(), plat::FileOpCopy);
  plat::DynFn planted(copy.c_str(), "zlibVersion", true);
  EXPECT_EQ(planted.fn, nullptr);
  EXPECT_EQ(plat::loadSystemLibrary(copy.c_str()), nullptr);
  // "..": lexically under /usr/lib, really in the temporary folder.
  std::string sneaky = "/usr/lib/.." + copy;
  EXPECT_EQ(plat::loadSystemLibrary(sneaky.c_str()), nullptr);

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  plat::chDir(dir.c_str());
  EXPECT_EQ(plat::loadSystemLibrary("./libnbplanted.so"), nullptr);
  EXPECT_EQ(plat::loadSystemLibrary("libnbplanted.so"), nullptr);
  plat::DynFn byName("nbplanted", "zlibVersion");
  EXPECT_EQ(byName.fn, nullptr);
  plat::chDir(cwd);

  // A symlink that leads to the system file loads that file.
  std::string link = dir / "libz-link.so";
  ASSERT_EQ(symlink(zlib.c_str(), link.c_str()), 0);
  EXPECT_NE(plat::loadSystemLibrary(link.c_str()), nullptr);
}
