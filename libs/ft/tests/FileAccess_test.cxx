// Local file access of the user-interface process: the attribute filter, the file entries and
// their data stream, and received names made safe.

#include <ft/ShareDownloader.h>
#include <ft/linux/FileProxyPosixFile.h>
#include <ft/linux/OverlappedInStream.h>
#include <ft/linux/PosixFileTransferManager.h>
#include <ft/tests/FtLink.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>
#include <plat/FileVersion.h>
#include <plat/tests/FileChanges.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ft {
namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream flushes and closes at the end of the statement, so the file is complete
  // when the next line runs.
  std::ofstream(path, std::ios::binary) << bytes;
}

// An entry record with one attribute, as a peer sends it.
std::string recordWith(const char* attrName, std::vector<uint8_t> value) {
  FileMetadata entry("x", 0, 1);
  auto a = std::make_shared<FileMetadata::Attribute>();
  a->name = attrName;
  a->value = std::move(value);
  entry.attributes.push_back(a);
  rdr::MemOutStream os;
  // Serialised through the same write a peer would use, so read sees the attribute as it comes
  // over the wire.
  entry.write(os);
  return std::string(reinterpret_cast<const char*>(os.data()), size_t(os.length()));
}

TEST(FileAccessTest, ReceivedEntriesKeepOnlyAFourByteWin32Attribute) {
  testing::TestExtension ext(false);
  struct Case {
    const char* name;
    size_t size;
    bool kept;
  } cases[] = {{"WIN32", 4, true},
               {"win32", 4, true},
               {"WIN32", 3, false},
               {"WIN32", 5, false},
               {"OTHER", 4, false}};
  // Each case is read first with no filter installed, where every attribute survives, and then
  // with the manager alive, where only kept ones do.
  for (bool installed : {false, true}) {
    std::unique_ptr<PosixFileTransferManager> mgr;
    // mgr is local to the loop body, so its destructor removes the filter again at the end of that
    // pass.
    if (installed) mgr = std::make_unique<PosixFileTransferManager>(&ext);
    for (const Case& c : cases) {
      const std::string wire = recordWith(c.name, std::vector<uint8_t>(c.size, 7));
      rdr::MemInStream is(wire.data(), int(wire.size()));
      FileMetadata got;
      got.read(is);
      EXPECT_EQ(got.attributes.size(), !installed || c.kept ? 1u : 0u)
          << c.name << "/" << c.size << (installed ? " filtered" : " unfiltered");
    }
  }
}

TEST(FileAccessTest, EntriesFromTheFileSystem) {
  plat::test::TempDir dir;
  const std::string file = dir.path() + "/.notes";
  writeFile(file, "hello");
  // The leading dot and the read-only mode are what the expected hidden and read-only flags come
  // from.
  chmod(file.c_str(), 0444);
  FileProxyPosixFile full(file.c_str(), "share/.notes");
  EXPECT_STREQ(full.name.c_str(), "share/.notes");
  EXPECT_EQ(full.size, 5u);
  EXPECT_EQ(full.flags, FileMetadata::kHidden | FileMetadata::kReadOnly);
  ASSERT_EQ(full.attributes.size(), 1u);
  FileProxyPosixFile listed(file.c_str(), "share/.notes", FileProxyPosixFile::FromListing{});
  EXPECT_EQ(listed.flags, 6u);
  EXPECT_TRUE(listed.attributes.empty());
  EXPECT_THROW(FileProxyPosixFile((dir.path() + "/missing").c_str(), "m"), plat::SystemException);
  FileProxyPosixFile folder(dir.c_str(), "share");
  EXPECT_TRUE(folder.isDirectory());
}

// Reads everything from the stream as an upload does: whatever is there, checkpoint, repeat.
std::string drain(rdr::InStream& in) {
  std::string out;
  try {
    while (true) {
      // overrun caps the request at kBufferSize and returns after one pread, so each pass takes
      // what one refill brought.
      const int n = in.available(70000, true);
      out.append(reinterpret_cast<const char*>(in.getPtr()), size_t(n));
      in.skip(n);
      // The checkpoint lets the next refill move these consumed bytes out of the buffer.
      in.setCheckpoint();
    }
  } catch (rdr::EndOfStream& e) {
    // Checking the exact message shows that the stream ended on its own, not with some other
    // end-of-stream error.
    EXPECT_STREQ(e.str(), "End of overlapped IO stream");
  }
  return out;
}

