/*
 * Encodes desktop frames as RTP payloads of the RFB video format, and prints and parses the
 * pixel-format text used in its fmtp. The factory builds the fmtp from its callback and makes a
 * VideoEncoderRfb, which takes its encoding and CopyRect permission from the format's parameters.
 * For each frame, startFrame builds a fresh PayloadWriter and the copy and piece iterators.
 * encodeSome is then called until it returns true, and each full payload is handed to the
 * callback. headerState_ carries the header id and the last frame header from one frame to the
 * next.
 */
#include <rfbsec/VideoEncoderRfb.h>

#include <rtp/RtpPacket.h>

#include <rfb/ColourMap.h>
#include <rfb/Encoder.h>
#include <rfb/PixelBuffer.h>

#include <rdr/BigEndian.h>
#include <rdr/OutStream.h>
#include <rdr/PseudoRandomStream.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace rfb {

namespace {

plat::LogSrc vlog("VideoEncoderRfb");
// Read anew on every encodeSome call, so a changed value takes effect on the next call.
plat::IntParameter rectsPerEncodeCall("_RtpRectsPerEncodeCall",
                                      "Rectangles encoded per step of an RTP video frame", 7, true,
                                      nullptr, 1, 10000);

constexpr int kFrameHeaderSize = 24;
// A payload beyond what an RTP packet holds could not be sent; the two-byte fragment header
// could not describe one beyond 4095 + 4 bytes either.
constexpr int kLargestPayload = rtp::kMaxPacket - rtp::kRtpHeaderLen;
static_assert(kLargestPayload - 4 < 0x1000);
// Two bytes of header id, the 24-byte frame header, a fragment header and one data byte: 29.
constexpr int kSmallestPayload = 2 + kFrameHeaderSize + 2 + 1;
// Scratch pixels granted to an encoder unless its minimum needs more.
constexpr size_t kImageBufLimit = 16384;
// Smallest room in a payload worth starting a record in.
constexpr int kPieceRoom = 200;
// Room below which no CopyRect record is started in the open payload; its body is just two deltas.
constexpr int kCopyRoom = 35;
// 0.04 bytes per tick: 400000 bytes/s.
constexpr double kLowBandwidth = 0.04;

// A growable payload that can be cut back.
class PayloadStream : public rdr::MemOutStream {
 public:
  using MemOutStream::MemOutStream;
  // at gives write access to bytes already written. truncate moves the write position back so that
  // later writes overwrite them.
  uint8_t* at(int offset) { return const_cast<uint8_t*>(data()) + offset; }
  void truncate(int length) {
    PLAT_ASSERT(length >= 0 && length <= this->length());
    ptr = at(length);
  }
};

// Always two bytes: a value below 128 gets a padding byte.
void storeFragmentHeader(uint8_t* p, int length, bool first, bool last) {
  // Example: length 100, first and last: v = 403, p[0] = 0x80 | 19 = 0x93, p[1] = 3. The assertion
  // limits length to 4095.
  const uint32_t v = uint32_t(length) * 4 + (first ? 2 : 0) + (last ? 1 : 0);
  PLAT_ASSERT(v < 0x4000);
  p[0] = static_cast<uint8_t>(0x80 | (v & 0x7f));
  p[1] = static_cast<uint8_t>(v >> 7);
}

bool isLossyEncoding(int encoding) {
  return encoding == encodingJPEG || encoding == encodingJRLE;
}

// A complete decimal number within [min, max].
bool parseNumber(const char* text, size_t len, long min, long max, long& out) {
  // Text is refused before being copied into buf if it is empty or longer than 11 characters. Only
  // an optional '-' and digits pass, so "+5", " 5" and a lone "-" fail.
  if (len == 0 || len > 11) return false;
  char buf[16];
  memcpy(buf, text, len);
  buf[len] = '\0';
  const char* p = buf;
  if (*p == '-') ++p;
  for (const char* q = p; *q; ++q)
    if (*q < '0' || *q > '9') return false;
  if (!*p) return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(buf, &end, 10);
  // errno catches strtol overflow; the range check then applies the caller's bounds.
  if (errno || *end || v < min || v > max) return false;
  out = v;
  return true;
}

// Splits text at commas.
std::vector<std::pair<const char*, size_t>> splitCommas(const char* text) {
  // Every comma ends a field, so "a,,b" gives three fields with an empty middle one, and empty
  // text gives one empty field. The pointers point into text, which must outlive the result.
  std::vector<std::pair<const char*, size_t>> out;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      out.emplace_back(start, size_t(p - start));
      if (!*p) break;
      start = p + 1;
    }
  }
  return out;
}

}  // namespace

