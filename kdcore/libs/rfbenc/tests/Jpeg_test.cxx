/*
 * Tests the JPEG encoder's quality message, and which markers and tables its images carry under
 * protocol versions 3, 4 and 6. Images are decoded by a Python checker that reports each one's
 * PSNR against the source. JRLE payloads are walked strip by strip to check which parts of a mixed
 * scene go as JPEG and which as ZRLE, and how names map to the effective formats of ZRLE strips.
 */
#include <rfb/TransPixelBuffer.h>
#include <rfbenc/JpegEncoder.h>
#include <rfbenc/JrleEncoder.h>

#include <rdr/InStream.h>
#include <rdr/testing/Bytes.h>

#include <plat/tests/Peer.h>
#include <rfbenc/tests/Checkers.h>
#include <rfbenc/tests/PayloadCallback.h>
#include <rfbenc/tests/ScreenContent.h>

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using rdr::testing::bytes;

namespace rfb {
namespace {

using testing::PayloadCallback;

// Start of image, APP0, quantisation table and end of image markers.
const std::string kSoi = bytes({0xff, 0xd8});
const std::string kApp0 = bytes({0xff, 0xe0});
const std::string kDqt = bytes({0xff, 0xdb});
const std::string kEoi = bytes({0xff, 0xd9});

// The markers before the image data start (entropy-coded data can hold any byte pair).
std::string headerOf(const std::string& jpeg) {
  // Cuts at the start-of-scan marker. Without one, find gives npos and the whole string is
  // returned.
  return jpeg.substr(0, jpeg.find(bytes({0xff, 0xda})));
}

bool has(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// A smooth photo: gentle gradients with a little noise in every pixel.
void fillSmoothPhoto(ManagedPixelBuffer& pb, const Rect& r, uint32_t seed) {
  // Each channel gets noise of 0 to 3 on a gradient, wrapped to a byte. pixelOf builds the value
  // in pb's own format.
  std::mt19937 rng(seed);
  for (int y = r.y1; y < r.y2; ++y)
    for (int x = r.x1; x < r.x2; ++x)
      pb.setPixel(Point(x, y),
                  testing::pixelOf(pb, (x * 2 + rng() % 4) & 0xff, (y * 3 + rng() % 4) & 0xff,
                                   (x + y + rng() % 4) & 0xff));
}

// The pixels as red, green, blue bytes (translation is tested on its own).
std::string rgbOf(const PixelBuffer& pb, const Rect& r) {
  TransPixelBuffer rgb;
  // Red at shift 0 in a little-endian 24-bit pixel puts the bytes in red, green, blue order.
  rgb.setPf(PixelFormat(24, 24, false, true, 255, 255, 255, 0, 8, 16));
  rgb.setSource(&pb);
  std::string out(size_t(r.area()) * 3, '\0');
  rgb.getImage(out.data(), r);
  return out;
}

TEST(Jpeg, ConfigureQuality) {
  PayloadCallback cb;
  JpegEncoder enc(&cb, encodingJPEG);
  EXPECT_EQ(enc.getQuality(), 50);
  struct Case {
    std::string body;
    int quality;  // after the message; -1: refused
  };
  // The body is a two-byte setting number and a four-byte value. Setting 1 is the quality.
  const Case cases[] = {
      {bytes({0, 1, 0, 0, 0, 100}), 100},
      {bytes({0, 2, 0, 0, 0, 7}), 100},  // another setting: ignored, its value not read
      {bytes({0, 1, 0, 0, 0, 101}), -1},
      {bytes({0, 1, 0, 0, 0, 0}), 0},
  };
  for (const Case& c : cases) {
    rdr::MemInStream is(c.body.data(), static_cast<int>(c.body.size()));
    const int before = enc.getQuality();
    // A refused value throws and leaves the quality as it was.
    if (c.quality < 0) {
      try {
        enc.configure(is);
        ADD_FAILURE() << "accepted";
      } catch (const plat::ProtocolError& e) {
        EXPECT_STREQ(e.str(), "jpeg quality 101 out of range");
      }
      EXPECT_EQ(enc.getQuality(), before);
    } else {
      EXPECT_TRUE(enc.configure(is));
      EXPECT_EQ(enc.getQuality(), c.quality);
    }
  }
}

// Markers by protocol version; every image decodes (a later one with the tables of an earlier
// one) close to its source, including a wide one that overflows the stream's free space.
TEST(Jpeg, MarkersTablesAndDecoding) {
  // 2400 pixels wide, so one image overflows the stream's free space.
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 2400, 80));
  fillSmoothPhoto(pb, pb.getRect(), 3);
  TransPixelBuffer bgr;  // a source format read through the translating view
  bgr.setSource(&pb);
  // A big-endian 565 view, so JPEG input also comes through translation.
  bgr.setPf(PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0));
  const Rect a(0, 0, 40, 24), b(40, 0, 97, 31), wide(0, 0, 2400, 80);

