// The sink that writes a downloaded file: its window, direct and buffered writes, a disk that
// refuses data, suspension, and how it ends (a failed file never stays behind).

#include <ft/FileStream.h>
#include <ftCommon/FileMetadata.h>

#include <rfb/tests/TestHelpers.h>

#include <plat/Exception.h>
#include <plat/tests/FileSizeLimit.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ft {
namespace {

class Owner : public FileStream::Callback {
 public:
  void progress(FileStream*, uint64_t onDisk) override { this->onDisk = onDisk; }
  void writeError(FileStream*, const char* message) override { errors.emplace_back(message); }
  void complete(FileStream*) override { ++completed; }
  void failed(FileStream*, const char* message) override {
    failures.emplace_back(message);
    if (!part.empty()) partWhenFailed = partWhenFailed || access(part.c_str(), F_OK) == 0;
  }

  std::string part;             // a file that must be gone when a failure is told
  bool partWhenFailed = false;  // it was still there
  uint64_t onDisk = 0;
  std::vector<std::string> errors;
  std::vector<std::string> failures;
  int completed = 0;
};

class FileStreamTest : public ::testing::Test {
 protected:
  FileStreamTest() {
    char templ[] = "/tmp/ftstreamXXXXXX";
    dir = mkdtemp(templ);
    path = dir + "/file";
  }
  ~FileStreamTest() override {
    rfb::testing::setParam("FileTransferBufferSize", nullptr);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }

  // A stream for a listed file of size bytes.
  FileStream* open(uint64_t size, uint32_t flags = 0) {
    return new FileStream(
        path.c_str(), plat::SharedPtr<FileMetadata>(new FileMetadata("f", flags, size)), &owner);
  }
  bool exists() const { return access(path.c_str(), F_OK) == 0; }
  bool partExists() const { return access((path + ".part").c_str(), F_OK) == 0; }
  std::string contents() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string block(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
      s[i] = char(seed + i % 251);
    return s;
  }
  static void write(FileStream* s, const std::string& data) {
    s->write(reinterpret_cast<const uint8_t*>(data.data()), int(data.size()));
  }

  std::string dir;
  std::string path;
  Owner owner;
};

TEST_F(FileStreamTest, NeverOpensAnExistingFile) {
  std::ofstream(path) << "keep";
  try {
    open(0);
    FAIL();
  } catch (const plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, EEXIST);
    EXPECT_NE(std::string(e.str()).find("open"), std::string::npos);
  }
  EXPECT_EQ(contents(), "keep");
}

