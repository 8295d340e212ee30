// The format of a block of audio (rate, channels with their speaker positions, sample depth and
// coding), its text form, and the operations on blocks that capture, packetizers and encoders
// share: silence test, fade-in, cross-fade, levels. Samples are interleaved; 24-bit samples take
// three bytes; float samples are 32-bit IEEE in machine order. A plain value, any thread.

#pragma once

#include <cstddef>
#include <cstdint>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace aud {

enum SpeakerPosition : uint8_t {
  kUnassigned = 0,
  kFrontLeft = 1,
  kFrontLeftOfCentre = 2,
  kFrontCentre = 3,
  kFrontRightOfCentre = 4,
  kFrontRight = 5,
  kSideLeft = 6,
  kSideRight = 7,
  kBackLeft = 8,
  kBackCentre = 9,
  kBackRight = 10,
};

struct AudioFormat {
  enum Coding : int { IntBE = 0, IntLE = 1, Float = 2 };
  static constexpr int kMaxChannels = 12;
  static constexpr int kSupportedRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};

  int sampleRate = 0;
  int channels = 0;
  uint8_t channelMapping[kMaxChannels] = {};
  int depth = 0;
  int coding = IntLE;

  static const AudioFormat& stereo48k();
  static const AudioFormat& mono48k();
  static const AudioFormat& stereo44k1();

  AudioFormat() = default;
  AudioFormat(int rate, int channelCount, int depth, int coding);

  bool isValid() const;
  bool equalChannels(const AudioFormat& other) const;
  // Rate, channels, mapping, depth and coding all equal.
  bool operator==(const AudioFormat& other) const;

  static bool isSupportedRate(int rate);
  // The smallest supported rate not below rate; 48000 above that.
  static int nearestSupportedRate(int rate);
  // channels = count with the standard layout of that count (1 to 6).
  void setDefaultMapping(int count);
  // What an encoder may send for this input: at most six channels in a standard layout that
  // keeps as many used outputs, a supported rate, the same samples.
  AudioFormat nearestSupported() const;
  // Appends e.g. "stereo 16-bit int 48000Hz" to buf (NUL-terminated, of size bytes).
  void describe(char* buf, size_t size) const;

  int bytesPerSample() const { return (depth + 7) / 8; }
  int bytesPerFrame() const { return bytesPerSample() * channels; }

  // Block operations, interpreting the samples by this format.
  void fadeIn(void* data, int frames) const;
  void crossFade(void* dest, const void* src, int frames) const;
  bool isSilent(const void* data, int frames) const;
  float rms(const void* data, int frames, int channel) const;
  // One line of bars per channel on standard error.
  void printMeter(const void* data, int frames) const;
  void fillSilence(void* data, int frames) const;
  // Fills one channel of a block from 16-bit big-endian samples, scaled by gain.
  void fillChannel(void* data, int frames, int channel, rdr::InStream& in, float gain) const;
  // Shortens a block by fade frames without a click (see the definition).
  const void* spliceFade(void* out, const void* block, int available, int* blockFrames,
                         int* fadeFrames) const;

  // Sample accessors, scaled to +-1.
  float readSample(const void* data, int index) const;
  void writeSample(void* data, int index, float value) const;

  void write(rdr::OutStream& out) const;
  static AudioFormat read(rdr::InStream& in);
};

// A whole decimal number 1 to 6; plat::Exception "Invalid channel count" ("BadAudioChannels").
int parseChannelCount(const char* text);
bool tryParseChannelCount(const char* text, int* count);

}  // namespace aud
