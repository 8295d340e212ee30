/*
 * Implements AudioFormat: default layouts for 1 to 6 channels, preset formats, validity and
 * equality, rounding to a supported rate and layout, a text description, sample helpers for fades,
 * splicing, silence and level, a byte serialization, and channel-count parsing. The per-sample
 * helpers go through kindOf, bytesOf and the read and write functions of the samples namespace on
 * a unit scale, so one code path serves every coding and depth. nearestSupported uses ChannelMixer
 * to judge how many outputs a smaller layout still feeds.
 */
#include <rtp/AudioFormat.h>

#include <rtp/AudioConverter.h>
#include <rtp/AudioSamples.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/Number.h>
#include <plat/String.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace aud {

using namespace samples;

namespace {

// Row count - 1 holds the layout for count channels; unused entries are 0.
constexpr uint8_t kDefaultLayouts[6][6] = {
    {kFrontCentre},
    {kFrontLeft, kFrontRight},
    {kFrontLeft, kFrontRight, kFrontCentre},
    {kFrontLeft, kFrontCentre, kFrontRight, kBackCentre},
    {kFrontLeft, kFrontRight, kFrontCentre, kBackLeft, kBackRight},
    {kFrontLeft, kFrontLeftOfCentre, kFrontCentre, kFrontRight, kFrontRightOfCentre, kBackCentre},
};

// isSilent treats float samples no larger than this in magnitude as silent.
constexpr float kSilenceFloat = 4.578e-5f;

AudioFormat makeFormat(int rate, int channels, int depth, int coding) {
  AudioFormat f;
  f.sampleRate = rate;
  f.setDefaultMapping(channels);
  f.depth = depth;
  f.coding = coding;
  return f;
}

}  // namespace

AudioFormat::AudioFormat(int rate, int channelCount, int depth_, int coding_)
    : sampleRate(rate), depth(depth_), coding(coding_) {
  setDefaultMapping(channelCount);
}

// Function-local statics built on first call; C++ makes that first initialization thread-safe.
const AudioFormat& AudioFormat::stereo48k() {
  static const AudioFormat f = makeFormat(48000, 2, 16, IntBE);
  return f;
}

const AudioFormat& AudioFormat::mono48k() {
  static const AudioFormat f = makeFormat(48000, 1, 16, IntBE);
  return f;
}

const AudioFormat& AudioFormat::stereo44k1() {
  static const AudioFormat f = makeFormat(44100, 2, 16, IntBE);
  return f;
}

// Positions 1 to 10 may appear once each, while 0 may repeat. Integer codings need depth 16 or 24,
// Float needs 32, and any other coding fails.
bool AudioFormat::isValid() const {
  if (sampleRate <= 0 || channels < 1 || channels > kMaxChannels) return false;
  bool seen[11] = {};
  for (int i = 0; i < channels; i++) {
    const int p = channelMapping[i];
    if (p == 0) continue;
    if (p > 10 || seen[p]) return false;
    seen[p] = true;
  }
  if (coding == IntBE || coding == IntLE) return depth == 16 || depth == 24;
  return coding == Float && depth == 32;
}

bool AudioFormat::equalChannels(const AudioFormat& other) const {
  // The clamp keeps memcmp inside channelMapping even for an out-of-range count.
  return channels == other.channels &&
         memcmp(channelMapping, other.channelMapping, std::clamp(channels, 0, kMaxChannels)) == 0;
}

bool AudioFormat::operator==(const AudioFormat& other) const {
  return sampleRate == other.sampleRate && equalChannels(other) && depth == other.depth &&
         coding == other.coding;
}

bool AudioFormat::isSupportedRate(int rate) {
  return std::find(std::begin(kSupportedRates), std::end(kSupportedRates), rate) !=
         std::end(kSupportedRates);
}

// Returns the first entry of kSupportedRates, in its order, that is not below rate; if none is, it
// returns 48000.
int AudioFormat::nearestSupportedRate(int rate) {
  for (int r : kSupportedRates)
    if (r >= rate) return r;
  return 48000;
}

void AudioFormat::setDefaultMapping(int count) {
  // A count outside 1 to 6 fails the assertion; the rest of channelMapping is zeroed.
  PLAT_ASSERT(count >= 1 && count <= 6);
  channels = count;
  memset(channelMapping, 0, sizeof channelMapping);
  memcpy(channelMapping, kDefaultLayouts[count - 1], count);
}

