// The lossless encoders against a decoder written from the protocol's description alone: any
// picture, client format and run of rectangles decodes to exactly the translated pixels.
//
// Input: [format, encoding and version] [width] [height] [colours] [rectangle count] then four
// bytes per rectangle, then the picture's bytes (palette entries first when colours > 0).

#include <rfb/Encoder.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/TransPixelBuffer.h>
#include <rfbenc/StandardEncoders.h>

#include <plat/Exception.h>
#include <rdr/OutStream.h>

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Thrown by the reference decoder for any payload it cannot accept; the entry aborts on it, except
// while reading the rectangles from the input, where it ends the run quietly.
struct BadPayload : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A bounds-checked cursor over a byte range, used for the input header and by every decoder.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* take(size_t n) {
    // Written as size_ - pos_ < n so that a huge n cannot overflow; pos_ never passes size_, so
    // the subtraction cannot wrap.
    if (size_ - pos_ < n) throw BadPayload("payload ends early");
    pos_ += n;
    // Returns a pointer to the n bytes just consumed.
    return data_ + pos_ - n;
  }
  uint8_t u8() { return *take(1); }
  bool atEnd() const { return pos_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// How the client's pixels travel inside tiles.
struct Layout {
  int bpp = 4;                   // bytes per pixel
  int csize = 4;                 // bytes per compressed pixel
  int padAt = -1;                // where the dropped byte goes back: 3 (after) or 0 (before)
  int colour[3] = {-1, -1, -1};  // byte index of red, green and blue, for the colour transform

  // A 32-bit true-colour format of depth at most 24 whose colour bits all fit in the low three
  // bytes or all in the high three sends three bytes per compressed pixel. With shifts 16, 8, 0
  // little-endian the top byte is unused and padAt is 3; big-endian with shifts 0, 8, 16 gives 0.
  explicit Layout(const rfb::PixelFormat& pf) {
    bpp = pf.bpp / 8;
    csize = bpp;
    if (pf.bpp == 32 && pf.trueColour && pf.depth <= 24) {
      uint32_t used = uint32_t(pf.redMax) << pf.redShift | uint32_t(pf.greenMax) << pf.greenShift |
                      uint32_t(pf.blueMax) << pf.blueShift;
      bool low = (used & 0xff000000u) == 0, high = (used & 0xffu) == 0;
      if (low || high) {
        csize = 3;
        // The least significant byte comes first in little-endian order.
        padAt = (low != pf.bigEndian) ? 3 : 0;
      }
    }
    // Byte positions are known only for 8-bit channels on byte boundaries: shifts 16, 8, 0
    // little-endian give 2, 1, 0; big-endian shifts 0, 8, 16 give 3, 2, 1.
    if (pf.bpp == 32 && pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255 &&
        pf.redShift % 8 == 0 && pf.greenShift % 8 == 0 && pf.blueShift % 8 == 0) {
      const int shifts[3] = {pf.redShift, pf.greenShift, pf.blueShift};
      for (int i = 0; i < 3; ++i)
        colour[i] = pf.bigEndian ? 3 - shifts[i] / 8 : shifts[i] / 8;
    }
  }

  // Restores a compressed pixel to bpp bytes by putting a zero back where the layout dropped one.
  Bytes cpixel(Reader& in) const {
    const uint8_t* c = in.take(csize);
    Bytes px(c, c + csize);
    if (padAt == 3) px.push_back(0);
    if (padAt == 0) px.insert(px.begin(), 0);
    return px;
  }
};

// Bits per packed index: one colour needs none, two need one bit, three or four need two, and more
// need four.
int packedBits(size_t n) {
  return n <= 1 ? 0 : n == 2 ? 1 : n <= 4 ? 2 : 4;
}

// A run is 1 plus a sum of bytes, where each 255 means another byte follows: bytes 255, 3 give 1 +
// 255 + 3 = 259.
size_t runLength(Reader& in) {
  size_t n = 1;
  for (;;) {
    uint8_t b = in.u8();
    n += b;
    if (b != 255) return n;
  }
}

// Undoes the filter in place over the bytes of each pixel row: the low bits pick none, left (1),
// up (2) or clamped gradient (3); bit 16 then adds green to red and blue.
void unfilter(Bytes& b, const Layout& layout, int w, int h, uint8_t fb) {
  if (fb & ~(16 | 3)) throw BadPayload("bad filter byte");
  const int bpp = layout.bpp, stride = w * bpp, choice = fb & 15;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < stride; ++x) {
      size_t i = size_t(y) * stride + x;
      if (choice == 1 && x >= bpp) {
        b[i] = uint8_t(b[i] + b[i - bpp]);
      } else if (choice == 2 && y > 0) {
        b[i] = uint8_t(b[i] + b[i - stride]);
      } else if (choice == 3) {
        // For the gradient, the first row falls back to left, the first pixel of later rows to up,
        // and the top-left pixel stays as sent.
        if (y == 0 && x >= bpp) {
          b[i] = uint8_t(b[i] + b[i - bpp]);
        } else if (y > 0 && x < bpp) {
          b[i] = uint8_t(b[i] + b[i - stride]);
        } else if (y > 0) {
          // pred is left + up - up-left, clamped before the modular add: 200 + 100 - 10 = 290
          // becomes 255.
          int pred = b[i - bpp] + b[i - stride] - b[i - stride - bpp];
          b[i] = uint8_t(b[i] + (pred < 0 ? 0 : pred > 255 ? 255 : pred));
        }
      }
    }
  }
  if (fb & 16) {
    // The transform needs four-byte pixels with known colour positions; colour[0] >= 0 means all
    // three were set together.
    if (bpp != 4 || layout.colour[0] < 0) throw BadPayload("colour transform without colours");
    for (size_t i = 0; i < b.size(); i += 4) {
      b[i + layout.colour[0]] = uint8_t(b[i + layout.colour[0]] + b[i + layout.colour[1]]);
      b[i + layout.colour[2]] = uint8_t(b[i + layout.colour[2]] + b[i + layout.colour[1]]);
    }
  }
}

