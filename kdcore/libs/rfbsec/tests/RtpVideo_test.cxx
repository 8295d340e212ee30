/*
 * Tests the RFB-over-RTP video payload: the fmtp and pixel-format text, the byte layout of
 * payload, frame and fragment headers, how records are split into pieces and cut across packets,
 * and CopyRect and colour-map records. A local `Collector` captures what a `VideoEncoderRfb`
 * emits, and `fragmentsOf`/`recordsOf` parse it back. For whole-frame checks, `asRtp` wraps the
 * payloads as RTP packets and an external Python depacketiser rebuilds the picture, which must
 * match the translated client buffer hex for hex. The last part sets up a peer connection over a
 * simulated lossy link with a synthetic desktop and a test viewer that sends NACKs. It checks that
 * losses are repaired and that the sending rate follows the link rate.
 */
#include <rfbsec/VideoEncoderRfb.h>

#include <rtp/RtpPeerConnection.h>
#include <rtp/ThreadedVideoPacketiser.h>
#include <rtp/VideoSendQueue.h>
#include <rtp/VideoSender.h>

#include <rfb/ColourMap.h>
#include <rfb/Encoder.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/VarInt.h>
#include <rfbenc/StandardEncoders.h>
#include <rfbsec/tests/RtpTestViewer.h>

#include <rfb/UpdateTracker.h>

#include <io/FdManager.h>
#include <io/testing/LossyLink.h>
#include <io/tests/RunLoop.h>

#include <rdr/InStream.h>

#include <plat/Exception.h>
#include <plat/time.h>

#include <plat/tests/ParamSetting.h>
#include <plat/tests/Peer.h>
#include <plat/tests/SourceRoot.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace rfb {
namespace {

// The payloads an encoder hands on.
struct Collector : rtp::VideoEncoderCallback {
  // One emitted packet payload together with the flags and region the encoder passed with it.
  struct Payload {
    std::vector<uint8_t> bytes;
    bool endOfFrame;
    Region region;
    bool hasCopies;
  };
  uint16_t packet(bool endOfFrame, int64_t, const uint8_t* p, int len, const Region& region,
                  bool hasCopies) override {
    payloads.push_back({std::vector<uint8_t>(p, p + len), endOfFrame, region, hasCopies});
    // The payload's index serves as the id returned to the encoder.
    return static_cast<uint16_t>(payloads.size() - 1);
  }
  std::vector<Payload> payloads;
};

// One fragment of a payload, and a record with its rectangle resolved (x, y, w, h).
struct Fragment {
  int offset;
  int length;
  bool first, last;
};
struct Record {
  int encoding;
  int x, y, w, h;
  std::vector<uint8_t> data;
};

// The payload header is 2 bytes, or 26 when the top bit of the first byte says a frame header
// follows. Each fragment then has a 2-byte header: 7 bits from the first byte and 8 from the
// second. The value shifted right by 2 is the length, bit 1 means first and bit 0 means last.
// Example: d3 00 gives 83, so length 20, first and last.
std::vector<Fragment> fragmentsOf(const std::vector<uint8_t>& payload) {
  std::vector<Fragment> out;
  size_t pos = payload[0] & 0x80 ? 26 : 2;
  while (pos < payload.size()) {
    EXPECT_LE(pos + 2, payload.size());
    const int v = (payload[pos] & 0x7f) | (payload[pos + 1] << 7);
    EXPECT_TRUE(payload[pos] & 0x80) << "fragment headers are two bytes";
    out.push_back({int(pos + 2), v >> 2, (v & 2) != 0, (v & 1) != 0});
    pos += 2 + (v >> 2);
  }
  // The fragments must cover the payload exactly to its end.
  EXPECT_EQ(pos, payload.size());
  return out;
}

// The records of payloads that each hold whole records.
std::vector<Record> recordsOf(const std::vector<uint8_t>& payload) {
  // Each record starts with a signed varint encoding, then x, y, w and h, each as a delta from the
  // previous record. Everything after that in the fragment is the record's data.
  std::vector<Record> out;
  // The deltas start from zero in every payload, so each packet can be decoded on its own.
  int px = 0, py = 0, pw = 0, ph = 0;
  for (const Fragment& f : fragmentsOf(payload)) {
    EXPECT_TRUE(f.first && f.last);
    rdr::MemInStream in(payload.data() + f.offset, f.length);
    Record r;
    r.encoding = readVarS16(in);
    r.x = px += readVarS32(in);
    r.y = py += readVarS32(in);
    r.w = pw += readVarS32(in);
    r.h = ph += readVarS32(in);
    r.data.assign(payload.data() + f.offset + in.pos(), payload.data() + f.offset + f.length);
    out.push_back(std::move(r));
  }
  return out;
}

rtp::MediaFormat rfbFormat(const char* fmtp) {
  // Payload type 96 with the RFB clock rate; `fmtp` carries the `enc=` and `pf=` parameters.
  return rtp::MediaFormat(96, "RFB", kRfbVideoClockRate, nullptr, fmtp);
}

// A desktop in the native format and the viewer's view of it.
struct Frame {
  // The map takes an index's bits 0-2 as red, 3-5 as green (each times 36) and 6-7 as blue (times
  // 85), so index 255 is (252, 252, 255). The client is a translating view of the native buffer,
  // and it gets the map only when its format is not true colour.
  Frame(const PixelFormat& clientPf, Rect rect = Rect(0, 0, 160, 96))
      : native(PixelFormat::rgb888(), rect) {
    for (int i = 0; i < 256; ++i)
      cmap.setColour(i, Colour((i & 7) * 36, (i >> 3 & 7) * 36, (i >> 6) * 85));
    client.setPf(clientPf);
    if (!clientPf.trueColour) client.setColourMap(&cmap);
    client.setSource(&native);
    paint(rect, 1);
  }
  // Smooth and noisy areas, different for each seed.
  void paint(const Rect& r, uint32_t seed) {
    // The output is deterministic for each seed. Red comes from x and the seed, and green from y.
    // In every third diagonal band of 8x8 cells, 24 pseudo-random bits are ORed over the pixel, so
    // those areas compress badly.
    uint32_t s = seed * 2654435761u;
    for (int y = r.y1; y < r.y2; ++y) {
      for (int x = r.x1; x < r.x2; ++x) {
        s = s * 1664525u + 1013904223u;
        const uint32_t noise = (x / 8 + y / 8) % 3 == 0 ? (s >> 8) & 0xffffff : 0;
        const uint32_t pixel = ((x * 3 + seed * 40) & 255) << 16 | ((y * 5) & 255) << 8 | noise;
        native.putPixels(Rect(x, y, x + 1, y + 1), &pixel);
      }
    }
  }
  rtp::VideoFrame frame(const Region& changed, int maxPayload = 1200) {
    // The frame points into this object's buffers, so it is valid only while this `Frame` lives.
    rtp::VideoFrame f;
    f.clientFrame = &client;
    f.nativeFrame = &native;
    f.changed = changed;
    f.maxPayload = maxPayload;
    return f;
  }
  // The whole frame as the viewer's pixels, in hexadecimal.
  std::string clientHex() {
    const Rect r = native.getRect();
    // Reads the whole rectangle through the client translation, at the client's bytes per pixel.
    std::vector<uint8_t> px(size_t(r.area()) * client.getPf().bpp / 8);
    client.getImage(px.data(), r);
    return plat::test::hex(px.data(), px.size());
  }

