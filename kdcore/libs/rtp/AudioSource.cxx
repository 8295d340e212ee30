/*
 * Three layers sit between an audio device and a capture's consumer. AudioSource keeps a list of
 * callbacks under its mutex and calls each one's sourceChanged on notifyCallbacks.
 * AudioSourceWithParams copies the capture device and output parameters into its settings and
 * notifies its callbacks whenever either parameter reports a change. AudioCaptureRetryer owns one
 * capture from a source and passes its format and data to a consumer. It rebuilds the capture
 * after a failure or a source change, with a doubling delay while starts keep failing, and it does
 * this rebuilding only while not paused.
 */
#include <rtp/AudioSource.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include <algorithm>
#include <cstring>

namespace aud {

plat::StringParameter audioCaptureDevice("AudioCaptureDevice",
                                         "The name of the device to use for audio capture", "",
                                         true);
plat::BoolParameter audioCaptureOutput(
    "AudioCaptureOutput",
    "Whether to capture audio input (eg. microphone) or output (sound from other applications)",
    true, true);

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("AudioCaptureRetryer");
  return log;
}

// Errors count as the same when both message and type name match.
bool sameError(const plat::Exception& a, const plat::Exception& b) {
  return strcmp(a.str(), b.str()) == 0 && strcmp(a.typeName(), b.typeName()) == 0;
}

}  // namespace

// --- sources ---------------------------------------------------------------------------------

AudioSource::~AudioSource() {
  // Every callback must be removed before the source is destroyed.
  PLAT_ASSERT(cbs_.empty());
}

// Adding does not check for duplicates; removing takes out the first match and asserts one exists.
void AudioSource::setCallback(Callback* cb, bool add) {
  std::lock_guard<std::mutex> g(lock_);
  if (add) {
    cbs_.push_back(cb);
    return;
  }
  auto it = std::find(cbs_.begin(), cbs_.end(), cb);
  PLAT_ASSERT(it != cbs_.end());
  cbs_.erase(it);
}

void AudioSource::notifyCallbacks() {
  // Callbacks run with the lock held, so sourceChanged must not call setCallback on the same
  // source.
  std::lock_guard<std::mutex> g(lock_);
  for (Callback* cb : cbs_)
    cb->sourceChanged();
}

AudioSourceWithParams::AudioSourceWithParams() {
  // Each watch is followed by a direct call, so the current values are loaded before any change
  // arrives.
  deviceWatch_ = std::make_unique<plat::ConfigParameter::CallbackHolder>(&audioCaptureDevice, this);
  parameterChanged(&audioCaptureDevice, 0);
  outputWatch_ = std::make_unique<plat::ConfigParameter::CallbackHolder>(&audioCaptureOutput, this);
  parameterChanged(&audioCaptureOutput, 0);
}

AudioSourceWithParams::~AudioSourceWithParams() {
  outputWatch_.reset();
  deviceWatch_.reset();
}

void AudioSourceWithParams::parameterChanged(plat::ConfigParameter*, int) {
  {
    std::lock_guard<std::mutex> g(lock_);
    const char* device = audioCaptureDevice.getValue();
    // The name is replaced only when it differs; callbacks are notified on every call, after the
    // lock is released.
    if (deviceName_.isNull() || strcmp(deviceName_.c_str(), device) != 0) deviceName_ = device;
    output_ = audioCaptureOutput.getValue();
  }
  notifyCallbacks();
}

AudioCaptureSettings AudioSourceWithParams::settings() {
  std::lock_guard<std::mutex> g(lock_);
  AudioCaptureSettings s;
  s.deviceName = deviceName_;
  s.output = output_;
  return s;
}

// --- retryer ---------------------------------------------------------------------------------

