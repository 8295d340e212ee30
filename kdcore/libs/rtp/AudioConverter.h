// Turns blocks of one audio format into another: channel mixing (a copying route table where
// every coefficient is 0 or 1, a float matrix otherwise), resampling (SpeexDSP, or a linear
// interpolator of its own for AudioResampleQuality -1) and sample coding. Channels are reduced
// before and added after the rate stage, so that it works on the fewer channels. One thread.

#pragma once

#include <rtp/AudioFormat.h>

#include <plat/NonCopyable.h>

#include <memory>
#include <vector>

struct SpeexResamplerState_;

namespace plat {
class IntParameter;
}

namespace aud {

extern plat::IntParameter audioResampleQuality;

class ChannelMixer {
 public:
  ChannelMixer(const AudioFormat& in, const AudioFormat& out);

  // Output channels whose coefficients are not all zero.
  int usedOutputs() const;
  // Every coefficient is exactly 0 or 1: each output copies one input (or is silent).
  bool routes() const { return !route_.empty(); }

  int inChannels() const { return in_; }
  int outChannels() const { return out_; }
  float coefficient(int out, int in) const { return matrix_[out * in_ + in]; }
  int route(int out) const { return route_[out]; }

 private:
  int in_;
  int out_;
  std::vector<float> matrix_;  // out_ rows of in_
  std::vector<int> route_;
};

class AudioConverter : plat::NonCopyable {
 public:
  AudioConverter(const AudioFormat& in, const AudioFormat& out);
  ~AudioConverter();

  // The converted block, valid until the next call: data itself when the formats are equal,
  // else a buffer of the converter. The input is never written.
  const void* convert(const void* data, int frames, int* outFrames);
  // Forgets the resampling history, after a gap in the input.
  void reset();
  // The rates differ, or the channel change needs coefficients other than 0 and 1.
  bool needsMixing(const AudioFormat& out) const;

  const AudioFormat& inFormat() const { return in_; }
  const AudioFormat& outFormat() const { return out_; }

  // Converts samples between formats of equal rate and channels (any pair of codings and
  // depths); out must hold frames of outFmt.
  static void convertSamples(const AudioFormat& inFmt, const void* in, const AudioFormat& outFmt,
                             void* out, int frames);

 private:
  const void* mixChannels(AudioFormat& fmt, const void* data, int frames);
  const void* resample(AudioFormat& fmt, const void* data, int frames, int* outFrames);
  const void* toFloat(AudioFormat& fmt, const void* data, int frames, std::vector<uint8_t>& buf);
  void linear(const float* in, int frames, int channels, double step, std::vector<float>& out,
              int* outFrames);

  AudioFormat in_;
  AudioFormat out_;
  std::unique_ptr<ChannelMixer> mixer_;
  int quality_;
  std::vector<uint8_t> channelBuf_;
  std::vector<uint8_t> sampleBuf_;
  std::vector<uint8_t> rateBuf_;
  std::vector<uint8_t> floatBuf_;
  double pos_ = 0;
  std::vector<float> prev_;
  SpeexResamplerState_* speex_ = nullptr;
};

}  // namespace aud
