#include <crypto/AesGcmInStream.h>
#include <crypto/AesGcmOutStream.h>
#include <crypto/Gcm.h>

#include <rdr/OutStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/DripFeed.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/tests/Peer.h>

#include "Hex.h"

#include <gtest/gtest.h>

#include <cstring>

namespace crypto {
namespace {

using rdr::testing::contents;
using rdr::testing::FeedInStream;
using test::hex;
using test::span;
using test::unhex;

const std::string kKey = unhex("000102030405060708090a0b0c0d0e0f");
const std::string kKey256 =
    unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kNonce = unhex("cafebabefacedbaddecaf888");

const uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// The GCM test vectors (McGrew and Viega), cases 4 (AES-128) and 16 (AES-256): 60 bytes with
// 20 bytes of additional data, sealed in one call and in pieces.
TEST(Gcm, KnownAnswers) {
  const std::string plain = unhex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
      "a6b525b16aedf5aa0de657ba637b39");
  const std::string aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const std::string iv = kNonce;
  struct {
    std::string key;
    const char* cipher;
    const char* tag;
  } cases[] = {
      {unhex("feffe9928665731c6d6a8f9467308308"),
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac"
       "84aa051ba30b396a0aac973d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
       "828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    Gcm gcm;
    gcm.setKey(span(c.key));
    uint8_t out[60], tag[16];
    gcm.cryptAndTag(true, bytes(iv), span(aad), bytes(plain), 60, out, tag, 16);
    EXPECT_EQ(hex(out, 60), c.cipher);
    EXPECT_EQ(hex(tag, 16), c.tag);

    // Decryption in whole blocks, then the rest.
    std::string cipher = unhex(c.cipher);
    gcm.start(false, bytes(iv), span(aad));
    gcm.update(bytes(cipher), 48, out);
    gcm.update(bytes(cipher) + 48, 12, out + 48);
    gcm.finish(tag, 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 60), plain);
    EXPECT_EQ(hex(tag, 16), c.tag);
  }
}

TEST(Gcm, NonceArithmetic) {
  uint8_t n[12];
  memset(n, 0xff, sizeof(n));
  Gcm::incrementNonce(n);
  EXPECT_EQ(hex(n, 12), "000000000000000000000000");
  uint8_t carry[12] = {0xff, 0x00};
  Gcm::incrementNonce(carry);
  EXPECT_EQ(hex(carry, 12), "000100000000000000000000");
  uint8_t base[12], sum[12];
  memset(base, 0xff, sizeof(base));
  base[11] = 0;
  Gcm::addToNonce(base, 1, sum);
  EXPECT_EQ(hex(sum, 12), "000000000000000000000001");
  Gcm::addToNonce(carry, uint64_t(1) << 32, sum);
  EXPECT_EQ(hex(sum, 12), "000100000100000000000000");
}

// A writer and its wire bytes.
struct Writer {
  explicit Writer(int maxPlain = 8192) : out(&wire, maxPlain) {
    out.setKey(span(kKey), bytes(kNonce));
  }
  rdr::MemOutStream wire;
  AesGcmOutStream out;
};

// Reads every readable plain byte, committing as it goes.
std::string drain(TaggedInStream& in) {
  std::string got;
  while (in.check(false, 1)) {
    got.append(reinterpret_cast<const char*>(in.getPtr()), in.nUnread());
    in.setptr(in.getEnd());
    in.setCheckpoint();
  }
  return got;
}

TEST(AesGcmOutStream, RecordsAndLength) {
  Writer w;
  w.out.flush();
  EXPECT_EQ(w.wire.length(), 0);
  std::string data(8193, 'd');
  w.out.writeBytes(data.data(), 8193);
  EXPECT_EQ(w.out.length(), 8193);
  w.out.flush();
  EXPECT_EQ(w.out.length(), 8193);
  std::string wire = contents(w.wire);
  ASSERT_EQ(wire.size(), 2u + 8192 + 16 + 2 + 1 + 16);
  EXPECT_EQ(hex(wire.substr(0, 2)), "2000");
  EXPECT_EQ(hex(wire.substr(2 + 8192 + 16, 2)), "0001");

  // An item larger than a record cannot be written.
  Writer small(4);
  EXPECT_THROW(small.out.writeU64(1), plat::Exception);
}

// The count of bytes written wraps like every stream position, also when the stream was
// handed over with a count near the end of the range.
TEST(AesGcmOutStream, LengthWrapsPastTheIntRange) {
  Writer w;
  rdr::MemOutStream saved;
  w.out.serializeOut(saved);
  std::string state = contents(saved);
  state.replace(4, 4, unhex("7ffffff0"));
  Writer handedOver;
  rdr::MemInStream from(state.data(), static_cast<int>(state.size()));
  handedOver.out.serializeIn(from);
  std::string data(32, 'd');
  handedOver.out.writeBytes(data.data(), 32);
  EXPECT_EQ(handedOver.out.length(), rdr::posAdd(0x7ffffff0, 32));
  handedOver.out.flush();
  EXPECT_EQ(handedOver.out.length(), rdr::posAdd(0x7ffffff0, 32));
}

// The records of one writer read back byte for byte, and a plain byte is readable only once the
// last byte of its record's tag has arrived.
TEST(AesGcmInStream, BytesAppearOnlyAfterTheTag) {
  Writer w;
  w.out.writeBytes("hello", 5);
  w.out.flush();
  w.out.writeBytes(" world", 6);
  w.out.flush();
  std::string wire = contents(w.wire);
  FeedInStream src;
  AesGcmInStream in(&src, 64);
  in.setKey(span(kKey), bytes(kNonce));
  std::string got;
  for (size_t i = 0; i < wire.size(); ++i) {
    src.feed(wire.substr(i, 1));
    std::string now = drain(in);
    bool recordEnds = i == 2 + 5 + 16 - 1 || i == wire.size() - 1;
    EXPECT_EQ(!now.empty(), recordEnds) << i;
    got += now;
  }
  EXPECT_EQ(got, "hello world");
  EXPECT_FALSE(in.dataRemaining());
}

// Every bit of the length, body and tag is covered.
TEST(AesGcmInStream, FlippedBitsFailAuthentication) {
  Writer w;
  w.out.writeBytes("0123456789abcdefXYZ", 19);
  w.out.flush();
  std::string wire = contents(w.wire);
  for (size_t bit = 0; bit < wire.size() * 8; bit += 3) {
    std::string bad = wire;
    bad[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    rdr::MemInStream src(bad.data(), static_cast<int>(bad.size()));
    AesGcmInStream in(&src);
    in.setKey(span(kKey), bytes(kNonce));
    try {
      std::string got = drain(in);
      // A flip in the length changes how much is taken: the record is then cut short.
      EXPECT_TRUE(got.empty()) << bit;
    } catch (rdr::EndOfStream&) {
      EXPECT_LT(bit, 16u);
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), "AES authentication failure") << bit;
    }
  }
}