// --- pixel format text -----------------------------------------------------------------------

plat::String pixelFormatToVideoText(const PixelFormat& pf) {
  char text[128];
  // Example: depth 24, 32 bits per pixel, little-endian true colour with maxima 255 and shifts 16,
  // 8 and 0 gives "24/32,le,255,16,255,8,255,0". The alpha pair follows only when alphaMax is
  // non-zero.
  int n = snprintf(text, sizeof text, "%d/%d,%s", pf.depth, pf.bpp, pf.bigEndian ? "be" : "le");
  if (pf.trueColour) {
    n += snprintf(text + n, sizeof text - n, ",%d,%d,%d,%d,%d,%d", pf.redMax, pf.redShift,
                  pf.greenMax, pf.greenShift, pf.blueMax, pf.blueShift);
    if (pf.alphaMax != 0) snprintf(text + n, sizeof text - n, ",%d,%d", pf.alphaMax, pf.alphaShift);
  } else {
    snprintf(text + n, sizeof text - n, ",pal");
  }
  return plat::String(text);
}

bool pixelFormatFromVideoText(const char* text, PixelFormat& out) {
  // Null text and text over 127 characters are refused.
  if (!text || strlen(text) > 127) return false;
  const char* slash = strchr(text, '/');
  if (!slash) return false;
  long depth = 0, bpp = 0;
  if (!parseNumber(text, size_t(slash - text), 0, 255, depth)) return false;
  auto fields = splitCommas(slash + 1);
  if (fields.size() < 2 || !parseNumber(fields[0].first, fields[0].second, 0, 255, bpp))
    return false;
  // out is written only after every field has been checked, so on false it is left as it was.
  PixelFormat pf(8, 8, false, false, 0, 0, 0, 0, 0, 0);
  pf.depth = static_cast<uint8_t>(depth);
  pf.bpp = static_cast<uint8_t>(bpp);
  const std::string_view order(fields[1].first, fields[1].second);
  if (order != "be" && order != "le") return false;
  pf.bigEndian = order == "be";
  // Field counts: 3 ending in "pal" for a palette, 8 for true colour without alpha (alpha stays
  // 0), 10 with alpha; any other count fails.
  if (fields.size() == 3 && std::string_view(fields[2].first, fields[2].second) == "pal") {
    pf.trueColour = false;
  } else if (fields.size() == 8 || fields.size() == 10) {
    long v[8] = {};
    for (size_t i = 2; i < fields.size(); ++i) {
      // Fields 2, 4, 6 and 8 are maxima up to 65535; the odd ones are shifts up to 255.
      const bool isMax = i % 2 == 0;
      if (!parseNumber(fields[i].first, fields[i].second, 0, isMax ? 65535 : 255, v[i - 2]))
        return false;
    }
    pf.trueColour = true;
    pf.redMax = static_cast<uint16_t>(v[0]), pf.redShift = static_cast<uint8_t>(v[1]);
    pf.greenMax = static_cast<uint16_t>(v[2]), pf.greenShift = static_cast<uint8_t>(v[3]);
    pf.blueMax = static_cast<uint16_t>(v[4]), pf.blueShift = static_cast<uint8_t>(v[5]);
    pf.alphaMax = static_cast<uint16_t>(v[6]), pf.alphaShift = static_cast<uint8_t>(v[7]);
  } else {
    return false;
  }
  out = pf;
  return true;
}

// --- codec information and factory -----------------------------------------------------------

void VideoCodecInfoRfb::addToOffer(rtp::SdpMedia& media, int payloadType) {
  media.formats.emplace_back(payloadType, "RFB", kRfbVideoClockRate, nullptr, makeFmtp().c_str());
}

