// Shares made from local files and folders: the order of the entries, links that would make
// the walk loop, and the list of chosen paths.

#include <ft/UploadManager.h>
#include <ft/linux/FileProxyPosixFile.h>
#include <ft/tests/FtLink.h>

#include <plat/Exception.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace ft {
namespace {

class ShareBuildingTest : public ::testing::Test {
 protected:
  void file(const std::string& rel, const std::string& bytes = "x") {
    std::ofstream(dir.path() + "/" + rel, std::ios::binary) << bytes;
  }
  void folder(const std::string& rel) { mkdir((dir.path() + "/" + rel).c_str(), 0755); }
  std::string at(const std::string& rel) const { return dir.path() + "/" + rel; }

  static std::vector<std::string> names(const UploadManager::Files& list) {
    std::vector<std::string> out;
    for (const auto& f : list)
      out.push_back(std::string(f->name.c_str()) + (f->isDirectory() ? "/" : ""));
    return out;
  }

  plat::test::TempDir dir;
};

TEST_F(ShareBuildingTest, EveryFolderComesBeforeItsContents) {
  folder("d");
  file("d/x", "12345");
  folder("d/s");
  file("d/s/y");
  UploadManager::Files list;
  UploadManager::addPath(at("d").c_str(), "d", list);
  const std::vector<std::string> got = names(list);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "d/");
  // x and s in listing order, with s/y right after s.
  const auto s = std::find(got.begin(), got.end(), "d/s/");
  ASSERT_NE(s, got.end());
  EXPECT_EQ(*(s + 1), "d/s/y");
  EXPECT_NE(std::find(got.begin(), got.end(), "d/x"), got.end());
  // Entries of the walk carry no attribute; the chosen path's own entry does.
  EXPECT_EQ(list[0]->attributes.size(), 1u);
  EXPECT_TRUE(list[1]->attributes.empty());
}

TEST_F(ShareBuildingTest, LinksNeverMakeTheWalkLoop) {
  folder("d");
  folder("d/s");
  file("d/s/y");
  ASSERT_EQ(symlink(at("d").c_str(), at("d/s/up").c_str()), 0);
  ASSERT_EQ(symlink(at("d/s/y").c_str(), at("d/ylink").c_str()), 0);
  ASSERT_EQ(symlink(at("nowhere").c_str(), at("d/dangling").c_str()), 0);
  UploadManager::Files list;
  UploadManager::addPath(at("d").c_str(), "d", list);
  std::vector<std::string> got = names(list);
  std::sort(got.begin(), got.end());
  // The link to a folder is listed as a folder, not entered; a link to a file is that file;
  // a link to nothing has nothing to send.
  EXPECT_EQ(got, (std::vector<std::string>{"d/", "d/s/", "d/s/up/", "d/s/y", "d/ylink"}));
}

TEST_F(ShareBuildingTest, OnlyFilesAndFoldersAreListed) {
  // A FIFO or a device has no size and no end: it is no data to offer, linked or not.
  folder("d");
  file("d/data", "12345");
  ASSERT_EQ(mkfifo(at("d/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", at("d/zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", at("d/random").c_str()), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(at("d/node").c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
  }
  UploadManager::Files list;
  UploadManager::addPath(at("d").c_str(), "d", list);
  std::vector<std::string> got = names(list);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"d/", "d/data"}));

  for (const char* chosen : {"d/fifo", "d/zero", "d/random"}) {
    UploadManager::Files one;
    try {
      UploadManager::addPath(at(chosen).c_str(), "x", one);
      ADD_FAILURE() << chosen;
    } catch (const plat::SystemException& e) {
      EXPECT_EQ(e.errorCode, ENXIO) << chosen;
    }
    EXPECT_TRUE(one.empty()) << chosen;
  }
}

TEST_F(ShareBuildingTest, AFailureEndsTheWholeOperation) {
  folder("d");
  folder("d/locked");
  file("d/locked/z");
  chmod(at("d/locked").c_str(), 0);
  UploadManager::Files list;
  if (geteuid() != 0) {
    EXPECT_THROW(UploadManager::addPath(at("d").c_str(), "d", list), plat::SystemException);
  }
  chmod(at("d/locked").c_str(), 0755);
  EXPECT_THROW(UploadManager::addPath(at("gone").c_str(), "gone", list), plat::SystemException);
}

TEST_F(ShareBuildingTest, ChosenItemsBecomeOneAdvertisedShare) {
  testing::Link link;
  UploadManager* up = link.uploads();
  std::vector<plat::String> paths;
  EXPECT_EQ(up->addShellItems({}, &paths), 0u);
  EXPECT_TRUE(paths.empty());

  folder("data");
  file("data/a.txt", "aaa");
  file("data2");
  paths.push_back(plat::String(at("data").c_str()));
  const uint32_t id = up->addShellItems(
      {plat::String(at("data/a.txt").c_str()), plat::String(at("data2").c_str())}, &paths);
  ASSERT_NE(id, 0u);
  // data/a.txt lies inside a listed folder; data2 only starts with its name.
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_STREQ(paths[1].c_str(), at("data2").c_str());

  ASSERT_TRUE(link.runUntil([&] { return link.downExt.getActiveShare() != nullptr; }));
  ShareProxy::Ref share = link.downExt.getActiveShare();
  EXPECT_EQ(share->getShareId(), id);
  EXPECT_EQ(share->getFlags(), 1u);
  ASSERT_EQ(share->getFiles().size(), 2u);
  EXPECT_STREQ(share->getFiles()[0]->name.c_str(), "a.txt");
  EXPECT_STREQ(share->getFiles()[1]->name.c_str(), "data2");
}

}  // namespace
}  // namespace ft
