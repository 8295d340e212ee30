/*
 * Tests AudioFormat's validation, description text and nearest-supported mapping, channel-count
 * parsing and per-block sample operations, then AudioConverter's coding conversion, channel mixing
 * and routing, and resampling. The helper fmt builds a format from a channel map, and
 * convertFloats runs one converter call over interleaved float frames. The resampling tests feed
 * blocks in order through a single converter, because its state carries from one convert call to
 * the next. The last test compares the converter's output with sox output written to a temporary
 * directory.
 */
#include <rtp/AudioConverter.h>
#include <rtp/AudioFormat.h>

#include <plat/Exception.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace aud {
namespace {

// The channel count comes from the map's length, and memcpy copies that many bytes into
// channelMapping, so the map must fit that array.
AudioFormat fmt(int rate, std::vector<uint8_t> map, int depth, int coding) {
  AudioFormat f;
  f.sampleRate = rate;
  f.channels = static_cast<int>(map.size());
  memcpy(f.channelMapping, map.data(), map.size());
  f.depth = depth;
  f.coding = coding;
  return f;
}

// The frame count is the input length divided by the input channels, for example 441 mono floats
// giving 441 frames. The result holds n output frames times the output channels, copied out of the
// converter's buffer right away.
std::vector<float> convertFloats(AudioConverter& c, const std::vector<float>& in) {
  int n = 0;
  const auto* out = static_cast<const float*>(
      c.convert(in.data(), static_cast<int>(in.size()) / c.inFormat().channels, &n));
  return std::vector<float>(out, out + static_cast<size_t>(n) * c.outFormat().channels);
}

TEST(AudioFormat, ValidityDescriptionAndNearestSupported) {
  EXPECT_TRUE(AudioFormat::stereo48k().isValid());
  EXPECT_FALSE(fmt(48000, {1, 1}, 16, AudioFormat::IntLE).isValid());  // a position twice
  EXPECT_FALSE(fmt(48000, {1, 11}, 16, AudioFormat::IntLE).isValid());
  EXPECT_FALSE(fmt(48000, {1, 5}, 32, AudioFormat::IntLE).isValid());
  EXPECT_FALSE(fmt(48000, {1, 5}, 16, AudioFormat::Float).isValid());
  // Repeated zeros in the mapping still make a valid format, unlike the repeated 1 above, and
  // 24-bit big-endian integers are accepted.
  EXPECT_TRUE(fmt(48000, {1, 0, 0}, 24, AudioFormat::IntBE).isValid());

  struct Case {
    AudioFormat f;
    const char* text;
  } cases[] = {
      {AudioFormat::mono48k(), "mono 16-bit int 48000Hz"},
      {AudioFormat::stereo44k1(), "stereo 16-bit int 44100Hz"},
      {fmt(48000, {1, 5, 3, 0, 8, 10}, 32, AudioFormat::Float),
       "6.0 surround 32-bit float 48000Hz"},
      {fmt(48000, {1, 5, 8, 10}, 16, AudioFormat::IntLE), "4.0 quadriphonic 16-bit int 48000Hz"},
      {fmt(48000, {1, 5, 6, 7}, 16, AudioFormat::IntLE), "4.0 side 16-bit int 48000Hz"},
      {fmt(48000, {0, 0, 0}, 24, AudioFormat::IntLE), "3.0 unknown 24-bit int 48000Hz"},
  };
  // Each format is described into a 128-byte buffer. The layout name follows the mapping, and a
  // mapping of only zeros reads as unknown.
  for (const Case& c : cases) {
    char text[128] = "";
    c.f.describe(text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }

  const AudioFormat eight = fmt(96000, {1, 5, 3, 0, 8, 10, 6, 7}, 32, AudioFormat::Float);
  // Eight channels at 96 kHz come back as four channels at 48 kHz with mapping {1, 3, 5, 9},
  // keeping 32-bit float.
  EXPECT_EQ(eight.nearestSupported(), fmt(48000, {1, 3, 5, 9}, 32, AudioFormat::Float));
  const AudioFormat mono = fmt(22050, {3}, 16, AudioFormat::IntLE);
  EXPECT_EQ(mono.nearestSupported(), mono);
  // 12000 Hz is not a supported rate, as checked below, and it moves up to 16000.
  EXPECT_EQ(fmt(12000, {3}, 16, AudioFormat::IntLE).nearestSupported().sampleRate, 16000);
  EXPECT_EQ(AudioFormat::nearestSupportedRate(96000), 48000);
  EXPECT_TRUE(AudioFormat::isSupportedRate(11025));
  EXPECT_FALSE(AudioFormat::isSupportedRate(12000));
}

TEST(AudioFormat, ChannelCounts) {
  for (const char* good : {"1", "6"})
    EXPECT_NO_THROW(parseChannelCount(good)) << good;
  EXPECT_EQ(parseChannelCount("2"), 2);
  // Each bad string must fail both the non-throwing parse and the throwing one, and the throwing
  // one must report this exact message and type name.
  for (const char* bad : {"", "0", "7", "2x", "-1", " 2", "0002000"}) {
    int n = 0;
    EXPECT_FALSE(tryParseChannelCount(bad, &n)) << bad;
    try {
      parseChannelCount(bad);
      ADD_FAILURE() << bad;
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.str(), "Invalid channel count");
      EXPECT_STREQ(e.typeName(), "BadAudioChannels");
    }
  }
}

TEST(AudioFormat, BlockOperations) {
  const AudioFormat s16 = fmt(48000, {1, 5}, 16, AudioFormat::IntBE);
  // One stereo frame: the first sample becomes 0, the second is halved.
  uint8_t frame[4] = {0x40, 0x00, 0x40, 0x00};
  s16.fadeIn(frame, 1);
  EXPECT_EQ(frame[0] << 8 | frame[1], 0);
  EXPECT_EQ(frame[2] << 8 | frame[3], 0x1FFF);  // 0.5 * 0.5 * 32767, truncated

  const AudioFormat s24 = fmt(48000, {3}, 24, AudioFormat::IntBE);
  uint8_t block[9] = {};
  // Three 24-bit mono frames take nine bytes. Setting the last byte, the low byte of the third
  // sample, to 1 is enough to count as sound.
  EXPECT_TRUE(s24.isSilent(block, 3));
  block[8] = 1;
  EXPECT_FALSE(s24.isSilent(block, 3));

  const AudioFormat f32 = fmt(48000, {3}, 32, AudioFormat::Float);
  float quiet[2] = {4.5e-5f, -4.5e-5f};
  // The float silence limit lies between 4.5e-5 and 4.7e-5 in magnitude, and negative samples
  // count by their size.
  EXPECT_TRUE(f32.isSilent(quiet, 2));
  quiet[1] = -4.7e-5f;
  EXPECT_FALSE(f32.isSilent(quiet, 2));

  float square[4] = {0.5f, -0.5f, 0.5f, -0.5f};
  // A square wave of amplitude 0.5 has an RMS of 0.5. Zero frames give 0 instead of a division by
  // zero.
  EXPECT_FLOAT_EQ(f32.rms(square, 4, 0), 0.5f);
  EXPECT_EQ(f32.rms(square, 0, 0), 0.0f);
}

TEST(AudioConverter, SampleCodings) {
  const AudioFormat f32 = fmt(48000, {1, 5}, 32, AudioFormat::Float);
  const AudioFormat be16 = fmt(48000, {1, 5}, 16, AudioFormat::IntBE);
  AudioConverter toBe16(f32, be16);
  const float in[4] = {1.0f, -1.0f, 1.5f, -1.5f};
  int n = 0;
  const auto* out = static_cast<const uint8_t*>(toBe16.convert(in, 2, &n));
  ASSERT_EQ(n, 2);
  // Full scale maps to ±32767. Values beyond it clamp at the int16 limits, so -1.5 reaches -32768.
  const int16_t expected[4] = {32767, -32767, 32767, -32768};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(static_cast<int16_t>(out[2 * i] << 8 | out[2 * i + 1]), expected[i]) << i;

  // Every pair of codings: a value that each can hold exactly comes through as the same level.
  const AudioFormat kinds[] = {be16, fmt(48000, {1, 5}, 24, AudioFormat::IntBE),
                               fmt(48000, {1, 5}, 16, AudioFormat::IntLE),
                               fmt(48000, {1, 5}, 24, AudioFormat::IntLE), f32};
  for (const AudioFormat& a : kinds)
    for (const AudioFormat& b : kinds) {
      // Two samples of four bytes each, the widest coding here, so every pair of codings fits.
      std::vector<uint8_t> src(2 * 4), dst(2 * 4);
      a.writeSample(src.data(), 0, 0.25f);
      a.writeSample(src.data(), 1, -0.5f);
      AudioConverter::convertSamples(a, src.data(), b, dst.data(), 1);
      EXPECT_NEAR(b.readSample(dst.data(), 0), 0.25f, 1e-4)
          << a.depth << a.coding << b.depth << b.coding;
      EXPECT_NEAR(b.readSample(dst.data(), 1), -0.5f, 1e-4)
          << a.depth << a.coding << b.depth << b.coding;
    }

  // 16 to 24 bits puts the value in the top two bytes; back again drops the low byte.
  const AudioFormat be24 = kinds[1];
  const uint8_t s16[4] = {0x12, 0x34, 0xFE, 0xDC};
  uint8_t s24[6];
  // 0x1234 widens to 0x12 0x34 0x00, with a zero low byte appended.
  AudioConverter::convertSamples(be16, s16, be24, s24, 1);
  EXPECT_EQ(std::vector<uint8_t>(s24, s24 + 6),
            (std::vector<uint8_t>{0x12, 0x34, 0x00, 0xFE, 0xDC, 0x00}));
  // A 0xFF low byte still converts back to 0x1234, so narrowing truncates instead of rounding.
  s24[2] = 0xFF;
  uint8_t back[4];
  AudioConverter::convertSamples(be24, s24, be16, back, 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(s16, s16 + 4));
}

TEST(AudioConverter, ChannelMixing) {
  const AudioFormat stereo = fmt(48000, {1, 5}, 16, AudioFormat::IntLE);
  const AudioFormat monoF = fmt(48000, {3}, 32, AudioFormat::Float);
  AudioConverter down(stereo, fmt(48000, {3}, 16, AudioFormat::IntLE));
  EXPECT_TRUE(down.needsMixing(down.outFormat()));
  // 16384 and 8192 are 0.5 and 0.25 of 16-bit full scale.
  const int16_t lr[2] = {16384, 8192};
  int n = 0;
  const auto* m = static_cast<const int16_t*>(down.convert(lr, 1, &n));
  EXPECT_EQ(m[0], 12287);  // (0.5 + 0.25) / 2 as float, then 16 bits

  AudioConverter up(monoF, fmt(48000, {1, 5}, 32, AudioFormat::Float));
  // Upmixing mono gives each stereo channel 0.71 times the mono sample, and the test compares the
  // floats exactly.
  EXPECT_EQ(convertFloats(up, {1.0f}), (std::vector<float>{0.71f, 0.71f}));

  // 5.1 with an unassigned low-frequency channel to the same five positions: a route table.
  const AudioFormat six = fmt(48000, {1, 5, 3, 0, 8, 10}, 24, AudioFormat::IntLE);
  const AudioFormat five = fmt(48000, {1, 5, 3, 8, 10}, 24, AudioFormat::IntLE);
  ChannelMixer mixer(six, five);
  ASSERT_TRUE(mixer.routes());
  // route(i) is the source channel for output i. Source channel 3, whose position is 0, is
  // skipped, so outputs 3 and 4 take sources 4 and 5.
  EXPECT_EQ((std::vector<int>{mixer.route(0), mixer.route(1), mixer.route(2), mixer.route(3),
                              mixer.route(4)}),
            (std::vector<int>{0, 1, 2, 4, 5}));
  AudioConverter routed(six, five);
  EXPECT_FALSE(routed.needsMixing(five));
  uint8_t in[18];
  for (int i = 0; i < 18; i++)
    in[i] = static_cast<uint8_t>(i);
  const auto* out = static_cast<const uint8_t*>(routed.convert(in, 1, &n));
  // With 3-byte samples, bytes 9 to 11 (source channel 3) are dropped, and the other bytes pass
  // through unchanged because the codings match.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 15),
            (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17}));
}