bool VideoCodecInfoRfb::acceptFormat(const rtp::MediaFormat& remote, rtp::MediaFormat* local) {
  // The name must be exactly "RFB", case included, and the format may carry no encoding
  // parameters. On acceptance the local format gets this side's fmtp, replacing any it had.
  if (strcmp(remote.encodingName.c_str(), "RFB") != 0 || remote.clockRate != kRfbVideoClockRate ||
      !remote.encodingParams.empty())
    return false;
  if (local) local->fmtp = makeFmtp();
  return true;
}

plat::String VideoEncoderFactoryRfb::makeFmtp() {
  plat::DString enc;
  // Example: encodings 5 and 7 with a 1024x768 frame give "sprop-enc=5,7;sprop-pf=<pixel format
  // text>;sprop-init-size=1024,768".
  for (int e : callback_->encodings())
    enc.appendFmt(enc.empty() ? "%d" : ",%d", e);
  const Rect r = callback_->frameRect();
  plat::DString text;
  text.appendFmt("sprop-enc=%s;sprop-pf=%s;sprop-init-size=%d,%d", enc.c_str(),
                 pixelFormatToVideoText(callback_->serverPixelFormat()).c_str(), r.width(),
                 r.height());
  return plat::String(text.c_str());
}

std::unique_ptr<rtp::VideoEncoder> VideoEncoderFactoryRfb::createEncoder(
    rtp::VideoEncoderCallback* callback, const rtp::MediaFormat& format) {
  PLAT_ASSERT(strcmp(format.encodingName.c_str(), "RFB") == 0 &&
              format.clockRate == kRfbVideoClockRate);
  // The encoder uses the server's preferred encoding only if the format's enc list contains it.
  return std::make_unique<VideoEncoderRfb>(callback, format, callback_->preferredEncoding());
}

// --- the payload writer ----------------------------------------------------------------------

// Writes the records of one frame into payloads and hands each full one on.
class VideoEncoderRfb::PayloadWriter : public EncoderCallback {
 public:
  PayloadWriter(rtp::VideoEncoderCallback* out, int encoding, const rtp::VideoFrame& frame,
                uint8_t (&headerState)[kHeaderStateSize])
      : out_(out),
        encoder_(Encoder::createEncoder(encoding, this)),
        frameTime_(frame.time),
        maxPayload_(std::min(frame.maxPayload, kLargestPayload)),
        frameRect_(frame.clientFrame->getRect()) {
    // Without an encoder for the chosen encoding the frame cannot start, so this throws.
    if (!encoder_) throw plat::Exception("Encoding %d is not available", encoding);
    // The first packet holds the frame header and a fragment of at least one byte.
    if (maxPayload_ < kSmallestPayload)
      throw plat::Exception("RTP payload of %d bytes is too small for video", frame.maxPayload);
    // Header layout: bytes 0-1 hold the id with the top bit set, 2-5 the width, 6-9 the height,
    // then the pixel format. Only the 24 bytes from offset 2 are compared with the previous
    // frame's header.
    uint8_t header[kHeaderStateSize];
    rdr::storeU32(header + 2, static_cast<uint32_t>(frameRect_.width()));
    rdr::storeU32(header + 6, static_cast<uint32_t>(frameRect_.height()));
    frame.clientFrame->getPf().writeTo(header + 10);
    // The id is carried over from the previous frame. When width, height or pixel format differ,
    // it advances by one, wrapping from 0x7fff to 0, and the first packet then reports the whole
    // changed and copied region.
    headerId_ = static_cast<uint16_t>(((headerState[0] << 8) | headerState[1]) & 0x7fff);
    if (memcmp(header + 2, headerState + 2, kFrameHeaderSize) != 0) {
      headerId_ = (headerId_ + 1) & 0x7fff;
      // Without the first packet nothing of the frame can be read.
      packetRegion_ = frame.changed.united(frame.copied);
    }
    header[0] = static_cast<uint8_t>(0x80 | (headerId_ >> 8));
    header[1] = static_cast<uint8_t>(headerId_);
    // headerState becomes this frame's header, for the next frame's comparison.
    memcpy(headerState, header, kHeaderStateSize);
    // Only the first payload carries the whole header. Later ones start with the bare id from
    // startPayload, whose top bit is clear: for id 0x1234 the first packet begins 0x92 0x34 and
    // later ones 0x12 0x34.
    payload_.writeBytes(header, kHeaderStateSize);
  }

