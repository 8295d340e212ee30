/*
 * Tests the audio encoder manager and its Opus, L16 and L24 factories: which payload formats an
 * offer lists for a capture format, which remote format is chosen or accepted, and how encoders
 * cut blocks into packets. Offers are built into an SdpMedia whose dynamic payload types start at
 * 96, then flattened into one string per format with encoding parameters and fmtp appended when
 * present. Encoders report each packet through Recorder, which keeps marker, timestamp and length.
 * Input blocks are interleaved float or int16 samples holding a 1 kHz tone or zeros.
 */
#include <rtp/AudioCodec.h>

#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace rtp {
namespace {

using aud::AudioFormat;

// 32-bit float samples, the layout block() fills.
AudioFormat floatFormat(int rate, int channels) {
  return AudioFormat(rate, channels, 32, AudioFormat::Float);
}

struct Packet {
  bool marker;
  uint64_t timestamp;
  int len;
};

struct Recorder : AudioEncoder::Callback {
  uint16_t packet(bool marker, uint64_t timestamp, const uint8_t*, int len) override {
    packets.push_back({marker, timestamp, len});
    // The returned value is the running packet count cut to 16 bits; the tests read only the
    // recorded fields.
    return static_cast<uint16_t>(packets.size());
  }
  std::vector<Packet> packets;
};

// Interleaved float frames of a 1 kHz tone (or silence) at rate.
std::vector<float> block(const AudioFormat& f, int frames, bool sound, int64_t start = 0) {
  // Zeros unless sound is set; every channel of a frame gets the same sample, and start keeps the
  // sine's phase across blocks, e.g. start 160 for the second 160-frame block.
  std::vector<float> data(static_cast<size_t>(frames) * f.channels);
  if (sound)
    for (int i = 0; i < frames; i++)
      for (int c = 0; c < f.channels; c++)
        data[static_cast<size_t>(i) * f.channels + c] =
            0.3f * static_cast<float>(std::sin(2 * M_PI * 1000 * (start + i) / f.sampleRate));
  return data;
}

class AudioCodecTest : public ::testing::Test {
 protected:
  AudioCodecTest() {
    mgr.registerFactory(&opusFactory(), true);
    mgr.registerFactory(&pcm16Factory(), true);
    mgr.registerFactory(&pcm24Factory(), true);
  }

  std::vector<std::string> offer(const AudioFormat& capture) {
    SdpMedia media("audio", 9, "RTP/AVPF");
    // addToOffer numbers the dynamic payload types from next upward, as the expected 96, 97, 98
    // and 99 show.
    int next = 96;
    mgr.addToOffer(media, next, &capture);
    std::vector<std::string> lines;
    for (const MediaFormat& f : media.formats)
      lines.push_back(
          std::to_string(f.payloadType) + " " + f.encodingName.c_str() + "/" +
          std::to_string(f.clockRate) +
          (f.encodingParams.isNull() ? "" : std::string("/") + f.encodingParams.c_str()) +
          (f.fmtp.isNull() ? "" : std::string(" ") + f.fmtp.c_str()));
    return lines;
  }

