// The capture retryer and the packetizers over a source of the test's own, on a hand-driven
// clock where the retryer's delays matter.

#include <rtp/AudioCodec.h>
#include <rtp/AudioPacketizer.h>
#include <rtp/AudioSource.h>
#include <rtp/RtpPacket.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <plat/LogSrc.h>
#include <plat/ManualClock.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace aud {
namespace {

// Tests drive AudioCaptureRetryer and the two packetizers against FakeSource, which hands out
// FakeCapture objects, counts every attempt, keeps the last display name and points at the live
// capture. RetryerTest moves a ManualClock by hand and then runs due timers and pending events, so
// each restart delay can be read through pendingRestartMs and waited out exactly. Log lines of the
// retryer are gathered into `seen` and counted by substring, which shows whether a repeated
// failure is logged again. PacketizerTest registers the Opus and PCM16 factories and parses every
// packet the sink receives with RtpReader, checking sequence, extended sequence, SSRC, payload
// type, timestamps and payload samples.
class FakeSource;

// Announces its format when made; delivers 10 ms blocks of a tone when asked, or by itself on a
// timer of its thread.
class FakeCapture : public AudioCapture, public plat::Timer::Callback {
 public:
  // Sets itself as the source's current capture and calls captureFormat on the consumer from
  // inside the constructor, so the format reaches the consumer while createCapture is still
  // running.
  FakeCapture(FakeSource* source, AudioCaptureCallback* consumer, const AudioFormat& format,
              bool autoDeliver);
  // Clearing the source's pointer is how the tests see that the retryer has deleted a capture.
  ~FakeCapture() override;

  // The 10 ms timer is started only on resume of an auto-delivering capture and stopped on every
  // pause; deliver() itself also does nothing while paused.
  void pause(bool p) override {
    paused = p;
    if (autoDeliver_ && !p) timer_.start(10);
    if (p) timer_.stop();
  }
  // Returning true keeps the timer going, so an auto-delivering capture sends one block every 10
  // ms until paused.
  bool timerFired(plat::Timer*) override {
    deliver();
    return true;
  }
  // A block holds sampleRate / 100 frames, e.g. 441 frames at 44100 Hz, every sample 3000, tagged
  // with the running frame position, which then advances by the same count.
  void deliver() {
    if (paused) return;
    const int frames = format.sampleRate / 100;
    std::vector<int16_t> data(static_cast<size_t>(frames) * format.channels, 3000);
    consumer_->captureData(data.data(), frames, position_);
    position_ += frames;
  }
  // The failure is reported from inside the capture's own method, so the consumer must not delete
  // the capture before this call returns.
  void fail() { consumer_->captureFailed(); }

  // A new capture starts paused and waits for its owner to resume it.
  bool paused = true;
  const AudioFormat format;

 private:
  FakeSource* source_;
  AudioCaptureCallback* consumer_;
  const bool autoDeliver_;
  uint64_t position_ = 0;
  plat::Timer timer_{this};
};

// Each createCapture call raises attempts and stores the display name before the failing check, so
// failed attempts are counted too.
class FakeSource : public AudioSourceWithParams {
 public:
  std::unique_ptr<AudioCapture> createCapture(AudioCaptureCallback* consumer, int, int,
                                              const char* displayName) override {
    attempts++;
    name = displayName;
    if (failing) throw plat::Exception("no device").setTypeName("Fake");
    return std::make_unique<FakeCapture>(this, consumer, format, autoDeliver);
  }

