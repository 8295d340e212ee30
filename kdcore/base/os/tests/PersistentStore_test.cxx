// The persistent store in files and across processes.

#include <os/PersistentStore.h>
#include <os/PersistentStoreFile.h>

#include <os/AppInfo.h>
#include <os/LaunchWithPipe.h>

#include <io/MsgIpc.h>
#include <plat/File.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace os {
namespace {

std::string text(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.buf), static_cast<size_t>(b.size));
}

void put(PersistentStore& store, const char* key, const std::string& value) {
  store.save(key, value.data(), static_cast<int>(value.size()));
}

// Keys that must never leave the store, or name it whole.
const char* const kBadKeys[] = {"..\\outside", "../outside", "/tmp/outside", "a/../../outside",
                                ".",           "",           "a//b",         "a b",
                                "a\\.\\b",     "x\n",        "..",           "a/"};

TEST(PersistentStoreFile, NestedKeysMakeAndRemoveFolders) {
  plat::test::TempDir dir;
  std::string root = dir.path() + "/store.d";
  PersistentStoreFile store(root.c_str());
  put(store, "a\\b\\c", "one");
  put(store, "a/other", "two");
  EXPECT_TRUE(plat::dirExists((root + "/a/b").c_str()));
  EXPECT_EQ(plat::test::readFile(root + "/a/b/c"), "one");

  plat::SecretBytes out;
  ASSERT_TRUE(store.load("a\\b\\c", out));
  EXPECT_EQ(text(out), "one");

  store.remove("a\\b\\c");
  EXPECT_FALSE(store.load("a\\b\\c", out));
  EXPECT_FALSE(plat::dirExists((root + "/a/b").c_str()));
  EXPECT_TRUE(plat::dirExists((root + "/a").c_str())) << "a still holds a key";
  store.remove("a\\b\\c");  // missing: no error

  store.remove("a/other");
  EXPECT_FALSE(plat::dirExists((root + "/a").c_str()));
  put(store, "k", "v");
  store.remove("");
  EXPECT_FALSE(plat::dirExists(root.c_str()));
}

TEST(PersistentStoreFile, EmptyBlobIsFoundAndEmpty) {
  plat::test::TempDir dir;
  PersistentStoreFile store(dir.c_str());
  put(store, "empty", "");
  plat::SecretBytes out;
  put(store, "full", "x");
  ASSERT_TRUE(store.load("full", out));
  EXPECT_TRUE(store.load("empty", out));
  EXPECT_EQ(out.size, 0);
  EXPECT_FALSE(store.load("missing", out));
}

