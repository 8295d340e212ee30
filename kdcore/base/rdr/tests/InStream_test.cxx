/*
 * Exercises the base input stream through memory-backed and fed streams. The tests cover
 * big-endian integers, end of stream, rewinding to a checkpoint when a value is incomplete,
 * length-prefixed and line strings, bounded random draws, repositioning, in-place item reads,
 * pumping into an output stream, and LEB128 varint decoding. MemIn owns a copy of its bytes, so a
 * stream can be built from a temporary string. FeedInStream lets a test add bytes later and see
 * which reads throw BlockException until those bytes arrive.
 */
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/DString.h>
#include <plat/MBuf.h>

#include <gtest/gtest.h>

#include <string>

using rdr::testing::bytes;
using rdr::testing::FeedInStream;

namespace {

// A memory stream over its own copy of the bytes.
class MemIn : private std::string, public rdr::MemInStream {
 public:
  // The private std::string base is listed first, so it is built before MemInStream, and data()
  // already points at the copy when the stream takes it.
  explicit MemIn(const std::string& s)
      : std::string(s), rdr::MemInStream(data(), static_cast<int>(size())) {}
};

}  // namespace

TEST(InStream, ReadsBigEndianValues) {
  // 1, then 0x0203, 0x04050607, 0xFFFE read as S16 (-2), and an 8-byte value: 1 + 2 + 4 + 2 + 8 =
  // 17 bytes, matching pos() at the end.
  std::string data =
      bytes({1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8});
  MemIn in(data);
  EXPECT_EQ(in.readU8(), 1);
  EXPECT_EQ(in.readU16(), 0x0203);
  EXPECT_EQ(in.readU32(), 0x04050607u);
  EXPECT_EQ(in.readS16(), -2);
  EXPECT_EQ(in.readU64(), 0x0102030405060708u);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(in.pos(), 17);
}

TEST(InStream, EmptyMemoryStreamEnds) {
  rdr::MemInStream in(nullptr, 0);
  EXPECT_TRUE(in.atEnd());
  try {
    in.readU8();
    FAIL();
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.str(), "End of in-memory input stream");
    EXPECT_STREQ(e.typeName(), "EndOfStream");
  }
}

TEST(InStream, IncompleteValueRewindsToCheckpointAndResumes) {
  FeedInStream in;
  in.feed(bytes({9, 0x11, 0x22, 0x33}));
  EXPECT_EQ(in.readU8(), 9);
  in.setCheckpoint();
  // Only 3 of the 4 bytes are there, so the read throws and the position goes back to the
  // checkpoint at 1.
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 1);
  // check(false, 4) asks without waiting, answers false, and leaves the position untouched.
  EXPECT_FALSE(in.check(false, 4));
  EXPECT_EQ(in.pos(), 1);
  in.feed(bytes({0x44}));
  EXPECT_EQ(in.readU32(), 0x11223344u);
}

TEST(InStream, ValueSpanningRefillsIsCopied) {
  FeedInStream in(16);
  // With chunks of 3 bytes, both the U16 and the U64 straddle refills, so each value has to be
  // gathered from more than one refill.
  in.setChunk(3);
  in.feed(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(in.readU16(), 0x0102);
  EXPECT_EQ(in.readU64(), 0x030405060708090Au);
}

TEST(InStream, BlockingReaderWaitsForLaterBytesOfAString) {
  FeedInStream in;
  // A length of 5 with only 2 bytes behind it: nothing is returned until the whole string is
  // there, so the read rewinds to the checkpoint.
  in.feed(bytes({0, 0, 0, 5}) + "ab");
  in.setCheckpoint();
  EXPECT_THROW(in.readString(10), rdr::BlockException);
  EXPECT_EQ(in.pos(), 0);
  in.feed("cde");
  EXPECT_EQ(in.readString(10), "abcde");
}

TEST(InStream, ReadStringChecksLengthFirst) {
  MemIn tooLong(bytes({0, 0, 0, 11}) + "0123456789A");
  // The length 11 is over the limit of 10, so the string is refused before any of its text is
  // read.
  EXPECT_THROW(tooLong.readString(10), rdr::StringTooLongException);
  EXPECT_EQ(tooLong.pos(), 4);  // the length word is consumed, nothing more

  MemIn empty(bytes({0, 0, 0, 0}));
  // A zero length gives an empty string that is not null.
  plat::String s = empty.readString(10);
  ASSERT_FALSE(s.isNull());
  EXPECT_EQ(s, "");

  // Lengths near the int range are refused whatever the caller allows.
  MemIn huge(bytes({0x7F, 0xFF, 0xFF, 0xFF}));
  EXPECT_THROW(huge.readString(0xFFFFFFFFu), rdr::StringTooLongException);
}

TEST(InStream, StringsAreRepairedToUtf8OnRequest) {
  // A one-byte length of 3, then 'a', the invalid byte 0xFF, and 'b'.
  std::string bad = bytes({3, 'a', 0xFF, 'b'});
  MemIn repaired(bad);
  // With repair on, 0xFF is replaced by U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(repaired.readShortString(true),
            "a\xEF\xBF\xBD"
            "b");
  MemIn raw(bad);
  // Without repair, the byte is kept as it is.
  EXPECT_EQ(raw.readShortString(false), std::string("a\xFF"
                                                    "b")
                                            .c_str());

  plat::SecureString secret;
  MemIn sec(bytes({2, 'p', 'w'}));
  sec.readShortSecureString(secret);
  EXPECT_STREQ(secret.c_str(), "pw");

  plat::DString into;
  MemIn body("hello");
  // readStringInto takes its length from the caller, so no length prefix is read.
  body.readStringInto(5, into);
  EXPECT_STREQ(into.c_str(), "hello");
}

