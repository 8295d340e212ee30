/*
 * Tests the check that turns test features on. A key file is sought in a list of folders and
 * compared with the digest built into the program, and each decision is logged. The second test
 * checks the default data folders and that no key sits beside the program.
 */
#include <os/AppInfo.h>
#include <os/DataFileDirs.h>
#include <os/TestFeatures.h>

#include <plat/File.h>
#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/SourceRoot.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using plat::String;

std::string keyFile() {
  // Reads the reference key kept in the source tree, as raw bytes.
  std::ifstream in(std::string(NB_SOURCE_ROOT) + "/kdcore/base/os/tests/TestFeaturesEnableKey",
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The key file kept with the tests matches the digest built into the program; anything else,
// however close, does not, and every refusal is logged.
TEST(TestFeatures, KeyFileDecides) {
  plat::test::CollectDest dest("collect");
  // Routes TestFeaturesEnableKey logging to the collecting destination so each call's texts can be
  // taken and compared.
  plat::applyLogParameter("TestFeaturesEnableKey:collect:100");
  plat::test::TempDir first, second;
  // An empty first entry comes before the two temporary folders; none of them holds a key yet.
  const std::vector<String> dirs = {String(), String(first.c_str()), String(second.c_str())};
  const std::string key = keyFile();
  ASSERT_FALSE(key.empty());

  EXPECT_FALSE(plat::testFeaturesKeyValid(dirs));
  EXPECT_EQ(dest.takeTexts(), std::vector<std::string>{"Enabled 0"});

  write(second / "TestFeaturesEnableKey", key);
  EXPECT_TRUE(plat::testFeaturesKeyValid(dirs));
  EXPECT_EQ(dest.takeTexts(), std::vector<std::string>{"Enabled 1"});

  // The first folder with a key file wins, even with a wrong one.
  std::string flipped = key;
  // Flipping one bit of the first byte is enough to be refused.
  flipped[0] ^= 1;
  write(first / "TestFeaturesEnableKey", flipped);
  EXPECT_FALSE(plat::testFeaturesKeyValid(dirs));
  dest.take();

  // 1026 bytes is one past the 1025-byte limit named in the error, so the file is refused; the log
  // holds that error and one more text.
  write(first / "TestFeaturesEnableKey", std::string(1026, 'k'));
  EXPECT_FALSE(plat::testFeaturesKeyValid(dirs));
  std::vector<std::string> texts = dest.takeTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("Error: file is too large (1026 > 1025)"), std::string::npos) << texts[0];

  // An empty file also fails, logged as a read error that names its path.
  write(first / "TestFeaturesEnableKey", "");
  EXPECT_FALSE(plat::testFeaturesKeyValid(dirs));
  texts = dest.takeTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("Error reading '" + first / "TestFeaturesEnableKey" + "': ", 0), 0u);
  EXPECT_NE(texts[0].find("Reading from file failed"), std::string::npos) << texts[0];
  plat::applyLogParameter("");
}

TEST(TestFeatures, OffWithoutKeyBesideTheProgram) {
  os::AppInfo::set("os_TestFeatures_test", "Kandrel", "os_TestFeatures_test");
  std::vector<String> dirs = os::getDataFileDirs();
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_TRUE(plat::dirExists(dirs[0].c_str()));
  EXPECT_TRUE(plat::strEndsWith(dirs[2].c_str(), "/share/os_TestFeatures_test")) << dirs[2].c_str();
  EXPECT_FALSE(plat::testFeaturesEnabled());
  EXPECT_FALSE(plat::testFeaturesEnabled());
}

}  // namespace