// Precondition: isValid. Keeps depth and coding, caps channels at 6 using the default layout, and
// rounds the rate.
AudioFormat AudioFormat::nearestSupported() const {
  PLAT_ASSERT(isValid());
  AudioFormat out = *this;
  out.setDefaultMapping(std::min(channels, 6));
  if (!out.equalChannels(*this)) {
    // used counts the default-layout outputs the input would feed. Smaller default layouts, from
    // one below down to used, are then tried, and each that still feeds at least used outputs
    // replaces out, so the smallest such layout wins. Example: a 6-channel input feeding 2 outputs
    // tries 5 down to 2.
    const int used = ChannelMixer(*this, out).usedOutputs();
    for (int n = out.channels - 1; n >= 1 && n >= used; n--) {
      AudioFormat fewer = out;
      fewer.setDefaultMapping(n);
      if (ChannelMixer(*this, fewer).usedOutputs() >= used) out = fewer;
    }
  }
  out.sampleRate = nearestSupportedRate(sampleRate);
  return out;
}

void AudioFormat::describe(char* buf, size_t size) const {
  std::string text;
  if (channels == 1) {
    text = "mono ";
  } else if (channels == 2) {
    text = "stereo ";
  } else {
    // Positions 1 to 5 count as front, 6 to 7 as side and 8 to 10 as back. Example: 4 channels,
    // two front and two back, 24-bit integer at 48000, give "4.0 quadriphonic 24-bit int 48000Hz";
    // any coding other than Float prints as int.
    int front = 0, side = 0, back = 0;
    for (int i = 0; i < channels && i < kMaxChannels; i++) {
      const int p = channelMapping[i];
      if (p >= 1 && p <= 5) front++;
      if (p == 6 || p == 7) side++;
      if (p >= 8 && p <= 10) back++;
    }
    const char* word;
    if (channels == 4 && front == 2 && back == 2)
      word = "quadriphonic";
    else if (front >= 2 && side == 0 && back == 0)
      word = "stereo";
    else if (front == 0)
      word = "unknown";
    else if (back > 0)
      word = "surround";
    else if (side > 0)
      word = "side";
    else
      word = "unknown";
    char layout[48];
    snprintf(layout, sizeof layout, "%d.0 %s ", channels, word);
    text = layout;
  }
  char rest[64];
  snprintf(rest, sizeof rest, "%d-bit %s %dHz", depth, coding == Float ? "float" : "int",
           sampleRate);
  text += rest;
  plat::strAppend(buf, static_cast<int>(size), text.c_str(), -1);
}

void AudioFormat::fadeIn(void* data, int frames) const {
  const Kind k = kindOf(*this);
  const int b = bytesOf(k);
  const int n = frames * channels;
  auto* p = static_cast<uint8_t*>(data);
  for (int i = 0; i < n; i++, p += b) {
    // The ramp runs over samples, not frames: 2 stereo frames give n of 4 and gains 0, 0.25, 0.5
    // and 0.75, so channels of one frame differ slightly.
    const float f = static_cast<float>(i) / static_cast<float>(n);
    if (k == kFloat)
      writeFloat(p, readFloat(p) * f);
    else
      writeInt(k, p, fromUnit(k, readInt(k, p) * intScale(k) * f));
  }
}

void AudioFormat::crossFade(void* dest, const void* src, int frames) const {
  const Kind k = kindOf(*this);
  const int b = bytesOf(k);
  const int n = frames * channels;
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int i = 0; i < n; i++, d += b, s += b) {
    // dest is weighted 1 - w and src w, with w rising per sample as in fadeIn; the result
    // overwrites dest.
    const double w = static_cast<float>(i) / static_cast<float>(n);
    writeUnit(k, d, readUnit(k, d) * (1.0 - w) + readUnit(k, s) * w);
  }
}

bool AudioFormat::isSilent(const void* data, int frames) const {
  const auto* p = static_cast<const uint8_t*>(data);
  const int n = frames * channels;
  if (coding == Float && depth == 32) {
    for (int i = 0; i < n; i++)
      if (std::fabs(readFloat(p + 4 * i)) > kSilenceFloat) return false;
    return true;
  }
  // Integer blocks are silent only when every byte is zero; codings and depths outside the valid
  // pairs are never reported silent.
  if ((coding == IntBE || coding == IntLE) && (depth == 16 || depth == 24)) {
    const size_t bytes = static_cast<size_t>(n) * bytesPerSample();
    for (size_t i = 0; i < bytes; i++)
      if (p[i]) return false;
    return true;
  }
  return false;
}

// Root mean square of one channel on the unit scale; frames of 0 or fewer give 0.
float AudioFormat::rms(const void* data, int frames, int channel) const {
  if (frames <= 0) return 0;
  const Kind k = kindOf(*this);
  const int b = bytesOf(k);
  const auto* p = static_cast<const uint8_t*>(data) + channel * b;
  double sum = 0;
  for (int i = 0; i < frames; i++, p += b * channels) {
    const double x = readUnit(k, p);
    sum += x * x;
  }
  return static_cast<float>(std::sqrt(sum / frames));
}

