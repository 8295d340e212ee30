/*
 * Unit tests for path rules and the local root mapping. checkPath and checkPathElement decide
 * which relative paths and names pass, and with which message. nameToWire and nameFromWire carry
 * any name bytes as valid text. LocalFsRoot maps relative paths to and from absolute ones, for a
 * folder or for a list of drives. DirEntry writes and reads one entry on a stream. Tests that set
 * a parameter unset it before they end.
 */
#include <fops/DirEntry.h>
#include <fops/FopsTexts.h>
#include <fops/LocalFsRoot.h>
#include <fops/Path.h>

#include <gtest/gtest.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <string>

namespace fops {
namespace {

// Returns "ok" when checkPath passes or the BadPath message when it throws, so each case compares
// one string; any other exception escapes and fails the test.
std::string checkMessage(const char* path, unsigned flags, bool hadNul = false) {
  try {
    checkPath(path, flags, hadNul);
    return "ok";
  } catch (const BadPath& e) {
    EXPECT_STREQ(e.typeName(), "BadPath");
    return e.str();
  }
}

// Without AllowEmpty an empty path is refused, and so is any empty element, as between the slashes
// of a//b or after a trailing slash. Three dots pass, since only . and .. are refused. A backslash
// is refused only under NoBackslash, and a first element ending in a colon still passes under it.
TEST(Path, CheckPath) {
  const unsigned R = NoBackslash;
  const unsigned E = AllowEmpty;
  struct Case {
    const char* path;
    unsigned flags;
    const char* result;
    bool hadNul = false;  // the field went on after a zero byte where the text ends
  } cases[] = {
      {nullptr, E, "Invalid path: null"},
      {"", 0, "Invalid path: empty"},
      {"", E, "ok"},
      {"a//b", 0, "Invalid path: empty"},
      {"a//b", E, "ok"},
      {"a/", 0, "Invalid path: empty"},
      {"a/", E, "ok"},
      {"/a", E | R, "Invalid path: starts with /"},
      {"a/../b", E, "Invalid path: . or .."},
      {"./a", 0, "Invalid path: . or .."},
      {"a/.../b", 0, "ok"},
      // A bad sequence is named before the element's other faults.
      {"a/\xff..", R, "Invalid path: bad UTF-8"},
      {"a\\b", 0, "ok"},
      {"a/b\\c", R, "Invalid path: element contains \\"},
      {"C:/Users/Ann", R, "ok"},
      // The element a zero byte cut is bad text, however the part before it looks; elements
      // before it are checked first.
      {"nul", 0, "Invalid path: bad UTF-8", true},
      {"a/", E, "Invalid path: bad UTF-8", true},
      {"", E, "Invalid path: bad UTF-8", true},
      {"../x", 0, "Invalid path: . or ..", true},
  };
  // A null path cannot be streamed as a char pointer, so it prints as (null).
  for (const Case& c : cases)
    EXPECT_EQ(checkMessage(c.path, c.flags, c.hadNul), c.result) << (c.path ? c.path : "(null)");
}

// A null element counts as empty. joinPath gives the element alone for an empty or null base, and
// otherwise puts one slash between the two.
TEST(Path, CheckElementAndJoin) {
  EXPECT_NO_THROW(checkPathElement(nullptr, AllowEmpty));
  EXPECT_THROW(checkPathElement("", 0), BadPath);
  EXPECT_THROW(checkPathElement("a/b", 0), BadPath);
  EXPECT_THROW(checkPathElement("..", 0), BadPath);
  EXPECT_NO_THROW(checkPathElement("a\\b", 0));
  EXPECT_THROW(checkPathElement("a\\b", NoBackslash), BadPath);
  EXPECT_STREQ(joinPath("", "x").c_str(), "x");
  EXPECT_STREQ(joinPath(nullptr, "x").c_str(), "x");
  EXPECT_STREQ(joinPath("a", "x").c_str(), "a/x");
}

// Each name must turn into a wire form that passes under NoBackslash, even with invalid UTF-8, a
// backslash or a cut sequence, and it must decode back to the same bytes.
TEST(Path, WireNamesCarryEveryByteBack) {
  const std::string names[] = {
      "plain.txt", "caf\xc3\xa9", "latin1-\xe9t\xe9", "\xff\xfe", "back\\slash",
      // A name that already holds an escape code point (U+EF80) must not decode to a byte.
      "own-\xee\xbe\x80", "emoji \xf0\x9f\x98\x80", "cut \xe2\x82"};
  for (const std::string& name : names) {
    plat::String wire = nameToWire(name.c_str());
    EXPECT_NO_THROW(checkPathElement(wire.c_str(), NoBackslash)) << name;
    EXPECT_EQ(std::string(nameFromWire(wire.c_str()).c_str()), name);
  }
  EXPECT_STREQ(nameToWire("plain.txt").c_str(), "plain.txt");
}

// The folder with and without a trailing slash must map alike. getRelPath returns "" for a path
// outside the root when its flag is false, and throws BadPath when it is true, also for a relative
// input. A dot-dot element is refused either way.
TEST(LocalFsRoot, FolderRoot) {
  for (const char* dir : {"/srv/data", "/srv/data/"}) {
    LocalFsRoot root(dir);
    EXPECT_FALSE(root.isVirtual());
    EXPECT_STREQ(root.getFullPath("").full().c_str(), dir);
    OsPath p = root.getFullPath("a/b");
    EXPECT_STREQ(p.rel.c_str(), "a/b");
    EXPECT_STREQ(p.full().c_str(), "/srv/data/a/b");
    EXPECT_STREQ(root.getRelPath("/srv/data/a/b", true).c_str(), "a/b");
    EXPECT_STREQ(root.getRelPath("/srv/data", false).c_str(), "");
    EXPECT_STREQ(root.getRelPath("/srv/other", false).c_str(), "");
    // Case tells folders apart here.
    EXPECT_STREQ(root.getRelPath("/SRV/data/a", false).c_str(), "");
    EXPECT_THROW(root.getRelPath("/srv/other", true), BadPath);
    EXPECT_THROW(root.getRelPath("relative/a", true), BadPath);
    try {
      root.getRelPath("/srv/data/a/../b", false);
      ADD_FAILURE();
    } catch (const BadPath& e) {
      EXPECT_STREQ(e.str(), "Invalid path: . or ..");
    }
  }
  // A relative root trips the constructor's assertion rather than throwing BadPath.
  try {
    LocalFsRoot relative("data");
    ADD_FAILURE();
  } catch (const plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression, "isAbsolutePath(rootDir)");
  }
}

TEST(LocalFsRoot, CaseInsensitiveWhenAsked) {
  params::caseSensitive.setTyped(false, 10);
  LocalFsRoot root("/srv/Data");
  EXPECT_STREQ(root.getRelPath("/srv/data/a", true).c_str(), "a");
  params::caseSensitive.unset(10, true);
}

// The root is only a list of drives, so the empty path has no folder. A relative path's first
// element picks a drive, whose path becomes the base while the rest stays relative. An unknown
// drive throws a system error, not BadPath.
TEST(LocalFsRoot, VirtualRootOfDrives) {
  LocalFsRoot root("/", [] {
    MountedDrives d(3);
    d[0].name = "Home";
    d[0].path = "/home/ann";
    d[1].name = "Root";
    d[1].path = "/";
    d[2].name = "usb";
    d[2].path = "/media/ann/usb";
    return d;
  });
  EXPECT_TRUE(root.isVirtual());
  try {
    root.getFullPath("");
    ADD_FAILURE();
  } catch (const BadPath& e) {
    EXPECT_STREQ(e.str(), "Cannot access the drive list as a folder");
  }
  OsPath p = root.getFullPath("Home/Desktop/a");
  EXPECT_STREQ(p.base.c_str(), "/home/ann");
  EXPECT_STREQ(p.rel.c_str(), "Desktop/a");
  EXPECT_STREQ(root.getFullPath("usb").full().c_str(), "/media/ann/usb");
  EXPECT_THROW(root.getFullPath("nosuch/a"), plat::SystemException);
  // The closest drive wins: the home before the file system that holds it.
  EXPECT_STREQ(root.getRelPath("/home/ann/Desktop", true).c_str(), "Home/Desktop");
  EXPECT_STREQ(root.getRelPath("/home/ann", true).c_str(), "Home");
  EXPECT_STREQ(root.getRelPath("/etc/x", true).c_str(), "Root/etc/x");
  EXPECT_STREQ(root.getRelPath("/media/ann/usb/f", true).c_str(), "usb/f");
  // A byte that is not valid UTF-8 comes back escaped as valid text.
  EXPECT_STREQ(root.getRelPath("/home/ann/\xff", true).c_str(), "Home/\xee\xbf\xbf");
}

// Checks that the reader took every byte, so a field read at another width than it was written
// fails.
DirEntry roundTrip(const DirEntry& entry) {
  rdr::MemOutStream out;
  entry.write(out);
  rdr::MemInStream in(out.data(), out.length());
  DirEntry back;
  back.read(in);
  EXPECT_TRUE(in.atEnd());
  return back;
}

// The size needs more than 32 bits, so all eight bytes of the field are checked.
TEST(DirEntry, WireForm) {
  DirEntry e("a.txt", DirEntry::ReadOnly);
  e.size = 0x123456789ull;
  e.creationTime = 1;
  e.lastAccessTime = 2;
  e.lastWriteTime = 3;
  e.osAttrs.push_back(makeWin32OsAttr(0x21));
  rdr::MemOutStream out;
  e.write(out);
  std::string expected = rdr::testing::bytes({0, 0, 0, 5}) + "a.txt" +
                         rdr::testing::bytes({0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89}) +
                         rdr::testing::bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                              2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 1, 5}) +
                         "WIN32" + rdr::testing::bytes({0, 4, 0, 0, 0, 0x21});
  EXPECT_EQ(rdr::testing::contents(out), expected);
  DirEntry back = roundTrip(e);
  EXPECT_STREQ(back.name.c_str(), "a.txt");
  EXPECT_EQ(back.size, e.size);
  EXPECT_EQ(back.lastWriteTime, 3u);
  EXPECT_EQ(getWin32Attrs(back), 0x21u);
}