TEST(FileAccessTest, TheFileStreamReadsFromTheOffsetToTheEnd) {
  plat::test::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 50000; ++i)
    bytes += char('a' + i % 23);
  writeFile(dir.path() + "/big", bytes);
  writeFile(dir.path() + "/empty", "");
  // Starts at the beginning, inside the first buffer, exactly at the buffer's end, and at the
  // file's end, where the stream yields nothing.
  for (uint64_t start : {0ul, 5000ul, 16384ul, 50000ul}) {
    FileProxyPosixFile big((dir.path() + "/big").c_str(), "big");
    auto in = big.openStream(start, nullptr, nullptr);
    EXPECT_EQ(drain(*in), bytes.substr(start)) << start;
  }
  FileProxyPosixFile empty((dir.path() + "/empty").c_str(), "empty");
  auto in = empty.openStream(0, nullptr, nullptr);
  // An empty file is at its end at once: checkWhole passes, nothing is buffered, and overrun
  // throws.
  EXPECT_THROW(in->readU8(), rdr::EndOfStream);

  // A reader that runs short goes back to its checkpoint and reads the same bytes again.
  FileProxyPosixFile big((dir.path() + "/big").c_str(), "big");
  auto again = big.openStream(0, nullptr, nullptr);
  // The checkpoint sits two bytes before the buffer's end, so the four-byte read needs a refill,
  // and compaction must keep those two bytes for rewind.
  again->skip(OverlappedInStream::kBufferSize - 2);
  again->setCheckpoint();
  const uint32_t first = again->readU32();
  again->rewind();
  EXPECT_EQ(again->readU32(), first);

  unlink((dir.path() + "/big").c_str());
  // Once the path is gone, openStream fails at open rather than returning a stream.
  EXPECT_THROW(big.openStream(0, nullptr, nullptr), plat::SystemException);
}

TEST(FileAccessTest, OnlyARegularFileIsOpened) {
  // What a listed name has become by the time it is asked for: nothing may wait or stream on.
  plat::test::TempDir dir;
  const std::string fifo = dir.path() + "/fifo", zero = dir.path() + "/zero",
                    random = dir.path() + "/random";
  writeFile(fifo, "");
  writeFile(zero, "");
  writeFile(random, "");
  std::vector<std::unique_ptr<FileProxyPosixFile>> entries;
  // Entries are made from regular files, and then each path is replaced by a FIFO or a link to a
  // device, as if it had changed after listing.
  for (const std::string& path : {fifo, zero, random})
    entries.push_back(std::make_unique<FileProxyPosixFile>(path.c_str(), "x"));
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  unlink(zero.c_str());
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  unlink(random.c_str());
  ASSERT_EQ(symlink("/dev/urandom", random.c_str()), 0);
  for (auto& entry : entries) {
    try {
      entry->openStream(0, nullptr, nullptr);
      ADD_FAILURE() << entry->getLocalPath();
    } catch (const plat::SystemException& e) {
      // Each must fail at open with ENXIO; a stream returned at all counts as a failure.
      EXPECT_EQ(e.errorCode, ENXIO) << entry->getLocalPath();
    }
  }
}

TEST(FileAccessTest, AFileThatChangesWhileSentFails) {
  // Never more than the listing announced, never without end, and never all of a file that is
  // short or made of two: a save while the file goes out fails it before its last bytes.
  plat::test::TempDir dir;
  const std::string path = dir.path() + "/f";
  const std::string bytes(40000, 'q');
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"unchanged", nullptr},
      {"rewritten in place, same size",
       [&] { plat::test::rewriteInPlace(path, std::string(bytes.size(), 'n')); }},
      {"rewritten in place, times put back",
       [&] { plat::test::rewriteKeepingTimes(path, std::string(bytes.size(), 'n')); }},
      {"grown", [&] { ASSERT_EQ(truncate(path.c_str(), 60000), 0); }},
      {"shrunk", [&] { ASSERT_EQ(truncate(path.c_str(), 30000), 0); }},
      {"grown by one", [&] { ASSERT_EQ(truncate(path.c_str(), 40001), 0); }},
      {"replaced under its name", [&] { plat::test::replaceByRename(path, bytes); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(path, bytes);
    plat::test::ageFile(path);
    FileProxyPosixFile entry(path.c_str(), "f");
    auto in = entry.openStream(0, nullptr, nullptr);
    // One refill has gone out when the file changes.
    size_t got = size_t(in->available(1, true));
    in->skip(int(got));
    in->setCheckpoint();
    // The change lands between refills, as a save during an upload would.
    if (c.change) c.change();
    try {
      while (true) {
        const int n = in->available(70000, true);
        got += size_t(n);
        in->skip(n);
        in->setCheckpoint();
      }
    } catch (const rdr::EndOfStream&) {
      EXPECT_FALSE(c.change);
      EXPECT_EQ(got, bytes.size());
    } catch (const plat::FileChanged& e) {
      EXPECT_TRUE(c.change);
      EXPECT_STREQ(e.str(), "File changed while it was sent");
      // For "grown by one", the file still gives all 40000 bytes, but checkWhole finds the extra
      // byte before the last refill is handed out, so got stays under 40000.
      EXPECT_LT(got, bytes.size());
    }
  }
}

TEST(FileAccessTest, ReceivedPathsBecomeSafeNames) {
  PosixSanitizePathCallback sanitizer;
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"aux", "aux-"},
      {"dir/Con.txt", "dir/Con-.txt"},
      {"COM10", "COM10"},
      {"dots./space ", "dots-/space-"},
      {"a:b/c", "a-b/c"},
      {"/abs//double/", "abs/double"},
      {"../../etc/passwd", ".-/.-/etc/passwd"},
      {"./x", "-/x"},
      {"", "-"},
      {"/", "-"},
  };
  // Reserved device names get a dash after the stem, and trailing dots, spaces and colons become
  // dashes. Empty or root-only paths become a single dash, while "COM10" is left unchanged.
  for (const auto& c : cases)
    EXPECT_STREQ(sanitizer.sanitizePath(c.in).c_str(), c.out) << c.in;
}

}  // namespace
}  // namespace ft
