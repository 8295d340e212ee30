/*
 * Checks the framed message format. Each frame starts with a two-byte big-endian header: its top
 * bit marks a message's last frame and its low 15 bits give the frame's length. OutStreamV4 wraps
 * a sink and cuts a frame on flush, on endMsg, or when 32766 bytes are buffered. InStreamV4 wraps
 * a source, opens a message with startMsg, reads across frame boundaries and closes the message
 * with endMsg. Two DripReader subclasses let the drip-feed helper replay a wire image in small
 * pieces, so the test can compare the messages each reader recovers.
 */
#include <rdr/FramedInStream.h>
#include <rdr/FramedOutStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/DripFeed.h>
#include <rdr/testing/FeedInStream.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using rdr::testing::bytes;
using rdr::testing::contents;
using rdr::testing::FeedInStream;

namespace {

// Deterministic pseudo-random bytes: the same n and seed give the same string, so expected
// messages can be rebuilt at will.
std::string pattern(size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(rng());
  return s;
}

// Reads whole messages chunk by chunk, committing after every piece, so a message may be larger
// than the source's buffer.
class FramedReader : public rdr::testing::DripReader {
 public:
  explicit FramedReader(rdr::InStream& source) : framed(&source) {}

  // startMsg(false) returns false while no header is available. A BlockException from copyMsgTo or
  // endMsg leaves current holding the bytes copied so far, and on the next call inMsg() is still
  // true, so copying goes on in the same message.
  void readAvailable(std::vector<std::string>& out) override {
    for (;;) {
      if (!framed.inMsg() && !framed.startMsg(false)) return;
      try {
        framed.copyMsgTo(current);
        framed.endMsg();
      } catch (rdr::BlockException&) {
        return;
      }
      // Only a finished message is reported, and current is cleared for the next one.
      out.push_back(contents(current));
      current.clear();
    }
  }

  rdr::InStreamV4 framed;
  rdr::MemOutStream current;
};

// Reads typed records with waiting readers inside one checkpointed message.
class RecordReader : public rdr::testing::DripReader {
 public:
  explicit RecordReader(rdr::InStream& source) : framed(&source) {}

  // Here a BlockException drops the values read so far. The next call finds inMsg() still true and
  // reads the whole record again from the message's checkpoint.
  void readAvailable(std::vector<std::string>& out) override {
    for (;;) {
      if (!framed.inMsg() && !framed.startMsg(false)) return;
      try {
        uint32_t a = framed.readU32();
        uint16_t b = framed.readU16();
        plat::String s = framed.readString(100);
        framed.endMsg();
        out.push_back(std::to_string(a) + "/" + std::to_string(b) + "/" + s.c_str());
      } catch (rdr::BlockException&) {
        return;
      }
    }
  }

  rdr::InStreamV4 framed;
};

// Encodes one message with a single startMsg/endMsg pair and returns the wire bytes, headers
// included.
std::string frame(const std::string& message) {
  rdr::MemOutStream out(int(message.size()) + 64);  // ample space: frames are cut only at 32766
  rdr::OutStreamV4 framed(&out);
  framed.startMsg();
  framed.writeBytes(message.data(), int(message.size()));
  framed.endMsg();
  return contents(out);
}

}  // namespace

TEST(FramedOutStream, ByteVectors) {
  // An empty message is just a last-frame header with length 0.
  EXPECT_EQ(frame(""), bytes({0x80, 0x00}));
  EXPECT_EQ(frame("abcde"), bytes({0x80, 0x05}) + "abcde");
  std::string m = pattern(32766);
  // 32766 = 0x7FFE bytes fill one frame exactly; with the last-frame bit set, the header becomes
  // 0xFFFE.
  EXPECT_TRUE(frame(m) == bytes({0xFF, 0xFE}) + m);
  std::string big = pattern(40000);
  // 40000 bytes split into a full non-last frame of 0x7FFE and a last frame of 7234 bytes (header
  // 0x8000 | 0x1C42 = 0x9C42), since 32766 + 7234 = 40000.
  EXPECT_TRUE(frame(big) ==
              bytes({0x7F, 0xFE}) + big.substr(0, 32766) + bytes({0x9C, 0x42}) + big.substr(32766));
}

TEST(FramedOutStream, FlushCutsAFrameAndKeepsTheMessageOpen) {
  rdr::MemOutStream out;
  rdr::OutStreamV4 framed(&out);
  framed.startMsg();
  framed.writeBytes("0123456789", 10);
  framed.flush();
  // flush sends the buffered bytes as a frame without the last-frame bit, here with header 0x000A
  // for 10 bytes.
  EXPECT_EQ(contents(out), bytes({0x00, 0x0A}) + "0123456789");
  // A second flush with nothing buffered writes no empty frame, so the sink stays at 12 bytes.
  framed.flush();
  EXPECT_EQ(out.length(), 12);
  // The framed stream's length counts payload only, never headers.
  EXPECT_EQ(framed.length(), 10);
  framed.writeU8('x');
  framed.endMsg();
  EXPECT_EQ(contents(out), bytes({0x00, 0x0A}) + "0123456789" + bytes({0x80, 0x01}) + "x");
  // The message's data went out earlier: its end is an empty last frame.
  framed.startMsg();
  framed.writeU8('y');
  framed.flush();
  framed.endMsg();
  EXPECT_EQ(contents(out).substr(15), bytes({0x00, 0x01, 'y', 0x80, 0x00}));
}