TEST(AesGcmInStream, EmptyAndOversizedRecords) {
  // A record of no plain bytes, sealed by hand, is accepted and yields nothing.
  std::string wire;
  uint8_t nonce[12];
  memcpy(nonce, kNonce.data(), 12);
  {
    Gcm gcm;
    gcm.setKey(span(kKey));
    uint8_t header[2] = {0, 0}, tag[16];
    gcm.cryptAndTag(true, nonce, rdr::Span{2, header}, nullptr, 0, nullptr, tag, 16);
    wire.append("\0\0", 2);
    wire.append(reinterpret_cast<char*>(tag), 16);
  }
  Gcm::incrementNonce(nonce);
  Writer w;
  w.out.setKey(span(kKey), nonce);
  w.out.writeBytes("abc", 3);
  w.out.flush();
  std::string big(100, 'b');
  w.out.writeBytes(big.data(), 100);
  w.out.flush();
  wire += contents(w.wire);

  rdr::MemInStream src(wire.data(), static_cast<int>(wire.size()));
  AesGcmInStream in(&src, 64);
  in.setKey(span(kKey), bytes(kNonce));
  // The readable bytes come first; the oversized record fails once they are consumed.
  EXPECT_EQ(in.readU8(), 'a');
  EXPECT_EQ(in.readU16(), ('b' << 8) | 'c');
  in.setCheckpoint();
  try {
    in.readU8();
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "TaggedInStream: message too large");
  }
}

