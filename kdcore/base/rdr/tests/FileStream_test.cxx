/*
 * Checks that what a FileOutStream writes to a file in a fresh temporary directory is read back by
 * a FileInStream, value for value, up to end of file, and that opening a missing file throws. The
 * fixture gives each test its own directory.
 */
#include <rdr/FileInStream.h>
#include <rdr/FileOutStream.h>

#include <gtest/gtest.h>

#include <plat/tests/TempDir.h>

#include <cstdlib>
#include <string>

namespace {

class FileStreams : public testing::Test {
 protected:
  plat::test::TempDir tmp;
  std::string dir = tmp.path();
};

}  // namespace

TEST_F(FileStreams, WhatIsWrittenIsReadBack) {
  std::string path = dir + "/data.bin";
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = char(i * 13);
  {
    rdr::FileOutStream out(path.c_str());
    out.writeU32(0xDEADBEEF);
    out.writeBytes(big.data(), int(big.size()));
    out.writeString("tail");
    // 4 bytes for the U32, 100000 for the block, and 8 for the string, which is 4 length bytes
    // plus the 4 letters of "tail".
    EXPECT_EQ(out.length(), int(4 + big.size() + 8));
  }  // flushed on destruction
  rdr::FileInStream in(path.c_str());
  EXPECT_EQ(in.readU32(), 0xDEADBEEFu);
  std::string got(big.size(), '\0');
  in.readBytes(got.data(), int(got.size()));  // far more than the buffer: no checkpoint needed
  EXPECT_TRUE(got == big);
  EXPECT_EQ(in.readString(10), "tail");
  try {
    in.readU8();
    FAIL();
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.str(), "End of file");
  }
  EXPECT_THROW(in.rewind(), plat::Exception);
}

TEST_F(FileStreams, MissingFileThrows) {
  EXPECT_THROW(rdr::FileInStream((dir + "/none").c_str()), plat::Exception);
}