  AudioEncoderMgr& mgr = AudioEncoderMgr::instance();
};

TEST_F(AudioCodecTest, Offers) {
  // 48 kHz stereo gets Opus plus L16 stereo and mono at 48 kHz; a 44.1 kHz 24-bit capture adds its
  // own L24/44100/2; 16 kHz mono puts its own L16/16000 first among the L16 entries and sets
  // sprop-stereo=0 and sprop-maxcapturerate=16000.
  EXPECT_EQ(
      offer(floatFormat(48000, 2)),
      (std::vector<std::string>{"96 opus/48000/2 stereo=1;useinbandfec=1;usedtx=1;sprop-stereo=1;"
                                "sprop-maxcapturerate=48000",
                                "97 L16/48000/2", "98 L16/48000"}));
  EXPECT_EQ(
      offer(AudioFormat(44100, 2, 24, AudioFormat::IntLE)),
      (std::vector<std::string>{"96 opus/48000/2 stereo=1;useinbandfec=1;usedtx=1;sprop-stereo=1;"
                                "sprop-maxcapturerate=48000",
                                "97 L16/48000/2", "98 L16/48000", "99 L24/44100/2"}));
  EXPECT_EQ(
      offer(AudioFormat(16000, 1, 16, AudioFormat::IntLE)),
      (std::vector<std::string>{"96 opus/48000/2 stereo=1;useinbandfec=1;usedtx=1;sprop-stereo=0;"
                                "sprop-maxcapturerate=16000",
                                "97 L16/16000", "98 L16/48000/2", "99 L16/48000"}));
}

TEST_F(AudioCodecTest, ChoosingTheSendFormat) {
  const AudioFormat stereo = floatFormat(48000, 2);
  SdpMedia opusOnly("audio", 9, "RTP/AVPF", {MediaFormat(111, "opus", 48000, "2")});
  ASSERT_TRUE(mgr.chooseFormat(opusOnly, stereo));
  {
    // With _OpusEnable set to Never, Opus is still offered but without the sprop parameters, and
    // an Opus-only remote yields no format.
    plat::test::ParamSetting never("_OpusEnable", "Never");
    EXPECT_FALSE(mgr.chooseFormat(opusOnly, stereo));
    EXPECT_EQ(offer(stereo)[0], "96 opus/48000/2 stereo=1;useinbandfec=1;usedtx=1");
  }

  // Surround is not downmixed for Opus by default: the capture's own L16 entry wins.
  AudioFormat six = floatFormat(48000, 6);
  // Six channels also drop the sprop parameters from the Opus line.
  EXPECT_EQ(offer(six)[0], "96 opus/48000/2 stereo=1;useinbandfec=1;usedtx=1");
  SdpMedia both("audio", 9, "RTP/AVPF",
                {MediaFormat(96, "opus", 48000, "2"), MediaFormat(97, "L16", 48000, "6")});
  const MediaFormat* chosen = mgr.chooseFormat(both, six);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->payloadType, 97);

  // The same L16/44100 remote is accepted for mono and stereo captures, but only the mono capture
  // can be encoded into it.
  struct Case {
    MediaFormat remote;
    AudioFormat capture;
    bool accepted;
    bool canEncode;
  } cases[] = {
      {MediaFormat(96, "opus", 48000, "1"), stereo, false, false},
      {MediaFormat(96, "L16", 48000, "7"), stereo, false, false},
      {MediaFormat(96, "L16", 44100), AudioFormat(44100, 1, 16, AudioFormat::IntLE), true, true},
      {MediaFormat(96, "L16", 44100), AudioFormat(44100, 2, 16, AudioFormat::IntLE), true, false},
      {MediaFormat(96, "L24", 48000, "2"), stereo, false, false},
      {MediaFormat(0, "PCMU", 8000), stereo, false, false},
  };
  for (const Case& c : cases) {
    // canEncode starts false each round, so a case that leaves it unset reads as not encodable.
    bool canEncode = false;
    EXPECT_EQ(mgr.acceptFormat(c.remote, nullptr, &c.capture, &canEncode), c.accepted)
        << c.remote.encodingName.c_str();
    EXPECT_EQ(canEncode, c.canEncode) << c.remote.encodingName.c_str();
  }

  SdpMedia unknown("audio", 9, "RTP/AVPF", {MediaFormat(0, "PCMU", 8000)});
  // An unregistered codec makes chooseFormat throw BadAudioCodec; ADD_FAILURE catches a return
  // instead.
  try {
    mgr.chooseFormat(unknown, stereo);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "AudioCodec PCMU not registered");
    EXPECT_STREQ(e.typeName(), "BadAudioCodec");
  }
}

TEST_F(AudioCodecTest, OpusFramesAndTimestamps) {
  Recorder rec;
  {
    // 16 kHz: a 16 kHz encoder whose 10 ms frames step the 48 kHz timestamp by 480.
    const AudioFormat capture = floatFormat(16000, 1);
    auto enc = opusFactory().createEncoder(&rec, MediaFormat(96, "opus", 48000, "2"), capture);
    // The encoder runs at the capture's 16 kHz, where 160 frames are 10 ms, though timestamps stay
    // on the 48 kHz clock.
    EXPECT_EQ(static_cast<AudioEncoderOpus&>(*enc).encoderFormat().sampleRate, 16000);
    for (int i = 0; i < 3; i++) {
      const std::vector<float> b = block(capture, 160, true, i * 160);
      enc->encode(b.data(), 160, static_cast<uint64_t>(i) * 160, 1188);
    }
    ASSERT_EQ(rec.packets.size(), 3u);
    EXPECT_EQ(rec.packets[1].timestamp - rec.packets[0].timestamp, 480u);
    EXPECT_EQ(rec.packets[2].timestamp - rec.packets[1].timestamp, 480u);
  }
  rec.packets.clear();
  {
    // 25 ms at 64000 bit/s with room for 60 ms: one 20 ms frame, 5 ms kept for the next call.
    plat::test::ParamSetting bitrate("_OpusBitrate", "64000");
    const AudioFormat capture = floatFormat(48000, 2);
    auto enc = opusFactory().createEncoder(&rec, MediaFormat(96, "opus", 48000, "2"), capture);
    const std::vector<float> a = block(capture, 1200, true);
    enc->encode(a.data(), 1200, 0, 1188);
    ASSERT_EQ(rec.packets.size(), 1u);
    const std::vector<float> b = block(capture, 720, true, 1200);
    // The 240 frames left over plus these 720 make 960, one more 20 ms frame, stamped 960 after
    // the first.
    enc->encode(b.data(), 720, 1200, 1188);
    ASSERT_EQ(rec.packets.size(), 2u);
    EXPECT_EQ(rec.packets[1].timestamp - rec.packets[0].timestamp, 960u);
    for (const Packet& p : rec.packets)
      EXPECT_LE(p.len, 1188);
  }
}