// Unread bytes fill most of the buffer while the next record arrives in a partial block and
// then the rest: the body must be taken only as far as its decryption fits beside them.
TEST(AesGcmInStream, RecordBesideUnreadBytes) {
  Writer w;
  std::string first(40, 'f'), second(30, 's');
  w.out.writeBytes(first.data(), 40);
  w.out.flush();
  w.out.writeBytes(second.data(), 30);
  w.out.flush();
  std::string wire = contents(w.wire);
  size_t secondStart = 2 + 40 + 16;
  FeedInStream src;
  AesGcmInStream in(&src, 64);
  in.setKey(span(kKey), bytes(kNonce));
  src.feed(wire.substr(0, secondStart + 2 + 15));
  EXPECT_TRUE(in.check(false, 1));
  EXPECT_EQ(in.nUnread(), 40);
  src.feed(wire.substr(secondStart + 2 + 15));
  // Nothing consumed yet: 70 bytes cannot be held, but what is readable stays readable.
  EXPECT_TRUE(in.check(false, 70));
  EXPECT_EQ(in.nUnread(), 40);
  std::string got(reinterpret_cast<const char*>(in.getPtr()), in.nUnread());
  in.setptr(in.getEnd());
  in.setCheckpoint();
  got += drain(in);
  EXPECT_EQ(got, first + second);
}

// A record format whose tag can say "not now": the stream stops until its owner resumes it,
// either releasing the record or failing every later read.
class PlainTagged : public TaggedInStream {
 public:
  explicit PlainTagged(rdr::InStream* in, Callback* cb) : TaggedInStream(in, 1, 64, cb) {}

 protected:
  void startRecord(const uint8_t*, int) override {}
  void processData(const uint8_t*, int) override {
    memcpy(buf.buf + (end - buf.buf) + processedLen, pendingBuf.buf + processedLen,
           pendingLen - processedLen);
    processedLen = pendingLen;
  }
  bool checkTag(const uint8_t* tag) override { return tag[0] != 0; }
};

struct Resumed : TaggedInStream::Callback {
  void streamResumed(TaggedInStream*) override { ++calls; }
  int calls = 0;
};

TEST(TaggedInStream, StoppedUntilResumed) {
  Resumed resumed;
  rdr::testing::FeedInStream src;
  PlainTagged in(&src, &resumed);
  src.feed(std::string("\0\3abc\0\0\2de\1", 12));
  EXPECT_FALSE(in.check(false, 1));
  EXPECT_TRUE(in.dataRemaining());
  in.resume(nullptr);
  EXPECT_EQ(resumed.calls, 1);
  EXPECT_EQ(drain(in), "abcde");
  src.feed(std::string("\0\1x\0", 4));
  EXPECT_FALSE(in.check(false, 1));
  in.resume("peer refused the record");
  try {
    in.check(false, 1);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "peer refused the record");
  }
}

// Length-prefixed messages inside the plain stream, read with restarts over a socket fed all at
// once, a byte at a time and in random chunks.
class MessageReader : public rdr::testing::DripReader {
 public:
  explicit MessageReader(rdr::InStream& source) : in(&source, 300) {
    in.setKey(span(kKey256), bytes(kNonce));
  }
  void readAvailable(std::vector<std::string>& out) override {
    for (;;) {
      try {
        int len = in.readU16();
        std::string msg(len, '\0');
        in.readBytes(msg.data(), len);
        in.setCheckpoint();
        out.push_back(msg);
      } catch (rdr::BlockException&) {
        return;
      }
    }
  }
  AesGcmInStream in;
};

