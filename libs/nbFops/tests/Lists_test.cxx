// The file browser's lists on the wire, read back in pieces, and the local listings they carry.

#include <nbFops/DirEntries.h>
#include <nbFops/DirScanner.h>
#include <nbFops/MountedVolumes.h>

#include <os/OSVersion.h>
#include <plat/tests/TempDir.h>
#include <rdr/Exception.h>
#include <rdr/MemIoStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/FeedInStream.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace nbFops {
namespace {

// Writes the list to a memory stream and returns the raw bytes. The tests use it both to build
// input and to check that a list read back writes exactly the same bytes.
std::string wire(const auto& list) {
  rdr::MemOutStream os;
  list.write(os);
  return rdr::testing::contents(os);
}

// Size and time3 are set to fixed non-zero values so that a read has to restore them. The listing
// test checks size 1234 after reading in pieces.
plat::SharedPtr<DirEntry> entry(const char* name, const char* fullPath, uint32_t flags = 0) {
  plat::SharedPtr<DirEntry> e(new DirEntry);
  e->name = plat::String(name);
  e->fullPath = plat::String(fullPath);
  e->flags = flags;
  e->size = 1234;
  e->time3 = 99;
  return e;
}

// Path "/home/u", an empty error, and entries a, b.txt and c with flags 1, 0 and 9. Several tests
// use it as the known good listing.
DirEntries threeEntries() {
  DirEntries list;
  list.path = plat::String("/home/u");
  list.error = plat::String("");
  list.push_back(entry("a", "/home/u/a", 1));
  list.push_back(entry("b.txt", "/home/u/b.txt"));
  list.push_back(entry("c", "/home/u/c", 9));
  return list;
}

// Counts the headers it reads whole, to show that a resumed read does not read one again.
struct CountingEntries : DirEntries {
  // The counter goes up only after the base call returns. If the base throws because bytes ran
  // out, that attempt is not counted. The base's result is passed on unchanged.
  bool readHeader(ContainerReader& r, rdr::InStream& is, uint32_t& count) override {
    const bool read = DirEntries::readHeader(r, is, count);
    ++headers;
    return read;
  }
  int headers = 0;
};

TEST(Lists, ListingReadInPiecesKeepsWhatWasRead) {
  const std::string bytes = wire(threeEntries());
  DirEntries two = threeEntries();
  two.pop_back();
  // The lists with three and with two entries have headers of the same length, so this is the
  // offset where the third entry starts. A cut at or after it means the first two entries arrived
  // whole.
  const size_t afterTwo = wire(two).size();

  // Every cut point: whatever arrived, the list comes out whole, its header read once.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    CountingEntries list;
    // A stale entry is already in the list. The final size of 3 shows that the read replaces
    // earlier content rather than appending to it.
    list.push_back(entry("old", "/old"));
    rdr::testing::FeedInStream in;
    // When the cut equals the full length, all bytes are present. The first read must then
    // succeed, and the header count must still be 1.
    in.feed(bytes.substr(0, cut));
    if (cut < bytes.size()) {
      // Running out of bytes is reported as BlockException, even at a cut of 0 with nothing fed at
      // all.
      EXPECT_THROW(list.read(in), rdr::BlockException);
      if (cut >= afterTwo) {
        // The entries completed before the failed read stay in the list. The resumed read keeps
        // them instead of reading them again.
        EXPECT_EQ(list.size(), 2u);
      }
      // Only the missing tail is fed, so the next read has to continue from where the failed one
      // stopped.
      in.feed(bytes.substr(cut));
    }
    ASSERT_TRUE(list.read(in));
    // One counted header proves the resumed read did not read the header a second time.
    EXPECT_EQ(list.headers, 1);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list.path.c_str(), "/home/u");
    EXPECT_STREQ(list[1]->name.c_str(), "b.txt");
    EXPECT_STREQ(list[2]->fullPath.c_str(), "/home/u/c");
    EXPECT_EQ(list[2]->flags, 9u);
    EXPECT_EQ(list[2]->size, 1234u);
    // Writing the result back must give the original bytes, so every field survived the split
    // read.
    EXPECT_EQ(wire(list), bytes);
  }
}

