/*
 * Checks the zlib and Zstandard streams against outside codecs: Python's zlib and gzip modules and
 * the zstd tool, run as peer processes over stdin and stdout. Compressed output is collected in a
 * MemOutStream and decoded by the peer. ZlibInStream is fed from memory, from a FeedInStream that
 * stalls halfway, and through the drip-feed harness with InflatingReader, which must give the same
 * records however the compressed bytes are split.
 */
#include <rdr/ZlibInStream.h>
#include <rdr/ZlibOutStream.h>
#include <rdr/ZstdOutStream.h>
#include <rdr/testing/Bytes.h>
#include <rdr/testing/DripFeed.h>
#include <rdr/testing/FeedInStream.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

using rdr::testing::contents;

namespace {

// Rows of a desktop: runs of a few colours with some noise, the kind of data the encoders send.
std::string screenLike(size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    // One run in four takes a random 32-bit value; the rest take either 0 or 0xFFFFFF.
    uint32_t colour = rng() % 4 == 0 ? rng() : 0xFFFFFFu * (rng() % 2);
    // Runs are 1 to 64 values of four bytes each. The last append is shortened so that the string
    // is exactly n bytes.
    for (int run = 1 + rng() % 64; run > 0 && s.size() < n; --run)
      s.append(reinterpret_cast<const char*>(&colour), std::min<size_t>(4, n - s.size()));
  }
  return s;
}

// What the zstd tool makes of data; status is its exit status.
std::string zstdDecode(const std::string& data, int* status = nullptr) {
  // The zstd tool decompresses stdin to stdout; a nonzero status may still come with output, as
  // when a frame is left open.
  plat::test::PeerRun run = plat::test::runPeer("zstd -dc", {}, data);
  if (status) *status = run.status;
  return run.out;
}

// Reads n bytes in pieces, committing each: the inflated buffer holds only what follows the
// checkpoint.
std::string readAll(rdr::InStream& in, size_t n) {
  std::string s(n, '\0');
  // With n 10000 the pieces are 4096, 4096 and 1808 bytes, each followed by a checkpoint.
  for (size_t done = 0; done < n; done += 4096) {
    in.readBytes(s.data() + done, int(std::min<size_t>(4096, n - done)));
    in.setCheckpoint();
  }
  return s;
}

// The optional argument gives the window bits; the default 15 expects a zlib header, while
// kInflateRaw's -15 expects raw deflate data with no header.
const char* kInflate =
    "import sys, zlib\n"
    "d = zlib.decompressobj(int(sys.argv[1]) if len(sys.argv) > 1 else 15)\n"
    "sys.stdout.buffer.write(d.decompress(sys.stdin.buffer.read()))\n";
const char* kInflateRaw =
    "import sys, zlib\n"
    "d = zlib.decompressobj(-15)\n"
    "sys.stdout.buffer.write(d.decompress(sys.stdin.buffer.read()))\n";

}  // namespace

TEST(ZlibOutStream, PythonInflatesEachSyncPoint) {
  rdr::MemOutStream out;
  rdr::ZlibOutStream z(&out, 0, 6);
  std::string first = screenLike(100), second = screenLike(300000, 2);
  z.writeBytes(first.data(), int(first.size()));
  z.flush();
  EXPECT_EQ(plat::test::python(kInflate, contents(out)), first);
  int afterFirst = out.length();
  // A second flush with no new input must add no bytes.
  z.flush();  // nothing new: no output
  EXPECT_EQ(out.length(), afterFirst);
  z.writeBytes(second.data(), int(second.size()));
  z.flushBlock(true);
  EXPECT_TRUE(plat::test::python(kInflate, contents(out)) == first + second);
  // length counts uncompressed bytes written, not compressed output.
  EXPECT_EQ(z.length(), int(first.size() + second.size()));
}

TEST(ZlibOutStream, RawDeflateAndResetStartFreshStreams) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw);
    rdr::MemOutStream a, b;
    rdr::ZlibOutStream z(&a, 1024, 1, raw);
    z.writeBytes("message one", 11);
    z.flush();
    // After reset, each underlying stream must hold a complete stream that decodes on its own.
    z.reset();
    z.setUnderlying(&b);
    z.writeBytes("message two", 11);
    z.flush();
    const char* script = raw ? kInflateRaw : kInflate;
    EXPECT_EQ(plat::test::python(script, contents(a)), "message one");
    EXPECT_EQ(plat::test::python(script, contents(b)), "message two");
  }
  // With no underlying stream, the write is buffered and only the flush fails.
  rdr::ZlibOutStream unattached;
  unattached.writeU8(1);
  EXPECT_THROW(unattached.flush(), plat::Exception);
}

TEST(ZlibInStream, ReadsWhatPythonCompressed) {
  std::string data = screenLike(50000, 3);
  std::string zlibData = plat::test::python(
      "import sys, zlib\nsys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))\n",
      data);
  rdr::MemInStream src(zlibData.data(), int(zlibData.size()));
  rdr::ZlibInStream in;
  in.setUnderlying(&src);
  EXPECT_TRUE(readAll(in, data.size()) == data);
  // Reading past the end of the zlib stream throws ZlibEndOfStream.
  EXPECT_THROW(in.readU8(), rdr::ZlibEndOfStream);
}

