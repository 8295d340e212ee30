// What a video sender needs of a video codec: its identity in SDP (VideoCodecInfo), a factory of
// encoders for a negotiated format, and the encoder that turns one frame into RTP payloads,
// handed one at a time to its VideoEncoderCallback. The frame record is shared by the sender,
// the packetisers and the encoders.

#pragma once

#include <rtp/SdpMedia.h>

#include <rfb/Rect.h>
#include <rfb/Region.h>

#include <cstdint>
#include <memory>

namespace rfb {
class PixelBuffer;
class PixelFormat;
}  // namespace rfb

namespace rtp {

// One grabbed frame and what of it to send.
struct VideoFrame {
  // The frame in the viewer's pixel format, and the native pixels it is translated from.
  const rfb::PixelBuffer* clientFrame = nullptr;
  const rfb::PixelBuffer* nativeFrame = nullptr;
  // Colour-map entries to send: [colourFirst, colourEnd).
  int colourFirst = 0;
  int colourEnd = 0;
  rfb::Region copied;
  rfb::Point copyDelta;
  rfb::Region changed;
  // Capture time, 100-ns ticks of the monotonic clock.
  int64_t time = 0;
  // The largest RTP payload.
  int maxPayload = 0;
  // The path's bandwidth estimate in bytes per tick; -1 when none is known.
  double bandwidth = -1.0;
};

class VideoEncoderCallback {
 public:
  // One finished payload; region is what it repairs if lost. Returns its sequence number.
  virtual uint16_t packet(bool endOfFrame, int64_t frameTime, const uint8_t* payload, int length,
                          const rfb::Region& region, bool hasCopies) = 0;
  virtual ~VideoEncoderCallback() = default;
};

class VideoEncoder {
 public:
  VideoEncoder(VideoEncoderCallback* callback, const MediaFormat& format)
      : callback(callback), format(format) {}
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  virtual ~VideoEncoder() = default;

  virtual void startFrame(const VideoFrame& frame) = 0;
  // Encodes a bounded share of the frame; pixels receives the pixels encoded. True once the
  // frame's last payload has gone to the callback.
  virtual bool encodeSome(int& pixels) = 0;
  // Widens a changed region to the encoder's grid.
  virtual void alignRegion(rfb::Region& region, const rfb::Rect& frameRect) const = 0;
  // The pixel format the negotiated format asks for; null when it names none.
  virtual const rfb::PixelFormat* pixelFormat() const = 0;
  virtual bool isLossy() const = 0;

  VideoEncoderCallback* const callback;
  // The negotiated format (its payload type, clock rate, name, parameters and fmtp).
  const MediaFormat format;
};

// A codec's name and its part in offers and answers.
class VideoCodecInfo {
 public:
  virtual const char* name() const = 0;
  // Appends the codec's format to an offer's media section.
  virtual void addToOffer(SdpMedia& media, int payloadType) = 0;
  // Whether a remote format is this codec; local, when given, takes the fmtp to answer with.
  virtual bool acceptFormat(const MediaFormat& remote, MediaFormat* local) = 0;
  virtual ~VideoCodecInfo() = default;
};

class VideoCodecFactory {
 public:
  virtual VideoCodecInfo& getCodecInfo() = 0;
  virtual ~VideoCodecFactory() = default;
};

class VideoEncoderFactory : public VideoCodecFactory {
 public:
  // An encoder for a format that getCodecInfo accepted.
  virtual std::unique_ptr<VideoEncoder> createEncoder(VideoEncoderCallback* callback,
                                                      const MediaFormat& format) = 0;
};

}  // namespace rtp