TEST(FramedOutStream, Misuse) {
  rdr::MemOutStream out;
  rdr::OutStreamV4 framed(&out);
  // Writing or ending outside a message, and starting a second message inside one, are refused
  // with FrameException.
  EXPECT_THROW(framed.writeU8(1), rdr::FrameException);
  EXPECT_THROW(framed.endMsg(), rdr::FrameException);
  framed.startMsg();
  EXPECT_THROW(framed.startMsg(), rdr::FrameException);
  framed.endMsg();
  try {
    framed.writeU8(1);
    FAIL();
  } catch (rdr::FrameException& e) {
    EXPECT_STREQ(e.str(), "FramedOutStream::endFrame: not in frame");
  }
}

TEST(FramedInStream, ReadsFramesAndSkipsEmptyOnes) {
  FeedInStream in;
  // An empty non-last frame (0x0000) comes first and is skipped. The first message is one last
  // frame of 3 bytes; the second is a 2-byte frame followed by a last 2-byte frame.
  in.feed(bytes({0x00, 0x00, 0x80, 0x03}) + "abc" +
          bytes({0x00, 0x02, 0x12, 0x34, 0x80, 0x02, 0x56, 0x78}));
  rdr::InStreamV4 framed(&in);
  ASSERT_TRUE(framed.startMsg(false));
  char buf[4] = {};
  framed.readBytes(buf, 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_TRUE(framed.atEnd());
  // Reading past the message's data throws EndOfMsg instead of reading into the next message.
  EXPECT_THROW(framed.readU8(), rdr::EndOfMsg);
  framed.endMsg();

  // A U32 split 2 + 2 across two frames.
  ASSERT_TRUE(framed.startMsg(true));
  EXPECT_EQ(framed.readU32(), 0x12345678u);
  framed.endMsg();
  // No bytes are left, so a non-blocking start reports no message.
  EXPECT_FALSE(framed.startMsg(false));
}

TEST(FramedInStream, MissingLastHeaderBlocksUntilItArrives) {
  FeedInStream in;
  in.feed(bytes({0x00, 0x02}) + "ab");
  rdr::InStreamV4 framed(&in);
  // Only a non-last frame has arrived, so whether the message goes on stays unknown until the next
  // header comes in.
  ASSERT_TRUE(framed.startMsg(true));
  EXPECT_EQ(framed.readU16(), 0x6162);
  framed.setCheckpoint();
  // atEnd has to see the next header to answer, so it blocks, and the position stays at the 2
  // bytes already read.
  EXPECT_THROW(framed.atEnd(), rdr::BlockException);
  EXPECT_EQ(framed.pos(), 2);
  EXPECT_THROW(framed.endMsg(), rdr::BlockException);
  in.feed(bytes({0x80}));
  // One byte of a two-byte header is still not enough to go on.
  EXPECT_THROW(framed.endMsg(), rdr::BlockException);
  // The completed header 0x8001 announces a last frame of one byte.
  in.feed(bytes({0x01, 'c'}));
  EXPECT_THROW(framed.endMsg(), rdr::FrameException);  // "c" is still unread
  EXPECT_EQ(framed.readU8(), 'c');
  framed.endMsg();
}

TEST(FramedStreams, DripFedMessagesAreTheSame) {
  std::string wire;
  // Covers an empty message, a single byte, messages needing two and three frames (40000 bytes,
  // and 65536 = 2 × 32766 + 4), and a short tail.
  std::vector<std::string> messages = {"", "a", pattern(40000, 2), pattern(65536, 3), "end"};
  for (const std::string& m : messages)
    wire += frame(m);
  rdr::testing::DripResult r = rdr::testing::expectSameMessages(
      wire, [](rdr::InStream& in) { return std::make_unique<FramedReader>(in); }, 4096);
  EXPECT_TRUE(r.messages == messages);
  EXPECT_TRUE(r.ended);
}

TEST(FramedStreams, RandomChunkingRoundTrips) {
  std::mt19937 rng(5);
  rdr::MemOutStream wire;
  rdr::OutStreamV4 framed(&wire);
  std::vector<std::string> expect;
  for (int i = 0; i < 40; ++i) {
    framed.startMsg();
    uint32_t a = rng();
    uint16_t b = uint16_t(rng());
    // String lengths run from 0 to 89, inside RecordReader's readString limit of 100.
    std::string s(rng() % 90, char('a' + i % 26));
    framed.writeU32(a);
    if (rng() % 3 == 0) framed.flush();  // cuts the message into several frames
    framed.writeU16(b);
    framed.writeString(s.c_str());
    framed.endMsg(false);
    expect.push_back(std::to_string(a) + "/" + std::to_string(b) + "/" + s);
  }
  rdr::testing::DripResult r = rdr::testing::expectSameMessages(
      contents(wire), [](rdr::InStream& in) { return std::make_unique<RecordReader>(in); });
  EXPECT_EQ(r.messages, expect);
}

TEST(FramedStreams, LargeMessagesThroughABufferedSink) {
  rdr::MemOutStream wire;
  rdr::OutStreamV4 framed(&wire);
  std::string m = pattern(100000, 9);
  framed.startMsg();
  // 100 writes of 1000 bytes each; the stream cuts frames at 32766 by itself, so the message spans
  // four frames (3 × 32766 + 1702).
  for (size_t i = 0; i < m.size(); i += 1000)
    framed.writeBytes(m.data() + i, 1000);
  framed.endMsg();
  rdr::MemInStream in(wire.data(), wire.length());
  rdr::InStreamV4 reader(&in);
  reader.startMsg(true);
  rdr::MemOutStream copy;
  reader.copyMsgTo(copy);
  reader.endMsg();
  EXPECT_TRUE(contents(copy) == m);
}
