// The sending side of an RTP video track. It pulls one frame at a time from its VideoSource as
// soon as the queued packets will have left by the time the next frame is encoded, has a
// packetiser turn it into RTP packets and sends them paced by a BBR model (VideoSender::Queue).
// Nothing is retransmitted: lost packets, named by NACKs, receiver reports or a retransmission
// time-out, become screen regions that the source sends again; key frames refresh the whole
// screen spread over several frames, urgently when a loss hit a copy operation. Event-loop
// thread only.

#pragma once

#include <rtp/Track.h>
#include <rtp/VideoPacketiser.h>
#include <rtp/VideoSource.h>

#include <io/WindowedFilter.h>

#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>

namespace rtp {

class VideoSender : public Sender,
                    public VideoSourceCallback,
                    public VideoPacketiser::Callback,
                    public plat::Timer::Callback {
 public:
  class Queue;
  enum State { ST_GRABBING = 0, ST_ENCODING = 1, ST_WAITING = 2 };

  VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory);
  ~VideoSender() override;
  VideoSender(const VideoSender&) = delete;
  VideoSender& operator=(const VideoSender&) = delete;

  // Colour-map entries [first, first + count) changed and go with the next frame.
  void colourMapChanged(int first, int count);

  // Sender
  void negotiated() override;
  void pauseStateChanged() override;
  void addToOffer(SdpMedia& media, int& nextPayloadType) override;
  bool acceptRtpmap(const MediaFormat& remote, MediaFormat& local) override;
  void rtcpReport(int64_t now, int64_t latency, uint32_t extHighestSeq,
                  int32_t cumulativeLost) override;
  void nackReceived(const plat::SmallVector<uint16_t, 17>& sequences) override;
  void firReceived(const plat::SmallVector<uint32_t, 2>& ssrcs) override;
  bool getSenderInfo(int& clockRate, uint32_t& packetCount, uint32_t& octetCount) override;

  // VideoSourceCallback
  void frameGrabbed(rfb::TransPixelBuffer& clientView, const rfb::PixelBuffer& native,
                    const rfb::UpdateInfo& update) override;

  // VideoPacketiser::Callback
  void packetised(VideoPackets& packets, uint32_t ssrc, bool frameDone) override;
  void packetiseError(const char* text) override;

  // --- state, for the queue and for tests ---
  int state() const { return state_; }
  bool active() const { return active_; }
  bool encoderReady() const { return encoderReady_; }
  const rfb::Region& keyRegion() const { return keyRegion_; }
  bool keyTimerRunning() const { return keyTimer_.isRunning(); }
  int keyTimerIntervalMs() const { return keyTimer_.intervalMs(); }
  int nackedCount() const { return nackedCount_; }
  uint64_t packetsSent() const { return packetsSent_; }
  uint64_t octetsSent() const { return octetsSent_; }
  uint32_t lastSentExtSeq() const { return lastSentExtSeq_; }
  // Capture and packetising time of the next frame, 100-ns ticks.
  int64_t estimatedFrameDelay() const;
  Queue& queue() { return *queue_; }
  Track* track() const { return track_; }
  RtpDebugLog& debugLog() { return debugLog_; }
  // What a full key frame is cut into: the next slice of area pixels, rows of whole rectangles.
  static rfb::Region takeSlice(const rfb::Region& region, int64_t area);

  // Called by the queue after each burst.
  void sentPackets(int64_t now, int count, int bytes, uint32_t lastExtSeq);

 private:
  bool timerFired(plat::Timer* timer) override;

  void setupEncoder();
  void setState(int state, int64_t now);
  void requestNextFrame(int64_t now);
  void frameEncoded(int64_t now);
  void grabAheadIfDue(int64_t now);
  bool pauseCheck();
  void updateActive();
  void restartRtoTimer(int64_t now);
  void scheduleKeyFrame(bool urgent);
  void startKeyFrame();
  void addKeyFrameSlice();
  void resendWholeFrame();
  rfb::Rect sourceRect();

  Track* const track_;
  VideoSource* const source_;
  VideoEncoderFactory* const factory_;
  RtpDebugLog debugLog_;
  std::unique_ptr<VideoPacketiser> packetiser_;
  bool threaded_ = false;

  const int keyIntervalFrames_;
  const int keyRefreshPeriod_;
  const int64_t keyIntervalTicks_;

  int colourFirst_ = 0;
  int colourEnd_ = 0;
  int framesSinceKey_ = 0;

  int64_t startTime_;
  int64_t lastKeyTime_;
  int64_t waitingForChanges_ = 0;
  int64_t encodingTime_ = 0;
  int64_t waitingForSend_ = 0;
  int64_t lastStateChange_;

  uint64_t encodedPixels_ = 0;
  uint64_t rawBytes_ = 0;
  uint64_t encodedBytes_ = 0;

  uint32_t ssrc_ = 0;
  int lastAckSeq_ = -1;
  int lastAckLoss_ = 0;
  int nackedCount_ = 0;
  uint64_t packetsSent_ = 0;
  uint64_t octetsSent_ = 0;

  bool active_ = false;
  bool encoderReady_ = false;
  bool pixelFormatSet_ = false;
  bool lastLossy_ = false;
  uint32_t lastSentExtSeq_ = 0xFFFFFFFF;
  int state_ = ST_WAITING;
  bool lossWhileEncoding_ = false;

  rfb::Region keyRegion_;
  bool keyDue_ = false;

  plat::Timer rtoTimer_{this};
  plat::Timer keyTimer_{this};

  std::unique_ptr<Queue> queue_;

  uint16_t lastFrameNumber_ = 0;
  uint16_t keyStartFrame_ = 0xFFFF;

  // Packetise delays over the last frames.
  int64_t handoffTime_ = 0;
  uint32_t frameCounter_ = 0;
  io::WindowedFilter<uint32_t, int64_t, true> delayFilter_{5};
};

}  // namespace rtp