// TRLE (tile 16), ZRLE (64) and ZRLE2 (64, filtered raw tiles) share the tile grammar.
Bytes decodeTiles(Reader& in, const Layout& layout, int w, int h, int size, bool filtered) {
  // img is row-major at the full bpp; each tile is gathered into px and copied in once complete.
  Bytes img(size_t(w) * h * layout.bpp);
  // Kept across tiles so subencodings 127 and 129 can reuse the previous palette; a solid tile
  // also leaves its colour as the palette.
  std::vector<Bytes> palette;
  for (int ty = 0; ty < h; ty += size) {
    // Edge tiles are cut to what is left: a width of 150 in 64-pixel tiles gives 64, 64 and 22.
    const int th = std::min(size, h - ty);
    for (int tx = 0; tx < w; tx += size) {
      const int tw = std::min(size, w - tx);
      const size_t count = size_t(tw) * th;
      std::vector<Bytes> px;
      const uint8_t sub = in.u8();
      // Filtered tiles allow only raw pixels, preceded by a filter byte.
      if (filtered && sub != 0) throw BadPayload("filtered tile of another kind");
      if (sub == 0) {
        uint8_t fb = filtered ? in.u8() : 0;
        Bytes raw;
        for (size_t i = 0; i < count; ++i) {
          Bytes c = layout.cpixel(in);
          raw.insert(raw.end(), c.begin(), c.end());
        }
        // The filter is undone on pixels already restored to bpp bytes by cpixel.
        if (filtered) unfilter(raw, layout, tw, th, fb);
        for (size_t i = 0; i < count; ++i)
          px.emplace_back(raw.begin() + i * layout.bpp, raw.begin() + (i + 1) * layout.bpp);
      } else if (sub == 1) {
        palette = {layout.cpixel(in)};
        px.assign(count, palette[0]);
      } else if (sub <= 16 || sub == 127) {
        if (sub != 127) {
          palette.clear();
          for (int i = 0; i < sub; ++i)
            palette.push_back(layout.cpixel(in));
        } else if (palette.empty()) {
          throw BadPayload("palette reused before one was sent");
        }
        const int bits = packedBits(palette.size());
        for (int y = 0; y < th; ++y) {
          // Each row starts on a fresh byte and indices come from the most significant bits first:
          // with two bits, byte 0xB4 gives 2, 3, 1, 0.
          int byte = 0, left = 0;
          for (int x = 0; x < tw; ++x) {
            // With one colour no index bytes are read.
            if (bits == 0) {
              px.push_back(palette[0]);
              continue;
            }
            if (left == 0) {
              byte = in.u8();
              left = 8;
            }
            left -= bits;
            size_t index = (byte >> left) & ((1 << bits) - 1);
            if (index >= palette.size()) throw BadPayload("index past the palette");
            px.push_back(palette[index]);
          }
        }
      } else if (sub == 128) {
        // Pixel then run length, repeated until the tile is covered; a run past the tile is caught
        // after the branches.
        while (px.size() < count) {
          Bytes c = layout.cpixel(in);
          px.insert(px.end(), runLength(in), c);
        }
      } else if (sub >= 129) {
        // Sub 130..255 sends sub - 128 colours and 129 reuses the last palette; the top bit of
        // each index byte says whether a run length follows.
        if (sub != 129) {
          palette.clear();
          for (int i = 0; i < sub - 128; ++i)
            palette.push_back(layout.cpixel(in));
        } else if (palette.empty()) {
          throw BadPayload("palette reused before one was sent");
        }
        while (px.size() < count) {
          uint8_t i = in.u8();
          size_t n = (i & 128) ? runLength(in) : 1;
          if ((i & 127u) >= palette.size()) throw BadPayload("index past the palette");
          px.insert(px.end(), n, palette[i & 127]);
        }
      } else {
        throw BadPayload("bad subencoding");
      }
      // Catches the overshoot of the run-length branches.
      if (px.size() != count) throw BadPayload("run past the tile");
      for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
          memcpy(&img[((size_t(ty) + y) * w + tx + x) * layout.bpp], px[size_t(y) * tw + x].data(),
                 layout.bpp);
    }
  }
  return img;
}