  ManagedColourMap cmap{256};
  ManagedPixelBuffer native;
  TransPixelBuffer client;
};

class RtpVideoTest : public ::testing::Test {
 protected:
  // Registered once for the suite, before any encoder is built.
  static void SetUpTestSuite() { registerStandardEncoders(); }

  // Encodes the frame to its end.
  void encode(VideoEncoderRfb& e, const rtp::VideoFrame& f) {
    e.startFrame(f);
    int pixels = 0;
    // `encodeSome` returns true when the frame is finished. The cap of 100000 calls makes a stuck
    // encoder fail the test instead of hanging it.
    for (int i = 0; i < 100000 && !e.encodeSome(pixels); ++i) {
    }
    // The last payload must carry the end-of-frame flag.
    ASSERT_TRUE(out.payloads.back().endOfFrame);
  }

  Collector out;
};

// The text is depth/bpp, byte order, then max and shift for red, green and blue, optionally
// followed by alpha max and shift, or "pal" for colour-mapped formats. Each good case must also
// parse back to an equal format.
TEST_F(RtpVideoTest, PixelFormatText) {
  struct Case {
    PixelFormat pf;
    const char* text;
  } cases[] = {
      {PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0), "24/32,le,255,16,255,8,255,0"},
      {PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0), "16/16,be,31,11,63,5,31,0"},
      {PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255),
       "32/32,le,255,16,255,8,255,0,255,24"},
      {PixelFormat(8, 8, false, false, 0, 0, 0, 0, 0, 0), "8/8,le,pal"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(pixelFormatToVideoText(c.pf).c_str(), c.text);
    PixelFormat back;
    ASSERT_TRUE(pixelFormatFromVideoText(c.text, back)) << c.text;
    EXPECT_TRUE(back.equal(c.pf)) << c.text;
  }
  // These are refused: missing or extra fields, an unknown byte order, bpp 256, max 65536, shift
  // 256, negatives, spaces, non-digits and an empty field.
  for (const char* bad :
       {"", "24", "24/32", "24/32,le", "24/32,xe,pal", "24/32,le,pal,1",
        "24/32,le,255,16,255,8,255", "24/32,le,255,16,255,8,255,0,1", "256/32,le,pal",
        "24/32,le,65536,16,255,8,255,0", "24/32,le,255,256,255,8,255,0",
        "24/32,le,-1,16,255,8,255,0", "24 /32,le,pal", "24/32,le,2x5,16,255,8,255,0",
        "24/32,le,,16,255,8,255,0"}) {
    PixelFormat pf;
    EXPECT_FALSE(pixelFormatFromVideoText(bad, pf)) << bad;
  }
}

