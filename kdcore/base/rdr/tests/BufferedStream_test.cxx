#include <rdr/BufferedInStream.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/FramedOutStream.h>
#include <rdr/testing/FeedInStream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

using rdr::testing::FeedInStream;

namespace {

// A sink that takes at most `accept` bytes a call (0: nothing) and keeps them.
class SlowSink : public rdr::BufferedOutStream {
 public:
  SlowSink(int bufSize, int maxBufSize) : BufferedOutStream(bufSize, maxBufSize) {}
  int bufferSize() const { return bufSize; }

  std::string written;
  int accept = 0;
  int waitingCalls = 0;
  std::vector<const uint8_t*> sources;  // where each write came from

 protected:
  int writeData(const uint8_t* data, int len, bool wait) override {
    sources.push_back(data);
    if (wait) ++waitingCalls;
    int n = std::min(len, accept);
    written.append(reinterpret_cast<const char*>(data), n);
    return n;
  }
};

}  // namespace

TEST(BufferedInStream, WithoutBufferCannotRead) {
  FeedInStream in(0);
  in.feed("x");
  EXPECT_THROW(in.readU8(), plat::Exception);
}

TEST(BufferedInStream, CheckpointBoundsWhatMustStayBuffered) {
  FeedInStream in(16);
  std::string data;
  for (int i = 0; i < 32; ++i)
    data.push_back(char(i));
  in.feed(data);
  in.setCheckpoint();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(in.readU8(), i);
  try {
    in.readU8();
    FAIL();
  } catch (rdr::BlockException&) {
    FAIL();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "InStream overrun: buffer size exceeded");
  }

  FeedInStream again(16);
  again.feed(data);
  again.setCheckpoint();
  again.skip(10);
  again.setCheckpoint();
  again.skip(6);
  EXPECT_EQ(again.readU8(), 16);  // the first 10 bytes were compacted away
  EXPECT_EQ(again.pos(), 17);
  again.rewind();
  EXPECT_EQ(again.pos(), 10);
  EXPECT_EQ(again.readU8(), 10);
}

TEST(BufferedInStream, SaveAndRestoreUnread) {
  FeedInStream in(64);
  in.feed("headerpayload");
  in.skip(6);
  rdr::MemOutStream saved;
  in.saveUnread(saved);

  FeedInStream restored(64);
  rdr::MemInStream src(saved.data(), saved.length());
  restored.restoreUnread(src);
  char buf[8] = {};
  restored.readBytes(buf, 7);
  EXPECT_STREQ(buf, "payload");
  EXPECT_FALSE(restored.check(false, 1));

  // A count with the top bit set restores nothing; one beyond the free buffer is refused.
  const uint8_t topBit[] = {0x80, 0, 0, 1, 'x'};
  rdr::MemInStream topSrc(topBit, sizeof topBit);
  FeedInStream none(64);
  none.restoreUnread(topSrc);
  EXPECT_EQ(none.nUnread(), 0);
  const uint8_t tooMany[] = {0, 0, 0, 65};
  rdr::MemInStream bigSrc(tooMany, sizeof tooMany);
  FeedInStream small(64);
  EXPECT_THROW(small.restoreUnread(bigSrc), plat::Exception);
}

TEST(BufferedOutStream, GrowsForASlowSinkThenWaits) {
  SlowSink out(16384, 65536);
  std::string block(20000, 'a');
  out.writeBytes(block.data(), int(block.size()));
  EXPECT_EQ(out.bufferSize(), 32768);
  EXPECT_TRUE(out.written.empty());
  EXPECT_EQ(out.waitingCalls, 0);
  EXPECT_EQ(out.bytesPending(), 20000);

  std::string more(65536 - 20000, 'b');
  out.writeBytes(more.data(), int(more.size()));
  EXPECT_EQ(out.bufferSize(), 65536);
  EXPECT_EQ(out.waitingCalls, 0);
  EXPECT_EQ(out.spaceLeft(), 0);

  // At its maximum the buffer waits in writeData; a sink that still takes nothing is an error.
  EXPECT_THROW(out.writeU8('c'), plat::Exception);
  EXPECT_EQ(out.waitingCalls, 1);
  out.accept = 1000;
  out.writeU8('c');
  out.accept = 1 << 30;
  out.flush();
  EXPECT_EQ(out.written, block + more + "c");
  EXPECT_EQ(out.length(), 65537);
  EXPECT_EQ(out.bytesPending(), 0);
}

// A sink that takes a little at a time while much is pending: the pending bytes move to the
// front, or the buffer grows to twice the limit, and nothing is lost or reordered.
TEST(BufferedOutStream, SlowSinkGetsEveryByteInOrder) {
  SlowSink out(16384, 65536);
  std::string sent;
  for (int i = 0; i < 400; ++i) {
    out.accept = 1 + (i * 7919) % 3000;
    std::string block(1 + (i * 104729) % 9000, char('a' + i % 26));
    out.writeBytes(block.data(), int(block.size()));
    sent += block;
    EXPECT_LE(out.bytesPending(), 65536);
    EXPECT_LE(out.bufferSize(), 2 * 65536);
  }
  out.accept = 1 << 30;
  out.flush();
  EXPECT_EQ(out.written, sent);
}

