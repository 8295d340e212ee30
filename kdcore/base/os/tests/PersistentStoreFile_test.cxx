/*
 * Checks where the file-backed persistent store lives: under XDG_DATA_HOME, in a folder named
 * after the company that holds one "<name>.d" folder per store. Asking for the path creates the
 * company folder but not the store's own folder, and a name argument takes the place of the
 * application name.
 */
#include <os/AppInfo.h>
#include <os/PersistentStoreFile.h>
#include <plat/File.h>
#include <plat/tests/TempDir.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(PersistentStoreFile, FolderInTheUsersDataFolder) {
  plat::test::TempDir root;
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  os::AppInfo::set("Nimbrel", "Kandrel");
  EXPECT_STREQ(os::PersistentStoreFile::storeDir(nullptr, 0, nullptr).c_str(),
               (root / "Kandrel/Nimbrel.d").c_str());
  EXPECT_TRUE(plat::dirExists((root / "Kandrel").c_str())) << "the company folder is made";
  EXPECT_FALSE(plat::dirExists((root / "Kandrel/Nimbrel.d").c_str())) << "the store's is not";
  EXPECT_STREQ(os::PersistentStoreFile::storeDir("Other", 0, nullptr).c_str(),
               (root / "Kandrel/Other.d").c_str());
}

}  // namespace
