// ByteReader, StateMachine and the pseudo-random stream.

#include <rdr/ByteReader.h>
#include <rdr/OutStream.h>
#include <rdr/PseudoRandomStream.h>
#include <rdr/StateMachine.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/DripFeed.h>
#include <rdr/testing/FeedInStream.h>

#include <gtest/gtest.h>

#include <plat/tests/Peer.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

using rdr::testing::bytes;
using rdr::testing::FeedInStream;

namespace {

// The big-endian four bytes of v, the form readU32 reads; 6 becomes 0, 0, 0, 6.
std::string u32(uint32_t v) {
  return bytes({int(v >> 24), int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)});
}

}  // namespace

TEST(ByteReader, CollectsABlockLargerThanTheStreamBuffer) {
  // The 10000-byte block is larger than the 4096 given to the stream, so ByteReader has to gather
  // it across several feeds.
  FeedInStream in(4096);
  std::string block(10000, '\0');
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = char(i * 7);
  rdr::ByteReader reader;
  for (int piece = 0; piece < 4; ++piece) {
    in.feed(block.substr(piece * 3000, 3000));
    reader.init(&in, 10000);  // resuming: same length, no effect
    // After 3 pieces only 9000 of 10000 bytes have arrived, so data is null. The fourth substr,
    // starting at 9000, yields just the last 1000 bytes.
    rdr::Span s = reader.read(false);
    if (piece < 3) {
      EXPECT_EQ(s.data, nullptr);
      continue;
    }
    ASSERT_EQ(s.length, 10000);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(s.data), s.length) == block);
  }
  // A different length is refused while the previous block is still held, until reset().
  EXPECT_THROW(reader.init(&in, 5), plat::Exception);
  reader.reset();
  EXPECT_TRUE(reader.idle());
}

namespace {

// Blocks of "<U32 length><bytes>", collected with init/read and released with a Scope.
class BlockReader : public rdr::testing::DripReader {
 public:
  explicit BlockReader(rdr::InStream& in) : in(in) {}

  // When the reader is idle, a length is read; a BlockException means the four length bytes
  // haven't all arrived, so the method returns and waits for more. A null span means the body is
  // incomplete, and length is kept for the next call. The Scope releases each block after it is
  // copied, which makes the reader idle for the next length.
  void readAvailable(std::vector<std::string>& out) override {
    for (;;) {
      if (reader.idle()) {
        try {
          in.setCheckpoint();
          length = int(in.readU32());
        } catch (rdr::BlockException&) {
          return;
        }
      }
      reader.init(&in, length);
      rdr::Span s = reader.read(false);
      if (!s.data) return;
      rdr::ByteReader::Scope scope(&reader);
      out.emplace_back(reinterpret_cast<const char*>(s.data), s.length);
    }
  }

  rdr::InStream& in;
  rdr::ByteReader reader;
  // Kept between calls, so a resumed block calls init with the same length, which has no effect.
  int length = 0;
};

}  // namespace

TEST(ByteReader, DripFedBlocksAreTheSame) {
  std::mt19937 rng(12);
  std::string wire;
  std::vector<std::string> expect;
  for (int i = 0; i < 50; ++i) {
    // Every 7th block is up to 9000 bytes, more than the 4096 buffer; the others are 1 to 40
    // bytes.
    std::string block(rng() % (i % 7 == 0 ? 9000 : 40) + 1, '\0');
    for (char& c : block)
      c = char(rng());
    wire += u32(uint32_t(block.size())) + block;
    expect.push_back(block);
  }
  rdr::testing::DripResult r = rdr::testing::expectSameMessages(
      wire, [](rdr::InStream& in) { return std::make_unique<BlockReader>(in); }, 4096);
  EXPECT_TRUE(r.messages == expect);
}

TEST(ByteReader, HandsOutBufferedBlocksInPlace) {
  FeedInStream in;
  in.feed("abcdefgh");
  rdr::ByteReader reader;
  reader.init(&in, 4);
  in.check(false, 1);
  rdr::Span s = reader.read(false);
  ASSERT_EQ(s.length, 4);
  EXPECT_EQ(s.data, in.getPtr() - 4);  // in the stream's own buffer
  { rdr::ByteReader::Scope scope(&reader); }
  EXPECT_TRUE(reader.idle());
  EXPECT_EQ(in.pos(), 4);
  reader.init(&in, 4);
  // The other 4 bytes are already buffered, so skip succeeds at once.
  EXPECT_TRUE(reader.skip(false));
}

TEST(ByteReader, ReadStringChecksTheLengthBeforeAnyByte) {
  FeedInStream in;
  in.feed(u32(6));
  rdr::ByteReader reader;
  // A length of 6 exceeds the limit of 5 and throws before any string byte has been fed.
  EXPECT_THROW(reader.readString(&in, 5, false), rdr::StringTooLongException);

  FeedInStream text;
  text.feed(u32(5) + "a\xFF");
  rdr::ByteReader r2;
  // Only 2 of 5 bytes have arrived, so the result is null, meaning not yet complete.
  EXPECT_TRUE(r2.readString(&text, 100, false).isNull());
  text.feed("bcd" + u32(0));
  // The invalid 0xFF byte comes back as U+FFFD (EF BF BD).
  EXPECT_EQ(r2.readString(&text, 100, false),
            "a\xEF\xBF\xBD"
            "bcd");
  // A zero length gives an empty but non-null string, unlike an incomplete one.
  plat::String empty = r2.readString(&text, 100, false);
  EXPECT_FALSE(empty.isNull());
  EXPECT_EQ(empty, "");
}