  AudioFormat format = AudioFormat(44100, 2, 16, AudioFormat::IntLE);
  bool failing = false;
  bool autoDeliver = false;
  int attempts = 0;
  std::string name;
  // Set by FakeCapture's constructor and cleared by its destructor; tests load it to reach the
  // capture now in use.
  std::atomic<FakeCapture*> current{nullptr};
};

FakeCapture::FakeCapture(FakeSource* source, AudioCaptureCallback* consumer,
                         const AudioFormat& format, bool autoDeliver)
    : format(format), source_(source), consumer_(consumer), autoDeliver_(autoDeliver) {
  source_->current = this;
  consumer_->captureFormat(format);
}

FakeCapture::~FakeCapture() {
  source_->current = nullptr;
}

// Keeps every announced format and counts data blocks without looking at their samples.
struct Consumer : AudioCaptureCallback {
  void captureFormat(const AudioFormat& f) override { formats.push_back(f); }
  void captureData(const void*, int frames, uint64_t) override { blocks++; }
  std::vector<AudioFormat> formats;
  int blocks = 0;
};

class RetryerTest : public ::testing::Test {
 protected:
  // Routes AudioCaptureRetryer's log lines to the retryer-log destination that `log` collects.
  RetryerTest() { plat::applyLogParameter("AudioCaptureRetryer:retryer-log:100"); }

  // Runs what is due after ms.
  void advance(int ms) {
    // Timers run before pending events, so an event posted by a timer callback is also dispatched
    // within the same call.
    clock.advanceMs(ms);
    loop.timerManager().processTimers();
    loop.eventManager().dispatchPending();
  }
  // New texts are moved into seen first, so a count covers every line logged since the test began,
  // not just since the last call.
  int count(const std::string& text) {
    for (std::string& t : log.takeTexts())
      seen.push_back(t);
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const std::string& t) {
      return t.find(text) != std::string::npos;
    }));
  }

  plat::ManualClock clock;
  io::FdManager loop;
  plat::test::CollectDest log{"retryer-log"};
  std::vector<std::string> seen;
  FakeSource source;
  Consumer consumer;
};

TEST_F(RetryerTest, StartFailuresBackOffWhileWanted) {
  source.failing = true;
  // The first createCapture fails inside the constructor, yet the consumer is still given the
  // retryer's default 48 kHz stereo format.
  AudioCaptureRetryer r(&source, &consumer, 10, 500, "name");
  ASSERT_EQ(consumer.formats.size(), 1u);
  EXPECT_EQ(consumer.formats[0], AudioFormat::stereo48k());
  EXPECT_EQ(count("Failed to start capture: [Fake] no device"), 1);
  EXPECT_EQ(r.pendingRestartMs(), 0);  // nothing while paused

  // Resuming with no capture logs a restart and schedules the next attempt rather than trying at
  // once.
  r.pause(false);
  EXPECT_EQ(count("Restarting"), 1);
  std::vector<int> delays;
  // Each pass waits out the pending delay, which makes one more failing attempt; nine passes plus
  // the constructor's attempt give ten.
  for (int i = 0; i < 9; i++) {
    delays.push_back(r.pendingRestartMs());
    advance(r.pendingRestartMs());
  }
  EXPECT_EQ(delays, (std::vector<int>{500, 1000, 2000, 4000, 8000, 16000, 32000, 64000, 64000}));
  EXPECT_EQ(source.attempts, 10);
  EXPECT_EQ(count("Failed to start capture"), 1);  // the same failure again is not logged

  source.failing = false;
  advance(r.pendingRestartMs());
  ASSERT_TRUE(source.current.load());
  // A new format: the consumer decides when to go on.
  EXPECT_TRUE(r.paused());
  EXPECT_TRUE(source.current.load()->paused);
  // Pausing again while already paused must leave the new capture paused and change nothing else.
  r.pause(true);
  r.pause(true);
  EXPECT_TRUE(source.current.load()->paused);
}

