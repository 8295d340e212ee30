// Turns the captured audio of one audio sender into RTP packets: owns the capture (through its
// retryer), the encoder and the RTP header state (sequence numbers, timestamp offset, SSRC,
// payload type). AudioPacketizerImpl works on the thread that made it; AudioPacketizerThreaded
// runs one on the thread "AudioPacketizerThread" and hands the packets back to the owner's
// thread, which it wakes through its event manager. The owner's side of either is used on one
// thread only.

#pragma once

#include <rtp/AudioCodec.h>
#include <rtp/AudioSource.h>
#include <rtp/SdpMedia.h>

#include <plat/EventManager.h>
#include <plat/Handle.h>
#include <plat/OwnerThread.h>
#include <plat/String.h>
#include <plat/Threading.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rtp {

struct AudioRtpPacket {
  static constexpr int kBufSize = 1500;
  uint8_t buf[kBufSize];
  int len = 0;
  uint32_t extSeq = 0;
};

using AudioRtpPackets = std::vector<AudioRtpPacket>;

class AudioPacketizer {
 public:
  class Callback {
   public:
    // The capture format changed (getFormat has the new one).
    virtual void formatChanged() = 0;
    // Finished packets, in order; the list may be empty.
    virtual void packetsReady(AudioRtpPackets& packets) = 0;
    virtual ~Callback() = default;
  };

  virtual void pauseCapture(bool pause) = 0;
  virtual void updateDesc(uint32_t ssrc) = 0;
  virtual void setMediaFormat(const MediaFormat& format) = 0;
  virtual void setMaxPayload(int bytes) = 0;
  virtual void setLossRate(float fraction) = 0;
  virtual aud::AudioFormat getFormat() = 0;
  virtual ~AudioPacketizer() = default;
};

class AudioPacketizerImpl : public AudioPacketizer,
                            public aud::AudioCaptureCallback,
                            public AudioEncoder::Callback {
 public:
  // Starts the capture (paused), which reports its format before this returns.
  AudioPacketizerImpl(AudioPacketizer::Callback* cb, aud::AudioSource* source, int maxPayload,
                      const char* peerName);
  ~AudioPacketizerImpl() override;

  void pauseCapture(bool pause) override;
  void updateDesc(uint32_t ssrc) override { ssrc_ = ssrc; }
  void setMediaFormat(const MediaFormat& format) override;
  void setMaxPayload(int bytes) override { maxPayload_ = bytes; }
  void setLossRate(float fraction) override;
  aud::AudioFormat getFormat() override { return capture_; }

  void captureFormat(const aud::AudioFormat& format) override;
  void captureData(const void* data, int frames, uint64_t position) override;
  void captureFailed() override {}

  uint16_t packet(bool marker, uint64_t timestamp, const uint8_t* payload, int len) override;

  // For tests: the sequence counter's next value.
  void setNextSequence(uint32_t seq) { seq_ = seq; }
  uint32_t timestampOffset() const { return tsOffset_; }

 private:
  AudioPacketizer::Callback* cb_;
  AudioRtpPackets packets_;
  uint32_t seq_ = 0;
  uint32_t tsOffset_;
  std::unique_ptr<AudioEncoder> encoder_;
  bool fadePending_ = true;
  std::vector<uint8_t> scratch_;
  int maxPayload_;
  float lossRate_ = 0;
  uint32_t ssrc_ = 0;
  MediaFormat media_;
  aud::AudioFormat capture_;
  std::unique_ptr<aud::AudioCaptureRetryer> retryer_;
};

class AudioPacketizerThreaded : public AudioPacketizer,
                                private plat::Kickee,
                                private plat::ThreadRunner {
 public:
  static constexpr int kInitialFormatMs = 5000;

  // Ready when it returns: the thread runs and its capture's format is known (or its absence
  // logged).
  AudioPacketizerThreaded(Callback* cb, aud::AudioSource* source, int maxPayload,
                          const char* peerName);
  ~AudioPacketizerThreaded() override;

  void pauseCapture(bool pause) override;
  void updateDesc(uint32_t ssrc) override;
  void setMediaFormat(const MediaFormat& format) override;
  void setMaxPayload(int bytes) override;
  void setLossRate(float fraction) override;
  aud::AudioFormat getFormat() override;

 private:
  class Worker;
  friend class Worker;

  // What the owner asked since the thread last looked.
  enum Change : unsigned {
    kPause = 1,
    kDesc = 2,
    kMediaFormat = 4,
    kMaxPayload = 8,
    kLossRate = 16,
    kQuit = 32,
  };

  void kicked(plat::Kicker* kicker) override;
  void run(plat::Thread* thread) override;
  void post(unsigned change);

  Callback* cb_;
  aud::AudioSource* source_;
  const plat::String peerName_;
  std::atomic<int> maxPayload_;
  std::atomic<float> lossRate_{0};
  std::atomic<uint32_t> ssrc_{0};

  std::mutex lock_;
  std::condition_variable formatKnown_;
  // Guarded by lock_.
  unsigned changes_ = 0;
  bool pause_ = true;
  MediaFormat sharedMedia_;
  aud::AudioFormat sharedCapture_;
  bool formatPending_ = false;
  AudioRtpPackets sharedPackets_;

  AudioRtpPackets mainPackets_;
  aud::AudioFormat mainCapture_ = aud::AudioFormat::stereo48k();
  plat::Event wake_;
  plat::Kicker kicker_{this};
  plat::OwnerThread owner_;
  plat::Thread thread_;
};

}  // namespace rtp