TEST_F(RtpVideoTest, EncodingAndPixelFormatFromTheFmtp) {
  struct Case {
    const char* fmtp;
    int preferred;
    int encoding;
    bool copies;
    bool lossy;
  } cases[] = {
      {"enc=16,1,0", -1, encodingZRLE, true, false},
      {"enc=99,0", -1, encodingRaw, false, false},
      {"enc=16,x", -1, encodingRaw, false, false},
      {"enc=1,21,0", -1, encodingJPEG, true, true},
      {"enc=16,5,0", encodingHextile, encodingHextile, false, false},
      {"enc=16,0", encodingHextile, encodingZRLE, false, false},
      {"pf=8/8,le,pal", -1, encodingRaw, false, false},
  };
  // The first encoding in the viewer's list that is known is chosen; 99 is skipped, and "16,x"
  // ends in Raw. The server's preferred encoding wins only if the viewer lists it. A 1 in the list
  // allows copies, and JPEG makes the encoder lossy.
  for (const Case& c : cases) {
    VideoEncoderRfb e(&out, rfbFormat(c.fmtp), c.preferred);
    EXPECT_EQ(e.currentEncoding(), c.encoding) << c.fmtp;
    EXPECT_EQ(e.copyRectAllowed(), c.copies) << c.fmtp;
    EXPECT_EQ(e.isLossy(), c.lossy) << c.fmtp;
  }
  // Without `pf=`, or with a truncated one, there is no pixel format.
  EXPECT_EQ(VideoEncoderRfb(&out, rfbFormat("enc=0"), -1).pixelFormat(), nullptr);
  VideoEncoderRfb withPf(&out, rfbFormat("pf=16/16,le,31,11,63,5,31,0;enc=0"), -1);
  ASSERT_NE(withPf.pixelFormat(), nullptr);
  EXPECT_TRUE(withPf.pixelFormat()->equal(PixelFormat::rgb565()));
  EXPECT_EQ(VideoEncoderRfb(&out, rfbFormat("pf=16/16,le,31"), -1).pixelFormat(), nullptr);
}

TEST_F(RtpVideoTest, OfferAndAnswer) {
  struct Cb : VideoEncoderFactoryRfb::Callback {
    std::span<const int> encodings() override { return list; }
    PixelFormat serverPixelFormat() override { return PixelFormat::rgb888(); }
    Rect frameRect() override { return Rect(0, 0, 1280, 800); }
    int preferredEncoding() override { return encodingHextile; }
    std::vector<int> list{0, 5, 16};
  } cb;
  VideoEncoderFactoryRfb factory(&cb);
  // The offer advertises the server's encodings, its pixel format and the initial frame size.
  EXPECT_STREQ(factory.makeFmtp().c_str(),
               "sprop-enc=0,5,16;sprop-pf=24/32,le,255,16,255,8,255,0;sprop-init-size=1280,800");
  rtp::SdpMedia media("video", 9, "RTP/AVPF");
  factory.getCodecInfo().addToOffer(media, 97);
  ASSERT_EQ(media.formats.size(), 1u);
  EXPECT_EQ(media.formats[0].payloadType, 97);
  EXPECT_STREQ(media.formats[0].encodingName.c_str(), "RFB");
  EXPECT_EQ(media.formats[0].clockRate, 100000);

  rtp::MediaFormat local;
  // Only RFB at 100000 Hz with no extra parameter is accepted, and the answer carries the same
  // fmtp.
  EXPECT_TRUE(factory.acceptFormat(rtp::MediaFormat(96, "RFB", 100000), &local));
  EXPECT_STREQ(local.fmtp.c_str(), factory.makeFmtp().c_str());
  EXPECT_FALSE(factory.acceptFormat(rtp::MediaFormat(96, "RFB", 90000), nullptr));
  EXPECT_FALSE(factory.acceptFormat(rtp::MediaFormat(96, "RFB", 100000, "2"), nullptr));
  EXPECT_FALSE(factory.acceptFormat(rtp::MediaFormat(96, "VP8", 100000), nullptr));

  // The viewer lists ZRLE then Hextile; Hextile comes from the callback's `preferredEncoding`.
  auto e = factory.createEncoder(&out, rfbFormat("enc=16,5"));
  EXPECT_EQ(static_cast<VideoEncoderRfb*>(e.get())->currentEncoding(), encodingHextile)
      << "the server's preference among the viewer's";
}

