/*
 * Implements the two packetizers. The direct one creates its encoder on the first captured block
 * after any format change. It fades in the first block after a resume, encodes only once an SSRC
 * is set, and turns each payload the encoder hands back into a queued RTP packet, which goes to
 * the callback after every block. The threaded one keeps the owner's settings in atomics or
 * lock-guarded fields and marks each kind of change with a bit before waking its thread. There a
 * Worker applies the changes to a direct packetizer and passes its format and packets back under
 * the lock, kicking the owner's thread, where kicked delivers them.
 */
#include <rtp/AudioPacketizer.h>

#include <rtp/RtpPacket.h>
#include <rtp/RtpTexts.h>

#include <loc/Format.h>
#include <loc/Localize.h>
#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>
#include <rdr/PseudoRandomStream.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace rtp {

namespace {

// The catalogue is in before any thread's locale takes its texts.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

plat::LogSrc& vlog() {
  static plat::LogSrc log("AudioPacketizer");
  return log;
}

// Default 10, limited to 1..1000; with the maximum below it goes to the capture retryer, which
// raises the maximum to at least the target.
plat::IntParameter audioCaptureTarget(
    "_AudioCaptureTarget",
    "The duration in milliseconds of audio data to buffer before transmitting.", 10, true, nullptr,
    1, 1000);
// Read when each packetizer is built, which for the threaded kind happens on its own thread.
plat::ThreadSafeParamGetter<int> audioCaptureTargetGetter(&audioCaptureTarget);
plat::IntParameter audioCaptureMax(
    "_AudioCaptureMax", "The maximum duration in milliseconds of audio data to be buffered", 500,
    true, nullptr, 1, 1000);
plat::ThreadSafeParamGetter<int> audioCaptureMaxGetter(&audioCaptureMax);
plat::BoolParameter audioCaptureMeter("_AudioCaptureMeter",
                                      "Print a level meter of the captured audio on standard error",
                                      false, true);
plat::ThreadSafeParamGetter<bool> audioCaptureMeterGetter(&audioCaptureMeter);

// Each packetizer gets its own offset, subtracted from every encoder timestamp in packet.
uint32_t randomOffset() {
  rdr::PseudoRandomStream random(0, false);
  return random.readU32();
}

// A null peer name is formatted as an empty one.
plat::String captureName(const char* peerName) {
  return loc::formatText(loc::trRaw("rtp_remote_capture_for"), peerName ? peerName : "");
}

}  // namespace

// --- direct ----------------------------------------------------------------------------------

AudioPacketizerImpl::AudioPacketizerImpl(AudioPacketizer::Callback* cb, aud::AudioSource* source,
                                         int maxPayload, const char* peerName)
    : cb_(cb), tsOffset_(randomOffset()), scratch_(1000), maxPayload_(maxPayload) {
  // No payload type until setMediaFormat is called.
  media_.payloadType = -1;
  // The retryer always reports a format to captureFormat before its constructor returns, so
  // cb_->formatChanged runs during this constructor.
  retryer_ = std::make_unique<aud::AudioCaptureRetryer>(
      source, this, audioCaptureTargetGetter.get(), audioCaptureMaxGetter.get(),
      captureName(peerName).c_str());
}

// Stops the capture first, so no capture callback reaches the encoder or packet list once they
// start going.
AudioPacketizerImpl::~AudioPacketizerImpl() {
  retryer_.reset();
}

void AudioPacketizerImpl::pauseCapture(bool pause) {
  retryer_->pause(pause);
  // fadePending_ also starts true, so the very first block is faded in as well.
  if (!pause) fadePending_ = true;
}

void AudioPacketizerImpl::setMediaFormat(const MediaFormat& format) {
  media_ = format;
  // The next captured block builds a new encoder for this format.
  encoder_.reset();
}

void AudioPacketizerImpl::setLossRate(float fraction) {
  // Kept so that an encoder created later starts with the same rate.
  lossRate_ = fraction;
  if (encoder_) encoder_->setLossRate(fraction);
}

void AudioPacketizerImpl::captureFormat(const aud::AudioFormat& format) {
  // A repeated report changes nothing; a new one forces a new encoder and tells the callback.
  if (format == capture_) return;
  capture_ = format;
  encoder_.reset();
  cb_->formatChanged();
}