// Background and foreground point into the payload and carry over from tile to tile until
// replaced.
Bytes decodeHextile(Reader& in, int bpp, int w, int h) {
  Bytes img(size_t(w) * h * bpp);
  const uint8_t *bg = nullptr, *fg = nullptr;
  auto fill = [&](int x0, int y0, int fw, int fh, const uint8_t* c) {
    for (int y = y0; y < y0 + fh; ++y)
      for (int x = x0; x < x0 + fw; ++x)
        memcpy(&img[(size_t(y) * w + x) * bpp], c, bpp);
  };
  for (int ty = 0; ty < h; ty += 16) {
    const int th = std::min(16, h - ty);
    for (int tx = 0; tx < w; tx += 16) {
      const int tw = std::min(16, w - tx);
      const uint8_t sub = in.u8();
      // Bit 1 makes a raw tile, and every other bit of it is then ignored.
      if (sub & 1) {
        for (int y = 0; y < th; ++y)
          for (int x = 0; x < tw; ++x)
            fill(tx + x, ty + y, 1, 1, in.take(bpp));
        continue;
      }
      if (sub & 2) bg = in.take(bpp);
      // Without bit 2 the previous background is used, so the first non-raw tile must send one.
      if (!bg) throw BadPayload("tile without a background");
      fill(tx, ty, tw, th, bg);
      if (sub & 4) fg = in.take(bpp);
      if (!(sub & 8)) continue;
      for (int n = in.u8(); n > 0; --n) {
        // Bit 16 gives each subrectangle its own colour; otherwise the foreground from this or an
        // earlier tile is used.
        const uint8_t* c = (sub & 16) ? in.take(bpp) : fg;
        if (!c) throw BadPayload("subrectangle without a foreground");
        uint8_t xy = in.u8(), wh = in.u8();
        // Packed nibbles: xy 0x21 and wh 0x32 give a 4 by 3 subrectangle at (2, 1).
        int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
        if (sx + sw > tw || sy + sh > th) throw BadPayload("subrectangle outside its tile");
        fill(tx + sx, ty + sy, sw, sh, c);
      }
    }
  }
  return img;
}

// The client's two decompression streams, which run across the rectangles of one connection.
class Streams {
 public:
  Streams() {
    if (inflateInit(&zs_) != Z_OK) abort();
  }
  ~Streams() {
    inflateEnd(&zs_);
    ZSTD_freeDCtx(zstd_);
  }

  Bytes inflateAll(const uint8_t* data, size_t len) {
    static const uint8_t kSync[4] = {0, 0, 0xff, 0xff};
    // Each payload must end with 00 00 FF FF, the bytes a zlib sync flush ends with.
    if (len < 4 || memcmp(data + len - 4, kSync, 4) != 0) throw BadPayload("no sync flush");
    Bytes out;
    zs_.next_in = const_cast<uint8_t*>(data);
    zs_.avail_in = static_cast<uInt>(len);
    uint8_t buf[16384];
    do {
      zs_.next_out = buf;
      zs_.avail_out = sizeof buf;
      int ret = inflate(&zs_, Z_SYNC_FLUSH);
      if (ret != Z_OK && ret != Z_BUF_ERROR) throw BadPayload("zlib error");
      out.insert(out.end(), buf, buf + (sizeof buf - zs_.avail_out));
    } while (zs_.avail_in > 0 || zs_.avail_out == 0);
    return out;
  }