TEST(ZlibInStream, ReadsGzipHeaders) {
  // Python's gzip module with a file name, and a header with every optional field.
  const char* script =
      "import sys, gzip, io, zlib, struct\n"
      "data = sys.stdin.buffer.read()\n"
      "b = io.BytesIO()\n"
      "with gzip.GzipFile(filename='font.bin', mode='wb', fileobj=b, mtime=0) as g: g.write(data)\n"
      "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
      "body = c.compress(data) + c.flush()\n"
      "hdr = bytes([0x1f, 0x8b, 8, 4 | 8 | 16 | 2]) + bytes(6) + struct.pack('<H', 3) + b'xyz'\n"
      "hdr += b'name\\0' + b'a comment\\0' + b'\\0\\0'\n"
      "out = b.getvalue()\n"
      "sys.stdout.buffer.write(struct.pack('>I', len(out)) + out + hdr + body +\n"
      "    struct.pack('<II', zlib.crc32(data), len(data)))\n";
  std::string data = screenLike(20000, 4);
  std::string both = plat::test::python(script, data);
  ASSERT_GT(both.size(), 8u);
  // The script writes the first file's length as a big-endian U32. The second file's header sets
  // FHCRC, FEXTRA, FNAME and FCOMMENT (2, 4, 8, 16), carrying three extra bytes, a name, a comment
  // and two header-CRC bytes.
  size_t firstLen =
      uint8_t(both[0]) << 24 | uint8_t(both[1]) << 16 | uint8_t(both[2]) << 8 | uint8_t(both[3]);
  std::string files[] = {both.substr(4, firstLen), both.substr(4 + firstLen)};
  for (const std::string& gz : files) {
    rdr::MemInStream src(gz.data(), int(gz.size()));
    rdr::ZlibInStream in(0, true);
    in.setUnderlying(&src);
    EXPECT_TRUE(readAll(in, data.size()) == data);
  }
  // Method byte 9 instead of deflate's 8: the header is read in setUnderlying, which therefore
  // throws.
  const uint8_t bad[] = {0x1F, 0x8B, 0x09, 0, 0, 0, 0, 0, 0, 0};
  rdr::MemInStream badSrc(bad, sizeof bad);
  rdr::ZlibInStream in(0, true);
  EXPECT_THROW(in.setUnderlying(&badSrc), plat::Exception);
}

TEST(ZlibInStream, TruncatedDataWouldBlockAndCorruptDataFails) {
  std::string data = screenLike(5000, 5);
  // compressBound gives the largest possible output; compress then sets n to the real size.
  uLongf n = compressBound(data.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  z.resize(n);

  rdr::testing::FeedInStream src;
  src.feed(z.substr(0, z.size() / 2));
  rdr::ZlibInStream in;
  in.setUnderlying(&src);
  std::string got(data.size(), '\0');
  // Half the data is not enough for the whole read, so it would block. Once the rest is fed, the
  // same call from the start returns everything.
  EXPECT_THROW(in.readBytes(got.data(), int(got.size())), rdr::BlockException);
  src.feed(z.substr(z.size() / 2));
  in.readBytes(got.data(), int(got.size()));
  EXPECT_TRUE(got == data);

  std::string corrupt = z;
  // Bytes 2 and 3 follow the two-byte zlib header, so overwriting them breaks the deflate data
  // itself.
  corrupt[2] = char(0xFF);
  corrupt[3] = char(0xFF);
  rdr::MemInStream bad(corrupt.data(), int(corrupt.size()));
  rdr::ZlibInStream in2;
  in2.setUnderlying(&bad);
  EXPECT_THROW(in2.readBytes(got.data(), int(got.size())), plat::Exception);
}

namespace {

// Decompresses records "<U16 length><bytes>" written through a deflater; gzip optional.
class InflatingReader : public rdr::testing::DripReader {
 public:
  InflatingReader(rdr::InStream& source, bool gzip) : source(source), gzip(gzip), in(4096, gzip) {}

  void readAvailable(std::vector<std::string>& out) override {
    // setUnderlying throws BlockException while the header bytes it needs have not arrived;
    // attaching is tried again on the next call.
    if (!attached) {
      try {
        in.setUnderlying(&source);
      } catch (rdr::BlockException&) {
        return;
      }
      attached = true;
    }
    for (;;) {
      try {
        // Each record starts at a checkpoint, so one cut short by a would-block is read again from
        // its length on the next call; the differently chunked runs check this.
        in.setCheckpoint();
        int len = in.readU16();
        std::string s(len, '\0');
        in.readBytes(s.data(), len);
        out.push_back(s);
      } catch (rdr::BlockException&) {
        return;
      }
    }
  }

  rdr::InStream& source;
  bool gzip;
  bool attached = false;
  rdr::ZlibInStream in;
};

}  // namespace

TEST(ZlibInStream, DripFedRecordsAreTheSame) {
  std::mt19937 rng(6);
  std::vector<std::string> records;
  rdr::MemOutStream plain;
  for (int i = 0; i < 200; ++i) {
    // 200 records of 0 to 2999 bytes, each preceded by its U16 length.
    records.push_back(screenLike(rng() % 3000, i));
    plain.writeU16(uint16_t(records.back().size()));
    plain.writeBytes(records.back().data(), int(records.back().size()));
  }
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    rdr::MemOutStream wire;
    if (gzip) {
      // With gzip set, the deflater writes raw deflate data, so a hand-made gzip header (FNAME
      // set, name "f") goes in front; no trailer is written.
      const uint8_t hdr[] = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'f', '\0'};
      wire.writeBytes(hdr, sizeof hdr);
    }
    rdr::ZlibOutStream z(&wire, 0, 6, gzip);
    z.writeBytes(plain.data(), plain.length());
    z.flush();
    rdr::testing::DripResult r = rdr::testing::expectSameMessages(
        contents(wire),
        [gzip](rdr::InStream& in) { return std::make_unique<InflatingReader>(in, gzip); });
    EXPECT_TRUE(r.messages == records);
  }
}