// A capture that fails while running and comes back in the same format goes on by itself: the
// consumer hears no new format and would never resume it.
TEST_F(RetryerTest, RunningCaptureComesBackAfterFailure) {
  AudioCaptureRetryer r(&source, &consumer, 10, 500, "name");
  r.pause(false);
  FakeCapture* first = source.current;
  ASSERT_TRUE(first);
  first->deliver();
  EXPECT_EQ(consumer.blocks, 1);

  first->fail();
  EXPECT_EQ(source.current.load(), first);  // not deleted inside its own callback
  // The failed capture is deleted on the next loop pass, and because the retryer was running a
  // restart is scheduled 500 ms out.
  advance(0);
  EXPECT_FALSE(source.current.load());
  EXPECT_EQ(r.pendingRestartMs(), 500);
  advance(500);
  ASSERT_TRUE(source.current.load());
  EXPECT_FALSE(r.paused());
  EXPECT_FALSE(source.current.load()->paused);
  source.current.load()->deliver();
  EXPECT_EQ(consumer.blocks, 2);
  EXPECT_EQ(consumer.formats.size(), 2u);

  // In another format it waits for the consumer.
  source.format = AudioFormat(48000, 1, 16, AudioFormat::IntLE);
  source.current.load()->fail();
  // The first advance drops the failed capture, the second builds its mono 48 kHz successor.
  advance(0);
  advance(500);
  ASSERT_TRUE(source.current.load());
  EXPECT_TRUE(source.current.load()->paused);
  r.pause(false);
  EXPECT_FALSE(source.current.load()->paused);
}

TEST_F(RetryerTest, SettingsChangeRebuildsTheCapture) {
  AudioCaptureRetryer r(&source, &consumer, 10, 500, "name");
  EXPECT_EQ(source.attempts, 1);
  {
    // While paused the capture is only dropped.
    plat::test::ParamSetting device("AudioCaptureDevice", "other");
    advance(0);
    EXPECT_FALSE(source.current.load());
    EXPECT_EQ(r.pendingRestartMs(), 0);
    EXPECT_STREQ(source.settings().deviceName.c_str(), "other");
    // Resuming after the drop schedules the rebuild 500 ms later, which is the second attempt.
    r.pause(false);
    advance(500);
    ASSERT_TRUE(source.current.load());
    EXPECT_EQ(source.attempts, 2);
  }
  // Running: rebuilt 500 ms later, and it carries on.
  advance(0);
  EXPECT_FALSE(source.current.load());
  advance(500);
  ASSERT_TRUE(source.current.load());
  EXPECT_FALSE(source.current.load()->paused);
  EXPECT_EQ(source.attempts, 3);
}

// --- packetizers -------------------------------------------------------------------------------

struct PacketSink : rtp::AudioPacketizer::Callback {
  void formatChanged() override { formatChanges++; }
  // Each packet of a call is parsed and its header, extended sequence and a copy of its payload
  // bytes are kept; calls counts every invocation, even one with no packets.
  void packetsReady(rtp::AudioRtpPackets& p) override {
    calls++;
    for (const rtp::AudioRtpPacket& one : p) {
      rtp::RtpReader r;
      EXPECT_TRUE(r.parse(one.buf, one.len));
      packets.push_back(r);
      extSeqs.push_back(one.extSeq);
      payloads.emplace_back(r.payload, r.payload + r.payloadLen);
    }
  }
  int formatChanges = 0;
  int calls = 0;
  std::vector<rtp::RtpReader> packets;
  std::vector<uint32_t> extSeqs;
  std::vector<std::vector<uint8_t>> payloads;
};

class PacketizerTest : public ::testing::Test {
 protected:
  PacketizerTest() {
    rtp::AudioEncoderMgr::instance().registerFactory(&rtp::opusFactory(), true);
    rtp::AudioEncoderMgr::instance().registerFactory(&rtp::pcm16Factory(), true);
  }
  io::FdManager loop;
  FakeSource source;
  PacketSink sink;
};

