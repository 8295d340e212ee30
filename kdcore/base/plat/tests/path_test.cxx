/*
 * Tests the path helpers, which treat every path as POSIX: backslashes, drive letters and "\\?\"
 * prefixes are ordinary name text. Tables cover normalisePath, baseName, dirName, the root checks
 * and two file-name sanitisers. sanitiseFileName changes only what is unsafe on POSIX, while
 * sanitizeFileName, for received names, also mends Windows device names, forbidden characters,
 * trailing dots and spaces, and length. normalisePath is also compared with Python's
 * posixpath.normpath over random paths.
 */
#include <plat/path.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace plat {
namespace {

struct Case {
  const char* in;
  const char* out;
};

// Empty and "." segments and repeated slashes drop out. A ".." removes the name before it, is
// dropped at the root and is kept at the front of a relative path, and an empty result becomes
// ".".
TEST(PathTest, NormalisePath) {
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./a", "a"},
      {"a/./b", "a/b"},
      {"a/.", "a"},
      {"a//b///c", "a/b/c"},
      {"a/b/", "a/b"},
      {"/", "/"},
      {"///", "/"},
      {"//srv/share", "/srv/share"},  // no network-share root here
      {"/x/../y", "/y"},
      {"/a/..", "/"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"a/..", "."},
      {"a/../", "."},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"../..", "../.."},
      {"a/b/../../../c", "../c"},
      {"a/../b/./c/", "b/c"},
      {"./.././", ".."},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {"..a/b..", "..a/b.."},
      // Windows forms are ordinary names here.
      {"C:/x/../y", "C:/y"},
      {"C:", "C:"},
      {"a\\b\\..", "a\\b\\.."},
      {"\\\\?\\C:\\a", "\\\\?\\C:\\a"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(normalisePath(c.in).c_str(), c.out) << "'" << c.in << "'";
    EXPECT_STREQ(normalisePath(c.out).c_str(), c.out) << "not idempotent: '" << c.out << "'";
  }
}