void AudioPacketizerImpl::captureData(const void* data, int frames, uint64_t position) {
  try {
    // If the factory lookup or creation throws, encoder_ stays null and the next block tries
    // again.
    if (!encoder_) {
      const AudioEncoderFactory& factory =
          AudioEncoderMgr::instance().getFactory(media_.encodingName.c_str());
      encoder_ = factory.createEncoder(this, media_, capture_);
      encoder_->setLossRate(lossRate_);
      vlog().debug("Encoder %s payload type %d", factory.name(), media_.payloadType);
    }
    if (fadePending_) {
      // The fade works on a copy so the capture's buffer is left as it was; for example 480 frames
      // of 16-bit stereo need 1920 bytes, and scratch_ never shrinks below 1000.
      const size_t bytes = static_cast<size_t>(frames) * capture_.bytesPerFrame();
      if (scratch_.size() < bytes) scratch_.resize(std::max<size_t>(bytes, 1000));
      memcpy(scratch_.data(), data, bytes);
      capture_.fadeIn(scratch_.data(), frames);
      fadePending_ = false;
      data = scratch_.data();
    }
    if (audioCaptureMeterGetter.get()) capture_.printMeter(data, frames);
    // With no SSRC yet, blocks are metered but not encoded.
    if (ssrc_ != 0) encoder_->encode(data, frames, position, maxPayload_);
  } catch (plat::Exception& e) {
    vlog().error("Error packetizing: %s", plat::ExceptionText(e).c_str());
  }
  // Runs even after an error, so the callback may get an empty list; clearing afterwards also
  // empties whatever the callback left behind.
  cb_->packetsReady(packets_);
  packets_.clear();
}

uint16_t AudioPacketizerImpl::packet(bool marker, uint64_t timestamp, const uint8_t* payload,
                                     int len) {
  // The counter keeps 32 bits for extSeq while the header carries only its low 16; it advances
  // even when the write below fails.
  const uint32_t v = seq_++;
  AudioRtpPacket& p = packets_.emplace_back();
  p.extSeq = v;
  try {
    RtpWriter w(p.buf, AudioRtpPacket::kBufSize);
    // The timestamp is cut to 32 bits and the offset subtracted modulo 2^32.
    w.writePacket(marker, media_.payloadType, static_cast<uint16_t>(v),
                  static_cast<uint32_t>(timestamp) - tsOffset_, ssrc_, payload, len);
    p.len = static_cast<int>(w.length());
    PLAT_ASSERT_MSG(p.len >= 0 && p.len <= AudioRtpPacket::kBufSize, "len_ >= 0 && len_ <= bufMax");
  } catch (plat::Exception& e) {
    vlog().error("Error queueing packet: %s", plat::ExceptionText(e).c_str());
    // The failed packet is dropped, but its sequence number stays used.
    packets_.pop_back();
  }
  return static_cast<uint16_t>(v);
}

// --- threaded --------------------------------------------------------------------------------

// The thread's side: applies the owner's changes to its packetizer and passes what it makes
// back under the lock.
class AudioPacketizerThreaded::Worker : public AudioPacketizer::Callback,
                                        public plat::EventHandler {
 public:
  explicit Worker(AudioPacketizerThreaded* owner) : owner_(owner) {}

  // The first report comes while the inner packetizer is being built: run publishes it after.
  void formatChanged() override {
    // During the inner packetizer's constructor inner is still null, so publishing is left to run.
    calledFormatChanged = true;
    if (inner) publish();
  }

  // Copies the format under the lock, then wakes both the owner's constructor waiting on
  // formatKnown_ and the owner's loop through the kicker.
  void publish() {
    {
      std::lock_guard<std::mutex> g(owner_->lock_);
      owner_->sharedCapture_ = inner->getFormat();
      owner_->formatPending_ = true;
    }
    owner_->formatKnown_.notify_all();
    owner_->kicker_.kick();
  }

  void packetsReady(AudioRtpPackets& packets) override {
    bool any;
    {
      std::lock_guard<std::mutex> g(owner_->lock_);
      AudioRtpPackets& shared = owner_->sharedPackets_;
      // Swapping into an empty list avoids copying the 1500-byte buffers; otherwise appending
      // keeps the packets in order.
      if (shared.empty())
        shared.swap(packets);
      else
        shared.insert(shared.end(), packets.begin(), packets.end());
      any = !shared.empty();
    }
    // The owner is kicked only when something waits for it.
    if (any) owner_->kicker_.kick();
  }

  // Applies what changed; false once the owner has gone.
  bool apply() {
    // Takes a snapshot of the pending changes under the lock and applies them outside it; several
    // posts of one kind between wake-ups become a single change with the latest value.
    unsigned changes;
    bool pause;
    MediaFormat media;
    {
      std::lock_guard<std::mutex> g(owner_->lock_);
      changes = owner_->changes_;
      owner_->changes_ = 0;
      pause = owner_->pause_;
      if (changes & kMediaFormat) media = owner_->sharedMedia_;
    }
    // A quit request wins over any other change posted with it.
    if (changes & kQuit) return false;
    if (changes & kDesc) inner->updateDesc(owner_->ssrc_.load());
    if (changes & kMaxPayload) inner->setMaxPayload(owner_->maxPayload_.load());
    if (changes & kLossRate) inner->setLossRate(owner_->lossRate_.load());
    if (changes & kMediaFormat) inner->setMediaFormat(media);
    if (changes & kPause) inner->pauseCapture(pause);
    return true;
  }

  void processEvent(int) override {
    // Resetting before the changes are read means a post arriving during apply sets the event
    // again and is not lost.
    owner_->wake_.reset();
    quit = !apply();
  }

  AudioPacketizerThreaded* const owner_;
  std::unique_ptr<AudioPacketizerImpl> inner;
  bool calledFormatChanged = false;
  bool quit = false;
};