TEST(PersistentStoreFile, KeysAndLinksNeverReachOutsideTheStore) {
  plat::test::TempDir dir;
  std::string root = dir.path() + "/store.d";
  std::string outside = dir.path() + "/outside";
  PersistentStoreFile store(root.c_str());
  put(store, "keep", "k");
  for (const char* key : kBadKeys) {
    EXPECT_FALSE(PersistentStore::validKey(key)) << key;
    EXPECT_THROW(put(store, key, "bad"), plat::Exception) << key;
    plat::SecretBytes out;
    EXPECT_FALSE(store.load(key, out)) << key;
    if (*key) {
      EXPECT_THROW(store.remove(key), plat::Exception) << key;
    }
  }
  EXPECT_FALSE(plat::pathExists(outside.c_str()));
  EXPECT_TRUE(PersistentStore::validKey("Http.log-1_x\\sub/leaf"));

  // Links planted in the store are not followed, neither as a folder nor as a file.
  { std::ofstream(outside) << "secret"; }
  ASSERT_EQ(symlink(dir.c_str(), (root + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (root + "/filelink").c_str()), 0);
  EXPECT_THROW(put(store, "dirlink/outside", "bad"), plat::Exception);
  plat::SecretBytes out;
  EXPECT_FALSE(store.load("dirlink/outside", out));
  EXPECT_FALSE(store.load("filelink", out));
  // Nor replaced or removed: the link is not the store's.
  EXPECT_THROW(put(store, "filelink", "replaced"), plat::SystemException);
  EXPECT_THROW(store.remove("filelink"), plat::SystemException);
  EXPECT_EQ(plat::test::readFile(root + "/filelink"), "secret");
  struct stat st;
  ASSERT_EQ(lstat((root + "/filelink").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(PersistentStoreFile, OnlyFilesAreBlobs) {
  // Nothing planted in the store holds up a load: a FIFO nobody writes to, a device, a folder.
  plat::test::TempDir dir;
  PersistentStoreFile store(dir.c_str());
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir.path() + "/device").c_str()), 0);
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  plat::SecretBytes out;
  for (const char* key : {"fifo", "device", "folder"})
    EXPECT_FALSE(store.load(key, out)) << key;
  // Nothing is saved over them, and emptying the store leaves them where they are.
  EXPECT_THROW(put(store, "fifo", "a file"), plat::SystemException);
  put(store, "blob", "b");
  store.remove("");
  struct stat st;
  EXPECT_EQ(lstat((dir.path() + "/blob").c_str(), &st), -1);
  ASSERT_EQ(lstat((dir.path() + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(lstat((dir.path() + "/device").c_str(), &st), 0);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u) << "the folder is the user's alone again";
}

// The saved state is the user's only while no one else could have written it: a folder that
// others may change, or that another account owns, is neither read nor written.
TEST(PersistentStoreFile, AFolderOthersMayChangeIsNotUsed) {
  plat::test::TempDir dir;
  const std::string root = dir.path() + "/store.d";
  PersistentStoreFile store(root.c_str());
  put(store, "state", "mine");
  for (mode_t mode : {0770, 0707, 0777}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(root.c_str(), mode), 0);
    plat::SecretBytes out;
    EXPECT_FALSE(store.load("state", out));
    EXPECT_THROW(put(store, "state", "planted"), plat::Exception);
    EXPECT_THROW(store.remove("state"), plat::Exception);
    EXPECT_THROW(store.checkFolder(), plat::Exception);
  }
  // Emptying it (a start without _resume) makes it the user's alone again.
  store.remove("");
  put(store, "state", "new");
  plat::SecretBytes out;
  ASSERT_TRUE(store.load("state", out));
  EXPECT_EQ(text(out), "new");
  EXPECT_NO_THROW(store.checkFolder());

  if (geteuid() != 0) return;
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(store.load("state", out));
  EXPECT_THROW(store.remove(""), plat::Exception);
  EXPECT_EQ(plat::test::readFile(root + "/state"), "new") << "another account's folder stays";
}

TEST(PersistentStoreFile, FailedSaveKeepsThePreviousBlob) {
  plat::test::TempDir dir;
  PersistentStoreFile store(dir.c_str());
  put(store, "k", "old");
  // The temporary file cannot be made: a folder has its name.
  ASSERT_EQ(mkdir((dir.path() + "/k.tmp").c_str(), 0700), 0);
  EXPECT_THROW(put(store, "k", "new"), plat::SystemException);
  plat::SecretBytes out;
  ASSERT_TRUE(store.load("k", out));
  EXPECT_EQ(text(out), "old");
}

TEST(PersistentStoreFile, ProcessWideStoreKeepsItsFirstScope) {
  AppInfo::set("NbStoreTest", "Kandrel");
  PersistentStore& first = PersistentStore::instance(0);
  EXPECT_EQ(&PersistentStore::instance(1), &first);
  EXPECT_STREQ(static_cast<PersistentStoreFile&>(first).dir(),
               PersistentStoreFile::storeDir(nullptr, 0, nullptr).c_str());
}

struct Closed : io::MsgIpc::Callback {
  void msgIpcClosed(io::MsgIpc&) override {}
};

TEST(PersistentStoreIpc, AnotherProcessServesTheStoreAndRefusesBadKeys) {
  AppInfo::set("NbStoreTest", "Kandrel");
  plat::test::TempDir dir;
  std::string root = dir.path() + "/store.d";
  LaunchProcess::Config cfg;
  cfg.args = {plat::String(NB_LAUNCH_PEER), plat::String("store"), plat::String(root.c_str())};
  LaunchWithPipe launcher(cfg);
  Closed closed;
  io::MsgIpc channel(&closed, "store", true, true);
  channel.accept(launcher.launch().release());
  PersistentStoreBlockingIpc store(&channel);

  plat::SecretBytes out;
  EXPECT_FALSE(store.load("missing", out));
  put(store, "a\\b", "blob");
  EXPECT_EQ(plat::test::readFile(root + "/a/b"), "blob");
  ASSERT_TRUE(store.load("a\\b", out));
  EXPECT_EQ(text(out), "blob");
  put(store, "empty", "");
  EXPECT_TRUE(store.load("empty", out));
  EXPECT_EQ(out.size, 0);
  store.remove("a\\b");
  EXPECT_FALSE(store.load("a\\b", out));
  // More than the socket holds at once: the serving side sees the body arrive in parts.
  std::string big(1 << 20, 'z');
  big[1000] = 'y';
  put(store, "big", big);
  ASSERT_TRUE(store.load("big", out));
  EXPECT_TRUE(text(out) == big);

  for (const char* key : kBadKeys) {
    EXPECT_THROW(put(store, key, "bad"), plat::ProtocolError) << key;
    EXPECT_THROW(store.remove(key), plat::ProtocolError) << key;
  }
  EXPECT_FALSE(plat::pathExists((dir.path() + "/outside").c_str()));
  EXPECT_TRUE(plat::dirExists(root.c_str())) << "the whole store is never removed for a peer";
  // The channel is still in order after the refusals.
  ASSERT_TRUE(store.load("empty", out));
}

TEST(PersistentStoreIpc, AReplyNobodyAskedForIsAProtocolError) {
  io::MsgIpc channel(nullptr, "store", true, true);
  PersistentStoreBlockingIpc store(&channel);
  uint8_t body[] = {0, 1};
  rdr::MemInStream in(body, sizeof body);
  EXPECT_THROW(store.processMsg("persistentStoreResp", in, channel), plat::ProtocolError);
}

}  // namespace
}  // namespace os