  Bytes unzstd(const uint8_t* data, size_t len) {
    Bytes out;
    ZSTD_inBuffer in{data, len, 0};
    uint8_t buf[16384];
    for (;;) {
      ZSTD_outBuffer o{buf, sizeof buf, 0};
      size_t ret = ZSTD_decompressStream(zstd_, &o, &in);
      if (ZSTD_isError(ret)) throw BadPayload("zstd error");
      out.insert(out.end(), buf, buf + o.pos);
      // Done once all input is consumed and a call left room in the buffer, so zstd had nothing
      // more to flush.
      if (in.pos == in.size && o.pos < o.size) return out;
    }
  }

 private:
  z_stream zs_{};
  ZSTD_DCtx* zstd_ = ZSTD_createDCtx();
};

Bytes decode(int encoding, int major, const Layout& layout, int w, int h, const Bytes& payload,
             Streams& streams) {
  Reader in(payload.data(), payload.size());
  Bytes img;
  // ZRLE and ZRLE2 hold the tile stream compressed with zlib and zstd respectively, and the tiles
  // must use up the decompressed bytes exactly.
  if (encoding == rfb::encodingZRLE || encoding == rfb::encodingZRLE2) {
    const uint8_t* data = payload.data();
    size_t len = payload.size();
    // Under major 3 a big-endian four-byte length must equal the rest; take(4) throws first on a
    // shorter payload, so len - 4 cannot wrap.
    if (major == 3) {
      const uint8_t* n = in.take(4);
      if ((size_t(n[0]) << 24 | size_t(n[1]) << 16 | size_t(n[2]) << 8 | n[3]) != len - 4)
        throw BadPayload("length prefix does not match");
      data += 4;
      len -= 4;
    }
    Bytes raw =
        encoding == rfb::encodingZRLE ? streams.inflateAll(data, len) : streams.unzstd(data, len);
    Reader tiles(raw.data(), raw.size());
    img = decodeTiles(tiles, layout, w, h, 64, encoding == rfb::encodingZRLE2);
    if (!tiles.atEnd()) throw BadPayload("bytes after the tiles");
    return img;
  }
  if (encoding == rfb::encodingTRLE) {
    img = decodeTiles(in, layout, w, h, 16, false);
  } else if (encoding == rfb::encodingHextile) {
    img = decodeHextile(in, layout.bpp, w, h);
  } else {
    const uint8_t* p = in.take(size_t(w) * h * layout.bpp);
    img.assign(p, p + size_t(w) * h * layout.bpp);
  }
  // TRLE, Hextile and Raw must consume the whole payload.
  if (!in.atEnd()) throw BadPayload("bytes after the payload");
  return img;
}

// Collects what the encoder writes into out, which the entry clears before each rectangle.
class Payload : public rfb::EncoderCallback {
 public:
  explicit Payload(int major) : major_(major) {}
  void writeEmptyRect() override {}
  rdr::OutStream& startRect(const rfb::Rect&, int, bool) override { return out; }
  void endRect(bool) override {}
  // Hands out a scratch buffer of exactly the pixels asked for, reused between calls.
  uint8_t* getImageBuf(int bytesPerPixel, int required, int, int* count) override {
    buf_.resize(size_t(required) * bytesPerPixel);
    *count = required;
    return buf_.data();
  }
  int getOutLength() override { return out.length(); }
  // Must agree with the major given to decode, which checks the length prefix only for 3.
  int getProtocolMajor() override { return major_; }

  rdr::MemOutStream out;

 private:
  int major_;
  Bytes buf_;
};

