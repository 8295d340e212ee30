/*
 * Implements the channel mixer and the format converter. ChannelMixer builds an output-by-input
 * gain matrix from channel positions. It uses fallback rules for positions the output lacks, and
 * keeps a route table when every gain is 0 or 1. AudioConverter::convert passes each block through
 * mixChannels and resample, in an order set by the channel counts, then through convertSamples for
 * the final coding and depth; fmt tracks the intermediate format between stages. The stages write
 * into the converter's own buffers, so a returned pointer is good only until the next call, and
 * resampler state (Speex, or pos_ and prev_) carries across calls until reset.
 */
#include <rtp/AudioConverter.h>

#include <rtp/AudioSamples.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/Exception.h>

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace aud {

using namespace samples;

// Read once in the AudioConverter constructor, so a change reaches only converters made
// afterwards; -1 picks linear(), while 0 to 10 go to speex_resampler_init.
plat::IntParameter audioResampleQuality(
    "AudioResampleQuality",
    "The quality of audio resampling: -1 for linear interpolation, 0 to 10 for the quality level "
    "of the SpeexDSP resampler",
    3, true, nullptr, -1, 10);

// --- channel mixer ---------------------------------------------------------------------------

namespace {

struct Gain {
  uint8_t position;
  float gain;
};

struct Rule {
  Gain a;
  Gain b;  // position 0: a rule of one position
};

// Where an input position goes when the output lacks it: the first rule whose positions all
// exist in the output wins.
const std::vector<Rule>& fallbackRules(int position) {
  // Indexed by input position 1 to 10; the constructor skips every other position, so entry 0 is
  // never reached. Rules are tried in list order, so a trailing kFrontCentre-only rule is the last
  // resort, and an input with no fitting rule is dropped from the mix.
  static const std::vector<Rule> rules[11] = {
      {},
      {{{kFrontCentre, 1.0f}, {}}},
      {{{kFrontLeft, 0.71f}, {kFrontCentre, 0.71f}},
       {{kFrontLeft, 0.87f}, {kFrontRight, 0.5f}},
       {{kFrontCentre, 1.0f}, {}}},
      {{{kFrontLeft, 0.71f}, {kFrontRight, 0.71f}}},
      {{{kFrontRight, 0.71f}, {kFrontCentre, 0.71f}},
       {{kFrontRight, 0.87f}, {kFrontLeft, 0.5f}},
       {{kFrontCentre, 1.0f}, {}}},
      {{{kFrontCentre, 1.0f}, {}}},
      {{{kBackLeft, 1.0f}, {}},
       {{kBackCentre, 1.0f}, {}},
       {{kFrontLeft, 1.0f}, {}},
       {{kFrontCentre, 1.0f}, {}}},
      {{{kBackRight, 1.0f}, {}},
       {{kBackCentre, 1.0f}, {}},
       {{kFrontRight, 1.0f}, {}},
       {{kFrontCentre, 1.0f}, {}}},
      {{{kSideLeft, 1.0f}, {}},
       {{kBackCentre, 1.0f}, {}},
       {{kFrontLeft, 1.0f}, {}},
       {{kFrontCentre, 1.0f}, {}}},
      {{{kBackLeft, 0.71f}, {kBackRight, 0.71f}},
       {{kSideLeft, 0.71f}, {kSideRight, 0.71f}},
       {{kFrontLeft, 0.71f}, {kFrontRight, 0.71f}},
       {{kFrontCentre, 1.0f}, {}}},
      {{{kSideRight, 1.0f}, {}},
       {{kBackCentre, 1.0f}, {}},
       {{kFrontRight, 1.0f}, {}},
       {{kFrontCentre, 1.0f}, {}}},
  };
  return rules[position];
}

}  // namespace

ChannelMixer::ChannelMixer(const AudioFormat& in, const AudioFormat& out)
    : in_(in.channels), out_(out.channels), matrix_(static_cast<size_t>(in_) * out_, 0.0f) {
  // outIndex maps a position (0 to 11) to the output channel carrying it, or -1; positions 12 and
  // above are ignored, and when two outputs share a position the later one wins.
  int outIndex[12];
  std::fill(std::begin(outIndex), std::end(outIndex), -1);
  for (int o = 0; o < out_; o++)
    if (out.channelMapping[o] < 12) outIndex[out.channelMapping[o]] = o;
  // Outputs with position 0 (unassigned) never receive input.
  outIndex[0] = -1;

  for (int i = 0; i < in_; i++) {
    const int p = in.channelMapping[i];
    // Inputs with position 0 or above 10 get no coefficient and are not heard in the output.
    if (p < 1 || p > 10) continue;
    if (outIndex[p] >= 0) {
      matrix_[outIndex[p] * in_ + i] = 1.0f;
      continue;
    }
    for (const Rule& r : fallbackRules(p)) {
      if (outIndex[r.a.position] < 0 || (r.b.position && outIndex[r.b.position] < 0)) continue;
      matrix_[outIndex[r.a.position] * in_ + i] = r.a.gain;
      if (r.b.position) matrix_[outIndex[r.b.position] * in_ + i] = r.b.gain;
      break;
    }
  }

  // Scales the whole matrix so that no output row sums above 1, which keeps the balance between
  // outputs. Example: two inputs landing in one output with gain 0.71 each sum to 1.42, and
  // dividing by 1.42 leaves 0.5 for each.
  float largest = 0;
  for (int o = 0; o < out_; o++) {
    float sum = 0;
    for (int i = 0; i < in_; i++)
      sum += matrix_[o * in_ + i];
    largest = std::max(largest, sum);
  }
  if (largest > 1)
    for (float& c : matrix_)
      c /= largest;

  // Gains are positive and rows sum to at most 1, so here each output holds at most one 1;
  // route_[o] names that input, or -1 for a silent output. Any fractional or scaled gain leaves
  // route_ empty, and routes() is then false.
  if (std::all_of(matrix_.begin(), matrix_.end(), [](float c) { return c == 0 || c == 1; })) {
    route_.assign(out_, -1);
    for (int o = 0; o < out_; o++)
      for (int i = 0; i < in_; i++)
        if (matrix_[o * in_ + i] != 0) {
          route_[o] = i;
          break;
        }
  }
}

// All gains are positive, so a nonzero row sum means the output receives at least one input;
// AudioFormat::nearestSupported compares layouts by this count.
int ChannelMixer::usedOutputs() const {
  int used = 0;
  for (int o = 0; o < out_; o++) {
    float sum = 0;
    for (int i = 0; i < in_; i++)
      sum += matrix_[o * in_ + i];
    if (sum != 0) used++;
  }
  return used;
}

// --- sample stage ----------------------------------------------------------------------------

namespace {

// bi and bo are bytes per sample: 4 for float, 2 for the 16-bit kinds, 3 otherwise. Float to
// integer goes through fromUnit, and integer to float scales by intScale(In). Integer pairs shift
// by 8 bits when the depth changes: 16-bit 0x1234 becomes 24-bit 0x123400, and going down drops
// the low byte. n counts samples, not frames.
template <Kind In, Kind Out>
void convertRun(const uint8_t* in, uint8_t* out, size_t n) {
  constexpr int bi = In == kFloat ? 4 : (In == kBE16 || In == kLE16) ? 2 : 3;
  constexpr int bo = Out == kFloat ? 4 : (Out == kBE16 || Out == kLE16) ? 2 : 3;
  for (size_t i = 0; i < n; i++, in += bi, out += bo) {
    if constexpr (In == kFloat && Out == kFloat) {
      memcpy(out, in, 4);
    } else if constexpr (In == kFloat) {
      writeInt(Out, out, fromUnit(Out, readFloat(in)));
    } else if constexpr (Out == kFloat) {
      writeFloat(out, static_cast<float>(readInt(In, in) * intScale(In)));
    } else {
      int32_t v = readInt(In, in);
      if constexpr (bi == 2 && bo == 3) v *= 256;
      if constexpr (bi == 3 && bo == 2) v >>= 8;
      writeInt(Out, out, v);
    }
  }
}

using RunFn = void (*)(const uint8_t*, uint8_t*, size_t);

// Second dispatch step: with the input kind fixed, picks the instantiation for the output kind.
template <Kind In>
RunFn runFor(Kind out) {
  switch (out) {
    case kBE16:
      return convertRun<In, kBE16>;
    case kBE24:
      return convertRun<In, kBE24>;
    case kLE16:
      return convertRun<In, kLE16>;
    case kLE24:
      return convertRun<In, kLE24>;
    default:
      return convertRun<In, kFloat>;
  }
}

// Maps runtime kinds to a template instantiation; any kind other than the four integer ones is
// treated as kFloat.
RunFn runFor(Kind in, Kind out) {
  switch (in) {
    case kBE16:
      return runFor<kBE16>(out);
    case kBE24:
      return runFor<kBE24>(out);
    case kLE16:
      return runFor<kLE16>(out);
    case kLE24:
      return runFor<kLE24>(out);
    default:
      return runFor<kFloat>(out);
  }
}

// Only ever enlarges the buffer, so the pointer stays valid until the next grow of the same
// buffer.
template <typename T>
T* grow(std::vector<uint8_t>& buf, size_t bytes) {
  if (buf.size() < bytes) buf.resize(bytes);
  return reinterpret_cast<T*>(buf.data());
}

}  // namespace

// Equal channels and rate are asserted; zero or negative frames write nothing. Only identical
// coding and depth are byte-copied, so IntBE and IntLE of one depth still go through a conversion
// run.
void AudioConverter::convertSamples(const AudioFormat& inFmt, const void* in,
                                    const AudioFormat& outFmt, void* out, int frames) {
  PLAT_ASSERT(inFmt.equalChannels(outFmt));
  PLAT_ASSERT(inFmt.sampleRate == outFmt.sampleRate);
  if (frames <= 0) return;
  const size_t n = static_cast<size_t>(frames) * inFmt.channels;
  if (inFmt.coding == outFmt.coding && inFmt.depth == outFmt.depth) {
    memcpy(out, in, n * inFmt.bytesPerSample());
    return;
  }
  runFor(kindOf(inFmt), kindOf(outFmt))(static_cast<const uint8_t*>(in), static_cast<uint8_t*>(out),
                                        n);
}

// --- converter -------------------------------------------------------------------------------

AudioConverter::AudioConverter(const AudioFormat& in, const AudioFormat& out)
    : in_(in), out_(out), quality_(audioResampleQuality.getValue()) {
  // With matching layouts there is no mixer, and mixChannels passes blocks through.
  if (!in.equalChannels(out)) mixer_ = std::make_unique<ChannelMixer>(in, out);
}

AudioConverter::~AudioConverter() {
  if (speex_) speex_resampler_destroy(speex_);
}

// out may differ from the converter's own output; a temporary mixer shows whether the route table
// would suffice.
bool AudioConverter::needsMixing(const AudioFormat& out) const {
  if (in_.sampleRate != out.sampleRate) return true;
  if (in_.equalChannels(out)) return false;
  return !ChannelMixer(in_, out).routes();
}

// When the output has fewer channels, mixing runs before resampling; otherwise it runs after, so
// the rate stage works on the smaller count. Example: 6 channels at 44100 to stereo at 48000 mixes
// down to 2 first, while mono to stereo resamples the one channel before spreading it.
const void* AudioConverter::convert(const void* data, int frames, int* outFrames) {
  *outFrames = frames;
  // Equal formats return the caller's block itself, with outFrames equal to frames.
  if (in_ == out_) return data;
  AudioFormat fmt = in_;
  const void* p = data;
  if (out_.channels < in_.channels) {
    p = mixChannels(fmt, p, frames);
    p = resample(fmt, p, frames, outFrames);
  } else {
    p = resample(fmt, p, frames, outFrames);
    p = mixChannels(fmt, p, *outFrames);
  }
  // If mixing and resampling already left the wanted coding and depth, their buffer is returned
  // without another copy.
  if (fmt.coding == out_.coding && fmt.depth == out_.depth) return p;
  AudioFormat target = fmt;
  target.coding = out_.coding;
  target.depth = out_.depth;
  // The max with 1 keeps the buffer non-empty even for a block of 0 frames.
  void* dst = grow<uint8_t>(sampleBuf_,
                            static_cast<size_t>(std::max(*outFrames, 1)) * target.bytesPerFrame());
  convertSamples(fmt, p, target, dst, *outFrames);
  return dst;
}

// Converts into buf and sets fmt to 32-bit float, keeping rate and channels; a float block is
// returned as it is, and buf is untouched.
const void* AudioConverter::toFloat(AudioFormat& fmt, const void* data, int frames,
                                    std::vector<uint8_t>& buf) {
  if (fmt.coding == AudioFormat::Float) return data;
  AudioFormat f = fmt;
  f.coding = AudioFormat::Float;
  f.depth = 32;
  void* dst = grow<uint8_t>(buf, static_cast<size_t>(std::max(frames, 1)) * f.bytesPerFrame());
  convertSamples(fmt, data, f, dst, frames);
  fmt = f;
  return dst;
}

const void* AudioConverter::mixChannels(AudioFormat& fmt, const void* data, int frames) {
  if (!mixer_) return data;
  const ChannelMixer& m = *mixer_;
  const int in = m.inChannels();
  const int out = m.outChannels();
  // Route copy: moves whole samples in the current coding with no float step, and zero bytes fill
  // outputs whose route is -1.
  if (m.routes()) {
    const int b = fmt.bytesPerSample();
    auto* dst = grow<uint8_t>(channelBuf_, static_cast<size_t>(std::max(frames, 1)) * out * b);
    const auto* src = static_cast<const uint8_t*>(data);
    for (int f = 0; f < frames; f++)
      for (int o = 0; o < out; o++) {
        uint8_t* d = dst + (static_cast<size_t>(f) * out + o) * b;
        const int r = m.route(o);
        if (r < 0)
          memset(d, 0, b);
        else
          memcpy(d, src + (static_cast<size_t>(f) * in + r) * b, b);
      }
    // fmt takes the output's channels and mapping so later stages see the mixed layout.
    fmt.channels = out_.channels;
    memcpy(fmt.channelMapping, out_.channelMapping, sizeof fmt.channelMapping);
    return dst;
  }
  // Matrix mix: the block is taken to float first, so the result is float whatever the input
  // coding; zero coefficients are skipped.
  const auto* src = static_cast<const float*>(toFloat(fmt, data, frames, floatBuf_));
  auto* dst = grow<float>(channelBuf_, static_cast<size_t>(std::max(frames, 1)) * out * 4);
  for (int f = 0; f < frames; f++)
    for (int o = 0; o < out; o++) {
      float sum = 0;
      for (int i = 0; i < in; i++) {
        const float c = m.coefficient(o, i);
        if (c != 0) sum += c * src[static_cast<size_t>(f) * in + i];
      }
      dst[static_cast<size_t>(f) * out + o] = sum;
    }
  fmt.channels = out_.channels;
  memcpy(fmt.channelMapping, out_.channelMapping, sizeof fmt.channelMapping);
  return dst;
}

const void* AudioConverter::resample(AudioFormat& fmt, const void* data, int frames,
                                     int* outFrames) {
  *outFrames = frames;
  if (fmt.sampleRate == out_.sampleRate) return data;
  // A block of 0 frames only moves fmt to the output rate and leaves the resampler untouched.
  if (frames == 0) {
    fmt.sampleRate = out_.sampleRate;
    return data;
  }
  const auto* in = static_cast<const float*>(toFloat(fmt, data, frames, floatBuf_));
  const int ch = fmt.channels;
  if (quality_ < 0) {
    std::vector<float> out;
    // step is input frames per output frame; 44100 to 48000 gives 0.91875. linear fills a
    // temporary vector, which is then copied into rateBuf_.
    const double step = static_cast<double>(fmt.sampleRate) / out_.sampleRate;
    linear(in, frames, ch, step, out, outFrames);
    float* dst = grow<float>(rateBuf_, std::max<size_t>(out.size(), 1) * 4);
    memcpy(dst, out.data(), out.size() * 4);
    fmt.sampleRate = out_.sampleRate;
    return dst;
  }
  int err = 0;
  // Created on the first non-empty block. The channel count reaching this stage is the same on
  // every call, because the mix order depends only on in_ and out_. A failed init throws, and the
  // next call tries again.
  if (!speex_) {
    speex_ = speex_resampler_init(static_cast<spx_uint32_t>(ch),
                                  static_cast<spx_uint32_t>(fmt.sampleRate),
                                  static_cast<spx_uint32_t>(out_.sampleRate), quality_, &err);
    if (!speex_)
      throw plat::Exception("speex_resampler_init: %s (%d)", speex_resampler_strerror(err), err);
  }
  // Room for the expected output plus 128 frames; 480 frames from 48000 to 44100 give 441 + 128 =
  // 569.
  const int room =
      static_cast<int>(static_cast<int64_t>(frames) * out_.sampleRate / fmt.sampleRate) + 128;
  float* dst = grow<float>(rateBuf_, static_cast<size_t>(room) * ch * 4);
  spx_uint32_t inLen = static_cast<spx_uint32_t>(frames);
  spx_uint32_t outLen = static_cast<spx_uint32_t>(room);
  err = speex_resampler_process_interleaved_float(speex_, in, &inLen, dst, &outLen);
  if (err != RESAMPLER_ERR_SUCCESS)
    throw plat::Exception("speex_resampler_process_interleaved_float: %s (%d)",
                          speex_resampler_strerror(err), err);
  // Asserts that Speex consumed the whole input in this one call.
  PLAT_ASSERT(inLen == static_cast<spx_uint32_t>(frames));
  *outFrames = static_cast<int>(outLen);
  fmt.sampleRate = out_.sampleRate;
  return dst;
}

// pos_ is the read position of the next output frame, in input frames from the start of this
// block. A value from -1 to 0 falls between prev_ (the previous block's last frame) and in[0].
// Example: step 0.5, pos_ 0 and 4 frames give positions 0 to 2.5, that is 6 frames, and stop at 3.
// pos_ becomes 3 - 4 = -1, so the next block starts on prev_, now frame 3.
void AudioConverter::linear(const float* in, int frames, int channels, double step,
                            std::vector<float>& out, int* outFrames) {
  // History is sized to the channel count and zeroed when that count changes.
  if (prev_.size() != static_cast<size_t>(channels)) prev_.assign(channels, 0.0f);
  out.clear();
  int k = 0;
  for (;; k++) {
    const double x = k * step + pos_;
    const double f = std::floor(x);
    const double t = x - f;
    const int fi = static_cast<int>(f);
    if (fi + 1 >= frames) break;
    for (int c = 0; c < channels; c++) {
      const double a = fi < 0 ? prev_[c] : in[static_cast<size_t>(fi) * channels + c];
      const double b = fi < 0 ? in[c] : in[static_cast<size_t>(fi + 1) * channels + c];
      out.push_back(static_cast<float>(a * (1 - t) + b * t));
    }
  }
  *outFrames = k;
  // The loop stops at the first position at or past the last frame, so pos_ stays at -1 or above
  // and fi never goes below -1.
  pos_ = k * step + pos_ - frames;
  for (int c = 0; c < channels; c++)
    prev_[c] = in[static_cast<size_t>(frames - 1) * channels + c];
}

// The Speex state and its rates are kept; only the history of both resamplers is cleared, so the
// next block carries no samples of the old input.
void AudioConverter::reset() {
  pos_ = 0;
  std::fill(prev_.begin(), prev_.end(), 0.0f);
  if (speex_) {
    const int err = speex_resampler_reset_mem(speex_);
    PLAT_ASSERT(err == RESAMPLER_ERR_SUCCESS);
  }
}

}  // namespace aud
