#include <hosted/Package.h>

#include <hosted/tests/CloudStandin.h>
#include <plat/Exception.h>
#include <plat/tests/Peer.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <string>

using namespace hosted;
using hosted::test::standinPython;
using plat::test::hex;
using plat::test::python;
using plat::test::TempDir;
using plat::test::unhex;

namespace {

// The package the stand-in writes for sections given as a Python dict of bytes.
std::string standinPackage(const std::string& sectionsDict) {
  return unhex(
      standinPython("import package\nprint(package.write_package(" + sectionsDict + ").hex())\n"));
}

std::string bytesOf(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.buf), b.size);
}

std::string written(const PackageWriter& w) {
  rdr::MemOutStream out;
  w.write(out);
  return std::string(reinterpret_cast<const char*>(out.data()), out.length());
}

// Returns "" when reading succeeds, so a test can check that a package is accepted by comparing
// with "".
std::string readError(const std::string& bytes) {
  try {
    PackageReader r(bytes.data(), static_cast<int>(bytes.size()));
  } catch (const plat::Exception& e) {
    return e.str();
  }
  return "";
}

// Reading from a path, unlike reading from memory, also searches the file for the package. That is
// why the locating tests use this helper.
std::string fileError(const std::string& bytes) {
  TempDir dir;
  try {
    PackageReader r(dir.write("p", bytes).c_str());
  } catch (const plat::Exception& e) {
    return e.str();
  }
  return "";
}

const std::string kName63(63, 'n');

}  // namespace

// The writer's bytes are the stand-in's for the same sections, and each reads the other's.
TEST(Package, MatchesTheStandinBothWays) {
  const std::string reference = standinPackage("{'b.two': bytes(range(256)), '" + kName63 +
                                               "': b'', 'a.one': b'\\x00\\x01x'}");
  PackageWriter w;
  std::string all;
  for (int i = 0; i < 256; ++i)
    all += static_cast<char>(i);
  w.addSection("b.two", all.data(), 256);
  w.addSection(kName63.c_str(), "", 0);
  // Adding a section name a second time replaces the first data, so only "\0\1x" is written for
  // a.one.
  w.addSection("a.one", "old", 3);
  w.addSection("a.one", "\0\1x", 3);
  EXPECT_EQ(hex(written(w)), hex(reference));

  PackageReader r(reference.data(), static_cast<int>(reference.size()));
  ASSERT_EQ(r.sections().size(), 3u);
  EXPECT_EQ(bytesOf(r.section("b.two")), all);
  EXPECT_TRUE(r.hasSection(kName63.c_str()));
  EXPECT_FALSE(r.hasSection("c"));
  EXPECT_STREQ(
      [&] {
        try {
          r.section("missing");
        } catch (const PackageException& e) {
          return std::string(e.str());
        }
        return std::string();
      }()
          .c_str(),
      "missing package does not exist");

  TempDir dir;
  const std::string path = dir / "out.pkg";
  w.writeFile(path.c_str());
  const std::string summary = standinPython(
      "import package\nd = open(sys.argv[1], 'rb').read()\n"
      "print(package.format_problems(d), sorted(package.read_package(d, strict=True)))\n",
      "'" + path + "'");
  EXPECT_EQ(summary, "[] ['a.one', 'b.two', '" + kName63 + "']\n");
}