  Encoder& encoder() { return *encoder_; }
  int room() { return maxPayload_ - payload_.length(); }
  bool hasRecords() const { return rectsInPacket_ > 0; }
  // Whether a packet was started since the last call.
  bool takeNewPacket() { return std::exchange(newPacket_, false); }
  rdr::OutStream& payload() { return payload_; }
  Point prevCopyDelta;

  // Hands the open payload on and starts the next one.
  void flush(bool endOfFrame) {
    // The region covers the rectangles that have bytes in this packet, and hasCopies tells whether
    // a CopyRect record was started in it.
    out_->packet(endOfFrame, frameTime_, payload_.data(), payload_.length(), packetRegion_,
                 hasCopies_);
    packetRegion_.clear();
    hasCopies_ = false;
    startPayload();
  }

  // EncoderCallback
  rdr::OutStream& startRect(const Rect& r, int encoding, bool relative) override {
    if (encoding == encodingCopyRect) hasCopies_ = true;
    // Two bytes are reserved for the fragment header, which endRect fills in once the length is
    // known. Position and size are differences from the previous record in this payload: 16x16
    // records at (16,0) and then (32,0) write 16,0,16,16 and then 16,0,0,0.
    recordOffset_ = payload_.length();
    recordRect_ = r;
    payload_.skip(2);
    const Point pos = relative ? r.tl() - frameRect_.tl() : r.tl();
    payload_.writeSLeb16(static_cast<int16_t>(encoding));
    payload_.writeSLeb32(pos.x - prevPos_.x);
    payload_.writeSLeb32(pos.y - prevPos_.y);
    payload_.writeSLeb32(r.width() - prevSize_.x);
    payload_.writeSLeb32(r.height() - prevSize_.y);
    prevPos_ = pos;
    prevSize_ = Point(r.width(), r.height());
    return payload_;
  }

  void endRect(bool) override {
    PLAT_ASSERT(recordOffset_ >= 0);
    const int offset = std::exchange(recordOffset_, -1);
    const int n = payload_.length() - offset - 2;
    // A record that fits keeps its bytes in place under one fragment header flagged both first and
    // last.
    if (payload_.length() <= maxPayload_) {
      storeFragmentHeader(payload_.at(offset), n, true, true);
      addRecord();
      return;
    }
    // Too long for the packet: its bytes go out as fragments, one per packet.
    rectBuf_.clear();
    // The body is moved aside, the payload is cut back to where the record began, and the body is
    // refilled piece by piece. Example: maxPayload 1200, a record at offset 1000 with 500 body
    // bytes. 198 bytes go in this packet, flagged first, and it is flushed. The other 302 follow
    // the 2-byte id of the next packet, flagged last, and that packet stays open. The callers'
    // room checks keep len positive.
    rectBuf_.writeBytes(payload_.at(offset + 2), n);
    payload_.truncate(offset);
    int done = 0;
    while (done < n) {
      const int len = std::min(maxPayload_ - payload_.length() - 2, n - done);
      PLAT_ASSERT(len > 0);
      uint8_t head[2];
      storeFragmentHeader(head, len, done == 0, done + len == n);
      payload_.writeBytes(head, 2);
      payload_.writeBytes(rectBuf_.data() + done, len);
      done += len;
      // Each packet that holds a fragment reports the record's rectangle.
      addRecord();
      if (done < n) flush(false);
    }
  }

  uint8_t* getImageBuf(int bytesPerPixel, int required, int requested, int* count) override {
    // Example: 4 bytes per pixel, 10000 requested, 100 required: min(40000, 16384) = 16384 bytes,
    // so count is 4096. The buffer only grows, so count can exceed the request.
    size_t size = std::min<size_t>(size_t(std::max(requested, 0)) * bytesPerPixel, kImageBufLimit);
    size = std::max(size, size_t(required) * bytesPerPixel);
    if (scratch_.size() < size) scratch_.resize(size);
    if (count) *count = static_cast<int>(scratch_.size() / bytesPerPixel);
    return scratch_.data();
  }

  int getProtocolMajor() override { return 6; }

 private:
  void addRecord() {
    packetRegion_.unite(recordRect_);
    ++rectsInPacket_;
  }

