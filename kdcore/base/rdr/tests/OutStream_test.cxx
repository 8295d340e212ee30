/*
 * Exercises the rdr output streams: how MemOutStream grows, where it stops, and how it hands its
 * bytes over; the string and short-string writers; FixedMemOutStream, WrapperOutStream and
 * TextWriter; Base64; and the LEB128 writers. Each test writes into a stream and compares
 * contents() with a byte list built by bytes(). The LEB round-trip test also reads everything back
 * through MemInStream and checks that nothing is left over.
 */
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>

#include <plat/DString.h>
#include <plat/MBuf.h>
#include <plat/utf8.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

using rdr::testing::bytes;
using rdr::testing::contents;

TEST(MemOutStream, GrowsFromNothing) {
  rdr::MemOutStream out(0, 0);
  out.writeU8(7);
  EXPECT_EQ(out.length(), 1);
  out.writeU32(0x01020304);
  out.writeU64(0x05060708090A0B0Cu);
  out.writeU16(0x0D0E);
  // Multi-byte values go out big-endian, so 0x01020304 becomes 1, 2, 3, 4 after the leading 7.
  EXPECT_EQ(contents(out), bytes({7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

TEST(MemOutStream, BoundedStreamRefusesWholeItems) {
  rdr::MemOutStream out(-1, 10);
  out.writeBytes("12345678", 8);
  // 8 + 2 bytes reach the limit of 10 exactly, so no space is left and even a single byte is then
  // refused.
  out.writeU16(0x4142);
  EXPECT_EQ(out.spaceLeft(), 0);
  EXPECT_THROW(out.writeU8(0), rdr::OutStreamFull);

  rdr::MemOutStream partial(-1, 10);
  partial.writeBytes("12345678", 8);
  // 8 + 3 = 11 exceeds 10, so the whole item is refused and none of its bytes are written; the
  // length stays 8.
  EXPECT_THROW(partial.writeBytes("abc", 3), rdr::OutStreamFull);
  EXPECT_EQ(partial.length(), 8);

  // The terminating zero may go one byte beyond the maximum.
  out.nulTerminate();
  EXPECT_EQ(out.length(), 11);
  // A second call appends nothing: the length stays 11.
  out.nulTerminate();
  EXPECT_EQ(out.length(), 11);
}

TEST(MemOutStream, HandsItsBytesOver) {
  rdr::MemOutStream out;
  out.writeBytes("text", 4);
  plat::DString s("old");
  // The string's old text is replaced, and the stream is left empty.
  out.moveToString(s);
  EXPECT_STREQ(s.c_str(), "text");
  EXPECT_EQ(out.length(), 0);
  out.writeBytes("ab", 2);  // allocates again
  plat::SecretBytes buf;
  buf.resize(8);
  // The 8-byte buffer is replaced by the stream's 2 bytes and is marked secure.
  out.moveToBuffer(buf);
  ASSERT_EQ(buf.size, 2);
  EXPECT_EQ(buf.buf[1], 'b');
  EXPECT_TRUE(buf.secure);
  EXPECT_EQ(rdr::base64Encode(buf), "YWI=");
  out.writeU8(1);
  // The caller owns the returned array and frees it with delete[]; the stream is empty afterwards.
  delete[] out.takeBuffer();
  EXPECT_EQ(out.length(), 0);
}

TEST(OutStream, Strings) {
  rdr::MemOutStream out;
  // A U32 length prefix is followed by only the first 3 bytes; nullptr is written as a zero
  // length.
  out.writeString("hello", 3);
  out.writeString(nullptr);
  std::string longText(300, 'x');
  // A short string has a one-byte length, so the 300 bytes are cut to 255.
  out.writeShortString(longText.c_str());
  std::string expect =
      bytes({0, 0, 0, 3}) + "hel" + bytes({0, 0, 0, 0}) + bytes({255}) + std::string(255, 'x');
  EXPECT_EQ(contents(out), expect);
}

TEST(OutStream, ShortStringCutKeepsWholeCharacters) {
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text;
    int kept;
  };
  // The cut at 255 bytes never splits a UTF-8 sequence. With 253 + 3 = 256, the three-byte
  // character would straddle the limit and is dropped, leaving 253. With 252 + 3 = 255 the
  // character fits and only "y" goes. With 254 + 2, the two-byte character is dropped.
  const Case cases[] = {
      {std::string(255, 'x'), 255},
      {std::string(253, 'x') + euro, 253},
      {std::string(252, 'x') + euro + "y", 255},
      {std::string(254, 'x') + "\xC3\xA9", 254},
  };
  for (const Case& c : cases) {
    rdr::MemOutStream out;
    out.writeShortString(c.text.c_str());
    EXPECT_EQ(contents(out), bytes({c.kept}) + c.text.substr(0, c.kept)) << c.text.size();
    // shortStringLength computes the same kept count without writing anything.
    EXPECT_EQ(rdr::OutStream::shortStringLength(c.text.c_str()), c.kept);
  }
}

TEST(OutStream, RepairedShortStringSentOnStaysValid) {
  // 254 bad bytes read back as 762 bytes of U+FFFD: more than a short string holds.
  const std::string wire = bytes({255, 'a'}) + std::string(254, '\xFF');
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  const plat::String text = in.readShortString(true);
  EXPECT_EQ(text.length(), 1 + 254 * 3);

  rdr::MemOutStream out;
  out.writeShortString(text.c_str());
  const std::string sent = contents(out);
  rdr::MemInStream again(sent.data(), static_cast<int>(sent.size()));
  // The text is read back without the repair flag, so the validity check shows that the cut did
  // not split a three-byte replacement character.
  const plat::String back = again.readShortString(false);
  EXPECT_TRUE(plat::isValidUtf8(back.c_str()));
  // 1 + 84 * 3 = 253 fits, while an 85th character would need 256 bytes, over the 255 limit.
  EXPECT_EQ(back.length(), 1 + 84 * 3);
}

TEST(FixedMemOutStream, RefusesBeyondItsBuffer) {
  uint8_t buf[5];
  rdr::FixedMemOutStream out(buf, 5);
  out.writeU32(1);
  EXPECT_EQ(out.spaceLeft(), 1);
  // A U16 needs 2 bytes and only 1 is left; the refused write takes no space, so the U8 after it
  // still fits.
  EXPECT_THROW(out.writeU16(2), rdr::OutStreamFull);
  out.writeU8(9);
  EXPECT_EQ(out.length(), 5);
  EXPECT_EQ(buf[4], 9);
}

TEST(WrapperOutStream, WritesInPlaceAndFollowsItsUnderlyingStream) {
  rdr::MemOutStream a(8), b;
  rdr::WrapperOutStream w(&a);
  w.writeU32(0x41424344);
  w.writeBytes("0123456789", 10);  // grows a underneath
  w.writeU8('!');
  // 4 + 10 + 1 = 15 bytes, all in a.
  EXPECT_EQ(w.length(), 15);
  w.setUnderlying(&b);
  w.writeU8('b');
  w.flush();
  EXPECT_EQ(contents(a), "ABCD0123456789!");
  EXPECT_EQ(contents(b), "b");
  // The wrapper itself reports no limit.
  EXPECT_EQ(w.spaceLeft(), INT_MAX);
}

TEST(TextWriter, KeepsATerminatedText) {
  rdr::MemOutStream out(0);
  rdr::TextWriter text(&out);
  // Two bytes of "abc" are taken; each U+20AC is written as 3 UTF-8 bytes; total 2 + 6 + 3 = 11.
  text.append("abc", 2).appendRepeated(0x20AC, 2).appendRepeated('-', 3);
  EXPECT_EQ(out.length(), 2 + 6 + 3);
  // The data stays nul-terminated after each append, which is why STREQ can read it directly.
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data()), "ab\xE2\x82\xAC\xE2\x82\xAC---");
  std::string big(100, 'y');
  text.appendFormat("<%s:%d>", big.c_str(), 42);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())),
            "ab\xE2\x82\xAC\xE2\x82\xAC---<" + big + ":42>");
  // 0x110000 lies beyond the Unicode range, so it is rejected.
  EXPECT_THROW(text.appendRepeated(0x110000, 1), plat::Exception);
}