// The suffix matches without regard to case, even a single letter, and is kept when it is the
// whole name; a last segment of ".." reports ".".
TEST(PathTest, BaseName) {
  struct {
    const char* path;
    const char* suffix;
    const char* base;
  } cases[] = {
      {"/dir/file.EXE", ".exe", "file"},
      {"file.exe", "file.exe", "file.exe"},  // a name equal to the suffix keeps it
      {"file.exe", "E", "file.ex"},
      {"file.exe", ".txt", "file.exe"},
      {"/", nullptr, "/"},
      {"a/b/", nullptr, "b"},
      {"a//b/./", nullptr, "b"},
      {"..", nullptr, "."},
      {"a/../..", nullptr, "."},
      {"../a", nullptr, "a"},
      {".", nullptr, "."},
      {"", nullptr, "."},
      {"/a", nullptr, "a"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(baseName(c.path, c.suffix).c_str(), c.base) << "'" << c.path << "'";
}

// dirName steps up from the normalised path, so "." and "" give ".." and ".." gives "../..".
TEST(PathTest, DirName) {
  const Case cases[] = {
      {"foo", "."},       {"a/b", "a"},    {"a/b/", "a"},         {"/a", "/"},
      {"/a/b/c", "/a/b"}, {"/", "/"},      {"//", "/"},           {".", ".."},
      {"", ".."},         {"..", "../.."}, {"../..", "../../.."}, {"a/..", ".."},
      {"C:", "."},        {"./a", "."},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(dirName(c.in).c_str(), c.out) << "'" << c.in << "'";
}

TEST(PathTest, RootTests) {
  EXPECT_TRUE(isAbsolutePath("/x"));
  EXPECT_TRUE(isAbsolutePath("/"));
  EXPECT_FALSE(isAbsolutePath("x/y"));
  EXPECT_FALSE(isAbsolutePath("C:/x"));
  EXPECT_FALSE(isAbsolutePath(""));

  // Any run of leading slashes is the root, and the empty path still has a parent.
  EXPECT_FALSE(hasParent("/"));
  EXPECT_FALSE(hasParent("//"));
  EXPECT_TRUE(hasParent("/a"));
  EXPECT_TRUE(hasParent("a"));
  EXPECT_TRUE(hasParent(""));

  const char* p = "//a/b";
  EXPECT_EQ(skipRoot(p), p + 2);
  const char* q = "rel/x";
  EXPECT_EQ(skipRoot(q), q);
}

// Slashes and control bytes, DEL included, become the replacement, and bytes from 0x80 up pass
// unchanged. "." and ".." get '-' appended, and the empty name becomes the replacement.
TEST(PathTest, SanitiseFileName) {
  const Case cases[] = {
      {"a/b.txt", "a-b.txt"},
      {"tab\there", "tab-here"},
      {"bell\x07\x7f", "bell--"},
      {".", ".-"},
      {"..", "..-"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"", "-"},
      {"/", "-"},
      // Only what is unsafe here changes.
      {"a:b?.txt", "a:b?.txt"},
      {"con", "con"},
      {"name.", "name."},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(sanitiseFileName(c.in, '-').c_str(), c.out) << "'" << c.in << "'";
  // A replacement that makes a reserved name is caught too.
  EXPECT_STREQ(sanitiseFileName("/", '.').c_str(), ".-");
  // The empty name first becomes ".", which is reserved, so it too gets '-' appended whatever the
  // replacement was.
  EXPECT_STREQ(sanitiseFileName("", '.').c_str(), ".-");

  EXPECT_EQ(reservedNameLength("."), 1);
  EXPECT_EQ(reservedNameLength(".."), 2);
  EXPECT_EQ(reservedNameLength("..."), 0);
  EXPECT_EQ(reservedNameLength(".a"), 0);
  EXPECT_EQ(reservedNameLength(""), 0);
}

// Python's posixpath.normpath follows the same rules, except that it keeps a leading "//".
TEST(PathTest, NormaliseAgreesWithPython) {
  // A fixed seed keeps the 3000 paths the same on every run; parts mixes names with ".", "..",
  // empty and dot-led names.
  std::mt19937 rng(1234);
  const char* parts[] = {"a", "bc", ".", "..", "", "...", ".x"};
  std::vector<std::string> paths;
  for (int i = 0; i < 3000; ++i) {
    std::string p = rng() % 3 == 0 ? "/" : "";
    const int n = rng() % 7;
    for (int j = 0; j < n; ++j) {
      if (j) p += rng() % 4 == 0 ? "//" : "/";
      p += parts[rng() % std::size(parts)];
    }
    if (rng() % 5 == 0) p += "/";
    paths.push_back(p);
  }
  // The script strips all leading slashes and adds one back, since normpath keeps a leading "//"
  // that normalisePath folds to "/". Output lines pair with paths by index.
  const std::vector<std::string> expected = test::runPython(
      "import sys, posixpath\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    p = '/' + line.lstrip('/') if line.startswith('/') else line\n"
      "    print(posixpath.normpath(p))\n",
      paths);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(normalisePath(paths[i].c_str()).c_str(), expected[i]) << "'" << paths[i] << "'";
}

}  // namespace
// Windows device names match without regard to case, with or without an extension, and get the
// replacement after the stem; COM10 and console are not device names. A trailing dot or space is
// replaced, and "." becomes just the replacement.
TEST(PathTest, SanitizeFileNameForReceivedNames) {
  const Case cases[] = {
      {"aux", "aux-"},
      {"Con.txt", "Con-.txt"},
      {"COM10", "COM10"},
      {"lpt9", "lpt9-"},
      {"console", "console"},
      {"name.", "name-"},
      {"name ", "name-"},
      {"a:b", "a-b"},
      {"a\\b*c?d\"e<f>g|h/i", "a-b-c-d-e-f-g-h-i"},
      {"bell\x07\x7f", "bell--"},
      // Names that would be the folder itself or its parent.
      {".", "-"},
      {"..", ".-"},
      {"", "-"},
      {".hidden", ".hidden"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(sanitizeFileName(c.in, '-').c_str(), c.out) << "'" << c.in << "'";

  // Long names are cut before a multi-byte character, never inside it.
  std::string longName(kMaxSafeNameLength - 1, 'x');
  // With L for kMaxSafeNameLength, this is L - 1 'x' and a two-byte character that would end past
  // L. The whole character is dropped, so L - 1 bytes remain.
  longName += "\xc3\xa9tail";
  const String cut = sanitizeFileName(longName.c_str(), '-');
  EXPECT_EQ(strlen(cut.c_str()), size_t(kMaxSafeNameLength - 1));
  EXPECT_EQ(cut.c_str()[kMaxSafeNameLength - 2], 'x');
  // A cut that ends in a dot still loses it.
  std::string dotted(kMaxSafeNameLength - 1, 'y');
  // L - 1 'y' followed by ".zzz", cut at L, ends in a dot, which is then replaced by '_' at index
  // L - 1.
  dotted += ".zzz";
  EXPECT_EQ(sanitizeFileName(dotted.c_str(), '_').c_str()[kMaxSafeNameLength - 1], '_');

  // The checks come after the cut: no cut leaves a device name behind, a name that grows by its
  // mending is cut again, and a second pass changes nothing.
  const std::string stray = "CONR" + std::string(kMaxSafeNameLength - 3, '\x80');
  const std::string device = "CON." + std::string(kMaxSafeNameLength - 4, 'x');
  // Each input must come out at most L bytes, must not start with a CON device stem, and must be
  // unchanged by a second pass.
  for (const std::string& in : {stray, device, std::string("con."), longName, dotted}) {
    const std::string once = sanitizeFileName(in.c_str(), '-').c_str();
    EXPECT_LE(once.size(), size_t(kMaxSafeNameLength)) << in;
    EXPECT_FALSE(strncasecmp(once.c_str(), "CON", 3) == 0 && (once.size() == 3 || once[3] == '.'))
        << once;
    EXPECT_EQ(sanitizeFileName(once.c_str(), '-').c_str(), once) << in;
  }
  // The device stem gets its '-' and the trailing dot is then replaced too.
  EXPECT_STREQ(sanitizeFileName("con.", '-').c_str(), "con--");
  // "CON." plus L - 4 'x' is L bytes. Mending adds '-' after the stem to make L + 1, so the new
  // cut drops one 'x'.
  EXPECT_EQ(std::string(sanitizeFileName(device.c_str(), '-').c_str()),
            "CON-." + std::string(kMaxSafeNameLength - 5, 'x'));
}

}  // namespace plat