TEST_F(RtpVideoTest, FragmentHeadersAndFrameHeaders) {
  Frame f(PixelFormat::rgb222());
  VideoEncoderRfb e(&out, rfbFormat("enc=0"), -1);
  // One 15 x 1 Raw record of 8-bit pixels: 5 header bytes and 15 pixels make 20 bytes.
  encode(e, f.frame(Region(Rect(0, 0, 15, 1))));
  ASSERT_EQ(out.payloads.size(), 1u);
  const std::vector<uint8_t>& p = out.payloads[0].bytes;
  // 26 bytes of payload and frame header, a 2-byte fragment header, then the 20-byte record.
  ASSERT_EQ(p.size(), 26u + 2 + 20);
  EXPECT_TRUE(p[0] & 0x80) << "a frame header follows";
  EXPECT_EQ(plat::test::hex(p.data() + 2, 8), "000000a000000060") << "160 x 96";
  // d3 00 is the fragment header (length 20, first and last). The record follows: 00 is Raw, x 0,
  // y 0, w 15 (0f), h 1.
  EXPECT_EQ(plat::test::hex(p.data() + 26, 7), "d3000000000f01") << "LEB128 of 83, padded";
  EXPECT_EQ(out.payloads[0].region, Region(Rect(0, 0, 15, 1)))
      << "the first frame header is new: the packet repairs the whole update";

  // 55 pixels make a 60-byte record; the same header keeps its id and is not repeated.
  const uint16_t id = ((p[0] & 0x7f) << 8) | p[1];
  encode(e, f.frame(Region(Rect(0, 0, 55, 1))));
  ASSERT_EQ(out.payloads.size(), 2u);
  const std::vector<uint8_t>& q = out.payloads[1].bytes;
  EXPECT_EQ(((q[0] & 0x7f) << 8) | q[1], id) << "same frame header id";
  EXPECT_TRUE(q[0] & 0x80);
  // f3 01 gives 0x73 | 1 << 7 = 243: length 60 (5 header bytes and 55 pixels), first and last.
  EXPECT_EQ(plat::test::hex(q.data() + 26, 2), "f301");

  // A new pixel format is a new frame header.
  Frame g(PixelFormat::rgb565());
  encode(e, g.frame(Region(Rect(8, 8, 9, 9))));
  const std::vector<uint8_t>& r = out.payloads.back().bytes;
  // A new header takes the next id, wrapping at 15 bits.
  EXPECT_EQ(((r[0] & 0x7f) << 8) | r[1], (id + 1) & 0x7fff);
  EXPECT_EQ(r[10], 16) << "the viewer's bits per pixel";
}

TEST_F(RtpVideoTest, LongRecordsAreCutToFillEveryPacket) {
  Frame f(PixelFormat::rgb888());
  VideoEncoderRfb e(&out, rfbFormat("enc=16"), -1);
  // Low bandwidth: ZRLE pieces of 32 x 32; the noise compresses badly, giving ~3 KB records.
  const int maxPayload = 1000;
  rtp::VideoFrame frame = f.frame(Region(Rect(0, 0, 160, 96)), maxPayload);
  // A very low bandwidth value selects small pieces, so there are many records, and the noisy ones
  // exceed a packet.
  frame.bandwidth = 0.01;
  encode(e, frame);
  ASSERT_GT(out.payloads.size(), 10u);
  int split = 0;
  for (size_t i = 0; i < out.payloads.size(); ++i) {
    const std::vector<uint8_t>& p = out.payloads[i].bytes;
    EXPECT_LE(int(p.size()), maxPayload);
    // Only the last payload ends the frame.
    EXPECT_EQ(out.payloads[i].endOfFrame, i + 1 == out.payloads.size());
    EXPECT_EQ((p[0] & 0x80) != 0, i == 0) << "only the frame's first packet has the header";
    std::vector<Fragment> frags = fragmentsOf(p);
    ASSERT_FALSE(frags.empty());
    const Fragment& lastFrag = frags.back();
    if (!lastFrag.last) {
      // Cut: it fills its packet to the byte, and the next packet begins with the rest.
      ++split;
      EXPECT_EQ(int(p.size()), maxPayload);
      ASSERT_LT(i + 1, out.payloads.size());
      const Fragment next = fragmentsOf(out.payloads[i + 1].bytes).front();
      EXPECT_FALSE(next.first);
      // 4 bytes: the 2-byte payload header with no frame header, then the 2-byte fragment header.
      EXPECT_EQ(next.offset, 4) << "at once after the payload header";
      EXPECT_LE(next.length, maxPayload - 4);
    }
    // Every packet reports a non-empty region for the pieces it carries.
    EXPECT_FALSE(out.payloads[i].region.isEmpty());
  }
  EXPECT_GT(split, 3);
}