// Finding a package inside a larger file: by its trailer, else by scanning for the magic.
TEST(Package, LocatesInFiles) {
  const std::string pkg = standinPackage("{'s': b'data'}");
  const std::string empty = standinPackage("{}");
  ASSERT_EQ(empty.size(), 20u);
  const std::string junk(3000, 'j');
  // A trailer whose length points before the start of the file.
  std::string badTrailer = pkg + junk + "\xff\xff\xff\xf0" + "\xf1\x04\xea\xce";
  struct {
    const char* name;
    std::string file;
    size_t sections;
  } cases[] = {
      {"exactly the empty package", empty, 0},
      {"appended", junk + pkg, 1},
      {"embedded, found by the scan", junk + pkg + junk, 1},
      {"magic straddling a window edge", std::string(1022, 'x') + pkg + "tail", 1},
      {"trailer length before the file start", badTrailer, 1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    PackageReader r(dir.write("f", c.file).c_str());
    EXPECT_EQ(r.sections().size(), c.sections) << c.name;
    if (c.sections) {
      EXPECT_EQ(bytesOf(r.section("s")), "data") << c.name;
    }
  }
  EXPECT_EQ(fileError(empty.substr(0, 19)), "Package is too small");
  EXPECT_EQ(fileError(junk), "Malformed package file");
  // A magic with a wrong repeated length is no package.
  std::string broken = pkg;
  // Changes the last byte of the four before the final four, which is the trailer's length field,
  // so neither the trailer nor the scan finds a consistent package.
  broken[broken.size() - 5] ^= 1;
  EXPECT_EQ(fileError(junk + broken + junk), "Malformed package file");
}

TEST(Package, RefusesMalformedSections) {
  // Builds one section record: a big-endian 32-bit name length, the name, a big-endian 32-bit data
  // length, then the data.
  auto record = [](const std::string& name, const std::string& data) {
    std::string r;
    auto u32 = [&r](uint32_t v) {
      for (int s = 24; s >= 0; s -= 8)
        r += static_cast<char>(v >> s);
    };
    u32(static_cast<uint32_t>(name.size()));
    r += name;
    u32(static_cast<uint32_t>(data.size()));
    return r + data;
  };
  // The head is a fixed 4-byte value plus four zero bytes. The four zero bytes in end take the
  // place of a record and close the list.
  const std::string head("\x2e\xbe\xde\xe0\0\0\0\0", 8);
  const std::string end("\0\0\0\0", 4);
  EXPECT_EQ(readError(head + record(std::string(64, 'n'), "d") + end), "Invalid Section Name");
  EXPECT_EQ(readError(head + record(std::string("a\0b", 3), "d") + end), "Invalid Section Name");
  // A name length with its top bit set is refused as a name before any name bytes are read.
  EXPECT_EQ(readError(head + std::string("\x80\0\0\1", 4) + "x"), "Invalid Section Name");
  EXPECT_EQ(readError(head + record("x", "1") + record("x", "2") + end),
            "Duplicate section (x) found in package");
  // Out of order is accepted; writing it back sorts it.
  const std::string unordered = head + record("b", "2") + record("a", "1") + end;
  EXPECT_EQ(readError(unordered), "");
  // A declared length far beyond the input ends with the stream's end of data, without
  // reserving it; one beyond the format is refused outright.
  std::string huge = head + record("x", "");
  // A length of 0x7fffffff is within the format, so reading runs into the end of the input instead
  // of reserving memory for it.
  huge.replace(huge.size() - 4, 4, "\x7f\xff\xff\xff");
  EXPECT_EQ(readError(huge + "abc"), "End of in-memory input stream");
  huge.replace(huge.size() - 4, 4, "\xff\xff\xff\xff");
  EXPECT_EQ(readError(huge + "abc"), "Malformed package file");
  // A record with no end marker after it also ends in an end-of-input error.
  EXPECT_EQ(readError(head + record("x", "1")), "End of in-memory input stream");
}

TEST(Package, ChecksumAndSignedContent) {
  auto checksum = [](const std::string& bytes) {
    PackageReader r(bytes.data(), static_cast<int>(bytes.size()));
    plat::MBuf<unsigned char> out;
    r.checksum(out);
    return hex(bytesOf(out));
  };
  const std::string ordered = standinPackage("{'a': b'1', 'b': b'2'}");
  // The same sections read in another order.
  const std::string head("\x2e\xbe\xde\xe0\0\0\0\0", 8);
  // The same two sections as ordered, built by hand with b before a.
  const std::string reversed = head +
                               std::string(
                                   "\0\0\0\1b\0\0\0\1"
                                   "2",
                                   10) +
                               std::string(
                                   "\0\0\0\1a\0\0\0\1"
                                   "1",
                                   10) +
                               std::string(4, '\0');
  // The checksum is taken over the sections in name order, so the order in which they were read
  // does not change it.
  EXPECT_EQ(checksum(ordered), checksum(reversed));
  // Names and data are joined without lengths.
  EXPECT_EQ(checksum(standinPackage("{'ab': b'c'}")), checksum(standinPackage("{'a': b'bc'}")));
  // It is SHA-1 over "a1b2", the names and data joined in order. substr(0, 40) drops the newline
  // that Python prints.
  EXPECT_EQ(checksum(ordered),
            python("import hashlib\nprint(hashlib.sha1(b'a1b2').hexdigest())\n").substr(0, 40));

  const std::string sigOnly = standinPackage("{'zzz.package.signature': b'sig'}");
  PackageReader onlySig(sigOnly.data(), static_cast<int>(sigOnly.size()));
  plat::MBuf<unsigned char> content;
  // A package with only the signature section has no signed content.
  onlySig.signedContent(content);
  EXPECT_EQ(content.size, 0);
  const std::string signedPkg = standinPackage("{'zzz.package.signature': b'sig', 'k': b'vv'}");
  PackageReader withSig(signedPkg.data(), static_cast<int>(signedPkg.size()));
  withSig.signedContent(content);
  // The signed content is the record for k alone, with no head, no end marker and no signature
  // section.
  EXPECT_EQ(hex(bytesOf(content)), "000000016b000000027676");
}