TEST(AesGcmInStream, DripFeedGivesTheSameMessages) {
  rdr::MemOutStream wire;
  AesGcmOutStream out(&wire, 100);
  out.setKey(span(kKey256), bytes(kNonce));
  std::mt19937 rng(4);
  std::vector<std::string> sent;
  for (int i = 0; i < 60; ++i) {
    sent.push_back(test::randomBytes(rng, rng() % 250));
    out.writeU16(static_cast<uint16_t>(sent.back().size()));
    out.writeBytes(sent.back().data(), static_cast<int>(sent.back().size()));
    if (rng() % 3 == 0) out.flush();
  }
  out.flush();
  auto result = rdr::testing::expectSameMessages(
      contents(wire), [](rdr::InStream& s) { return std::make_unique<MessageReader>(s); });
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.messages, sent);
}

// Both streams of a connection saved halfway through a record and restored in a fresh pair carry
// the byte stream on exactly.
TEST(AesGcmStreams, HandOverInTheMiddleOfARecord) {
  Writer w;
  std::string part1(1000, '1'), part2(500, '2'), part3(700, '3');
  w.out.writeBytes(part1.data(), 1000);
  w.out.flush();
  w.out.writeBytes(part2.data(), 500);  // waiting in the writer when it is handed over

  FeedInStream src1;
  AesGcmInStream in1(&src1, 2048);
  in1.setKey(span(kKey), bytes(kNonce));
  std::string wire = contents(w.wire);
  src1.feed(wire.substr(0, 2 + 333));  // a record cut inside a block
  EXPECT_FALSE(in1.check(false, 1));
  EXPECT_TRUE(in1.dataRemaining());

  rdr::MemOutStream savedIn, savedOut;
  in1.serializeOut(savedIn);
  w.out.serializeOut(savedOut);
  int consumed = src1.pos();

  rdr::MemOutStream wire2;
  AesGcmOutStream out2(&wire2);
  rdr::MemInStream fromOut(savedOut.data(), savedOut.length());
  out2.serializeIn(fromOut);
  EXPECT_EQ(out2.length(), 1500);
  out2.writeBytes(part3.data(), 700);
  out2.flush();

  FeedInStream src2;
  AesGcmInStream in2(&src2);
  rdr::MemInStream fromIn(savedIn.data(), savedIn.length());
  in2.serializeIn(fromIn);
  EXPECT_TRUE(fromIn.atEnd());
  src2.feed(wire.substr(consumed) + contents(wire2));
  EXPECT_EQ(drain(in2), part1 + part2 + part3);
  EXPECT_EQ(in2.pos(), 2200);
}

// Python seals records the same way (nonce + 1 per record, little-endian) and opens ours.
TEST(AesGcmStreams, InteroperateWithPython) {
  std::mt19937 rng(8);
  std::vector<std::string> chunks;
  for (int i = 0; i < 6; ++i)
    chunks.push_back(test::randomBytes(rng, 1 + rng() % 3000));
  std::string line = hex(kKey256) + " " + hex(kNonce);
  for (const std::string& c : chunks)
    line += " " + hex(c);

  Writer w;
  w.out.setKey(span(kKey256), bytes(kNonce));
  std::string all;
  for (const std::string& c : chunks) {
    w.out.writeBytes(c.data(), static_cast<int>(c.size()));
    w.out.flush();
    all += c;
  }
  std::vector<std::string> python = plat::test::runPython(
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "def bump(n): return ((int.from_bytes(n, 'little') + 1) % (1 << 96)).to_bytes(12, "
      "'little')\n"
      "lines = sys.stdin.read().split('\\n')\n"
      "key, nonce, *chunks = lines[0].split()\n"
      "key, nonce, first = bytes.fromhex(key), bytes.fromhex(nonce), bytes.fromhex(nonce)\n"
      "out = b''\n"
      "for c in chunks:\n"
      "    c = bytes.fromhex(c); hdr = len(c).to_bytes(2, 'big')\n"
      "    out += hdr + AESGCM(key).encrypt(nonce, c, hdr); nonce = bump(nonce)\n"
      "print(out.hex())\n"
      "wire, plain, nonce = bytes.fromhex(lines[1]), b'', first\n"
      "while wire:\n"
      "    n = int.from_bytes(wire[:2], 'big')\n"
      "    plain += AESGCM(key).decrypt(nonce, wire[2:2 + n + 16], wire[:2])\n"
      "    wire, nonce = wire[2 + n + 16:], bump(nonce)\n"
      "print(plain.hex())\n",
      {line, hex(contents(w.wire))});
  ASSERT_EQ(python.size(), 2u);
  EXPECT_EQ(python[1], hex(all));

  // Python's records, read with a hand-over in the middle of the third record.
  std::string wire = unhex(python[0]);
  size_t cut = 0;
  for (int i = 0; i < 2; ++i)
    cut += 2 + chunks[i].size() + 16;
  cut += 2 + chunks[2].size() / 2;
  FeedInStream src1;
  AesGcmInStream in1(&src1, 4000);
  in1.setKey(span(kKey256), bytes(kNonce));
  src1.feed(wire.substr(0, cut));
  std::string got = drain(in1);
  rdr::MemOutStream saved;
  in1.serializeOut(saved);
  FeedInStream src2;
  AesGcmInStream in2(&src2);
  rdr::MemInStream from(saved.data(), saved.length());
  in2.serializeIn(from);
  src2.feed(wire.substr(src1.pos()));
  got += drain(in2);
  EXPECT_EQ(got, all);
}