  void startPayload() {
    payload_.clear();
    // The delta bases, including prevCopyDelta, restart at zero in each payload.
    payload_.writeU16(headerId_);
    rectsInPacket_ = 0;
    newPacket_ = true;
    prevPos_ = prevSize_ = prevCopyDelta = Point();
  }

  std::vector<uint8_t> scratch_;
  rtp::VideoEncoderCallback* const out_;
  std::unique_ptr<Encoder> encoder_;
  const int64_t frameTime_;
  PayloadStream payload_{24576};
  PayloadStream rectBuf_;
  uint16_t headerId_ = 0;
  const int maxPayload_;
  const Rect frameRect_;
  int recordOffset_ = -1;
  Rect recordRect_;
  int rectsInPacket_ = 0;
  Region packetRegion_;
  Point prevPos_;
  Point prevSize_;
  bool hasCopies_ = false;
  bool newPacket_ = false;
};

// --- the encoder -----------------------------------------------------------------------------

VideoEncoderRfb::VideoEncoderRfb(rtp::VideoEncoderCallback* callback,
                                 const rtp::MediaFormat& format, int preferredEncoding)
    : rtp::VideoEncoder(callback, format) {
  // The first header id is 15 pseudo-random bits.
  rdr::PseudoRandomStream random(0, false);
  const uint16_t id = random.readU16() & 0x7fff;
  headerState_[0] = static_cast<uint8_t>(id >> 8);
  headerState_[1] = static_cast<uint8_t>(id);

  // A pf parameter that does not parse leaves pf_ as it was.
  const auto params = format.fmtpParams();
  if (auto i = params.find("pf"); i != params.end()) {
    PixelFormat pf;
    if (pixelFormatFromVideoText(i->second.c_str(), pf)) pf_ = pf;
  }
  auto i = params.find("enc");
  if (i == params.end()) return;
  std::vector<int> list;
  for (auto [text, len] : splitCommas(i->second.c_str())) {
    long v = 0;
    // A bad number abandons the rest of the list. CopyRect permission and the current encoding
    // keep their initial values, and nothing is logged.
    if (!parseNumber(text, len, INT_MIN, INT_MAX, v)) return;
    list.push_back(static_cast<int>(v));
  }
  // CopyRect is used only if listed. The encoding is the first listed one, CopyRect aside, that
  // has a registered encoder.
  copyRectAllowed_ = std::find(list.begin(), list.end(), encodingCopyRect) != list.end();
  for (int e : list) {
    if (e != encodingCopyRect && Encoder::isRegistered(e)) {
      currentEncoding_ = e;
      break;
    }
  }
  vlog.info("Encodings %s", encodingsToString(list).c_str());
  // A preferred encoding (-1 for none) overrides that choice whenever the list contains it.
  if (preferredEncoding != -1 &&
      std::find(list.begin(), list.end(), preferredEncoding) != list.end()) {
    vlog.info("Using server preferred encoding");
    currentEncoding_ = preferredEncoding;
  }
  vlog.info("Current encoding %s", encodingName(currentEncoding_).c_str());
}

VideoEncoderRfb::~VideoEncoderRfb() = default;

bool VideoEncoderRfb::isLossy() const {
  return isLossyEncoding(currentEncoding_);
}

void VideoEncoderRfb::alignRegion(Region& region, const Rect& frameRect) const {
  // Grows the region to whole 16x16 cells counted from the frame's top-left corner.
  region = region.roundToGrid(Point(16, 16), frameRect.tl());
}

int VideoEncoderRfb::pieceSide(int encoding, double bandwidth, int bitsPerPixel) {
  // A negative bandwidth counts as unknown, not low. Example: ZRLE at 0.03 gives 32, or 48 at 8
  // bits per pixel; a lossy encoding above 0.04 gives 64.
  const bool low = bandwidth >= 0 && bandwidth <= kLowBandwidth;
  int side = 16;
  if (isLossyEncoding(encoding))
    side = low ? 128 : 64;
  else if (encoding == encodingZRLE2)
    side = low ? 48 : 32;
  else if (encoding == encodingZRLE)
    side = low ? 32 : 24;
  return bitsPerPixel == 8 ? side + 16 : side;
}

