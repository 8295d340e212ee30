// Capture from a real sound server: PulseAudio with a null sink, a tone played into it.

#include <rtp/AudioSource.h>
#include <rtp/linux/AudioSourcePulse.h>
#include <rtp/tests/PulseServer.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <plat/LogSrc.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace aud {
namespace {

using rtp::test::PulseServer;

// Keeps what it is given; after a reset the next blocks start a new recording.
struct Recorder : AudioCaptureCallback {
  void captureFormat(const AudioFormat& f) override {
    format = f;
    formats++;
  }
  void captureData(const void* data, int frames, uint64_t position) override {
    ASSERT_EQ(format.coding, AudioFormat::Float);
    const auto* p = static_cast<const float*>(data);
    samples.insert(samples.end(), p, p + static_cast<size_t>(frames) * format.channels);
    if (!positions.empty()) {
      EXPECT_GE(position, positions.back());
    }
    positions.push_back(position);
  }
  int seconds() const {
    return format.channels ? static_cast<int>(samples.size() / format.channels) / format.sampleRate
                           : 0;
  }
  AudioFormat format;
  int formats = 0;
  std::vector<float> samples;
  std::vector<uint64_t> positions;
};

class PulseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pulse.ready) << pulse.dir.read("pulse.log"); }

  // Records until a second of the tone has come.
  bool hearTone(Recorder& rec) {
    rec.samples.clear();
    return io::test::runUntil(loop, [&] {
      if (rec.seconds() < 1) return false;
      // The newest second: what the player just played.
      const size_t n = static_cast<size_t>(rec.format.sampleRate) * rec.format.channels;
      std::vector<float> last(rec.samples.end() - static_cast<ptrdiff_t>(n), rec.samples.end());
      if (rtp::test::dominantIs1kHz(last, rec.format.channels, rec.format.sampleRate)) return true;
      rec.samples.clear();
      return false;
    });
  }

  io::FdManager loop;
  PulseServer pulse;
};

TEST_F(PulseTest, RecordsWhatTheDefaultSinkPlays) {
  auto player = pulse.play();
  AudioSourcePulse source(pulse.address().c_str());
  Recorder rec;
  std::unique_ptr<AudioCapture> cap = source.createCapture(&rec, 10, 500, "Remote capture for t");
  EXPECT_EQ(rec.formats, 1);
  // The sink's own layout and rate, in floats.
  EXPECT_EQ(rec.format.channels, 2);
  EXPECT_EQ(rec.format.coding, AudioFormat::Float);
  EXPECT_TRUE(rec.format.sampleRate == 44100 || rec.format.sampleRate == 48000);

  cap->pause(false);
  EXPECT_NE(pulse.pactl("list source-outputs").find("Remote capture for t"), std::string::npos);
  ASSERT_TRUE(hearTone(rec));

  // Paused, nothing comes; resumed, the positions jump over the pause.
  cap->pause(true);
  rec.samples.clear();
  // Not a wait for something: the stretch the capture stays paused, which nothing may fill and
  // the positions must jump over.
  io::test::runFor(loop, 100);
  EXPECT_TRUE(rec.samples.empty());
  const uint64_t before = rec.positions.back();
  cap->pause(false);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return !rec.samples.empty(); }));
  EXPECT_GT(rec.positions.back(), before + 4410);
}

TEST_F(PulseTest, UnknownDeviceNameFallsBackToTheDefault) {
  plat::test::ParamSetting device("AudioCaptureDevice", "no such sink");
  AudioSourcePulse source(pulse.address().c_str());
  Recorder rec;
  std::unique_ptr<AudioCapture> cap = source.createCapture(&rec, 10, 500, "t");
  cap->pause(false);
  auto player = pulse.play();
  EXPECT_TRUE(hearTone(rec));
}

// The retryer keeps the sound coming when the default sink moves to another one, and when the
// sink it records goes away.
TEST_F(PulseTest, SoundGoesOnAfterSinkChangeAndFailure) {
  plat::test::CollectDest log("pulse-log");
  plat::applyLogParameter("AudioCapturePulse:pulse-log:30");
  AudioSourcePulse source(pulse.address().c_str());
  Recorder rec;
  AudioCaptureRetryer retryer(&source, &rec, 10, 500, "t");
  retryer.pause(false);
  auto player = pulse.play();
  ASSERT_TRUE(hearTone(rec));

  std::string module = pulse.pactl("load-module module-null-sink sink_name=other rate=48000");
  module.erase(module.find_last_not_of("\n") + 1);
  auto other = pulse.play("other");
  pulse.pactl("set-default-sink other");
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return rec.formats == 2; }));
  ASSERT_TRUE(hearTone(rec));
  EXPECT_FALSE(retryer.paused());
  std::vector<std::string> texts = log.takeTexts();
  EXPECT_NE(
      std::find(texts.begin(), texts.end(), "Error reading data: Default sink changed to other"),
      texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Started capture from other.monitor"),
            texts.end());

  // The recorded sink goes: the stream fails, and the next capture takes the default again.
  pulse.pactl("unload-module " + module);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return rec.formats == 3; }));
  ASSERT_TRUE(hearTone(rec));
  texts = log.takeTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Started capture from test.monitor"),
            texts.end());
}

// Root reaches the console user's server with that user's cookie, read only from a regular file
// the user owns: anything else could make it send another file's bytes.
TEST_F(PulseTest, CookieOfAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  const std::string cookie = pulse.dir.write("cookie", std::string(256, 'c'));
  Recorder rec;
  AudioSourcePulse own(pulse.address().c_str(), cookie.c_str(), 0);
  EXPECT_NO_THROW(own.createCapture(&rec, 10, 500, "t"));

  AudioSourcePulse notTheirs(pulse.address().c_str(), cookie.c_str(), 65534);
  EXPECT_THROW(notTheirs.createCapture(&rec, 10, 500, "t"), plat::Exception);
  ASSERT_EQ(symlink(cookie.c_str(), (pulse.dir / "link").c_str()), 0);
  AudioSourcePulse linked(pulse.address().c_str(), (pulse.dir / "link").c_str(), 0);
  EXPECT_THROW(linked.createCapture(&rec, 10, 500, "t"), plat::Exception);
}

TEST_F(PulseTest, NoServerIsAnError) {
  AudioSourcePulse source(("unix:" + (pulse.dir / "absent")).c_str());
  Recorder rec;
  try {
    source.createCapture(&rec, 10, 500, "t");
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_NE(std::string(e.str()).find("pa_context_connect"), std::string::npos) << e.str();
  }
  EXPECT_EQ(rec.formats, 0);
}

}  // namespace
}  // namespace aud