  std::ostringstream cases;
  std::vector<std::string> labels;
  // Each checker line holds the width, the height, the JPEG hex and the expected red, green and
  // blue bytes in hex.
  auto addCase = [&](const Rect& r, const std::string& jpeg, const PixelBuffer& src,
                     const char* l) {
    cases << r.width() << ' ' << r.height() << ' ' << plat::test::hex(jpeg) << ' '
          << plat::test::hex(rgbOf(src, r)) << '\n';
    labels.push_back(l);
  };
  for (int major : {3, 4, 6}) {
    PayloadCallback cb(major);
    JpegEncoder enc(&cb, encodingJPEG);
    std::string images[3];
    const Rect rects[3] = {a, b, b};
    for (int i = 0; i < 3; ++i) {
      // Only the third image changes quality, so its tables differ from the first two.
      if (i == 2) enc.setQuality(80);
      cb.out.clear();
      enc.writeRect(rects[i], pb, pb);
      images[i] = rdr::testing::contents(cb.out);
      // From version 6 on, the first byte is the quality, ahead of the JPEG itself.
      if (major >= 6) {
        EXPECT_EQ(static_cast<uint8_t>(images[i][0]), i == 2 ? 80 : 50);
        images[i].erase(0, 1);
      }
      ASSERT_EQ(images[i].substr(0, 2), kSoi);
      EXPECT_EQ(images[i].substr(images[i].size() - 2), kEoi);
      const std::string header = headerOf(images[i]);
      EXPECT_EQ(has(header, kApp0), major == 3) << major;
      // Below version 6, the second image omits the tables it shares with the first. A quality
      // change brings them back.
      EXPECT_EQ(has(header, kDqt), major < 6 && i != 1) << major << " image " << i;
    }
    if (major == 4) {
      // The second image decodes with the first one's tables put in front of its own segments.
      const std::string first = headerOf(images[0]);
      std::string tables;
      // Segments after SOI hold a marker and a big-endian length that counts itself. A length of
      // 67 therefore spans 69 bytes from the marker.
      for (size_t at = 2; at + 4 <= first.size();) {
        const size_t len = (uint8_t(first[at + 2]) << 8 | uint8_t(first[at + 3])) + 2;
        if (first.substr(at, 2) == kDqt) tables += first.substr(at, len);
        at += len;
      }
      ASSERT_FALSE(tables.empty());
      // The tables go where the second image's SOI was, ahead of its own segments.
      std::string spliced = kSoi + tables + images[1].substr(2);
      addCase(a, images[0], pb, "v4 first");
      addCase(b, spliced, pb, "v4 second with the first one's tables");
      addCase(b, images[2], pb, "v4 after a quality change");

      // Fresh encoders: each image carries its tables.
      struct Single {
        const PixelBuffer* src;
        Rect r;
        const char* label;
      };
      for (const Single& one :
           {Single{&bgr, wide, "wide, translated source"},
            Single{&bgr, a, "narrow, translated source"}, Single{&pb, wide, "wide"}}) {
        cb.out.clear();
        JpegEncoder fresh(&cb, encodingJPEG);
        fresh.setQuality(100);
        fresh.writeRect(one.r, *one.src, *one.src);
        addCase(one.r, rdr::testing::contents(cb.out), *one.src, one.label);
      }
    }
  }
  // One PSNR per case, in order. Below 28 dB counts as too far from the source.
  std::vector<std::string> psnr = testing::runChecker("jpeg_check.py", cases.str());
  ASSERT_EQ(psnr.size(), labels.size());
  for (size_t i = 0; i < psnr.size(); ++i)
    EXPECT_GT(std::atof(psnr[i].c_str()), 28.0) << labels[i] << ": " << psnr[i];
}

struct Strip {
  int width;
  int type;
};