TEST(Base64, Rfc4648) {
  struct Case {
    std::string in;
    const char* standard;
    const char* urlSafe;
  };
  // The URL-safe form uses '-' and '_' and drops the '=' padding, as the last case shows with 0xFB
  // 0xFF.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {bytes({0xFB, 0xFF}), "+/8=", "-_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rdr::base64Encode(c.in.data(), int(c.in.size()), false), c.standard);
    EXPECT_EQ(rdr::base64Encode(c.in.data(), int(c.in.size()), true), c.urlSafe);
  }
}

TEST(OutStream, LebWriters) {
  struct Case {
    int64_t value;
    bool isSigned;
    int bits;
    int minBytes;
    std::string expect;
  };
  // 300 is 0b1_0010_1100. The low 7 bits 0x2C with the continuation bit give 0xAC, then 300 >> 7 =
  // 2. With minBytes 3, the 2 carries a continuation bit (0x82) and a 0x00 byte pads the result. A
  // signed 64 needs 2 bytes because 0x40 alone would read back as negative. An unsigned -1 spans
  // 64 bits, which is 10 groups of 7.
  const Case cases[] = {
      {300, false, 64, 1, bytes({0xAC, 0x02})},
      {300, false, 64, 3, bytes({0xAC, 0x82, 0x00})},
      {83, false, 16, 2, bytes({0xD3, 0x00})},
      {243, false, 16, 2, bytes({0xF3, 0x01})},
      {0, false, 16, 9, bytes({0x80, 0x80, 0x00})},  // the 16-bit form pads to 3 at most
      {-1, true, 64, 1, bytes({0x7F})},
      {64, true, 32, 1, bytes({0xC0, 0x00})},
      {-1, true, 32, 5, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {-65, true, 64, 1, bytes({0xBF, 0x7F})},
      {-1, false, 64, 1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    rdr::MemOutStream out;
    int n;
    if (c.isSigned)
      n = c.bits == 32 ? out.writeSLeb32(int32_t(c.value), c.minBytes)
                       : out.writeSLeb(c.value, c.minBytes);
    else
      n = c.bits == 16 ? out.writeULeb16(uint16_t(c.value), c.minBytes)
                       : out.writeULeb(uint64_t(c.value), c.minBytes);
    EXPECT_EQ(contents(out), c.expect);
    // The return value is the number of bytes written.
    EXPECT_EQ(n, int(c.expect.size()));
  }
}

TEST(OutStream, LebRoundTrips) {
  // A fixed seed keeps the values repeatable.
  std::mt19937_64 rng(7);
  rdr::MemOutStream out;
  std::vector<int64_t> values = {0, 1, -1, 63, 64, -64, -65, INT64_MAX, INT64_MIN};
  for (int i = 0; i < 200; ++i)
    values.push_back(int64_t(rng()) >> (rng() % 64));
  for (int64_t v : values) {
    // Random padding from 0 to 10 bytes, which the readers must skip.
    out.writeSLeb(v, int(rng() % 11));
    out.writeULeb(uint64_t(v), int(rng() % 11));
    out.writeSLeb16(int16_t(v), 3);
    out.writeULeb32(uint32_t(v));
  }
  rdr::MemInStream in(out.data(), out.length());
  for (int64_t v : values) {
    EXPECT_EQ(in.readSLeb64(), v);
    EXPECT_EQ(in.readULeb64(), uint64_t(v));
    EXPECT_EQ(in.readSLeb16(), int16_t(v));
    EXPECT_EQ(in.readULeb32(), uint32_t(v));
  }
  // Everything written is consumed, so no writer produced stray bytes.
  EXPECT_TRUE(in.atEnd());
}