AudioPacketizerThreaded::AudioPacketizerThreaded(Callback* cb, aud::AudioSource* source,
                                                 int maxPayload, const char* peerName)
    : cb_(cb),
      source_(source),
      peerName_(peerName),
      maxPayload_(maxPayload),
      thread_("AudioPacketizerThread", this) {
  sharedMedia_.payloadType = -1;
  // run builds the inner packetizer and publishes its format; this thread waits at most
  // kInitialFormatMs for that.
  thread_.start();
  std::unique_lock<std::mutex> g(lock_);
  if (formatKnown_.wait_for(g, std::chrono::milliseconds(kInitialFormatMs),
                            [this] { return formatPending_; })) {
    mainCapture_ = sharedCapture_;
    // Cleared so kicked does not report the same format again.
    formatPending_ = false;
  } else {
    // The lock is released before logging and calling out; mainCapture_ keeps its stereo 48 kHz
    // default, and a later publish is reported through kicked.
    g.unlock();
    vlog().info("Error getting initial format: %s", "timed out");
    cb_->formatChanged();
  }
}

AudioPacketizerThreaded::~AudioPacketizerThreaded() {
  owner_.check("AudioPacketizerThreaded");
  // Packets queued for delivery are dropped, and then the thread is told to quit and joined; run
  // destroys the inner packetizer on its own thread.
  mainPackets_.clear();
  post(kQuit);
  thread_.join();
}

void AudioPacketizerThreaded::post(unsigned change) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Bits are ORed, so changes posted before the thread looks are merged.
    changes_ |= change;
  }
  wake_.set();
}

void AudioPacketizerThreaded::pauseCapture(bool pause) {
  owner_.check("AudioPacketizerThreaded");
  {
    std::lock_guard<std::mutex> g(lock_);
    pause_ = pause;
  }
  post(kPause);
}

void AudioPacketizerThreaded::updateDesc(uint32_t ssrc) {
  // The SSRC, maximum payload and loss rate are atomics read by apply, so only the change bit
  // needs the lock.
  ssrc_ = ssrc;
  post(kDesc);
}

void AudioPacketizerThreaded::setMediaFormat(const MediaFormat& format) {
  {
    std::lock_guard<std::mutex> g(lock_);
    sharedMedia_ = format;
  }
  post(kMediaFormat);
}

void AudioPacketizerThreaded::setMaxPayload(int bytes) {
  maxPayload_ = bytes;
  post(kMaxPayload);
}

void AudioPacketizerThreaded::setLossRate(float fraction) {
  lossRate_ = fraction;
  post(kLossRate);
}

aud::AudioFormat AudioPacketizerThreaded::getFormat() {
  // The owner's copy, updated only by the constructor and kicked, so it can trail the thread's
  // current format.
  return mainCapture_;
}

// Runs on the owner's thread; the callbacks are called after the lock is released, so they may
// call the setters, which take it.
void AudioPacketizerThreaded::kicked(plat::Kicker*) {
  bool formatChanged = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (formatPending_) {
      formatPending_ = false;
      // A published format equal to the one already known is not reported.
      formatChanged = !(sharedCapture_ == mainCapture_);
      mainCapture_ = sharedCapture_;
    }
    // mainPackets_ is empty here, so after the swap sharedPackets_ is empty too; the clear keeps
    // that so whatever the swap leaves there is dropped.
    mainPackets_.swap(sharedPackets_);
    sharedPackets_.clear();
  }
  if (formatChanged) cb_->formatChanged();
  if (!mainPackets_.empty()) {
    cb_->packetsReady(mainPackets_);
    mainPackets_.clear();
  }
}

void AudioPacketizerThreaded::run(plat::Thread*) {
  plat::EventManager events;
  plat::TimerManager timers;
  Worker worker(this);
  // The worker is registered before the inner packetizer exists; any change posted meanwhile
  // leaves wake_ set and is handled on the first wait.
  events.setHandler(wake_.fd(), &worker);
  worker.inner = std::make_unique<AudioPacketizerImpl>(&worker, source_, maxPayload_.load(),
                                                       peerName_.c_str());
  // The inner constructor must have reported a format through the worker.
  PLAT_ASSERT(worker.calledFormatChanged);
  worker.publish();
  while (!worker.quit) {
    const int timeout = timers.processTimers();
    // processTimers can run capture code, so quit is checked again before waiting.
    if (worker.quit) break;
    events.getMessage(nullptr, timeout);
  }
  // The capture and encoder are destroyed on this thread before the wake handler is removed.
  worker.inner.reset();
  events.setHandler(wake_.fd(), nullptr);
}

}  // namespace rtp