TEST(DirEntry, RefusedForms) {
  EXPECT_THROW(DirEntry("..", 0), BadPath);
  EXPECT_THROW(DirEntry("", 0), BadPath);
  EXPECT_NO_THROW(DirEntry("a\\b", 0));

  // The assertion fires before the count, leaving 41 bytes: the name length, the one-letter name,
  // the size, three times and the flags word.
  DirEntry many("x", 0);
  many.osAttrs.resize(256);
  rdr::MemOutStream out;
  try {
    many.write(out);
    ADD_FAILURE();
  } catch (const plat::AssertionFail& e) {
    EXPECT_STREQ(e.expression, "osAttrs.size() < 256");
  }
  // Nothing from the count on.
  EXPECT_EQ(out.length(), 4 + 1 + 8 * 4 + 4);

  // Builds an entry in wire order with zero fields and no attributes, so only the name can fail
  // the read. A 1024-byte name passes, 1025 is refused by the string reader, and an embedded zero
  // counts as bad UTF-8.
  auto readName = [](const std::string& name) {
    rdr::MemOutStream w;
    w.writeU32(static_cast<uint32_t>(name.size()));
    w.writeBytes(name.data(), static_cast<int>(name.size()));
    for (int i = 0; i < 4; ++i)
      w.writeU64(0);
    w.writeU32(0);
    w.writeU8(0);
    rdr::MemInStream in(w.data(), w.length());
    DirEntry e;
    e.read(in);
  };
  EXPECT_THROW(readName(".."), BadPath);
  EXPECT_THROW(readName("a/b"), BadPath);
  EXPECT_NO_THROW(readName(std::string(1024, 'n')));
  try {
    readName(std::string("a\0b", 3));
    ADD_FAILURE();
  } catch (const BadPath& e) {
    EXPECT_STREQ(e.str(), "Invalid path: bad UTF-8");
  }
  try {
    readName(std::string(1025, 'n'));
    ADD_FAILURE();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "String exceeds maximum length");
  }
}

