// The user's own folders and their fall-backs.

#include <os/KnownFolder.h>

#include <plat/File.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace os {
namespace {

// Points HOME and XDG_CONFIG_HOME at a temporary folder, creates its .config folder, and puts the
// old values back on destruction.
class KnownFolderTest : public ::testing::Test {
 protected:
  KnownFolderTest() {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    plat::mkDirs((home / ".config").c_str());
  }
  ~KnownFolderTest() override {
    // Only a value that was set and non-empty is restored.
    if (oldHome.size()) setenv("HOME", oldHome.c_str(), 1);
    if (oldConfig.size()) setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
  }
  // Each call replaces the whole user-dirs.dirs file.
  void dirs(const std::string& text) { std::ofstream(home / ".config/user-dirs.dirs") << text; }

  // Members are initialised before the constructor body runs, so the old values are read before
  // setenv replaces them.
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  std::string oldConfig = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  plat::test::TempDir home;
};

// Desktop names an absolute folder, which is created; documents is relative and downloads is the
// home folder, so both give the desktop; videos keeps its absolute path.
TEST_F(KnownFolderTest, NamedFoldersAreMadeAndMissingOnesFallBack) {
  dirs(
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
      "XDG_VIDEOS_DIR=\"" +
      home / "Vids" +
      "\"\n"
      "XDG_DOCUMENTS_DIR=\"docs\"\n");
  EXPECT_EQ(std::string(getDesktopDir().c_str()), home / "Desk");
  EXPECT_TRUE(plat::dirExists((home / "Desk").c_str()));
  // Documents names no absolute folder, downloads names the home folder: both fall back.
  EXPECT_EQ(std::string(getDocumentsDir().c_str()), home / "Desk");
  EXPECT_EQ(std::string(getDownloadsDir().c_str()), home / "Desk");
  EXPECT_EQ(std::string(getVideosDir().c_str()), home / "Vids");

  // With an empty file nothing is named, so downloads falls back to the home folder itself.
  dirs("");
  EXPECT_EQ(std::string(getDownloadsDir().c_str()), home.path());
}

}  // namespace
}  // namespace os