void AudioFormat::printMeter(const void* data, int frames) const {
  std::string line;
  for (int c = 0; c < channels; c++) {
    // An rms of 0.5 or more fills all 15 bars, and rms 0.1 gives 3; the closing carriage return
    // lets the next meter overwrite the line on a terminal.
    const int bars = std::min(static_cast<int>(rms(data, frames, c) * 30), 15);
    line.append(bars, '=');
    line.append(15 - bars, ' ');
    line += '|';
  }
  line += '\r';
  fwrite(line.data(), 1, line.size(), stderr);
}

void AudioFormat::fillSilence(void* data, int frames) const {
  memset(data, 0, static_cast<size_t>(frames) * bytesPerFrame());
}

void AudioFormat::fillChannel(void* data, int frames, int channel, rdr::InStream& in,
                              float gain) const {
  const Kind k = kindOf(*this);
  const int b = bytesOf(k);
  auto* p = static_cast<uint8_t*>(data) + channel * b;
  // A gain below 0.005 in magnitude writes zeros and reads nothing from in. Otherwise one signed
  // 16-bit value per frame is scaled by 1/32768 and by gain.
  const bool mute = std::fabs(gain) < 0.005f;
  for (int i = 0; i < frames; i++, p += b * channels) {
    if (mute) {
      memset(p, 0, b);
      continue;
    }
    const int16_t s = static_cast<int16_t>(in.readU16());
    writeUnit(k, p, s / 32768.0 * gain);
  }
}

// b (block) and h (fade) are frame counts updated in place. If enough frames are available, and
// unless a silent block is no longer than the fade, h is capped at b / 2 and b - h frames are
// copied. The block's last h frames are then cross-faded into the last h copied. Example: b 100, h
// 30 copies 70, mixes 70 to 99 into 40 to 69, and b becomes 70. Otherwise h becomes b, b becomes
// 0, and nullptr is returned.
const void* AudioFormat::spliceFade(void* out, const void* block, int available, int* blockFrames,
                                    int* fadeFrames) const {
  int& b = *blockFrames;
  int& h = *fadeFrames;
  if (available >= h && (h < b || !isSilent(block, b))) {
    h = std::min(h, b / 2);
    const size_t frameBytes = bytesPerFrame();
    memcpy(out, block, (b - h) * frameBytes);
    crossFade(static_cast<uint8_t*>(out) + (b - 2 * h) * frameBytes,
              static_cast<const uint8_t*>(block) + (b - h) * frameBytes, h);
    b -= h;
    return out;
  }
  h = b;
  b = 0;
  return nullptr;
}

// index counts samples across channels, not frames; values are on the unit scale.
float AudioFormat::readSample(const void* data, int index) const {
  const Kind k = kindOf(*this);
  return static_cast<float>(readUnit(k, static_cast<const uint8_t*>(data) + index * bytesOf(k)));
}

void AudioFormat::writeSample(void* data, int index, float value) const {
  const Kind k = kindOf(*this);
  writeUnit(k, static_cast<uint8_t*>(data) + index * bytesOf(k), value);
}

// Layout: rate as u32, channel count, one byte per channel position, depth, then coding, 7 +
// channels bytes in all.
void AudioFormat::write(rdr::OutStream& out) const {
  out.writeU32(static_cast<uint32_t>(sampleRate));
  out.writeU8(static_cast<uint8_t>(channels));
  for (int i = 0; i < channels; i++)
    out.writeU8(channelMapping[i]);
  out.writeU8(static_cast<uint8_t>(depth));
  out.writeU8(static_cast<uint8_t>(coding));
}

AudioFormat AudioFormat::read(rdr::InStream& in) {
  AudioFormat f;
  f.sampleRate = static_cast<int>(in.readU32());
  const int n = in.readU8();
  // The count is checked before the positions are read, so channelMapping cannot overrun; nothing
  // else is checked here.
  if (n > kMaxChannels) throw plat::Exception("Invalid channel count");
  f.channels = n;
  for (int i = 0; i < n; i++)
    f.channelMapping[i] = in.readU8();
  f.depth = in.readU8();
  f.coding = in.readU8();
  return f;
}

// Accepts digits only, giving 1 to 6, and leading zeros pass ("06" gives 6). The n > 6 test before
// each digit stops long strings before they overflow; on failure count is left unchanged.
bool tryParseChannelCount(const char* text, int* count) {
  if (!text || !*text) return false;
  int n = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9' || n > 6) return false;
    n = n * 10 + (*p - '0');
  }
  if (n < 1 || n > 6) return false;
  *count = n;
  return true;
}

int parseChannelCount(const char* text) {
  int n = 0;
  // Failure throws with type name "BadAudioChannels".
  if (!tryParseChannelCount(text, &n))
    throw plat::Exception("Invalid channel count").setTypeName("BadAudioChannels");
  return n;
}

}  // namespace aud
