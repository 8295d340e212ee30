// Video packetisers: one grabbed frame in, RTP packets out. A packetiser owns the encoder of the
// negotiated format, copies the frame's changed pixels into a buffer of its own (so the screen
// may change while it encodes) and gives every payload its RTP header, sequence number and
// timestamp. TimerVideoPacketiser encodes on the calling thread in short steps between which
// the event loop runs; ThreadedVideoPacketiser (ThreadedVideoPacketiser.h) on a thread of its
// own. Both report to their owner on the thread that created them.

#pragma once

#include <rtp/VideoCodec.h>

#include <rfb/ColourMap.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/TransPixelBuffer.h>

#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {
class Exception;
}

namespace rtp {

// One RTP packet of a frame, header included.
struct VideoPacket {
  std::vector<uint8_t> data;
  // The screen area to send again if the packet is lost.
  rfb::Region region;
  uint32_t extSeq = 0;  // low 16 bits: the RTP sequence number
  uint32_t timestamp = 0;
  uint16_t frameNumber = 0;
  bool hasCopies = false;
  bool endOfFrame = false;

  int length() const { return static_cast<int>(data.size()); }
};

using VideoPackets = std::vector<VideoPacket>;

class VideoPacketiser {
 public:
  class Callback {
   public:
    // Packets of the frame being encoded; frameDone with the last of them.
    virtual void packetised(VideoPackets& packets, uint32_t ssrc, bool frameDone) = 0;
    // The frame could not be encoded; no more results come for it.
    virtual void packetiseError(const char* text) = 0;

   protected:
    ~Callback() = default;
  };

  virtual ~VideoPacketiser() = default;
  // The encoder for a negotiated format: kept while the format stays the same. Not while a
  // frame is being encoded.
  virtual VideoEncoder* setCodec(const MediaFormat& format, VideoEncoderFactory& factory) = 0;
  virtual void alignRegion(rfb::Region& region, const rfb::Rect& frameRect) = 0;
  // Starts encoding a frame; one at a time.
  virtual void packetise(const VideoFrame& frame, uint32_t ssrc) = 0;
  // Adds the last frame's counts to the totals.
  virtual void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) = 0;
};

// What both variants share: the encoder, the private copy of the frame and the RTP numbering.
class VideoPacketiserBase : public VideoPacketiser, public VideoEncoderCallback {
 public:
  VideoPacketiserBase();
  ~VideoPacketiserBase() override;

  VideoEncoder* setCodec(const MediaFormat& format, VideoEncoderFactory& factory) override;
  void alignRegion(rfb::Region& region, const rfb::Rect& frameRect) override;
  void getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) override;

  // VideoEncoderCallback
  uint16_t packet(bool endOfFrame, int64_t frameTime, const uint8_t* payload, int length,
                  const rfb::Region& region, bool hasCopies) override;

 protected:
  // Copies the frame's pixels and starts the encoder on it; failures go to packetiseFailed.
  void encodeFrame(const VideoFrame& frame, uint32_t ssrc);
  // One bounded step of the encoder; true once the frame is done (or failed).
  bool encodeStep();
  // Writes one RTP packet into out.
  void appendPacket(VideoPackets& out, const rfb::Region& region, uint32_t extSeq,
                    uint32_t timestamp, bool hasCopies, bool endOfFrame, const uint8_t* payload,
                    int length);

  virtual void queuePacket(const rfb::Region& region, uint32_t extSeq, uint32_t timestamp,
                           uint16_t frameNumber, bool hasCopies, bool endOfFrame,
                           const uint8_t* payload, int length, uint32_t ssrc) = 0;
  virtual void packetiseFailed(const char* text) = 0;

  uint32_t ssrc_ = 0;
  uint16_t frameNumber_ = 0;

 private:
  void failed(const plat::Exception& e);

  std::unique_ptr<VideoEncoder> encoder_;
  rfb::ManagedColourMap colourMap_;
  rfb::ManagedPixelBuffer copy_;
  rfb::ManagedColourMap clientColourMap_;
  rfb::TransPixelBuffer view_;
  int32_t pixels_ = 0;
  int32_t rawBytes_ = 0;
  int32_t encodedBytes_ = 0;
  uint32_t extSeq_ = 0;
  uint32_t timestampBase_ = 0;
  bool packetising_ = false;
};

// Encodes on the owner's thread, one encoder step per turn of its event loop.
class TimerVideoPacketiser : public VideoPacketiserBase, public plat::Timer::Callback {
 public:
  explicit TimerVideoPacketiser(VideoPacketiser::Callback* callback) : callback_(callback) {}

  void packetise(const VideoFrame& frame, uint32_t ssrc) override;

 private:
  void queuePacket(const rfb::Region& region, uint32_t extSeq, uint32_t timestamp,
                   uint16_t frameNumber, bool hasCopies, bool endOfFrame, const uint8_t* payload,
                   int length, uint32_t ssrc) override;
  void packetiseFailed(const char* text) override;
  bool timerFired(plat::Timer* timer) override;

  VideoPacketiser::Callback* const callback_;
  plat::Timer timer_{this};
  VideoPackets packets_;
  uint32_t outSsrc_ = 0;
  bool frameDone_ = false;
  plat::String error_;
};

}  // namespace rtp