// Transferred state comes from another process: every inconsistent value is refused.
TEST(AesGcmInStream, RefusesInconsistentState) {
  Writer w;
  std::string data(100, 'x');
  w.out.writeBytes(data.data(), 100);
  w.out.flush();
  std::string wire = contents(w.wire);
  FeedInStream src;
  AesGcmInStream in(&src, 256);
  in.setKey(span(kKey), bytes(kNonce));
  src.feed(wire.substr(0, 2 + 40));
  in.check(false, 1);
  rdr::MemOutStream saved;
  in.serializeOut(saved);
  const std::string good = contents(saved);

  // Field offsets: bufSize 0, offset 4, remaining 8, checkpoint pos 12, rewindable 16, inMsg 17,
  // checkpoint 18, ptr 22, end 26, processed 30, pending 34.
  auto patched = [&](size_t at, uint32_t value) {
    std::string s = good;
    for (int i = 0; i < 4; ++i)
      s[at + i] = static_cast<char>(value >> (24 - 8 * i));
    return s;
  };
  std::vector<std::string> bad = {
      patched(0, 0),    patched(0, 1u << 30), patched(8, 70000), patched(18, 1),
      patched(22, 300), patched(26, 257),     patched(30, 33),   patched(30, 48),
      patched(34, 300), patched(34, 20),      patched(8, 65535), good.substr(0, 50),
  };
  std::string flag = good;
  flag[16] = 2;
  bad.push_back(flag);
  // The AES context: rounds and the round-key offset.
  size_t aesAt = good.size() - 328 - 4 - 1 - 272 - 2 - 4;
  bad.push_back(patched(aesAt, 12));
  std::string offset = good;
  offset[aesAt + 4] = 0;
  offset[aesAt + 5] = 25;  // 25 + 44 round-key words overrun the 68 of the buffer
  bad.push_back(offset);
  for (size_t i = 0; i < bad.size(); ++i) {
    FeedInStream src2;
    AesGcmInStream in2(&src2);
    rdr::MemInStream from(bad[i].data(), static_cast<int>(bad[i].size()));
    EXPECT_THROW(in2.serializeIn(from), plat::Exception) << i;
  }
  // And the good one still works.
  FeedInStream src2;
  AesGcmInStream in2(&src2);
  rdr::MemInStream from(good.data(), static_cast<int>(good.size()));
  in2.serializeIn(from);
  src2.feed(wire.substr(src.pos()));
  EXPECT_EQ(drain(in2), data);
}

TEST(AesGcmOutStream, RefusesInconsistentState) {
  std::string bad[] = {unhex("00000000"
                             "00000000"
                             "00000000"),
                       unhex("00010000"
                             "00000000"
                             "00000000"),
                       unhex("00000010"
                             "00000000"
                             "00000011")};
  for (const std::string& s : bad) {
    rdr::MemOutStream wire;
    AesGcmOutStream out(&wire);
    rdr::MemInStream from(s.data(), static_cast<int>(s.size()));
    EXPECT_THROW(out.serializeIn(from), plat::Exception);
  }
}

}  // namespace
}  // namespace crypto