TEST_F(AudioCodecTest, OpusSuppressesLongSilenceAndMarksWhatFollows) {
  Recorder rec;
  const AudioFormat capture = floatFormat(48000, 2);
  auto enc = opusFactory().createEncoder(&rec, MediaFormat(96, "opus", 48000, "2"), capture);
  uint64_t pos = 0;
  auto feed = [&](int blocks, bool sound) {
    // Each block is 480 frames (10 ms at 48 kHz), and pos moves with it so the capture position
    // stays continuous.
    for (int i = 0; i < blocks; i++, pos += 480) {
      const std::vector<float> b = block(capture, 480, sound, static_cast<int64_t>(pos));
      enc->encode(b.data(), 480, pos, 1188);
    }
  };
  feed(10, true);
  ASSERT_EQ(rec.packets.size(), 10u);
  feed(300, false);                           // 3 s
  EXPECT_EQ(rec.packets.size(), 10u + 200u);  // two seconds of silence still go
  for (const Packet& p : rec.packets)
    EXPECT_FALSE(p.marker);
  feed(1, true);
  ASSERT_EQ(rec.packets.size(), 211u);
  EXPECT_TRUE(rec.packets.back().marker);
  // 310 blocks of 480 frames lie between first and last, so the timestamp kept counting through
  // the suppressed second of silence.
  EXPECT_EQ(rec.packets.back().timestamp - rec.packets.front().timestamp, 310u * 480);

  // A jump of the capture position restarts the timeline there and marks the next frame.
  pos = 48000 * 100;
  feed(1, true);
  EXPECT_TRUE(rec.packets.back().marker);
  EXPECT_EQ(rec.packets.back().timestamp, 48000u * 100);
  feed(1, true);
  EXPECT_FALSE(rec.packets.back().marker);
}

TEST_F(AudioCodecTest, PcmChunksAndSilence) {
  Recorder rec;
  const AudioFormat capture(48000, 2, 16, AudioFormat::IntLE);
  auto enc = pcm16Factory().createEncoder(&rec, MediaFormat(97, "L16", 48000, "2"), capture);
  // A stereo int16 frame is 4 bytes and 297 frames fill 1188 bytes, so a 480-frame block splits
  // into 297 and 183 frames.
  std::vector<int16_t> sound(480 * 2, 1000), silence(480 * 2, 0);
  enc->encode(sound.data(), 480, 0, 1188);
  ASSERT_EQ(rec.packets.size(), 2u);
  EXPECT_EQ(rec.packets[0].len, 297 * 4);
  EXPECT_EQ(rec.packets[1].len, 183 * 4);
  EXPECT_EQ(rec.packets[1].timestamp, 297u);

  // The first silent chunk goes, the next ones not; sound after them is marked.
  enc->encode(silence.data(), 480, 480, 1188);
  EXPECT_EQ(rec.packets.size(), 3u);
  enc->encode(silence.data(), 480, 960, 1188);
  EXPECT_EQ(rec.packets.size(), 3u);
  enc->encode(sound.data(), 480, 1440, 1188);
  ASSERT_EQ(rec.packets.size(), 5u);
  EXPECT_TRUE(rec.packets[3].marker);
  EXPECT_EQ(rec.packets[3].timestamp, 1440u);
  EXPECT_FALSE(rec.packets[4].marker);

  try {
    // Nine channels are refused when the L16 encoder is made.
    pcm16Factory().createEncoder(&rec, MediaFormat(97, "L16", 48000, "9"), capture);
    ADD_FAILURE();
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.typeName(), "BadAudioChannels");
  }
}

}  // namespace
}  // namespace rtp