TEST_F(RtpVideoTest, CopiesAndPieces) {
  // 8-bit pixels and ZRLE at high bandwidth: pieces of at most 40 x 40 pixels, 96 x 16 strips.
  Frame f(PixelFormat::rgb222(), Rect(0, 0, 200, 100));
  VideoEncoderRfb e(&out, rfbFormat("enc=16,1"), -1);
  // Flat, so that every record fits one packet.
  f.native.fillRect(Rect(0, 0, 200, 16), 0x336699);
  rtp::VideoFrame frame = f.frame(Region(Rect(0, 0, 200, 16)), 1400);
  // Two separate rectangles give two CopyRect records, and they come before the pixel pieces.
  frame.copied = Region(Rect(0, 40, 20, 50)).united(Region(Rect(50, 60, 70, 70)));
  frame.copyDelta = Point(5, 3);
  encode(e, frame);
  ASSERT_EQ(out.payloads.size(), 1u);
  EXPECT_TRUE(out.payloads[0].hasCopies);
  std::vector<Record> recs = recordsOf(out.payloads[0].bytes);
  ASSERT_EQ(recs.size(), 5u);
  Region copies;
  for (int i : {0, 1}) {
    EXPECT_EQ(recs[i].encoding, encodingCopyRect);
    rdr::MemInStream in(recs[i].data.data(), int(recs[i].data.size()));
    const int dx = readVarS32(in), dy = readVarS32(in);
    // The second copy's delta (0, 0) means it moves by the same delta as the copy before it in the
    // packet.
    EXPECT_EQ(Point(dx, dy), i == 0 ? Point(5, 3) : Point()) << "delta-coded within a packet";
    copies.unite(Rect(recs[i].x, recs[i].y, recs[i].x + recs[i].w, recs[i].y + recs[i].h));
  }
  EXPECT_EQ(copies, frame.copied);
  // 96-pixel-wide strips: 96 + 96 + 8 covers the 200 columns.
  const Rect pieces[] = {Rect(0, 0, 96, 16), Rect(96, 0, 192, 16), Rect(192, 0, 200, 16)};
  for (int i = 0; i < 3; ++i) {
    const Record& r = recs[2 + i];
    EXPECT_EQ(r.encoding, encodingZRLE);
    EXPECT_EQ(Rect(r.x, r.y, r.x + r.w, r.y + r.h), pieces[i]);
  }

  // Without CopyRect in the list, copies go as pixels.
  out.payloads.clear();
  VideoEncoderRfb plain(&out, rfbFormat("enc=0"), -1);
  encode(plain, frame);
  // Raw pixels fill several packets; every record starts with its encoding.
  for (const Collector::Payload& p : out.payloads) {
    EXPECT_FALSE(p.hasCopies);
    for (const Fragment& frag : fragmentsOf(p.bytes)) {
      if (!frag.first) continue;
      rdr::MemInStream in(p.bytes.data() + frag.offset, frag.length);
      EXPECT_EQ(readVarS16(in), encodingRaw);
    }
  }
}

TEST_F(RtpVideoTest, PieceSides) {
  // The side depends on the encoding, the bandwidth value and the third argument. For ZRLE at 32,
  // 0.05 gives 24 and 0.04 gives 32.
  EXPECT_EQ(VideoEncoderRfb::pieceSide(encodingZRLE, -1, 8), 40);
  EXPECT_EQ(VideoEncoderRfb::pieceSide(encodingZRLE, 0.05, 32), 24);
  EXPECT_EQ(VideoEncoderRfb::pieceSide(encodingZRLE, 0.04, 32), 32);
  EXPECT_EQ(VideoEncoderRfb::pieceSide(encodingZRLE2, 0.01, 32), 48);
  EXPECT_EQ(VideoEncoderRfb::pieceSide(encodingJPEG, -1, 32), 64);
  EXPECT_EQ(VideoEncoderRfb::pieceSide(encodingJRLE, 0.01, 32), 128);
  EXPECT_EQ(VideoEncoderRfb::pieceSide(encodingHextile, 0.01, 16), 16);
}

TEST_F(RtpVideoTest, ColourMapRecordOnlyForColourMappedViewers) {
  Frame f(PixelFormat::pal8());
  VideoEncoderRfb e(&out, rfbFormat("enc=0"), -1);
  rtp::VideoFrame frame = f.frame(Region(Rect(0, 0, 4, 4)));
  // Entries 2 to 4: three colours, from `colourFirst` up to but not including `colourEnd`.
  frame.colourFirst = 2;
  frame.colourEnd = 5;
  encode(e, frame);
  std::vector<Record> recs = recordsOf(out.payloads[0].bytes);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].encoding, kRfbVideoColourMapEncoding);
  // The rectangle fields hold the whole frame's size, read here as x, y, w, h.
  EXPECT_EQ(Rect(recs[0].x, recs[0].y, recs[0].w, recs[0].h), Rect(0, 0, 160, 96));
  EXPECT_EQ(recs[0].data.size(), 2u + 3 * 3) << "the first index, then three entries";

  out.payloads.clear();
  Frame t(PixelFormat::rgb888());
  frame = t.frame(Region(Rect(0, 0, 4, 4)));
  frame.colourFirst = 0;
  frame.colourEnd = 256;
  encode(e, frame);
  // Only the pixel record remains.
  EXPECT_EQ(recordsOf(out.payloads[0].bytes).size(), 1u) << "true colour has no map";
}