// A list with no entries still replaces the previous contents. The three old entries are gone, and
// the new error text is taken.
TEST(Lists, EmptyListClearsTheLastOne) {
  DirEntries empty;
  empty.path = plat::String("/x");
  empty.error = plat::String("NotFound");
  const std::string bytes = wire(empty);
  DirEntries list = threeEntries();
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  EXPECT_TRUE(list.read(in));
  EXPECT_TRUE(list.empty());
  EXPECT_STREQ(list.error.c_str(), "NotFound");
}

TEST(Lists, PathsAndPathMapRoundTrip) {
  Paths paths;
  paths.id = 7;
  paths.push_back(plat::String("/home/u/a"));
  paths.push_back(plat::String("/home/u/b c"));
  const std::string pathBytes = wire(paths);
  // The first eight bytes are the id and then the path count, each as a big-endian u32: 7 becomes
  // 0,0,0,7 and 2 becomes 0,0,0,2.
  EXPECT_EQ(pathBytes.substr(0, 8), rdr::testing::bytes({0, 0, 0, 7, 0, 0, 0, 2}));
  Paths back;
  rdr::MemInStream in(pathBytes.data(), int(pathBytes.size()));
  ASSERT_TRUE(back.read(in));
  EXPECT_EQ(back.id, 7u);
  EXPECT_EQ(std::vector<plat::String>(back), std::vector<plat::String>(paths));

  // Two pairs of one key: the first wins.
  rdr::MemOutStream os;
  // This builds a PathMap by hand. Id 3 and a pair count of 3 are followed by key and value
  // strings: (a, a2), (a, a3) and (b, "").
  os.writeU32(3);
  os.writeU32(3);
  for (const char* s : {"a", "a2", "a", "a3", "b", ""})
    os.writeString(s);
  PathMap map;
  rdr::MemInStream min(os.data(), int(os.length()));
  ASSERT_TRUE(map.read(min));
  EXPECT_EQ(map.id, 3u);
  // Three pairs give two entries. The repeated key "a" keeps its first value a2, and an empty
  // value is stored as it is.
  ASSERT_EQ(map.size(), 2u);
  EXPECT_STREQ(map[plat::String("a")].c_str(), "a2");
  EXPECT_STREQ(map[plat::String("b")].c_str(), "");
}

TEST(Lists, BadItemFailsTheReadAndTheNextListStartsAfresh) {
  DirEntries bad;
  bad.path = plat::String("/p");
  bad.error = plat::String("");
  bad.push_back(entry("good", "/p/good"));
  // The name "a//b" has an empty component between its slashes, and the read rejects it.
  bad.push_back(entry("a//b", "/p/a//b"));
  const std::string bytes = wire(bad);
  DirEntries list;
  {
    rdr::MemInStream in(bytes.data(), int(bytes.size()));
    try {
      list.read(in);
      FAIL() << "read a bad name";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), "Filename cannot contain empty path components");
    }
  }
  // The reader is not left half way: a good list that follows reads from its header.
  const std::string good = wire(threeEntries());
  rdr::MemInStream in(good.data(), int(good.size()));
  // The same list object is used after the throw. A following good list is read from its header
  // and gives all three entries.
  ASSERT_TRUE(list.read(in));
  EXPECT_EQ(list.size(), 3u);

  // A string over the limit fails the same way.
  rdr::MemOutStream os;
  // This builds a header by hand: an empty error, a path one byte over kMaxStringLength, and then
  // a count of zero.
  os.writeShortString("");
  os.writeString(std::string(kMaxStringLength + 1, 'x').c_str());
  os.writeU32(0);
  rdr::MemInStream longIn(os.data(), int(os.length()));
  EXPECT_THROW(list.read(longIn), plat::Exception);
  // After the throw the reader is not left mid-list, so the next read on this list starts from a
  // header.
  EXPECT_FALSE(list.reader.isInProgress());
}

