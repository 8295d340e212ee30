// The RTP video payload "RFB" (clock rate 100000): a frame's rectangles, encoded by the RFB
// encoders, cut into RTP payloads that each decode on their own. A payload is a 2-byte header
// (bit 15: a 24-byte frame header follows; bits 14..0: the frame header's id), then fragments
// of records, each behind a 2-byte LEB128 header (length x 4 + first x 2 + last). A record is
// its encoding and the rectangle delta-coded against the packet's previous record (signed
// LEB128), then the encoding's data. The encoder's compression state restarts in every packet,
// so a lost packet costs only the screen area it carried, which the sender sends again.
//
// Also the codec's SDP side: the "RFB" format with its fmtp (sprop-enc, sprop-pf,
// sprop-init-size offered; enc and pf read). Event-loop thread, or the packetiser's thread
// for an encoder it owns.

#pragma once

#include <rtp/VideoCodec.h>

#include <rfb/PixelFormat.h>
#include <rfb/Region.h>

#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace rfb {

class Encoder;

constexpr int kRfbVideoClockRate = 100000;
constexpr int kRfbVideoColourMapEncoding = -315;

// The pixel format as fmtp text: "depth/bpp,le" then ",redMax,redShift,greenMax,greenShift,
// blueMax,blueShift[,alphaMax,alphaShift]" or ",pal".
plat::String pixelFormatToVideoText(const PixelFormat& pf);
// False for text that is not exactly that form; fields it does not set keep an 8-bit
// little-endian colour-mapped format.
bool pixelFormatFromVideoText(const char* text, PixelFormat& pf);

class VideoCodecInfoRfb : public rtp::VideoCodecInfo {
 public:
  const char* name() const override { return "RFB"; }
  void addToOffer(rtp::SdpMedia& media, int payloadType) override;
  bool acceptFormat(const rtp::MediaFormat& remote, rtp::MediaFormat* local) override;
  virtual plat::String makeFmtp() = 0;
};

class VideoEncoderFactoryRfb : public rtp::VideoEncoderFactory, public VideoCodecInfoRfb {
 public:
  class Callback {
   public:
    virtual std::span<const int> encodings() = 0;
    virtual PixelFormat serverPixelFormat() = 0;
    virtual Rect frameRect() = 0;
    // An encoding the server would rather use, or -1.
    virtual int preferredEncoding() = 0;

   protected:
    ~Callback() = default;
  };

  explicit VideoEncoderFactoryRfb(Callback* callback) : callback_(callback) {}

  rtp::VideoCodecInfo& getCodecInfo() override { return *this; }
  std::unique_ptr<rtp::VideoEncoder> createEncoder(rtp::VideoEncoderCallback* callback,
                                                   const rtp::MediaFormat& format) override;
  plat::String makeFmtp() override;

 private:
  Callback* const callback_;
};

class VideoEncoderRfb : public rtp::VideoEncoder {
 public:
  static constexpr int kHeaderStateSize = 26;

  VideoEncoderRfb(rtp::VideoEncoderCallback* callback, const rtp::MediaFormat& format,
                  int preferredEncoding);
  ~VideoEncoderRfb() override;

  void startFrame(const rtp::VideoFrame& frame) override;
  bool encodeSome(int& pixels) override;
  void alignRegion(Region& region, const Rect& frameRect) const override;
  const PixelFormat* pixelFormat() const override { return pf_ ? &*pf_ : nullptr; }
  bool isLossy() const override;

  int currentEncoding() const { return currentEncoding_; }
  bool copyRectAllowed() const { return copyRectAllowed_; }
  // The side of the square area that bounds one encoded piece.
  static int pieceSide(int encoding, double bandwidth, int bitsPerPixel);

 private:
  class PayloadWriter;

  void writeColourMap();

  uint8_t headerState_[kHeaderStateSize] = {};
  int currentEncoding_ = 0;
  bool copyRectAllowed_ = false;
  std::optional<PixelFormat> pf_;
  std::unique_ptr<PayloadWriter> writer_;
  rtp::VideoFrame frame_;
  bool sendColourMap_ = false;
  std::optional<Region::RectIterator> copies_;
  std::optional<Region::TileIterator> pieces_;
};

}  // namespace rfb