TEST(AudioConverter, LinearResamplingCarriesOverBlocks) {
  // The parameter holds -1 for the rest of this test.
  plat::test::ParamSetting linear("AudioResampleQuality", "-1");
  const AudioFormat in = fmt(44100, {3}, 32, AudioFormat::Float);
  AudioConverter c(in, fmt(48000, {3}, 32, AudioFormat::Float));
  std::vector<float> a(441), b(441);
  for (int i = 0; i < 441; i++) {
    a[i] = static_cast<float>(i) / 441;
    b[i] = -static_cast<float>(i) / 441;
  }
  const std::vector<float> first = convertFloats(c, a);
  // 441 frames at a ratio of 48000/44100 would be 480, but the first block gives 479. The
  // fractional position carries over, so the second block gives 480.
  EXPECT_EQ(first.size(), 479u);
  const std::vector<float> second = convertFloats(c, b);
  ASSERT_EQ(second.size(), 480u);
  // Between the first block's last frame and the second block's first.
  const double pos = 479 * (44100.0 / 48000) - 441;
  const double t = pos + 1;
  EXPECT_NEAR(second[0], a[440] * (1 - t) + b[0] * t, 1e-6);
}

// Our SpeexDSP path against sox's resampler: the same 1 kHz tone comes out of both, up to the
// filters' delay.
TEST(AudioConverter, ResamplingMatchesSox) {
  plat::test::TempDir dir;
  // One second of input, since frames equals the input rate.
  const int inRate = 44100, outRate = 48000, frames = 44100;
  std::vector<float> tone(frames);
  for (int i = 0; i < frames; i++)
    tone[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000 * i / inRate));
  {
    std::ofstream raw(dir / "in.f32", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(tone.data()), tone.size() * 4);
  }
  plat::test::runPeerOk("sox -t f32 -r 44100 -c 1 in.f32 -t f32 -r 48000 out.f32", dir.path());
  std::ifstream ref(dir / "out.f32", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(ref)), {});
  std::vector<float> soxFrames(bytes.size() / 4);
  memcpy(soxFrames.data(), bytes.data(), soxFrames.size() * 4);
  // sox should give close to 48000 output frames for one second of input.
  ASSERT_GT(soxFrames.size(), 47000u);

  // In 10 ms blocks, as a capture delivers them.
  const AudioFormat in = fmt(inRate, {3}, 32, AudioFormat::Float);
  AudioConverter c(in, fmt(outRate, {3}, 32, AudioFormat::Float));
  std::vector<float> ours;
  // 441 frames is 10 ms at 44.1 kHz, so one second of input takes 100 blocks.
  for (int i = 0; i < frames; i += 441) {
    const std::vector<float> part(tone.begin() + i, tone.begin() + i + 441);
    const std::vector<float> out = convertFloats(c, part);
    ours.insert(ours.end(), out.begin(), out.end());
  }
  // The tolerance of 200 frames allows for samples still held in the filter.
  EXPECT_NEAR(static_cast<double>(ours.size()), 48000.0, 200);

  // Best alignment over a few milliseconds of delay, then the difference well below the tone.
  double best = 1e9;
  // A lag of up to 200 output frames covers about 4 ms at 48 kHz.
  for (int lag = 0; lag < 200; lag++) {
    double err = 0, sig = 0;
    // Skipping the first 2000 frames leaves out the filters' start-up. With i + lag at most 40198,
    // the index stays inside ours.
    for (int i = 2000; i < 40000; i++) {
      const double d = ours[i + lag] - soxFrames[i];
      err += d * d;
      sig += static_cast<double>(soxFrames[i]) * soxFrames[i];
    }
    // The error-to-signal power ratio in dB. −30 means the difference carries a thousandth of the
    // tone's power.
    best = std::min(best, 10 * std::log10(err / sig));
  }
  EXPECT_LT(best, -30) << "dB of difference to sox";
}

}  // namespace
}  // namespace aud
