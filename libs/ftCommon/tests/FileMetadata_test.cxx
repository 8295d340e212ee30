// Share entries: the record form both ways, the names a peer may send, attributes from the wire
// and from local files.

#include <ftCommon/FileMetadata.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <plat/Exception.h>
#include <plat/time.h>
#include <plat/utf8.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

using rdr::testing::bytes;
using rdr::testing::contents;

namespace ft {
namespace {

// The name is taken through c_str and so ends at any zero byte, while the value keeps every byte,
// zeros included.
std::shared_ptr<FileMetadata::Attribute> attr(const std::string& name, const std::string& value) {
  auto a = std::make_shared<FileMetadata::Attribute>();
  a->name = name.c_str();
  a->value.assign(value.begin(), value.end());
  return a;
}

std::string serialise(const FileMetadata& m) {
  rdr::MemOutStream os;
  m.write(os);
  return contents(os);
}

// atEnd checks that read consumed exactly one record, no more and no less.
FileMetadata parse(const std::string& wire) {
  rdr::MemInStream is(wire.data(), int(wire.size()));
  FileMetadata m;
  m.read(is);
  EXPECT_TRUE(is.atEnd());
  return m;
}

// The record of an entry with a given attribute part (count and attributes).
std::string record(const std::string& name, const std::string& attributePart) {
  const int n = int(name.size());
  return bytes({0, 0, n >> 8, n & 255}) + name + std::string(32, '\0') + bytes({0, 0, 0, 4}) +
         attributePart;
}

TEST(FileMetadata, RoundTripKeepsEveryFieldAndAttributeOrder) {
  // The size needs more than 32 bits and time3 has its top bit set, so a field truncated to 32
  // bits or read as signed would show.
  FileMetadata m("dir/file.txt", FileMetadata::kReadOnly, 0x123456789, 1, 2, 0xfedcba9876543210);
  m.attributes.push_back(attr("WIN32", bytes({0, 0, 0, 0x21})));
  m.attributes.push_back(attr("other", "value"));
  const std::string wire = serialise(m);
  EXPECT_EQ(int(wire.size()), m.wireSize());
  // Name, then size, the three times, flags and the count, big-endian.
  EXPECT_EQ(wire.substr(0, 16), bytes({0, 0, 0, 12}) + "dir/file.txt");
  EXPECT_EQ(wire.substr(16, 8), bytes({0, 0, 0, 1, 0x23, 0x45, 0x67, 0x89}));
  FileMetadata back = parse(wire);
  EXPECT_STREQ(back.name.c_str(), "dir/file.txt");
  EXPECT_EQ(back.flags, m.flags);
  EXPECT_EQ(back.size, m.size);
  EXPECT_EQ(back.time1, 1u);
  EXPECT_EQ(back.time2, 2u);
  EXPECT_EQ(back.time3, m.time3);
  ASSERT_EQ(back.attributes.size(), 2u);
  EXPECT_STREQ(back.attributes[0]->name.c_str(), "WIN32");
  EXPECT_STREQ(back.attributes[1]->name.c_str(), "other");
  EXPECT_EQ(std::string(back.attributes[1]->value.begin(), back.attributes[1]->value.end()),
            "value");
  // A copy owns its attributes.
  FileMetadata copy(back);
  // Had the copy shared its attributes, this would empty the original's five-byte value too.
  copy.attributes[1]->value.clear();
  EXPECT_EQ(back.attributes[1]->value.size(), 5u);
}

TEST(FileMetadata, AttributeNamesAreCutAndBadLengthsReadEmpty) {
  FileMetadata m("f");
  m.attributes.push_back(attr(std::string(300, 'n'), "v"));
  // Cut before the character that would pass 255 bytes.
  m.attributes.push_back(attr(std::string(254, 'n') + "\xC3\xA9", "v"));
  const std::string sent = serialise(m);
  EXPECT_EQ(int(sent.size()), m.wireSize());
  FileMetadata back = parse(sent);
  ASSERT_EQ(back.attributes.size(), 2u);
  EXPECT_EQ(back.attributes[0]->name.length(), 255);
  EXPECT_EQ(back.attributes[1]->name, plat::String(std::string(254, 'n').c_str()));

  // A value length with the top bit set consumes nothing and reads as empty.
  const std::string wire =
      record("f", bytes({0, 0, 0, 2, 1, 'a', 0x80, 0, 0, 0, 1, 'b', 0, 0, 0, 1, 'x'}));
  FileMetadata odd = parse(wire);
  ASSERT_EQ(odd.attributes.size(), 2u);
  EXPECT_TRUE(odd.attributes[0]->value.empty());
  EXPECT_EQ(odd.attributes[1]->value, std::vector<uint8_t>{'x'});
}

TEST(FileMetadata, HugeAttributeLengthFailsAtTheEndOfInput) {
  // Count 1, name "a", then a length of 0x7fffffff with only two bytes left in the input.
  const std::string wire = record("f", bytes({0, 0, 0, 1, 1, 'a', 0x7f, 0xff, 0xff, 0xff, 1, 2}));
  rdr::MemInStream is(wire.data(), int(wire.size()));
  FileMetadata m;
  EXPECT_THROW(m.read(is), rdr::EndOfStream);
  // The throw left the default name untouched.
  EXPECT_STREQ(m.name.c_str(), "");
}

TEST(FileMetadata, LongNamesAreRefused) {
  // One byte over kMaxNameLength; 1024 bytes are still accepted below.
  const std::string wire = record(std::string(1025, 'a'), bytes({0, 0, 0, 0}));
  rdr::MemInStream is(wire.data(), int(wire.size()));
  FileMetadata m;
  try {
    m.read(is);
    FAIL();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "String exceeds maximum length");
  }
  EXPECT_STREQ(parse(record(std::string(1024, 'a'), bytes({0, 0, 0, 0}))).name.c_str(),
               std::string(1024, 'a').c_str());
}

TEST(FileMetadata, ANameHoldingAZeroByteIsRefusedWhole) {
  // Cut at the zero it would name another file.
  const std::string wire = record(std::string("a.txt\0.exe", 10), bytes({0, 0, 0, 0}));
  rdr::MemInStream is(wire.data(), int(wire.size()));
  FileMetadata m("before");
  try {
    m.read(is);
    FAIL();
  } catch (const plat::BadUtf8& e) {
    EXPECT_STREQ(e.str(), "Invalid UTF-8 filename");
  }
  EXPECT_STREQ(m.name.c_str(), "before");
}

class KeepWin32 : public FileMetadata::AttributeFilter {
 public:
  bool accept(const FileMetadata::Attribute& a) override {
    // Keeps only "WIN32" attributes of exactly four bytes, the form windowsAttributes uses.
    return a.name == "WIN32" && a.value.size() == 4;
  }
};

TEST(FileMetadata, FilterDecidesWhichAttributesAreKept) {
  KeepWin32 filter;
  FileMetadata m("f");
  m.attributes.push_back(attr("WIN32", std::string(8, '\1')));
  m.attributes.push_back(attr("other", "x"));
  m.attributes.push_back(attr("WIN32", bytes({0, 0, 0, 2})));
  const std::string wire = serialise(m);
  // Of the three attributes, the eight-byte "WIN32" and "other" are dropped, the four-byte "WIN32"
  // is kept.
  FileMetadata::setAttributeFilter(&filter);
  FileMetadata back = parse(wire);
  // Removed before any ASSERT can return early, so the filter cannot stay installed for later
  // tests.
  FileMetadata::setAttributeFilter(nullptr);
  ASSERT_EQ(back.attributes.size(), 1u);
  EXPECT_EQ(back.attributes[0]->value.size(), 4u);
  EXPECT_EQ(parse(wire).attributes.size(), 3u);
}

TEST(FileMetadata, CheckName) {
  struct Case {
    const char* name;
    const char* error;  // null: accepted
  };
  // "..." passes because only exactly "." and ".." are refused; "a//.." fails on its empty
  // component, which comes before "..".
  const Case cases[] = {
      {"/", nullptr},
      {"a/b", nullptr},
      {"...", nullptr},
      {".hidden/x", nullptr},
      {"", "Filename cannot contain empty path components"},
      {"/a", "Filename cannot contain empty path components"},
      {"a/", "Filename cannot contain empty path components"},
      {"a//b", "Filename cannot contain empty path components"},
      {"./a", "Filename cannot be . or .."},
      {"a/..", "Filename cannot be . or .."},
      // The first offending component decides.
      {"../b//c", "Filename cannot be . or .."},
      {"a//..", "Filename cannot contain empty path components"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileMetadata m(c.name);
    if (!c.error) {
      EXPECT_NO_THROW(m.checkName());
      continue;
    }
    try {
      m.checkName();
      ADD_FAILURE() << "accepted";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }
  // 0xff never occurs in UTF-8.
  FileMetadata bad("a\xff");
  EXPECT_THROW(bad.checkName(), plat::BadUtf8);
}

TEST(FileMetadata, WindowsAttributes) {
  // Flags 5, directory and read-only, give 0x10 | 0x1 = 0x11; flags 0 give 0x80; flags 2 give
  // hidden, 0x2.
  EXPECT_EQ(FileMetadata::windowsAttributes(FileMetadata("f", 5)), 0x11u);
  EXPECT_EQ(FileMetadata::windowsAttributes(FileMetadata("f", 0)), 0x80u);
  EXPECT_EQ(FileMetadata::windowsAttributes(FileMetadata("f", 2)), 0x2u);
  FileMetadata m("f", 5);
  m.attributes.push_back(attr("WIN32", std::string(8, '\0')));  // wrong size: passed over
  m.attributes.push_back(attr("win32", bytes({0, 0, 0, 0x22})));
  EXPECT_EQ(FileMetadata::windowsAttributes(m), 0x22u);
  // 0x37 has bits 0x20, 0x10, 0x4, 0x2 and 0x1; only directory, hidden and read-only map, giving
  // 7.
  EXPECT_EQ(FileMetadata::flagsFromWindows(0x37), 7u);
}

TEST(FileMetadata, StatFillsFromALocalFile) {
  // The dot makes the file hidden and mode 0444 makes it read-only, so stat should report both.
  char dir[] = "/tmp/ftmetaXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string file = std::string(dir) + "/.data";
  std::ofstream(file) << "12345";
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);

  FileMetadata m("x");
  m.stat(file.c_str());
  EXPECT_EQ(m.flags, FileMetadata::kHidden | FileMetadata::kReadOnly);
  EXPECT_EQ(m.size, 5u);
  const uint64_t now = uint64_t(plat::getSystemTime());
  // The write time must fall within the last ten minutes, up to one second ahead, allowing for
  // clock granularity.
  EXPECT_GT(m.time3, now - 600 * uint64_t(plat::kTicksPerSecond));
  EXPECT_LE(m.time3, now + uint64_t(plat::kTicksPerSecond));
  ASSERT_EQ(m.attributes.size(), 1u);
  // 0x3 is read-only plus hidden, read back from the "WIN32" attribute stat appended.
  EXPECT_EQ(FileMetadata::windowsAttributes(m), 0x3u);

  FileMetadata d("d");
  d.stat(dir);
  EXPECT_EQ(d.flags, FileMetadata::kDirectory);
  EXPECT_EQ(d.size, 0u);

  FileMetadata missing("m", 4, 9);
  // A failed stat must leave size and attributes as they were.
  EXPECT_THROW(missing.stat((std::string(dir) + "/none").c_str()), plat::SystemException);
  EXPECT_EQ(missing.size, 9u);
  EXPECT_TRUE(missing.attributes.empty());
  unlink(file.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace ft