// Known errno values map to fixed names. Any other value gets the system's message followed by the
// number in parentheses, for example EIO gives "Input/output error (5)".
TEST(Lists, ErrorNames) {
  const struct {
    int code;
    const char* text;
  } cases[] = {{ENOENT, "NotFound"},
               {EACCES, "AccessDenied"},
               {ENOMEDIUM, "NotReady"},
               {EMEDIUMTYPE, "UnrecognizedVolume"},
               {EIO, "Input/output error (5)"}};
  for (const auto& c : cases)
    EXPECT_STREQ(listingErrorText(c.code).c_str(), c.text);
}

// --- local listings --------------------------------------------------------------------------

struct Results : DirScanner::Callback {
  void rootsResult(DirEntries& e) override { take("roots", e); }
  void dirsResult(DirEntries& e) override { take("dirs", e); }
  void filesResult(DirEntries& e) override { take("files", e); }
  // Records which callback fired, and copies the path, the error and each entry. A null string is
  // stored as "(null)" so that it differs from an empty one. Each call replaces what the previous
  // call recorded.
  void take(const char* kind, DirEntries& e) {
    which = kind;
    path = e.path.c_str() ? e.path.c_str() : "(null)";
    error = e.error.c_str() ? e.error.c_str() : "(null)";
    names.clear();
    flags.clear();
    fullPaths.clear();
    for (const auto& entry : e) {
      names.insert(entry->name.c_str());
      flags[entry->name.c_str()] = entry->flags;
      fullPaths[entry->name.c_str()] = entry->fullPath.c_str();
    }
  }
  std::string which, path, error;
  std::set<std::string> names;
  std::map<std::string, uint32_t> flags;
  std::map<std::string, std::string> fullPaths;
};

TEST(LocalDirScanner, ListsFoldersAndFiles) {
  plat::test::TempDir dir;
  const std::string root = dir.path();
  // "sub" holds the folder "inner" and the file "x", while "leaf" is empty. This is what separates
  // the kHasSubdirs flag from a plain kDirectory flag.
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/sub/inner").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/leaf").c_str(), 0700), 0);
  for (const char* f : {"/file.txt", "/.hidden", "/dot.", "/space ", "/sub/x"})
    std::ofstream(root + f) << "data";
  Results got;
  LocalDirScanner scanner(&got);

  scanner.listDirs(root.c_str());
  EXPECT_EQ(got.which, "dirs");
  EXPECT_EQ(got.path, root);
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.names, (std::set<std::string>{"sub", "leaf"}));
  EXPECT_EQ(got.flags["sub"], ft::FileMetadata::kDirectory | DirEntry::kHasSubdirs);
  EXPECT_EQ(got.flags["leaf"], ft::FileMetadata::kDirectory);
  EXPECT_EQ(got.fullPaths["sub"], root + "/sub");

  // Names ending in a dot or a space are never listed.
  scanner.listFiles(root.c_str(), true);
  EXPECT_EQ(got.which, "files");
  EXPECT_EQ(got.names, (std::set<std::string>{"file.txt", ".hidden"}));
  // ".hidden" carries exactly kHidden; "file.txt" is not checked.
  EXPECT_EQ(got.flags[".hidden"], ft::FileMetadata::kHidden);

  // Neither a FIFO nor a device is a file to offer, linked or not.
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
  // Symlinks to device nodes, together with the FIFO, must stay out of both listings below.
  ASSERT_EQ(symlink("/dev/zero", (root + "/zero").c_str()), 0);
  ASSERT_EQ(symlink("/dev/urandom", (root + "/sub/random").c_str()), 0);
  scanner.listFiles(root.c_str(), false);
  // With false, the folders are added to the files, but the FIFO and the link to /dev/zero are
  // still left out.
  EXPECT_EQ(got.names, (std::set<std::string>{"file.txt", ".hidden", "sub", "leaf"}));
  scanner.listFiles((root + "/sub").c_str(), true);
  EXPECT_EQ(got.names, (std::set<std::string>{"x"}));
}