// With a blocking size, the buffer stops growing there, and large blocks go out from the
// writer's memory behind what is pending, in order.
TEST(BufferedOutStream, BlockingSizeBoundsTheBufferAndSendsLargeBlocksDirectly) {
  SlowSink out(16384, 1 << 20);
  out.setBlockingBufSize(32768);
  std::string small(10000, 's');
  for (int i = 0; i < 3; ++i)
    out.writeBytes(small.data(), int(small.size()));
  EXPECT_EQ(out.bufferSize(), 32768);
  EXPECT_EQ(out.waitingCalls, 0);
  EXPECT_THROW(out.writeBytes(small.data(), int(small.size())), plat::Exception);
  EXPECT_EQ(out.bufferSize(), 32768);  // waited instead of growing

  out.accept = 1 << 30;
  out.flush();
  out.written.clear();
  out.writeU8('h');
  std::string block(40000, 'b');
  out.sources.clear();
  out.writeBytes(block.data(), int(block.size()));
  EXPECT_EQ(out.written, "h" + block);
  EXPECT_EQ(out.bytesPending(), 0);
  ASSERT_EQ(out.sources.size(), 2u);
  EXPECT_EQ(out.sources[1], reinterpret_cast<const uint8_t*>(block.data()));
  EXPECT_EQ(out.length(), 32768 + 1 + 40000);  // the refused block filled the buffer first
}

TEST(BufferedOutStream, LazyWritingLeavesTheRestPending) {
  struct Lazy : rdr::BufferedLazyOutStream {
    std::string written;
    int budget = 3;  // what the sink takes without waiting
    int writeData(const uint8_t* data, int len, bool wait) override {
      int n = wait ? len : std::min(len, budget);
      if (!wait) budget -= n;
      written.append(reinterpret_cast<const char*>(data), n);
      return n;
    }
  } out;
  out.setLazy(true);
  out.writeBytes("abcdefgh", 8);
  out.flush();
  EXPECT_EQ(out.written, "abc");
  EXPECT_EQ(out.bytesPending(), 5);
  EXPECT_TRUE(out.setLazy(false));
  EXPECT_EQ(out.written, "abcdefgh");
}

TEST(BufferedOutStream, HeldOutputLeavesInFewSends) {
  // Forty messages of 10000 bytes written in a row.
  const auto writeMessages = [](SlowSink& out) {
    for (int i = 0; i < 40; ++i) {
      const std::string msg(10000, char('a' + i % 26));
      out.writeBytes(msg.data(), int(msg.size()));
    }
  };
  std::string expected;
  for (int i = 0; i < 40; ++i)
    expected += std::string(10000, char('a' + i % 26));

  SlowSink plain(16384, 1 << 20);
  plain.accept = INT_MAX;
  writeMessages(plain);
  plain.flush();
  EXPECT_GT(plain.sources.size(), 20u);

  SlowSink held(16384, 1 << 20);
  held.accept = INT_MAX;
  held.holdOutput(150000);
  writeMessages(held);
  // Sent only when the hold was full: twice for 400000 bytes, the rest still held.
  EXPECT_EQ(held.sources.size(), 2u);
  EXPECT_GT(held.bytesPending(), 0);
  held.holdOutput(0);
  held.flush();
  EXPECT_EQ(held.sources.size(), 3u);
  EXPECT_EQ(held.bytesPending(), 0);
  EXPECT_TRUE(held.written == expected);
}

TEST(NullOutStream, Counts) {
  rdr::NullOutStream out;
  out.writeU32(1);
  std::string block(3000, 'z');
  out.writeBytes(block.data(), 3000);
  out.writeU8(2);
  EXPECT_EQ(out.length(), 3005);
}

TEST(TraceDump, FormatsSixteenBytesALine) {
  testing::internal::CaptureStderr();
  const uint8_t five[] = {0x41, 0x42, 0x00, 0x7F, 0x20};
  rdr::traceDump(" <-- ", five, 5);
  std::string out = testing::internal::GetCapturedStderr();
  std::string pad;
  for (int i = 5; i < 16; ++i)
    pad += i % 4 == 3 ? "    " : "   ";
  EXPECT_EQ(out, " <-- 41 42 00 7f  20 " + pad + "AB.. \n");

  testing::internal::CaptureStderr();
  uint8_t seventeen[17];
  for (int i = 0; i < 17; ++i)
    seventeen[i] = uint8_t('a' + i);
  rdr::traceDump(" --> ", seventeen, 17);
  out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.substr(0, out.find('\n') + 1),
            " --> 61 62 63 64  65 66 67 68  69 6a 6b 6c  6d 6e 6f 70  abcdefghijklmnop\n");
  EXPECT_EQ(out.substr(out.find('\n') + 1, 9), "0010 71  ");
}