TEST_F(PacketizerTest, PacketsCarryTheHeaderState) {
  loc::LocaleSetter english("en");
  source.format = AudioFormat(44100, 1, 16, AudioFormat::IntLE);
  rtp::AudioPacketizerImpl p(&sink, &source, 1188, "viewer");
  EXPECT_EQ(sink.formatChanges, 1);
  EXPECT_EQ(p.getFormat(), source.format);
  // The viewer name passed to the packetizer appears in the capture's display name under the
  // English locale.
  EXPECT_EQ(source.name, "Remote capture for viewer");
  p.pauseCapture(false);
  FakeCapture* cap = source.current;
  ASSERT_TRUE(cap);

  // Without an SSRC nothing is encoded, but the owner hears of the block.
  p.setMediaFormat(rtp::MediaFormat(97, "L16", 44100));
  // A 44100 Hz block is 441 frames; with a format but no SSRC the sink is called with no packets.
  cap->deliver();
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(sink.packets.empty());

  p.updateDesc(0x1234);
  // Starting at 65535 shows the 16-bit RTP sequence wrapping to 0 while the extended sequence goes
  // on to 65536.
  p.setNextSequence(65535);
  cap->deliver();
  cap->deliver();
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[0].sequence, 65535);
  EXPECT_EQ(sink.packets[1].sequence, 0);
  EXPECT_EQ(sink.extSeqs, (std::vector<uint32_t>{65535, 65536}));
  EXPECT_EQ(sink.packets[0].payloadType, 97);
  EXPECT_EQ(sink.packets[0].ssrc, 0x1234u);
  // L16 timestamps advance by the 441 frames of one block.
  EXPECT_EQ(sink.packets[1].timestamp - sink.packets[0].timestamp, 441u);

  // The first block after a resume fades in from silence.
  p.pauseCapture(true);
  p.pauseCapture(false);
  cap->deliver();
  ASSERT_EQ(sink.payloads.size(), 3u);
  // L16 samples are big-endian: the faded block's first sample is 0, while the block before the
  // pause starts at 3000.
  EXPECT_EQ(sink.payloads[2][0] << 8 | sink.payloads[2][1], 0);
  EXPECT_EQ(sink.payloads[1][0] << 8 | sink.payloads[1][1], 3000);

  // A format of another codec: a new encoder, the counters carry on.
  p.setMediaFormat(rtp::MediaFormat(96, "opus", 48000, "2"));
  cap->deliver();
  ASSERT_EQ(sink.packets.size(), 4u);
  EXPECT_EQ(sink.packets[3].payloadType, 96);
  // 65535, 65536 and 65537 went before, so the new Opus encoder continues the same count.
  EXPECT_EQ(sink.extSeqs[3], 65538u);
}

TEST_F(PacketizerTest, UnknownCodecLosesBlocks) {
  plat::test::CollectDest log("packetizer-log");
  plat::applyLogParameter("AudioPacketizer:packetizer-log:0");
  rtp::AudioPacketizerImpl p(&sink, &source, 1188, "viewer");
  p.pauseCapture(false);
  p.updateDesc(1);
  // PCMU has no registered factory, so packetizing fails and is logged once, yet the sink is still
  // called for the block.
  p.setMediaFormat(rtp::MediaFormat(0, "PCMU", 8000));
  source.current.load()->deliver();
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(sink.packets.empty());
  const std::vector<std::string> texts = log.takeTexts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "Error packetizing: [BadAudioCodec] AudioCodec PCMU not registered");
}

TEST_F(PacketizerTest, ThreadedHandsPacketsToTheOwnersLoop) {
  source.autoDeliver = true;
  source.format = AudioFormat(48000, 2, 16, AudioFormat::IntLE);
  // Capture and encoding run away from the test's thread; runUntil spins the owner's loop, where
  // the sink is called.
  rtp::AudioPacketizerThreaded p(&sink, &source, 1188, "viewer");
  EXPECT_EQ(p.getFormat(), source.format);
  EXPECT_EQ(sink.formatChanges, 0);  // the first format came with the construction
  p.setMediaFormat(rtp::MediaFormat(96, "opus", 48000, "2"));
  p.updateDesc(77);
  p.pauseCapture(false);
  // The capture's 10 ms timer feeds blocks until 20 packets have arrived; extended sequences must
  // then count up from 0 without gaps.
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return sink.packets.size() >= 20; }));
  for (size_t i = 0; i < sink.packets.size(); i++) {
    EXPECT_EQ(sink.extSeqs[i], i);
    EXPECT_EQ(sink.packets[i].ssrc, 77u);
  }
  // Pausing stops the capture's timer before the packetizer goes out of scope.
  p.pauseCapture(true);
}

}  // namespace
}  // namespace aud