AudioCaptureRetryer::AudioCaptureRetryer(AudioSource* source, AudioCaptureCallback* consumer,
                                         int targetMs, int maxMs, const char* displayName)
    : source_(source),
      consumer_(consumer),
      targetMs_(targetMs),
      maxMs_(std::max(maxMs, targetMs)),
      displayName_(displayName) {
  // Registers for source changes first, so a change during the first start is not missed.
  source_->setCallback(this, true);
  startCapture();
  // When the start failed or reported nothing yet, the consumer still gets stereo 48 kHz, so it
  // always has a format once this returns.
  if (!formatSeen_) {
    lastFormat_ = AudioFormat::stereo48k();
    consumer_->captureFormat(lastFormat_);
  }
}

AudioCaptureRetryer::~AudioCaptureRetryer() {
  // Unregisters before dropping the capture, so no sourceChanged arrives during teardown.
  source_->setCallback(this, false);
  cap_.reset();
  retryTimer_.stop();
  failTimer_.stop();
}

void AudioCaptureRetryer::startCapture() {
  PLAT_ASSERT(!cap_);
  try {
    std::unique_ptr<AudioCapture> cap =
        source_->createCapture(this, targetMs_, maxMs_, displayName_.c_str());
    cap_ = std::move(cap);
    // Set by captureFormat when a rebuilt capture, reporting during its creation, keeps the
    // running format, so the capture is resumed here without the consumer's help.
    if (resumeAfterStart_) {
      resumeAfterStart_ = false;
      pause(false);
    }
  } catch (plat::Exception& e) {
    if (!sameError(e, lastError_)) {
      vlog().info("Failed to start capture: %s", plat::ExceptionText(e).c_str());
      lastError_ = e;
    }
    // Each distinct error is logged once, and the retry waits longer after each failure.
    startFailed(true);
  }
}

void AudioCaptureRetryer::startFailed(bool backoff) {
  cap_.reset();
  // While paused, no retry is scheduled; resuming calls restartSoon.
  if (paused_) return;
  int delay = kRestartMs;
  if (backoff)
    delay = std::clamp(retryTimer_.intervalMs() * 2, kRestartMs, kMaxBackoffMs);
  else
    vlog().debug("Restarting");
  retryTimer_.start(delay);
}

void AudioCaptureRetryer::restartSoon() {
  vlog().debug("Restarting");
  retryTimer_.start(kRestartMs);
}

void AudioCaptureRetryer::pause(bool p) {
  if (p == paused_) return;
  paused_ = p;
  // Pausing cancels a pending restart.
  if (p) retryTimer_.stop();
  if (cap_) {
    try {
      cap_->pause(p);
    } catch (plat::Exception& e) {
      vlog().info("Failed to pause/resume capture: %s", plat::ExceptionText(e).c_str());
      // A capture that fails to pause or resume is dropped; on resume, the line below schedules a
      // new one.
      cap_.reset();
    }
  }
  if (!p && !cap_) restartSoon();
}

void AudioCaptureRetryer::captureFormat(const AudioFormat& format) {
  // A rebuilt capture that keeps the format carries on where the consumer had it running: the
  // consumer hears nothing new that would make it resume.
  resumeAfterStart_ = formatSeen_ && !paused_ && format == lastFormat_;
  formatSeen_ = true;
  lastFormat_ = format;
  // Each new format leaves the capture paused, since paused_ is set before the consumer hears of
  // it.
  pause(true);
  consumer_->captureFormat(format);
}

void AudioCaptureRetryer::captureData(const void* data, int frames, uint64_t position) {
  consumer_->captureData(data, frames, position);
}

void AudioCaptureRetryer::captureFailed() {
  // Never deleted inside its own callback: the next loop turn drops it.
  failTimer_.start(0);
}

bool AudioCaptureRetryer::timerFired(plat::Timer* timer) {
  if (timer == &failTimer_) {
    cap_.reset();
    if (!paused_) restartSoon();
  } else if (timer == &retryTimer_) {
    startCapture();
  }
  return false;
}

void AudioCaptureRetryer::sourceChanged() {
  // May run on the source's thread with its lock held, so it only kicks and kicked does the work.
  changed_.kick();
}

void AudioCaptureRetryer::kicked(plat::Kicker*) {
  cap_.reset();
  // If paused, the capture is rebuilt when pause(false) calls restartSoon.
  if (!paused_) restartSoon();
}

}  // namespace aud
