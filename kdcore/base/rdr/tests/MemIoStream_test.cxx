#include <rdr/CircularInStream.h>
#include <rdr/MemIoStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct Recorder : rdr::MemIoStream::Callback {
  void dataAvailable(rdr::MemIoStream*) override { ++available; }
  void flushed(rdr::MemIoStream*) override { ++flushes; }
  bool writeClosed(rdr::MemIoStream*) override {
    ++closes;
    return true;
  }
  int available = 0, flushes = 0, closes = 0;
};

std::string readAvailable(rdr::MemIoStream& s) {
  std::string got;
  while (s.check(false, 1)) {
    got.append(reinterpret_cast<const char*>(s.InStream::getPtr()), s.nUnread());
    s.InStream::setptr(s.InStream::getEnd());
    s.setCheckpoint();
  }
  return got;
}

}  // namespace

TEST(MemIoStream, WriterStopsAtMaxBufsUntilTheReaderReleasesBuffers) {
  Recorder cb;
  rdr::MemIoStream s(&cb, 10240, -1);
  EXPECT_EQ(s.spaceLeft(), 12288);
  std::string block(2048, 'a');
  for (int i = 0; i < 6; ++i)
    s.OutStream::writeBytes(block.data(), 2048);
  EXPECT_EQ(s.spaceLeft(), 0);
  try {
    s.writeU8(1);
    FAIL();
  } catch (rdr::OutStreamFull& e) {
    EXPECT_STREQ(e.str(), "MemIoStream: maxBufs exceeded");
  }
  EXPECT_EQ(cb.available, 1);  // the reader was told before the refusal

  // The reader takes buffer 0 and commits; its next read moves on and frees a buffer.
  s.InStream::skip(2048);
  s.setCheckpoint();
  EXPECT_EQ(s.readU8(), 'a');
  EXPECT_EQ(cb.flushes, 1);
  EXPECT_EQ(s.spaceLeft(), 2048);
  s.writeU8(1);
}

// A reader that drains the stream when told of a full stream lets one write go on past the
// stream's size.
TEST(MemIoStream, DrainingCallbackLetsTheWriterContinue) {
  struct Drain : rdr::MemIoStream::Callback {
    void dataAvailable(rdr::MemIoStream* s) override { got += readAvailable(*s); }
    std::string got;
  } cb;
  rdr::MemIoStream s(&cb, 4096, -1);
  std::string data(40000, 'x');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>('a' + i % 26);
  s.OutStream::writeBytes(data.data(), static_cast<int>(data.size()));
  s.flush();
  EXPECT_EQ(cb.got, data);
}

TEST(MemIoStream, ItemsNeverSpanBuffers) {
  rdr::MemIoStream s(nullptr, -1, 16);
  std::string fill(14, 'x');
  s.OutStream::writeBytes(fill.data(), 14);
  s.writeU32(0x01020304);  // 2 bytes left: goes to the next buffer
  s.flush();
  EXPECT_EQ(s.length(), 18);
  s.InStream::skip(14);
  s.setCheckpoint();
  const uint8_t* before = s.InStream::getPtr();
  EXPECT_EQ(s.readU32(), 0x01020304u);
  EXPECT_NE(before, s.InStream::getPtr() - 4);  // read in place from the next buffer
  EXPECT_EQ(s.pos(), 18);
}

TEST(MemIoStream, ReaderBlocksThenEndsAfterShutdown) {
  Recorder cb;
  rdr::MemIoStream s(&cb);
  s.writeU16(7);
  s.flush();
  EXPECT_EQ(cb.available, 1);
  EXPECT_EQ(s.readU16(), 7);
  s.setCheckpoint();
  EXPECT_THROW(s.readU8(), rdr::BlockException);
  EXPECT_EQ(s.pos(), 2);
  EXPECT_TRUE(s.shutdown());
  EXPECT_EQ(cb.closes, 1);
  EXPECT_THROW(s.readU8(), rdr::EndOfStream);
  EXPECT_THROW(s.writeU8(1), rdr::PipeException);
}

TEST(MemIoStream, StoredErrorReachesTheReaderAfterTheData) {
  rdr::MemIoStream s;
  s.writeU8(1);
  s.flush();
  s.setError(plat::SystemException("recv", 104));
  EXPECT_EQ(s.readU8(), 1);
  EXPECT_THROW(s.readU8(), plat::SystemException);
}