namespace {

// A message of a U8 type, a U16 count and a length-prefixed body, read one field per state.
class Parser : public rdr::testing::DripReader {
 public:
  explicit Parser(rdr::InStream& in) : in(in) {}

  void readAvailable(std::vector<std::string>& out) override {
    messages = &out;
    // run returns false once a state blocks, leaving stateFn at that state so that the next call
    // resumes there.
    while (machine.run(this, in, &Parser::readType)) {
    }
  }

  bool readType(rdr::InStream& s) {
    type = s.readU8();
    machine.stateFn = &Parser::readCount;
    return true;
  }
  bool readCount(rdr::InStream& s) {
    count = s.readU16();
    ++countReads;
    machine.stateFn = &Parser::readBody;
    return true;
  }
  bool readBody(rdr::InStream& s) {
    // A null result means the body is incomplete; blob keeps what has been collected so far.
    plat::String body = blob.readString(&s, 1 << 20, true);
    if (body.isNull()) return false;
    messages->push_back(std::to_string(type) + ":" + std::to_string(count) + ":" + body.c_str());
    // Clearing stateFn makes the next run start again at readType.
    machine.stateFn = nullptr;
    return true;
  }

  rdr::InStream& in;
  rdr::StateMachine<Parser> machine;
  rdr::ByteReader blob;
  std::vector<std::string>* messages = nullptr;
  // countReads proves that a count is not read twice when a later state blocks.
  int type = 0, count = 0, countReads = 0;
};

}  // namespace

TEST(StateMachine, ResumesInTheStateThatBlocked) {
  FeedInStream in;
  Parser p(in);
  std::vector<std::string> out;
  p.messages = &out;
  // The type 7 and only the first byte of the U16 count.
  in.feed(bytes({7, 0}));
  EXPECT_FALSE(p.machine.run(&p, in, &Parser::readType));
  EXPECT_EQ(p.machine.stateFn, &Parser::readCount);
  EXPECT_EQ(in.pos(), 1);  // the type is committed, the half count is not
  // This completes the count (3), gives a body length of 2, and supplies only "x", so the machine
  // blocks in readBody.
  in.feed(bytes({3}) + u32(2) + "x");
  EXPECT_FALSE(p.machine.run(&p, in, &Parser::readType));
  EXPECT_EQ(p.countReads, 1);
  in.feed("y");
  EXPECT_TRUE(p.machine.run(&p, in, &Parser::readType));
  EXPECT_EQ(out, std::vector<std::string>{"7:3:xy"});
}

TEST(StateMachine, DripFedMessagesAreTheSame) {
  std::mt19937 rng(11);
  std::string wire;
  std::vector<std::string> expect;
  for (int i = 0; i < 60; ++i) {
    int type = rng() % 256, count = rng() % 65536;
    // Every 10th body is up to 20000 bytes.
    std::string body(rng() % (i % 10 == 0 ? 20000 : 50), char('a' + i % 26));
    wire += bytes({type, count >> 8, count & 255}) + u32(uint32_t(body.size())) + body;
    expect.push_back(std::to_string(type) + ":" + std::to_string(count) + ":" + body);
  }
  rdr::testing::DripResult r = rdr::testing::expectSameMessages(
      wire, [](rdr::InStream& in) { return std::make_unique<Parser>(in); }, 4096);
  EXPECT_TRUE(r.messages == expect);
}

TEST(Pcg32, MatchesAPythonReference) {
  const char* script =
      "M = (1 << 64) - 1\n"
      "state, inc = 0, 1\n"
      "def nxt():\n"
      "    global state\n"
      "    old = state\n"
      "    state = (old * 6364136223846793005 + (inc | 1)) & M\n"
      "    x = (((old >> 18) ^ old) >> 27) & 0xFFFFFFFF\n"
      "    r = old >> 59\n"
      "    return ((x >> r) | (x << ((32 - r) & 31))) & 0xFFFFFFFF\n"
      "nxt(); state = (state + 42) & M; nxt()\n"
      "print(' '.join(str(nxt()) for _ in range(16)))\n";
  // The script prints 16 numbers from the PCG32 reference steps; the expected text ends with the
  // newline that print adds.
  std::string line = plat::test::python(script);

  rdr::Pcg32 g(42, 1);
  std::string ours;
  for (int i = 0; i < 16; ++i)
    ours += (i ? " " : "") + std::to_string(g.next());
  EXPECT_EQ(ours + "\n", line);
}

TEST(PseudoRandomStream, RepeatableAndBounded) {
  // With true, generators with the same seed repeat each other; with false, two of them differ.
  rdr::PseudoRandomStream a(5, true), b(5, true), c(5, false), d(5, false);
  uint64_t va = a.readU64();
  EXPECT_EQ(va, b.readU64());
  EXPECT_NE(c.readU64(), d.readU64());
  EXPECT_EQ(a.pos(), 8);
  a.readU32();
  EXPECT_EQ(a.pos(), 12);
  uint8_t buf[16];
  a.readBytes(buf, 16);  // piecewise reads go beyond the block
  // A contiguous read of 16 bytes fails where the piecewise read above succeeded.
  EXPECT_THROW(a.readContiguous(buf, 16), plat::Exception);
  for (int i = 0; i < 100; ++i)
    EXPECT_LT(rdr::randomBelow(100, uint64_t(i), true), 100u);
  EXPECT_EQ(rdr::randomBelow(1000, 9, true), rdr::randomBelow(1000, 9, true));
}