// What rtp_video_depay.py, an independent receiver, makes of the packets.
std::string depayloaded(const std::vector<std::string>& packets) {
  std::string cases;
  for (const std::string& p : packets)
    cases += p + "\n";
  // The system python3 is used when it is executable; otherwise python3 is looked up on PATH.
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 " : "python3 ";
  // Each hex packet goes on its own line. The script's output is compared by the callers with
  // "FRAME w h bpp hex".
  plat::test::PeerRun run = plat::test::runOnCases(
      std::string(python) + NB_SOURCE_ROOT "/kdcore/libs/rfbsec/tests/rtp_video_depay.py " +
          NB_SOURCE_ROOT "/kdcore/libs/rfbenc/tests",
      cases);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Wraps payloads as RTP packets for the depacketiser (their sequence numbers consecutive).
std::vector<std::string> asRtp(const std::vector<Collector::Payload>& payloads) {
  std::vector<std::string> out;
  uint16_t seq = 100;
  for (const Collector::Payload& p : payloads) {
    // 0x80 is RTP version 2, and 0x60 is payload type 96 without the marker bit. Then comes the
    // big-endian sequence number, and the timestamp and SSRC as 8 zero bytes.
    std::string packet = plat::test::unhex("8060") + char(seq >> 8) + char(seq & 255) +
                         std::string(8, '\0') + std::string(p.bytes.begin(), p.bytes.end());
    ++seq;
    out.push_back(plat::test::hex(packet));
  }
  return out;
}

TEST_F(RtpVideoTest, AnIndependentReceiverRebuildsTheFrames) {
  struct Case {
    const char* fmtp;
    PixelFormat pf;
  } cases[] = {
      {"enc=0,1", PixelFormat::rgb888()},  {"enc=5,1", PixelFormat::rgb565()},
      {"enc=5", PixelFormat::rgb888()},    {"enc=15,1", PixelFormat::rgb888()},
      {"enc=16,1", PixelFormat::rgb888()}, {"enc=16,1", PixelFormat::rgb222()},
      {"enc=24,1", PixelFormat::rgb888()}, {"enc=24", PixelFormat::rgb565()},
  };
  for (const Case& c : cases) {
    out.payloads.clear();
    Frame f(c.pf);
    VideoEncoderRfb e(&out, rfbFormat(c.fmtp), -1);
    // The whole frame in small packets, then a move with changes beside it, twice.
    encode(e, f.frame(Region(f.native.getRect()), 400));
    for (int step = 0; step < 2; ++step) {
      const Rect moved(20 + step, 10, 90 + step, 60);
      const Point delta(7, 5 - 3 * step);
      f.native.moveRect(moved, delta);
      const Rect painted(100, 40 + step * 10, 150, 90);
      f.paint(painted, 7 + step);
      rtp::VideoFrame frame = f.frame(Region(painted), 300);
      frame.copied = Region(moved);
      frame.copyDelta = delta;
      encode(e, frame);
    }
    std::string result = depayloaded(asRtp(out.payloads));
    EXPECT_EQ(result, "FRAME 160 96 " + std::to_string(c.pf.bpp) + " " + f.clientHex() + "\n")
        << c.fmtp << " " << pixelFormatToVideoText(c.pf).c_str();
  }
}

// The payloads stay within what an RTP packet can carry whatever the path offers; a path too
// small for the frame header is refused.
TEST_F(RtpVideoTest, PayloadsFitAnRtpPacket) {
  Frame f(PixelFormat::rgb888());
  for (int maxPayload : {9000, 29}) {
    SCOPED_TRACE(maxPayload);
    out.payloads.clear();
    VideoEncoderRfb e(&out, rfbFormat("enc=16"), -1);
    encode(e, f.frame(Region(f.native.getRect()), maxPayload));
    for (const Collector::Payload& p : out.payloads)
      EXPECT_LE(int(p.bytes.size()), std::min(maxPayload, 1500 - 12));
    EXPECT_EQ(depayloaded(asRtp(out.payloads)), "FRAME 160 96 32 " + f.clientHex() + "\n");
  }
  VideoEncoderRfb e(&out, rfbFormat("enc=16"), -1);
  // 28 is exactly the 26-byte payload and frame header plus a 2-byte fragment header; 29 is
  // accepted above.
  EXPECT_THROW(e.startFrame(f.frame(Region(Rect(0, 0, 8, 8)), 28)), plat::Exception);
}

// On its own thread the packetiser encodes from its copy of the pixels: the screen may change
// as soon as packetise returns, and the receiver still gets the frame as it was.
TEST_F(RtpVideoTest, ThreadedPacketiserEncodesItsCopyOfTheFrame) {
  struct Owner : rtp::VideoPacketiser::Callback, VideoEncoderFactoryRfb::Callback {
    // Collects each packet as hex, and notes when the frame is finished.
    void packetised(rtp::VideoPackets& packets, uint32_t, bool frameDone) override {
      for (const rtp::VideoPacket& p : packets)
        hex.push_back(plat::test::hex(p.data.data(), p.data.size()));
      done |= frameDone;
    }
    void packetiseError(const char* text) override { error = text; }
    std::span<const int> encodings() override { return Encoder::getEncodings(); }
    PixelFormat serverPixelFormat() override { return PixelFormat::rgb888(); }
    Rect frameRect() override { return Rect(0, 0, 160, 96); }
    int preferredEncoding() override { return -1; }
    std::vector<std::string> hex;
    bool done = false;
    std::string error;
  } owner;
  io::FdManager loop;
  VideoEncoderFactoryRfb factory(&owner);
  rtp::ThreadedVideoPacketiser packetiser(&owner);
  packetiser.setCodec(rfbFormat("enc=24"), factory);
  Frame f(PixelFormat::rgb565());
  const std::string before = f.clientHex();
  packetiser.packetise(f.frame(Region(f.native.getRect())), 1);
  // This repaint comes after `packetise` returns, and the expected result is still `before`.
  f.paint(f.native.getRect(), 99);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return owner.done || !owner.error.empty(); }));
  EXPECT_EQ(owner.error, "");
  EXPECT_EQ(depayloaded(owner.hex), "FRAME 160 96 16 " + before + "\n");
}