TEST(InStream, ShortSecureStringEndingEarlyKeepsTheOldText) {
  plat::SecureString secret("old");
  // 0x87 announces 135 bytes but only 2 follow, so the stream ends mid-string and the target keeps
  // its old text.
  MemIn cut(bytes({0x87, 'p', 'w'}));
  EXPECT_THROW(cut.readShortSecureString(secret), rdr::EndOfStream);
  EXPECT_STREQ(secret.c_str(), "old");

  FeedInStream waiting;
  waiting.feed(bytes({4, 'p', 'w'}));
  waiting.setCheckpoint();
  // Length 4 with 2 bytes present: the read blocks, and again the old text stays.
  EXPECT_THROW(waiting.readShortSecureString(secret), rdr::BlockException);
  EXPECT_STREQ(secret.c_str(), "old");
  // The last 2 bytes are a NUL and 'x', so c_str stops after "pw".
  waiting.feed(std::string("\0x", 2));
  waiting.readShortSecureString(secret);
  EXPECT_STREQ(secret.c_str(), "pw");
}

TEST(InStream, ReadLine) {
  struct Case {
    std::string input;
    int maxLen;
    const char* line;  // null: StringTooLongException
  };
  // maxLen 0 puts no limit on these lines. A lone \r is dropped and \r\n ends a line. With maxLen
  // 4, a 4-character line passes and a 5-character one is refused.
  const Case cases[] = {
      {"abc\r\nrest", 0, "abc"}, {"abc", 0, "abc"},  // ends at the end of the stream
      {"a\rb\n", 0, "ab"},       {"abcd\n", 4, "abcd"}, {"abcde\n", 4, nullptr}, {"\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    MemIn in(c.input);
    // Starts as junk, so the test sees the line overwritten on success and cleared on refusal.
    plat::DString line("junk");
    if (c.line) {
      EXPECT_TRUE(in.readLine(line, c.maxLen));
      EXPECT_STREQ(line.c_str(), c.line);
    } else {
      EXPECT_THROW(in.readLine(line, c.maxLen), rdr::StringTooLongException);
      EXPECT_STREQ(line.c_str(), "");
    }
  }
  rdr::MemInStream empty(nullptr, 0);
  plat::DString line;
  // An empty stream has no line at all, unlike "\n", which yields an empty line.
  EXPECT_THROW(empty.readLine(line, 0), rdr::EndOfStream);

  std::string withNul("a\0b\n", 4);
  MemIn nul(withNul);
  bool hadNul = false;
  // The NUL is reported through hadNul, and the call still succeeds.
  EXPECT_TRUE(nul.readLine(line, 0, &hadNul));
  EXPECT_TRUE(hadNul);

  MemIn invalid("x\xC3\n");
  // 0xC3 starts a two-byte UTF-8 sequence that the newline cuts short, so readLine returns false
  // and puts U+FFFD in its place.
  EXPECT_FALSE(invalid.readLine(line, 0));
  EXPECT_STREQ(line.c_str(), "x\xEF\xBF\xBD");
}

TEST(InStream, ReadUniformIsBoundedAndUnbiasedByRejection) {
  std::string data;
  for (int i = 0; i < 64; ++i)
    data += bytes({0xFF, 0xFF, 0xFF, 0xF0 + (i & 15)});
  MemIn raw(data);
  // Bound 0 returns the raw word unchanged.
  EXPECT_EQ(raw.readUniform(0), 0xFFFFFFF0u);
  MemIn one(data);
  EXPECT_EQ(one.readUniform(1), 0u);
  MemIn six(data);
  for (int i = 0; i < 10; ++i)
    EXPECT_LT(six.readUniform(6), 6u);

  // bound 0x80000001: threshold 0x7FFFFFFF; values below it are drawn again.
  MemIn reject(bytes({0, 0, 0, 1, 0x80, 0, 0, 5}));
  // The first word, 1, is below the threshold and drawn again; 0x80000005 is accepted, and
  // 0x80000005 mod 0x80000001 = 4.
  EXPECT_EQ(reject.readUniform(0x80000001u), 4u);
}

TEST(InStream, RepositionWithinTheCheckpointedUnit) {
  MemIn in("0123456789");
  in.skip(2);
  in.setCheckpoint();
  in.skip(5);
  // Any position from the checkpoint at 2 up to what was read is allowed, backwards or forwards; 1
  // lies before the checkpoint and is refused.
  in.reposition(2);
  EXPECT_EQ(in.pos(), 2);
  in.reposition(6);
  EXPECT_EQ(in.readU8(), '6');
  EXPECT_THROW(in.reposition(1), plat::Exception);
}

TEST(InStream, ItemsAndSpansInPlace) {
  MemIn in("abcdefg");
  int n = 5;
  // Asks for up to 5 items of 2 bytes; 7 bytes hold 3 whole items, so n comes back as 3 and p
  // points into the stream's own bytes.
  const uint8_t* p = in.readItems(2, &n, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(p[0], 'a');
  // After 6 bytes, only 'g' is left.
  rdr::Span s = in.readSpan(1);
  EXPECT_EQ(s.length, 1);
  EXPECT_EQ(s.data[0], 'g');

  char buf[4];
  MemIn fixed(std::string("ab\0d", 4));
  // Reads 4 bytes, but the string ends at the NUL, giving length 2.
  EXPECT_EQ(fixed.readFixedString(buf, 4), 2);

  plat::MBuf<unsigned char> mbuf;
  MemIn mb("xyz");
  mb.readMBuf(mbuf, 3);
  ASSERT_EQ(mbuf.size, 3);
  EXPECT_EQ(mbuf.buf[2], 'z');
}

TEST(InStream, PumpToMovesWhatIsThere) {
  FeedInStream in;
  in.feed("hello");
  rdr::MemOutStream out;
  EXPECT_FALSE(in.pumpTo(out, false));  // would block after the 5 bytes
  EXPECT_EQ(out.length(), 5);
  in.feed(" world");
  in.end();
  // After end() the source is finished, so the pump reports true.
  EXPECT_TRUE(in.pumpTo(out, false));
  EXPECT_EQ(rdr::testing::contents(out), "hello world");

  MemIn src("abc");
  rdr::MemOutStream full(0, 2);
  full.writeU16(0);
  // Once the U16 fills the sink, the non-throwing pump returns false and the throwing one raises
  // OutStreamFull.
  EXPECT_FALSE(src.pumpTo(full, false));
  EXPECT_THROW(src.pumpTo(full, true), rdr::OutStreamFull);
}

TEST(InStream, LebReaders) {
  struct Case {
    std::string input;
    int bits;
    bool isSigned;
    int64_t value;
    const char* error;
  };
  // 0xAC 0x02 is 0x2C + 2 × 128 = 300; a zero group can be redundant. 0x7F and 0xC0 0x00 show sign
  // extension from bit 6 of the last group. 0xFF 0xFF 0x03 fills 16 bits exactly, while 0x04 would
  // need bit 16. 0x7E << 14 minus 2^21 gives -32768, while 0x7C would give -65536. In the 64-bit
  // signed cases, the tenth group must repeat bit 63 in all its bits.
  const Case cases[] = {
      {bytes({0xAC, 0x02}), 32, false, 300, nullptr},
      {bytes({0xAC, 0x82, 0x00}), 16, false, 300, nullptr},
      {bytes({0x7F}), 32, true, -1, nullptr},
      {bytes({0xC0, 0x00}), 32, true, 64, nullptr},
      {bytes({0xFF, 0xFF, 0x03}), 16, false, 0xFFFF, nullptr},
      {bytes({0x80, 0x80, 0x80}), 16, false, 0, "too many varint bytes"},
      {bytes({0xFF, 0xFF, 0x04}), 16, false, 0, "excess varint precision"},
      {bytes({0x80, 0x80, 0x7E}), 16, true, -32768, nullptr},
      {bytes({0x80, 0x80, 0x7C}), 16, true, 0, "excess varint precision"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 64, false, -1, nullptr},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F}), 64, true, INT64_MIN,
       nullptr},
      {bytes({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x3F}), 64, true, 0,
       "excess varint precision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input) + " bits " + std::to_string(c.bits));
    MemIn in(c.input);
    // Picks the reader by width and signedness; the unsigned 64-bit result is cast, so the
    // all-ones value compares as -1.
    auto read = [&]() -> int64_t {
      if (c.isSigned)
        return c.bits == 16 ? in.readSLeb16() : c.bits == 32 ? in.readSLeb32() : in.readSLeb64();
      return c.bits == 16   ? in.readULeb16()
             : c.bits == 32 ? in.readULeb32()
                            : static_cast<int64_t>(in.readULeb64());
    };
    if (c.error) {
      try {
        read();
        ADD_FAILURE();
      } catch (rdr::LebException& e) {
        EXPECT_STREQ(e.str(), c.error);
      }
    } else {
      EXPECT_EQ(read(), c.value);
    }
  }
}
