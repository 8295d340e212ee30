/*
 * Tests of the lookup of files built into the program: names match in any case but must otherwise
 * match whole, the bytes equal the data files in the source tree, an empty file is told apart from
 * a missing one, and a table from a static library is found without being referenced.
 */
#include <os/BuiltinResource.h>
#include <plat/tests/SourceRoot.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

// Reads the data file whole, in binary; a file that cannot be opened gives an empty string.
std::string sourceFile(const char* name) {
  std::ifstream in(std::string(NB_SOURCE_ROOT "/kdcore/base/os/tests/data/") + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytes(const os::BuiltinResource& r) {
  return std::string(reinterpret_cast<const char*>(r.data), r.size);
}

TEST(BuiltinResource, FoundByNameInAnyCase) {
  for (const char* name : {"Greeting.TXT", "greeting.txt", "GREETING.TXT"}) {
    os::BuiltinResource r = os::findBuiltinResource(name);
    ASSERT_NE(r.data, nullptr) << name;
    EXPECT_EQ(bytes(r), sourceFile("Greeting.TXT")) << name;
  }
}

TEST(BuiltinResource, BinaryAndEmptyFiles) {
  os::BuiltinResource binary = os::findBuiltinResource("bytes.bin");
  ASSERT_EQ(binary.size, 768);
  EXPECT_EQ(bytes(binary), sourceFile("bytes.bin"));
  os::BuiltinResource empty = os::findBuiltinResource("empty.bin");
  // Non-null data with size 0 marks an empty file, while a missing name gives null data.
  EXPECT_NE(empty.data, nullptr) << "an empty file is still there";
  EXPECT_EQ(empty.size, 0);
}

TEST(BuiltinResource, MissingNames) {
  // A trailing blank, a folder prefix or a missing extension all miss: only the bare file name
  // matches.
  for (const char* name : {"missing.txt", "Greeting", "Greeting.TXT ", "", "data/Greeting.TXT"}) {
    os::BuiltinResource r = os::findBuiltinResource(name);
    EXPECT_EQ(r.data, nullptr) << name;
    EXPECT_EQ(r.size, 0) << name;
  }
  EXPECT_EQ(os::findBuiltinResource(nullptr).data, nullptr);
}

TEST(BuiltinResource, StaticLibraryTableIsLinkedInWithoutAReference) {
  os::BuiltinResource r = os::findBuiltinResource("library.txt");
  ASSERT_NE(r.data, nullptr);
  EXPECT_EQ(bytes(r), "from a static library\n");
}

}  // namespace