TEST(BufferedInStream, TraceDumpsWhatIsRead) {
  FeedInStream in;
  in.setTrace(true);
  in.feed("hi");
  testing::internal::CaptureStderr();
  in.readU16();
  EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 12), " <-- 68 69  ");
}

TEST(OutputHold, HoldsATurnWithoutMovingAMessageHalfWritten) {
  SlowSink sink(16384, 1 << 20);
  sink.accept = INT_MAX;
  rdr::OutStreamV4 framed(&sink);
  rdr::OutStream* top = &framed;
  std::string message(120000, '\0');
  for (size_t i = 0; i < message.size(); ++i)
    message[i] = char(i * 7 + i / 251);

  // A message that waits, then one half written when the turn begins.
  framed.startMsg();
  framed.writeBytes("hi", 2);
  framed.endMsg(false);
  framed.startMsg();
  framed.writeBytes(message.data(), 5000);
  {
    rdr::OutputHold hold([&] { return top; }, false);
    EXPECT_TRUE(sink.outputHeld());
    // An inner turn leaves the stream to the outer one.
    rdr::OutputHold inner([&] { return top; }, true);
    EXPECT_FALSE(inner.release());
    EXPECT_TRUE(sink.outputHeld());
    for (size_t at = 5000; at < message.size(); at += 1000)
      framed.writeBytes(message.data() + at, 1000);
    framed.endMsg(false);
    EXPECT_TRUE(sink.sources.empty());
    EXPECT_TRUE(hold.release());
    framed.flush();
  }
  EXPECT_FALSE(sink.outputHeld());
  ASSERT_EQ(sink.sources.size(), 1u);

  // The frames carry both messages unchanged, each one's last frame marked.
  std::vector<std::string> messages(1);
  for (size_t at = 0; at + 2 <= sink.written.size();) {
    const int head = uint8_t(sink.written[at]) << 8 | uint8_t(sink.written[at + 1]);
    messages.back() += sink.written.substr(at + 2, head & 0x7fff);
    if (head & 0x8000) messages.emplace_back();
    at += 2 + (head & 0x7fff);
  }
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "hi");
  EXPECT_TRUE(messages[1] == message);

  // A stream that is no longer the writer's is not touched when the turn ends.
  rdr::OutputHold gone([&] { return top; }, true);
  top = nullptr;
  EXPECT_FALSE(gone.release());
  sink.holdOutput(0);
}

// A socket-like sink: at most perCall bytes a call, and no more than its room until its owner
// sees room again.
class TrickleSink : public rdr::BufferedLazyOutStream {
 public:
  explicit TrickleSink(int perCall) : BufferedLazyOutStream(1024, 1 << 22), perCall(perCall) {
    setLazy(true);
  }
  std::string written;
  int perCall;
  int room = 0;

 protected:
  int writeData(const uint8_t* data, int len, bool) override {
    const int n = std::min({len, perCall, room});
    written.append(reinterpret_cast<const char*>(data), n);
    room -= n;
    return n;
  }
};

// A pass-through points into the buffer below it, as the cloud connection's stream does: turns
// that hold the buffer, and a sink that takes a few bytes at a time, must not move the write
// position under it (which lost or repeated bytes, or failed an assertion).
TEST(OutputHold, TurnsKeepAStreamThatPointsIntoTheBuffer) {
  for (int perCall : {1, 3, 7, 100, 1500, 4096, 65536}) {
    SCOPED_TRACE(perCall);
    TrickleSink sink(perCall);
    rdr::WrapperOutStream top(&sink);
    std::string expected;
    for (int turn = 0; turn < 120; ++turn) {
      {
        rdr::OutputHold hold([&] { return &top; }, true);
        for (int m = 0; m < turn % 3 + 1; ++m) {
          const int size = (turn * 7919 + m * 104729) % 40000 + 1;
          for (int i = 0; i < size; ++i) {
            const auto byte = uint8_t(expected.size() * 131 + (expected.size() >> 9));
            top.writeU8(byte);
            expected.push_back(char(byte));
          }
        }
        if (hold.release()) top.flush();
      }
      // The socket has room again: its owner sends what waits; then the server asks.
      sink.room += (turn % 5) * 9000 + perCall;
      sink.writePending(false);
      top.bytesPending();
    }
    sink.room = INT_MAX;
    top.flush();
    EXPECT_EQ(top.bytesPending(), 0);
    EXPECT_TRUE(sink.written == expected);
  }
}

// A stream that is not buffered may keep what was written until it is flushed: the turn tells
// its writer to flush it.
TEST(OutputHold, ATurnOverAStreamThatCannotBeHeldEndsWithAFlush) {
  char buf[64];
  rdr::FixedMemOutStream fixed(buf, sizeof(buf));
  rdr::OutStream* top = &fixed;
  rdr::OutputHold turn([&] { return top; }, true);
  EXPECT_TRUE(turn.release());
  rdr::OutputHold gone([&] { return top; }, true);
  top = nullptr;
  EXPECT_FALSE(gone.release());
}