void VideoEncoderRfb::startFrame(const rtp::VideoFrame& frame) {
  copies_.reset();
  pieces_.reset();
  frame_ = frame;
  // Without CopyRect permission, copied areas are sent as changed pixels.
  if (!copyRectAllowed_ && !frame_.copied.isEmpty()) {
    frame_.changed.unite(frame_.copied);
    frame_.copied.clear();
    frame_.copyDelta = Point();
  }
  writer_.reset();
  writer_ = std::make_unique<PayloadWriter>(callback, currentEncoding_, frame_, headerState_);
  const Rect frameRect = frame_.clientFrame->getRect();
  writer_->encoder().alignRegion(frame_.changed, frameRect.tl());
  // Clipping after alignment keeps every piece inside the frame, whatever the alignment added.
  frame_.changed.intersect(frameRect);
  const int side = pieceSide(currentEncoding_, frame_.bandwidth, frame_.clientFrame->getPf().bpp);
  // A colour map record is sent only for palette formats with a non-empty entry range.
  sendColourMap_ = !frame_.clientFrame->getPf().trueColour && frame_.colourFirst < frame_.colourEnd;
  copies_.emplace(frame_.copied, -frame_.copyDelta);
  pieces_.emplace(frame_.changed, side * side, 16);
}

void VideoEncoderRfb::writeColourMap() {
  PayloadWriter& w = *writer_;
  // This uses the same room rule as pieces, so the record starts only where at least 200 bytes
  // remain.
  if (w.room() < kPieceRoom) w.flush(false);
  const ColourMap* cm = frame_.clientFrame->getColourMap();
  rdr::OutStream& os = w.startRect(frame_.clientFrame->getRect(), kRfbVideoColourMapEncoding, true);
  os.writeU16(static_cast<uint16_t>(frame_.colourFirst));
  for (int i = frame_.colourFirst; i < frame_.colourEnd; ++i) {
    Colour c;
    // Entries beyond the map, or all entries when there is no map, go out as a default Colour.
    // Each channel is cut to its low byte.
    if (cm && i < cm->size()) cm->getColour(i, c);
    os.writeU8(static_cast<uint8_t>(c.r));
    os.writeU8(static_cast<uint8_t>(c.g));
    os.writeU8(static_cast<uint8_t>(c.b));
  }
  w.endRect(false);
}

bool VideoEncoderRfb::encodeSome(int& pixels) {
  PLAT_ASSERT(writer_ && copies_ && pieces_);
  PayloadWriter& w = *writer_;
  if (sendColourMap_) {
    writeColourMap();
    sendColourMap_ = false;
  }
  // All copies are written in the first call, regardless of the per-call limit. Each one writes
  // the change in copy delta since the last CopyRect in this packet: two copies with delta (-10,0)
  // in one packet write -10,0 and then 0,0.
  for (; !copies_->done(); copies_->next()) {
    if (w.room() < kCopyRoom) w.flush(false);
    rdr::OutStream& os = w.startRect(copies_->rect(), encodingCopyRect, true);
    os.writeSLeb32(frame_.copyDelta.x - w.prevCopyDelta.x);
    os.writeSLeb32(frame_.copyDelta.y - w.prevCopyDelta.y);
    w.prevCopyDelta = frame_.copyDelta;
    w.endRect(false);
  }
  const int limit = rectsPerEncodeCall.getValue();
  for (int n = 0; n < limit && !pieces_->done(); ++n, pieces_->next()) {
    if (w.room() < kPieceRoom) w.flush(false);
    // After any packet boundary, including those made inside endRect for a long record, the
    // encoder is reset. No later piece then depends on encoder state from an earlier packet.
    if (w.takeNewPacket()) w.encoder().reset();
    const Rect piece = pieces_->tile();
    w.encoder().writeRect(piece, *frame_.clientFrame, *frame_.nativeFrame);
    // pixels adds up across calls; the caller sets its starting value.
    pixels += static_cast<int>(piece.area());
  }
  // On false, pieces remain and the caller must call again.
  if (!pieces_->done()) return false;
  // The last packet is flagged as the end of the frame. When the open payload holds no record,
  // such as in a frame with nothing to send, no packet goes out.
  if (w.hasRecords()) w.flush(true);
  return true;
}

}  // namespace rfb