TEST(MemIoStream, SavedStateContinuesExactlyWhereItStopped) {
  // Partly filled buffers (items that did not fit the rest of a buffer) used to be restored as
  // full ones; the saved state now records each buffer's filled length.
  rdr::MemIoStream s(nullptr, -1, 16);
  std::mt19937 rng(3);
  std::string written;
  for (int i = 0; i < 40; ++i) {
    uint32_t v = rng();
    s.writeU32(v);
    s.writeU8(uint8_t(i));
    for (int k = 0; k < 4; ++k)
      written.push_back(char(v >> (24 - 8 * k)));
    written.push_back(char(i));
  }
  s.flush();
  std::string firstPart(37, '\0');
  s.InStream::readBytes(firstPart.data(), 37);
  s.setCheckpoint();
  s.InStream::skip(3);  // read but not committed

  rdr::MemOutStream saved;
  s.serializeOut(saved);
  rdr::MemIoStream restored(nullptr, -1, 16);
  rdr::MemInStream in(saved.data(), saved.length());
  restored.serializeIn(in);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(restored.pos(), s.pos());
  EXPECT_EQ(restored.length(), s.length());
  restored.rewind();
  EXPECT_EQ(firstPart + readAvailable(restored), written);
  restored.writeU16(0xABCD);  // the writer goes on where it was, too
  restored.flush();
  EXPECT_EQ(restored.readU16(), 0xABCD);
}

TEST(MemIoStream, SavedStateIsCheckedBeforeUse) {
  rdr::MemIoStream s(nullptr, -1, 16);
  s.writeU32(1);
  s.flush();
  rdr::MemOutStream good;
  s.serializeOut(good);
  std::string base = rdr::testing::contents(good);
  // Offsets of the fields: maxBufs 0, isIdx 4, osIdx 8, closed 12, n 13, then per buffer a
  // length and its bytes (one buffer of 4 bytes here), then the pointers.
  auto patched = [&](size_t at, uint32_t v) {
    std::string b = base;
    for (int k = 0; k < 4; ++k)
      b[at + k] = char(v >> (24 - 8 * k));
    return b;
  };
  const size_t ptrs = 17 + 4 + 4;
  const std::string bad[] = {
      patched(0, 0),                    // maxBufs
      patched(8, 1),                    // writer beyond the buffers
      patched(4, 1),                    // reader beyond the writer
      patched(13, 0x7FFFFFFF),          // buffer count
      patched(17, 17),                  // more bytes than a buffer
      patched(ptrs, 5),                 // reader beyond what was written
      patched(ptrs + 8, 5),             // checkpoint beyond the data
      patched(ptrs + 17, 3),            // writer not at the end of its data
      patched(ptrs + 21, 99),           // writer's end beyond its buffer
      base.substr(0, base.size() - 1),  // truncated
  };
  for (const std::string& b : bad) {
    rdr::MemIoStream fresh(nullptr, -1, 16);
    rdr::MemInStream in(b.data(), int(b.size()));
    EXPECT_THROW(fresh.serializeIn(in), plat::Exception);
    // Nothing was applied.
    fresh.writeU8(9);
    fresh.flush();
    EXPECT_EQ(fresh.readU8(), 9);
  }
}

TEST(CircularInStream, WrapsAroundTheRing) {
  rdr::CircularInStream s(8);
  s.append("abcdef", 6);
  char buf[7] = {};
  s.readBytes(buf, 6);
  EXPECT_STREQ(buf, "abcdef");
  s.setCheckpoint();
  s.append("ghijkl", 6);  // the last 4 wrap to the ring's start
  s.readBytes(buf, 6);
  EXPECT_STREQ(buf, "ghijkl");
  EXPECT_EQ(s.pos(), 12);
  EXPECT_THROW(s.append("xyz", 3), rdr::OutStreamFull);  // 2 bytes free before the checkpoint
  s.rewind();
  EXPECT_EQ(s.pos(), 6);
  EXPECT_EQ(s.readU8(), 'g');
  s.skip(5);
  s.setCheckpoint();
  s.append("xyz", 3);
  EXPECT_EQ(s.readU8(), 'x');
  s.skip(2);
  s.setCheckpoint();
  EXPECT_FALSE(s.check(false, 1));
  s.setEof();
  EXPECT_THROW(s.readU8(), rdr::EndOfStream);
}