TEST_F(FileStreamTest, CompleteLeavesTheFileWithTheSendersAttributes) {
  FileStream* s = open(100000, FileMetadata::kReadOnly);
  EXPECT_EQ(s->windowEnd(), 262144u);
  const std::string data = block(100000, 'a');
  write(s, data);
  EXPECT_EQ(s->windowEnd(), 362144u);
  EXPECT_EQ(owner.onDisk, 100000u);
  s->close("");
  EXPECT_EQ(owner.completed, 1);
  EXPECT_EQ(contents(), data);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(FileStreamTest, ADiskThatRefusesKeepsTheDataBuffered) {
  FileStream* s = open(150000);
  const std::string data = block(150000, 'b');
  {
    plat::test::FileSizeLimit limit(100000);
    write(s, data);
    ASSERT_FALSE(owner.errors.empty());
    EXPECT_EQ(owner.onDisk, 100000u);
    // The window shrinks by what waits in the buffer; the owner stops it altogether.
    EXPECT_EQ(s->windowEnd(), 150000u + 262144u - 50000u);
    s->suspended = true;
    EXPECT_EQ(s->windowEnd(), 0u);
    EXPECT_FALSE(s->flush());
  }
  s->suspended = false;
  EXPECT_TRUE(s->flush());
  EXPECT_EQ(owner.onDisk, 150000u);
  s->close("");
  EXPECT_EQ(owner.completed, 1);
  EXPECT_EQ(contents(), data);
}

TEST_F(FileStreamTest, DataBeyondTheBufferIsRefused) {
  FileStream* s = open(262145);
  s->suspended = true;
  write(s, block(262144, 'c'));
  EXPECT_THROW(write(s, "x"), plat::Exception);
  s->suspended = false;
  s->close("Download cancelled");
  EXPECT_FALSE(exists());
}

TEST_F(FileStreamTest, CloseWhileSuspendedWaitsForTheOwner) {
  FileStream* s = open(1000);
  write(s, block(1000, 'd'));
  s->suspended = true;
  s->close("first");
  s->close("Disk full");
  // Until the end the data lies beside the target, never under its name.
  EXPECT_TRUE(partExists());
  EXPECT_FALSE(exists());
  EXPECT_TRUE(owner.failures.empty());
  s->suspended = false;
  EXPECT_FALSE(s->flush());
  EXPECT_EQ(owner.failures, std::vector<std::string>{"Disk full"});
  EXPECT_FALSE(exists());
  EXPECT_FALSE(partExists());
}

TEST_F(FileStreamTest, DataThatNeverReachedTheDiskIsNoCompleteFile) {
  FileStream* s = open(5000);
  plat::test::FileSizeLimit limit(1000);
  write(s, block(5000, 'e'));
  s->close("");
  limit.lift();
  EXPECT_EQ(owner.completed, 0);
  EXPECT_EQ(owner.failures.size(), 1u);
  EXPECT_FALSE(exists());
}

TEST_F(FileStreamTest, AFileOfAnotherSizeThanListedNeverTakesItsName) {
  // The sender stopped half-way: a failure, and its bytes go, before the failure is told.
  owner.part = path + ".part";
  FileStream* cut = open(1000);
  write(cut, block(500, 'f'));
  cut->close("");
  EXPECT_EQ(owner.completed, 0);
  EXPECT_EQ(owner.failures,
            std::vector<std::string>{"File size mismatch: 500 bytes received, 1000 announced"});
  EXPECT_FALSE(exists());
  EXPECT_FALSE(partExists());
  EXPECT_FALSE(owner.partWhenFailed);

  // One byte too many is refused as it arrives, before any of it is kept.
  FileStream* grown = open(1000);
  write(grown, block(600, 'g'));
  try {
    write(grown, block(401, 'h'));
    ADD_FAILURE() << "taken";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "File size mismatch: 1001 bytes received, 1000 announced");
  }
  EXPECT_EQ(grown->getAccepted(), 600u);
  grown->close("");
  EXPECT_EQ(owner.completed, 0);
  EXPECT_EQ(owner.failures.size(), 2u);
  EXPECT_FALSE(exists());
}

TEST_F(FileStreamTest, OnlyItsOwnPartFileIsRenamedOrRemoved) {
  // What took the ".part" name meanwhile is not the program's: it stays, and never becomes the
  // target.
  const std::string part = path + ".part", aside = dir + "/aside";
  for (bool complete : {true, false}) {
    FileStream* s = open(5);
    write(s, "12345");
    ASSERT_EQ(rename(part.c_str(), aside.c_str()), 0);
    ASSERT_EQ(mkfifo(part.c_str(), 0600), 0);
    s->close(complete ? "" : "Download cancelled");
    EXPECT_EQ(owner.completed, 0);
    EXPECT_FALSE(exists());
    struct stat st;
    ASSERT_EQ(lstat(part.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(part.c_str());
    unlink(aside.c_str());
  }
  EXPECT_EQ(owner.failures.size(), 2u);
}

TEST_F(FileStreamTest, AZeroBufferStillOffersAWindow) {
  rfb::testing::setParam("FileTransferBufferSize", "0");
  FileStream* s = open(0);
  EXPECT_GT(s->windowEnd(), 0u);
  s->close("");
  EXPECT_EQ(owner.completed, 1);
}

}  // namespace
}  // namespace ft