TEST(LocalDirScanner, FailuresAreErrorsOfTheList) {
  plat::test::TempDir dir;
  Results got;
  LocalDirScanner scanner(&got);
  // A path that does not exist gives an empty list whose path is the one asked for and whose error
  // is "NotFound".
  const std::string missing = dir.path() + "/missing";
  scanner.listFiles(missing.c_str(), false);
  EXPECT_EQ(got.path, missing);
  EXPECT_EQ(got.error, "NotFound");
  EXPECT_TRUE(got.names.empty());

  // Over the system's limit: the system's own text.
  std::string deep = dir.path();
  // Twenty components of 250 characters each make the whole path longer than the system accepts.
  for (int i = 0; i < 20; ++i)
    deep += "/" + std::string(250, 'd');
  scanner.listDirs(deep.c_str());
  EXPECT_EQ(got.error, std::string(strerror(ENAMETOOLONG)) + " (36)");
  // A single 300-character component is too long as a name on its own, and gives the same error
  // text.
  scanner.listDirs((dir.path() + "/" + std::string(300, 'n')).c_str());
  EXPECT_EQ(got.error, std::string(strerror(ENAMETOOLONG)) + " (36)");

  // This part is skipped when running as root, because root can read a folder with mode 0 anyway.
  if (geteuid() != 0) {
    const std::string locked = dir.path() + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    scanner.listDirs(locked.c_str());
    EXPECT_EQ(got.error, "AccessDenied");
    // The mode is restored so that the temporary folder can be removed afterwards.
    chmod(locked.c_str(), 0700);
  }

  // A drive marked as not ready loses the mark when it is listed again.
  setDriveFlags(dir.path().c_str(), DirEntry::kUnreadable);
  scanner.listDirs(dir.path().c_str());
  EXPECT_EQ(driveFlags(dir.path().c_str()), 0u);
}

TEST(LocalDirScanner, TopLevels) {
  Results got;
  LocalDirScanner scanner(&got);
  // The roots listing has an empty path and a single entry named after the computer. Its full path
  // is "/" and its flags are 13.
  scanner.listRoots();
  EXPECT_EQ(got.which, "roots");
  EXPECT_EQ(got.path, "");
  const std::string computer = os::getComputerName().c_str();
  EXPECT_EQ(got.names, std::set<std::string>{computer});
  EXPECT_EQ(got.flags[computer], 13u);
  EXPECT_EQ(got.fullPaths[computer], "/");

  // At "/" a files-only listing is empty.
  scanner.listFiles("/", true);
  EXPECT_EQ(got.path, "/");
  EXPECT_TRUE(got.names.empty());

  // The drives: the folders of the drive model, by name, never "/" itself.
  std::set<std::string> drives;
  for (const MountedVolume& v : getMountedVolumes())
    if (v.path != "/") drives.insert(v.name.c_str());
  // Both the folder listing and the mixed files-and-folders listing of "/" must give exactly the
  // drives. Each drive is a directory whose full path is not "/".
  for (bool dirsOnly : {true, false}) {
    if (dirsOnly)
      scanner.listDirs("/");
    else
      scanner.listFiles("/", false);
    EXPECT_EQ(got.path, "/");
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.names, drives);
    for (const auto& [name, path] : got.fullPaths) {
      EXPECT_NE(path, "/");
      EXPECT_TRUE(got.flags[name] & ft::FileMetadata::kDirectory) << name;
    }
  }
}

}  // namespace
}  // namespace nbFops