// Eight client formats: 8 and 16 bits, both byte orders, 32-bit layouts whose unused byte is at
// the top or bottom, and a 30-bit depth that keeps all four bytes.
const rfb::PixelFormat kFormats[] = {
    rfb::PixelFormat(8, 8, false, true, 7, 7, 3, 5, 2, 0),
    rfb::PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0),
    rfb::PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0),
    rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0),
    rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 0, 8, 16),
    rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8),
    rfb::PixelFormat(32, 30, false, true, 1023, 1023, 1023, 20, 10, 0),
    rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 24, 16, 8),
};
const int kEncodings[] = {rfb::encodingRaw, rfb::encodingHextile, rfb::encodingTRLE,
                          rfb::encodingZRLE, rfb::encodingZRLE2};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  static bool registered = (rfb::registerStandardEncoders(), true);
  (void)registered;
  const int nFormats = sizeof kFormats / sizeof kFormats[0];
  const rfb::PixelFormat& pf = kFormats[data[0] % nFormats];
  // One byte picks all three: format data[0] % 8, encoding (data[0] / 8) % 5, and major 3 when the
  // top bit is set; 0x93 gives format 3, ZRLE and major 3.
  const int encoding = kEncodings[(data[0] / nFormats) % 5];
  const int major = (data[0] & 0x80) ? 3 : 4;
  // Sizes are 1..150 by 1..100, so a rectangle may span three 64-pixel tiles across and two down.
  const int w = data[1] % 150 + 1, h = data[2] % 100 + 1;
  const int colours = data[3] % 20;
  const int nRects = data[4] % 3 + 1;
  Reader in(data + 5, size - 5);

  std::vector<rfb::Rect> rects;
  try {
    for (int i = 0; i < nRects; ++i) {
      const uint8_t* r = in.take(4);
      // Each rectangle starts inside the picture and its size is reduced modulo what is left: w =
      // 10, x = 7 and r[2] = 5 give width 1 + 5 % 3 = 3, ending at 10.
      int x = r[0] % w, y = r[1] % h;
      rects.emplace_back(x, y, x + 1 + r[2] % (w - x), y + 1 + r[3] % (h - y));
    }
  } catch (BadPayload&) {
    return 0;
  }
  // The picture: a few colours make palette tiles and runs, none makes noise.
  rfb::ManagedPixelBuffer src(rfb::PixelFormat::rgb888Native(), rfb::Rect(0, 0, w, h));
  std::vector<uint32_t> palette;
  // The first 3 times colours bytes, as many as fit, become the palette; the rest feeds the
  // pixels.
  Bytes rest(data + 5 + 4 * nRects, data + size);
  size_t at = 0;
  for (int i = 0; i < colours && at + 3 <= rest.size(); ++i, at += 3)
    palette.push_back(uint32_t(rest[at]) << 16 | uint32_t(rest[at + 1]) << 8 | rest[at + 2]);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Pixels cycle through the remaining bytes; with none left the index falls outside and x ^ y
      // is used.
      size_t i = (size_t(y) * w + x) % std::max<size_t>(1, rest.size() - at);
      uint8_t v = at + i < rest.size() ? rest[at + i] : uint8_t(x ^ y);
      uint32_t p = palette.empty() ? uint32_t(v) * 0x010203u + uint32_t(x * 7 + y)
                                   : palette[v % palette.size()];
      // The mask is needed since 255 times 0x010203 is 0x010100FD, past 24 bits.
      src.setPixel(rfb::Point(x, y), p & 0xffffff);
    }
  }

  rfb::TransPixelBuffer trans;
  trans.setSource(&src);
  // The encoder and the expected pixels both read the picture through trans, in the client format.
  trans.setPf(pf);
  Payload cb(major);
  std::unique_ptr<rfb::Encoder> enc = rfb::Encoder::createEncoder(encoding, &cb);
  // One pair of streams serves all rectangles of this input, in the order they were encoded.
  Streams streams;
  const Layout layout(pf);
  for (const rfb::Rect& r : rects) {
    cb.out.clear();
    if (!enc->writeRect(r, trans, src)) continue;
    Bytes payload(cb.out.data(), cb.out.data() + cb.out.length());
    Bytes want(size_t(r.area()) * layout.bpp);
    // want holds the translated pixels at the full bpp, the form every decoder rebuilds, so the
    // two compare bytewise.
    trans.getImage(want.data(), r);
    Bytes got;
    try {
      got = decode(encoding, major, layout, r.width(), r.height(), payload, streams);
    } catch (BadPayload& e) {
      // A payload the reference decoder rejects counts as a failure, reported with the decoder's
      // reason.
      fprintf(stderr, "encoding %d: %s\n", encoding, e.what());
      abort();
    }
    if (got != want) {
      fprintf(stderr, "encoding %d: pixels differ\n", encoding);
      abort();
    }
  }
  return 0;
}