// --- the sender over a lossy link, in simulated time -----------------------------------------

constexpr int64_t kMs = plat::kTicksPerMs;
constexpr uint32_t kViewerSsrc = 4242;

// A desktop that changes by itself: a box that moves, a band that scrolls (a copy) and, when
// busy, noise over most of the screen. Frames come 5 ms after they are asked for, once there
// is something to send.
class SyntheticDesktop : public rtp::VideoSource, public plat::Timer::Callback {
 public:
  // The first frame is the whole desktop.
  explicit SyntheticDesktop(const Rect& r) : frame(PixelFormat::rgb888(), r), changed_(r) {}

  // Remembers one callback to answer; `deliverSoon` starts the 5 ms timer only if something is
  // pending.
  void requestFrame(rtp::VideoSourceCallback* cb) override {
    waiting_ = cb;
    deliverSoon();
  }
  void addVideoRegion(rtp::VideoSourceCallback*, const Region& region, bool,
                      bool noCopies) override {
    // Changes are clipped to the desktop.
    changed_.unite(region.intersected(Region(getRect())));
    // A request without copies folds a pending copy into the changed region.
    if (noCopies) copiesToChanged();
    deliverSoon();
  }
  Rect getRect() override { return frame.native.getRect(); }
  void setPixelFormat(const PixelFormat& pf) override { frame.client.setPf(pf); }
  PixelFormat getPixelFormat() override { return frame.client.getPf(); }
  void stopVideo(rtp::VideoSourceCallback*) override {
    waiting_ = nullptr;
    timer_.stop();
  }

  void animate(int step, bool busy) {
    const Rect r = getRect();
    // The band scrolls up by 4 rows; a band with changes still pending goes as pixels.
    const Rect band(0, r.height() / 2, r.width(), r.height() - 4);
    const Point delta(0, -4);
    frame.native.moveRect(band, delta);
    // The scroll is kept as a copy only if no copy is pending and the band's source rows (the band
    // shifted down 4) have no pending changes; otherwise the copy's result would not match the
    // pixels.
    if (copied_.isEmpty() && !changed_.intersects(Region(band.translate(-delta)))) {
      copied_ = Region(band);
      delta_ = delta;
    } else {
      copiesToChanged();
      changed_.unite(band);
    }
    // The bottom 4 rows that the scroll uncovers are repainted.
    change(Rect(0, r.height() - 4, r.width(), r.height()), step);
    // The box moves: its old place gets the background again.
    change(Rect::fromSize(box_, 40, 40), 1);
    // `box_` starts at (0, 0), so the first call repaints that corner with seed 1.
    box_ = Point((step * 7) % (r.width() - 40), 10 + (step * 3) % 40);
    change(Rect::fromSize(box_, 40, 40), step + 100);
    // Rows 60 up to the middle, the area above the scrolling band.
    if (busy) change(Rect(0, 60, r.width(), r.height() / 2), step + 200);
    deliverSoon();
  }

  Frame frame;

 private:
  void change(const Rect& r, int seed) {
    if (r.isEmpty()) return;
    frame.paint(r, seed);
    changed_.unite(r);
  }
  void copiesToChanged() {
    changed_.unite(copied_);
    copied_.clear();
    delta_ = Point();
  }
  void deliverSoon() {
    if (waiting_ && !timer_.isRunning() && !(changed_.isEmpty() && copied_.isEmpty()))
      timer_.start(5);
  }
  bool timerFired(plat::Timer*) override {
    UpdateInfo u;
    // Each frame takes all pending changes, copies and delta, and clears them for the next frame.
    u.changed = std::exchange(changed_, Region());
    u.copied = std::exchange(copied_, Region());
    u.copyDelta = std::exchange(delta_, Point());
    // `waiting_` is cleared, so each request gets exactly one frame.
    std::exchange(waiting_, nullptr)->frameGrabbed(frame.client, frame.native, u);
    return false;
  }

  rtp::VideoSourceCallback* waiting_ = nullptr;
  plat::Timer timer_{this};
  Region changed_;
  Region copied_;
  Point delta_;
  Point box_;
};

// The viewer's end, keeping every RTP packet.
struct TestViewer : test::RtpTestViewer {
  explicit TestViewer(io::Dgram* dgram) : RtpTestViewer(dgram, kViewerSsrc) {
    // Keeps each RTP packet as hex, in arrival order, and counts its bytes.
    onPacket = [this](const rtp::RtpReader&, const io::Packet& p) {
      packets.push_back(plat::test::hex(p.data, size_t(p.length)));
      bytes += p.length;
    };
  }
  std::vector<std::string> packets;
  int64_t bytes = 0;
};

