// Reading and writing single samples of every coding and depth, for the audio format's block
// operations and the converter.

#pragma once

#include <rtp/AudioFormat.h>

#include <plat/Assertion.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace aud::samples {

enum Kind { kBE16, kBE24, kLE16, kLE24, kFloat };

inline Kind kindOf(const AudioFormat& f) {
  // Any other coding and depth pair asserts and then falls back to kFloat.
  if (f.coding == AudioFormat::Float && f.depth == 32) return kFloat;
  if (f.coding == AudioFormat::IntBE && f.depth == 16) return kBE16;
  if (f.coding == AudioFormat::IntBE && f.depth == 24) return kBE24;
  if (f.coding == AudioFormat::IntLE && f.depth == 16) return kLE16;
  if (f.coding == AudioFormat::IntLE && f.depth == 24) return kLE24;
  PLAT_ASSERT_MSG(false, "Bad coding/depth %d/%d", f.coding, f.depth);
  return kFloat;
}

// Integer samples as their value (16 or 24 bits, sign-extended).
inline int32_t readInt(Kind k, const uint8_t* p) {
  // The 24-bit cases put the three bytes in the top of a 32-bit word and shift right by 8 to
  // sign-extend; for example big-endian FF FF FE gives -2.
  switch (k) {
    case kBE16:
      return static_cast<int16_t>(p[0] << 8 | p[1]);
    case kLE16:
      return static_cast<int16_t>(p[1] << 8 | p[0]);
    case kBE24:
      return static_cast<int32_t>(static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8)) >> 8;
    case kLE24:
      return static_cast<int32_t>(static_cast<uint32_t>(p[2] << 24 | p[1] << 16 | p[0] << 8)) >> 8;
    default:
      return 0;
  }
}

// Only the low 16 or 24 bits are stored; limiting the value is left to fromUnit.
inline void writeInt(Kind k, uint8_t* p, int32_t v) {
  switch (k) {
    case kBE16:
      p[0] = static_cast<uint8_t>(v >> 8);
      p[1] = static_cast<uint8_t>(v);
      break;
    case kLE16:
      p[1] = static_cast<uint8_t>(v >> 8);
      p[0] = static_cast<uint8_t>(v);
      break;
    case kBE24:
      p[0] = static_cast<uint8_t>(v >> 16);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v);
      break;
    case kLE24:
      p[2] = static_cast<uint8_t>(v >> 16);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[0] = static_cast<uint8_t>(v);
      break;
    default:
      break;
  }
}

inline bool is16(Kind k) {
  return k == kBE16 || k == kLE16;
}

inline float readFloat(const uint8_t* p) {
  float f;
  memcpy(&f, p, 4);
  return f;
}

inline void writeFloat(uint8_t* p, float f) {
  memcpy(p, &f, 4);
}

// Integer to +-1: 2^-15 or 2^-23.
inline double intScale(Kind k) {
  return is16(k) ? 1.0 / 32768 : 1.0 / 8388608;
}

// +-1 to an integer: scaled by 32767 or 8388607, truncated toward zero, then limited.
inline int32_t fromUnit(Kind k, double x) {
  const bool s16 = is16(k);
  // For example, 0.5 gives 16383.5, which truncates to 16383, while 1.0 gives 32767 and -1.0 gives
  // -32767; since reading divides by 32768, a sample of 16384 read and written back becomes 16383.
  const double v = std::trunc(x * (s16 ? 32767.0 : 8388607.0));
  const double lo = s16 ? -32768.0 : -8388608.0;
  const double hi = s16 ? 32767.0 : 8388607.0;
  // Written as a negated comparison so a NaN input also ends at the lowest value.
  if (!(v >= lo)) return static_cast<int32_t>(lo);
  if (v > hi) return static_cast<int32_t>(hi);
  return static_cast<int32_t>(v);
}

inline double readUnit(Kind k, const uint8_t* p) {
  // Float samples come back as stored, without limiting to ±1.
  return k == kFloat ? readFloat(p) : readInt(k, p) * intScale(k);
}

inline void writeUnit(Kind k, uint8_t* p, double x) {
  if (k == kFloat)
    writeFloat(p, static_cast<float>(x));
  else
    writeInt(k, p, fromUnit(k, x));
}

inline int bytesOf(Kind k) {
  // For example, kBE24 gives 3 bytes, kLE16 gives 2 and kFloat gives 4.
  return k == kFloat ? 4 : is16(k) ? 2 : 3;
}

}  // namespace aud::samples
