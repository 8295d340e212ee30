// Where audio comes from. An AudioSource stands for the sound of this machine with its capture
// settings (one per server core); a consumer asks it for an AudioCapture, which announces its
// format and then delivers blocks while not paused. The AudioCaptureRetryer is the capture a
// packetizer really holds: it rebuilds the source's capture after failures (500 ms, then backing
// off to 64 s) and after the settings changed. Every new capture leaves it paused for the
// consumer to resume, unless it keeps the format of one the consumer had running: that one
// resumes by itself.
//
// A capture and its retryer belong to the thread that made them: every call to the consumer
// comes on that thread. A source is shared: listeners are told of settings changes on the thread
// that changed them, under the source lock.

#pragma once

#include <rtp/AudioFormat.h>

#include <plat/ConfigParameter.h>
#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/NonCopyable.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace aud {

extern plat::StringParameter audioCaptureDevice;
extern plat::BoolParameter audioCaptureOutput;

class AudioCaptureCallback {
 public:
  // The format of the blocks to come; a capture calls it once, from its construction.
  virtual void captureFormat(const AudioFormat& format) = 0;
  // Interleaved frames in the announced format, valid during the call; position is the
  // device's count of the first frame.
  virtual void captureData(const void* data, int frames, uint64_t position) = 0;
  // The capture failed and delivers nothing more.
  virtual void captureFailed() {}
  virtual ~AudioCaptureCallback() = default;
};

// A running capture, owned by whoever asked for it. Created paused.
class AudioCapture {
 public:
  virtual void pause(bool paused) = 0;
  virtual ~AudioCapture() = default;
};

struct AudioCaptureSettings {
  plat::String deviceName;
  bool output = true;
};

class AudioSource : plat::NonCopyable {
 public:
  class Callback {
   public:
    // The settings may have changed; called with the source lock held, so the listener must not
    // call back into the source.
    virtual void sourceChanged() = 0;
    virtual ~Callback() = default;
  };

  // Every listener must have removed itself.
  virtual ~AudioSource();

  // A new, paused capture reporting to consumer, which has heard captureFormat before this
  // returns. Throws plat::Exception.
  virtual std::unique_ptr<AudioCapture> createCapture(AudioCaptureCallback* consumer, int targetMs,
                                                      int maxMs, const char* displayName) = 0;

  void setCallback(Callback* cb, bool add);
  void notifyCallbacks();

 protected:
  std::mutex lock_;

 private:
  std::vector<Callback*> cbs_;
};

// A source that follows AudioCaptureDevice and AudioCaptureOutput.
class AudioSourceWithParams : public AudioSource, public plat::ParameterChangedCallback {
 public:
  AudioSourceWithParams();
  ~AudioSourceWithParams() override;

  AudioCaptureSettings settings();
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

 private:
  plat::String deviceName_;
  bool output_ = true;
  std::unique_ptr<plat::ConfigParameter::CallbackHolder> deviceWatch_;
  std::unique_ptr<plat::ConfigParameter::CallbackHolder> outputWatch_;
};

class AudioCaptureRetryer : public AudioCapture,
                            public AudioCaptureCallback,
                            public AudioSource::Callback,
                            public plat::Timer::Callback,
                            public plat::Kickee,
                            plat::NonCopyable {
 public:
  static constexpr int kRestartMs = 500;
  static constexpr int kMaxBackoffMs = 64000;

  // Builds the first capture at once; without one the consumer hears stereo48k.
  AudioCaptureRetryer(AudioSource* source, AudioCaptureCallback* consumer, int targetMs, int maxMs,
                      const char* displayName);
  ~AudioCaptureRetryer() override;

  void pause(bool paused) override;

  bool paused() const { return paused_; }
  bool hasCapture() const { return cap_ != nullptr; }
  // The delay of the pending restart, 0 when none is pending.
  int pendingRestartMs() const { return retryTimer_.isRunning() ? retryTimer_.intervalMs() : 0; }

 private:
  void captureFormat(const AudioFormat& format) override;
  void captureData(const void* data, int frames, uint64_t position) override;
  void captureFailed() override;
  void sourceChanged() override;
  bool timerFired(plat::Timer* timer) override;
  void kicked(plat::Kicker* kicker) override;

  void startCapture();
  void startFailed(bool backoff);
  void restartSoon();

  AudioSource* source_;
  AudioCaptureCallback* consumer_;
  const int targetMs_;
  const int maxMs_;
  const plat::String displayName_;
  plat::Exception lastError_;
  bool paused_ = true;
  bool formatSeen_ = false;
  AudioFormat lastFormat_;
  bool resumeAfterStart_ = false;
  plat::Timer failTimer_{this};
  plat::Timer retryTimer_{this};
  plat::Kicker changed_{this};
  std::unique_ptr<AudioCapture> cap_;
};

}  // namespace aud