// The server's end: a peer connection whose video track sends the synthetic desktop.
class VideoLink : public rtp::RtpPeerConnectionCallback, public VideoEncoderFactoryRfb::Callback {
 public:
  // The link's first direction (`down`) carries server to viewer. The reverse direction has only a
  // 10 ms delay. The desktop is 320 x 192.
  VideoLink(const io::testing::LinkConfig& down, const char* encodings)
      : link(down, io::testing::LinkConfig{.delay = 10 * kMs}, 7),
        desktop(Rect(0, 0, 320, 192)),
        viewer(link.b()) {
    pc = std::make_unique<rtp::RtpPeerConnection>(
        this, plat::SharedPtr<io::Dgram>(new io::DgramWrapper(link.a())), "viewer");
    // The offer is the viewer's: receive-only RFB at 100000 Hz with NACK, FIR and RTCP mux. Its
    // SSRC matches the test viewer's, so the server can match the viewer's reports to this offer.
    const std::string offer =
        "v=0\r\no=- 77 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v\r\n"
        "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=" +
        std::string(encodings) +
        "\r\na=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=ssrc:" + std::to_string(kViewerSsrc) +
        " cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
    // Handling the offer creates the video track, which `trackOffered` gives a sender; the tests
    // assert that `sender` is set right after construction.
    EXPECT_TRUE(pc->handleRemoteOffer(offer.c_str(), true));
    pc->takeLocalAnswer(false);
  }
  // The connection is destroyed in the destructor body, before any member, while the desktop and
  // factory its sender refers to still exist.
  ~VideoLink() override { pc.reset(); }

  void trackOffered(rtp::Track* track) override {
    // Only a video track without a sender gets one, so repeated offers do not replace it.
    if (track->kind != rtp::Track::kVideo || track->sender()) return;
    auto s = std::make_unique<rtp::VideoSender>(track, &desktop, &factory);
    sender = s.get();
    track->setSender(std::move(s));
  }
  void trackRemoved(rtp::Track*) override {}
  void sendOffer(const char*) override {}
  std::span<const int> encodings() override { return Encoder::getEncodings(); }
  PixelFormat serverPixelFormat() override { return PixelFormat::rgb888(); }
  Rect frameRect() override { return desktop.getRect(); }
  int preferredEncoding() override { return -1; }

  // Animates for ms at 30 frames a second.
  void animate(int64_t ms, bool busy = false) {
    // One desktop step per 33 ms of simulated time; 500 ms gives 16 steps (t = 0 to 495).
    for (int64_t t = 0; t < ms; t += 33) {
      desktop.animate(step++, busy);
      clock.runFor(33 * kMs);
    }
  }

  io::testing::SimClock clock;
  // Simulated time: the encoding runs on this thread's timers.
  plat::test::ParamSetting timerPacketiser{"_VideoPacketiserType", "Timer"};
  io::testing::LossyLink link;
  SyntheticDesktop desktop;
  TestViewer viewer;
  VideoEncoderFactoryRfb factory{this};
  std::unique_ptr<rtp::RtpPeerConnection> pc;
  rtp::VideoSender* sender = nullptr;
  int step = 0;
};

TEST_F(RtpVideoTest, LossIsRepairedUntilTheViewerHasTheExactPicture) {
  for (const char* encodings : {"16,1,0", "24,1", "5"}) {
    io::testing::LinkConfig down{.rate = 2'000'000, .delay = 10 * kMs, .queueBytes = 200'000};
    VideoLink l(down, encodings);
    ASSERT_NE(l.sender, nullptr);
    // Losses before the viewer's first packet are not its to report: they start later.
    l.animate(500);
    // Only the server-to-viewer direction loses packets.
    l.link.config(0).loss = 0.03;
    l.animate(3000);
    EXPECT_GT(l.link.stats(0).lost, 5) << encodings;
    l.link.config(0).loss = 0;
    l.animate(1000);
    // Still: whatever the losses broke comes again, at the latest with the next key frame.
    l.clock.runFor(5000 * kMs);
    EXPECT_GT(l.viewer.nacks, 0);
    std::string result = depayloaded(l.viewer.packets);
    EXPECT_EQ(result, "FRAME 320 192 32 " + l.desktop.frame.clientHex() + "\n") << encodings;
  }
}

TEST_F(RtpVideoTest, SendingRateFollowsTheBandwidth) {
  io::testing::LinkConfig down{.rate = 400'000, .delay = 20 * kMs, .queueBytes = 60'000};
  // A single encoding has no CopyRect, so the scrolling band also goes as pixels.
  VideoLink l(down, "0");  // Raw: every change is many bytes
  // Bytes the sender put on the link per second over the last second of each phase.
  auto phase = [&](int64_t rate) {
    l.link.config(0).rate = rate;
    // Three seconds to settle, then one second measured, so the difference is bytes per second.
    l.animate(3000, true);
    const uint64_t before = l.sender->octetsSent();
    l.animate(1000, true);
    return double(l.sender->octetsSent() - before);
  };
  const double high = phase(400'000);
  const double low = phase(100'000);
  // The third phase checks that the rate climbs back after the drop.
  const double again = phase(400'000);
  EXPECT_GT(high, 400'000 * 0.6);
  EXPECT_LT(high, 400'000 * 1.3);
  EXPECT_GT(low, 100'000 * 0.6);
  EXPECT_LT(low, 100'000 * 1.3);
  EXPECT_GT(again, 400'000 * 0.6);
  EXPECT_LT(again, 400'000 * 1.3);
}

}  // namespace
}  // namespace rfb