// Reads the strips of a JRLE payload, row after row.
std::vector<std::vector<Strip>> stripsOf(const std::string& payload, const Rect& r) {
  std::vector<std::vector<Strip>> rows;
  size_t pos = 0;
  auto u8 = [&]() { return static_cast<uint8_t>(payload.at(pos++)); };
  for (int y = r.y1; y < r.y2; y += 16) {
    std::vector<Strip> row;
    for (int covered = 0; covered < r.width();) {
      // The high byte is read in its own statement, because the two reads in one expression would
      // have no set order.
      Strip s{u8() << 8, 0};
      s.width |= u8();
      s.type = u8();
      if (s.type == JrleEncoder::stripJpeg) {
        pos = payload.find(kEoi, pos);
        EXPECT_NE(pos, std::string::npos);
        pos += 2;
      } else {
        uint32_t len = u8() << 24;
        len |= u8() << 16;
        len |= u8() << 8;
        len |= u8();
        pos += len;
      }
      covered += s.width;
      row.push_back(s);
    }
    rows.push_back(row);
  }
  // Every byte of the payload belongs to some strip.
  EXPECT_EQ(pos, payload.size());
  return rows;
}

TEST(Jrle, StripsOfAMixedScene) {
  // Row 1: photo, photo, flat; row 2: flat, photo, photo (a 40-pixel-wide rectangle).
  ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 40, 32));
  pb.fillRect(pb.getRect(), 0x336699);
  fillSmoothPhoto(pb, Rect(0, 0, 32, 16), 1);
  fillSmoothPhoto(pb, Rect(16, 16, 40, 32), 2);
  PayloadCallback cb;
  // The number passed in is ignored: the encoder reports encodingJRLE.
  JrleEncoder enc(&cb, 99);
  EXPECT_EQ(enc.getEncoding(), encodingJRLE);
  enc.writeRect(pb.getRect(), pb, pb);
  auto rows = stripsOf(rdr::testing::contents(cb.out), pb.getRect());
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 2u);
  EXPECT_EQ(rows[0][0].width, 32);
  EXPECT_EQ(rows[0][0].type, JrleEncoder::stripJpeg);
  EXPECT_EQ(rows[0][1].width, 8);
  EXPECT_EQ(rows[0][1].type, JrleEncoder::stripZrle);
  ASSERT_EQ(rows[1].size(), 2u);
  EXPECT_EQ(rows[1][0].width, 16);
  EXPECT_EQ(rows[1][0].type, JrleEncoder::stripZrle);
  EXPECT_EQ(rows[1][1].width, 24);
  EXPECT_EQ(rows[1][1].type, JrleEncoder::stripJpeg);

  // A source of depth 8: every row one ZRLE strip.
  ManagedPixelBuffer pal(PixelFormat(8, 8, false, true, 7, 7, 3, 5, 2, 0), Rect(0, 0, 40, 20));
  // A varied pattern of 8-bit values over 40x20, which gives two rows of strips: 16 pixels and
  // then 4.
  for (int i = 0; i < 800; ++i)
    pal.setPixel(Point(i % 40, i / 40), i * 7 % 256);
  cb.out.clear();
  enc.writeRect(pal.getRect(), pal, pal);
  rows = stripsOf(rdr::testing::contents(cb.out), pal.getRect());
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].width, 40);
    EXPECT_EQ(row[0].type, JrleEncoder::stripZrle);
  }

  cb.out.clear();
  // A zero-width rectangle writes nothing.
  enc.encodeRect(Rect(5, 5, 5, 20), cb.out, pb, pb);
  EXPECT_EQ(cb.out.length(), 0);
}

TEST(Jrle, EffectiveFormatOfItsZrleStrips) {
  struct Case {
    const char* name;
    int bits;  // of green; 0: no limit
  };
  // bits is the expected width of green. 0 marks names that give no format.
  const Case cases[] = {{"rgb666", 6}, {"rgb888", 8}, {"bgr565", 6}, {"pal8", 0},
                        {"rgb055", 5}, {"pal9", 0},   {"junk", 5}};
  for (const Case& c : cases) {
    std::optional<PixelFormat> pf = JrleEncoder::effectiveFormat(c.name);
    if (!c.bits) {
      EXPECT_FALSE(pf) << c.name;
      continue;
    }
    ASSERT_TRUE(pf) << c.name;
    EXPECT_EQ(pf->greenMax, (1 << c.bits) - 1) << c.name;
  }
}

}  // namespace
}  // namespace rfb