TEST(ZstdOutStream, TheZstdToolDecodesFlushesFramesAndLevelChanges) {
  rdr::MemOutStream out;
  rdr::ZstdOutStream z(&out, 0, 3);
  // Finishing before any input returns false and writes nothing.
  EXPECT_FALSE(z.finish(true));
  EXPECT_EQ(out.length(), 0);

  std::string a = screenLike(70000, 7), b = screenLike(1000, 8), c = screenLike(5000, 9);
  z.writeBytes(a.data(), int(a.size()));
  z.flush();
  // Everything written so far is decodable; the frame is still open.
  int status = 0;
  EXPECT_TRUE(zstdDecode(contents(out), &status) == a);
  // The data decodes, but the tool exits nonzero because the frame has not ended.
  EXPECT_NE(status, 0);

  z.writeBytes(b.data(), int(b.size()));
  EXPECT_TRUE(z.finish(true));
  EXPECT_TRUE(zstdDecode(contents(out), &status) == a + b);
  EXPECT_EQ(status, 0);

  z.setLevel(3);  // unchanged: nothing happens
  z.writeBytes(c.data(), int(c.size()));
  z.flush();
  int before = out.length();
  // A different level ends the open frame even right after a flush, so more bytes appear.
  z.setLevel(-3);  // ends the frame
  EXPECT_GT(out.length(), before);
  EXPECT_TRUE(zstdDecode(contents(out), &status) == a + b + c);
  EXPECT_EQ(status, 0);
  z.writeBytes(a.data(), int(a.size()));
  z.finish(true);
  EXPECT_TRUE(zstdDecode(contents(out), &status) == a + b + c + a);
  EXPECT_EQ(status, 0);
  // Counts uncompressed input: 2 × 70000 + 1000 + 5000 = 146000.
  EXPECT_EQ(z.length(), int(a.size() * 2 + b.size() + c.size()));
  EXPECT_EQ(rdr::ZstdOutStream::maxLevel(), 22);
}

TEST(ZstdOutStream, ResetDropsBufferedInputAndStartsAFrame) {
  rdr::MemOutStream out;
  rdr::ZstdOutStream z(&out, 0, 1);
  z.writeBytes("dropped", 7);
  z.reset();
  z.writeBytes("kept", 4);
  z.finish(true);
  EXPECT_EQ(zstdDecode(contents(out)), "kept");
  // The 7 dropped bytes still count: 7 + 4 = 11.
  EXPECT_EQ(z.length(), 11);

  rdr::ZstdOutStream noBuffer(&out, -1, 1);
  // A negative buffer size leaves no buffer, so even one byte cannot be written.
  EXPECT_THROW(noBuffer.writeU8(1), plat::Exception);
}

TEST(ZstdOutStream, ResetMidFrameKeepsTheLevel) {
  // After a reset in the middle of a frame the output is that of a fresh stream at the level set
  // before: nothing of the old session and nothing of the constructor's level remains.
  const std::string a = screenLike(20000, 3), b = screenLike(20000, 4);
  rdr::MemOutStream fresh;
  rdr::ZstdOutStream f(&fresh, 0, 19);
  f.writeBytes(b.data(), int(b.size()));
  f.finish(true);

  rdr::MemOutStream out;
  rdr::ZstdOutStream z(&out, 0, 1);
  z.setLevel(19);
  z.writeBytes(a.data(), int(a.size()));
  z.flush();
  const int before = out.length();
  z.writeBytes(a.data(), 100);
  z.reset();
  z.writeBytes(b.data(), int(b.size()));
  z.finish(true);
  // Everything after the flushed part must equal a fresh level-19 stream's output byte for byte,
  // so neither the 100 dropped bytes nor the open frame leaves any trace.
  EXPECT_EQ(contents(out).substr(size_t(before)), contents(fresh));
}