// Without a WIN32 attribute the word comes from the flags, and zero flags give 0x80. A four-byte
// attribute replaces the flags but keeps only some bits: 0x117 gives 0x03, and 0x04 keeps nothing,
// which falls back to 0x80.
TEST(DirEntry, AttributeWordOfAReceivedEntry) {
  struct Case {
    uint32_t flags;
    std::vector<uint8_t> win32;  // empty: none
    uint32_t word;
  } cases[] = {
      {0, {}, 0x80},
      {DirEntry::Hidden | DirEntry::ReadOnly, {}, 0x03},
      // A directory or system bit from the viewer means nothing for a file made here.
      {DirEntry::Directory | DirEntry::Hidden, {}, 0x02},
      {0, {0, 0, 0x01, 0x17}, 0x01 | 0x02},
      {DirEntry::Hidden, {0, 0, 0x21}, 0x02},  // three bytes: not the word
      {0, {0, 0, 0, 0x04}, 0x80},
  };
  for (const Case& c : cases) {
    DirEntry e("f", c.flags);
    if (!c.win32.empty()) e.osAttrs.push_back({plat::String("WIN32"), c.win32});
    EXPECT_EQ(getWin32Attrs(e), c.word) << c.flags;
  }
  EXPECT_EQ(win32AttrsToFlags(0x10 | 0x02 | 0x01 | 0x20), 0x07u);
}

}  // namespace
}  // namespace fops
