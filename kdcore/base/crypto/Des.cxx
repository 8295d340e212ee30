/*
 * Implements single DES on 64-bit integers using the standard's bit numbering. setKey turns an
 * 8-byte key into sixteen round subkeys, stored in reverse order for deciphering, so desBlock runs
 * the same permutations and sixteen Feistel rounds in both directions. The S-boxes and P are
 * merged into one table built at compile time, so each round is eight lookups ORed together.
 */
#include <crypto/Des.h>

#include <plat/String.h>

#include <array>
#include <cstring>

namespace crypto {

namespace {

// The tables of FIPS 46-3, bit positions counted from 1 at the most significant bit.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit n (from 1 at the most significant end) of a width-bit value.
constexpr uint64_t bit(uint64_t v, int n, int width) {
  return (v >> (width - n)) & 1;
}

// Builds the result most significant bit first: output bit i+1 is input bit table[i], so with kIp
// output bit 1 is input bit 58.
constexpr uint64_t permute(uint64_t v, const uint8_t* table, int outBits, int inBits) {
  uint64_t r = 0;
  for (int i = 0; i < outBits; ++i)
    r = (r << 1) | bit(v, table[i], inBits);
  return r;
}

// The S-boxes merged with P: kSp[i][g] is P applied to box i's output for the 6-bit input g,
// standing in its nibble.
constexpr auto kSp = [] {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int i = 0; i < 8; ++i) {
    for (int g = 0; g < 64; ++g) {
      // The group's outer bits pick the row and its middle four bits pick the column; g = 100001b
      // gives row 3, column 0, entry 48.
      int row = ((g >> 4) & 2) | (g & 1);
      int col = (g >> 1) & 15;
      // Box i's 4-bit output sits in nibble i counted from the top, the place P expects it.
      uint32_t s = uint32_t(kS[i][row * 16 + col]) << (28 - 4 * i);
      // P only moves bits, so P of all eight nibbles together equals the OR of the eight
      // single-box results, which is what feistel relies on.
      sp[i][g] = static_cast<uint32_t>(permute(s, kP, 32, 32));
    }
  }
  return sp;
}();

constexpr auto kFp = [] {
  std::array<uint8_t, 64> fp{};
  for (int i = 0; i < 64; ++i)
    fp[kIp[i] - 1] = static_cast<uint8_t>(i + 1);
  return fp;
}();

constexpr uint32_t rotl(uint32_t v, int n) {
  // Shifting a 32-bit value by 32 is undefined in C++, so n == 0 is handled on its own.
  return n == 0 ? v : (v << n) | (v >> (32 - n));
}

// The cipher function: the expansion's 6-bit group i is R rotated so that its first bit (bit
// 4i of R, wrapping to bit 32) lands on bit 6 of the low byte.
uint32_t feistel(uint32_t r, const uint32_t* k) {
  uint32_t f = 0;
  for (int i = 0; i < 8; ++i) {
    // Group i of the round key is the low 6 bits of byte i&3 of word i>>2, the place setKey stored
    // it.
    uint32_t key = (k[i >> 2] >> (24 - 8 * (i & 3))) & 0x3f;
    // For i = 0, rotating by 5 puts R's bits 32, 1, 2, 3, 4, 5 in the low six bits, which is the
    // first expansion group. For i = 7 the amount wraps to 1, giving bits 28 to 32 and then 1.
    f |= kSp[i][(rotl(r, (4 * i + 5) & 31) & 0x3f) ^ key];
  }
  return f;
}

uint32_t rotl28(uint32_t v, int n) {
  // The mask drops the bits pushed past the 28-bit half.
  return ((v << n) | (v >> (28 - n))) & 0x0fffffff;
}

}  // namespace

void DesKeySchedule::clear() {
  plat::secureZero(subkeys, sizeof(subkeys));
}

void DesKeySchedule::copy(const DesKeySchedule& other) {
  if (this != &other) memcpy(subkeys, other.subkeys, sizeof(subkeys));
}

void DesKeySchedule::setKey(const uint8_t* key, Direction direction) {
  // Clearing is needed because the loop below ORs groups into subkeys.
  clear();
  // The key as FIPS 46-3 numbers its bits, each byte read from its lowest bit.
  uint64_t k = 0;
  for (int i = 0; i < 64; ++i)
    k = (k << 1) | ((key[i / 8] >> (i % 8)) & 1);
  // PC1 drops the eight parity bits, leaving 56 bits that split into C (the top 28) and D (the low
  // 28).
  uint64_t cd = permute(k, kPc1, 56, 64);
  uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0x0fffffff);
  for (int round = 0; round < 16; ++round) {
    c = rotl28(c, kShifts[round]);
    d = rotl28(d, kShifts[round]);
    uint64_t sub = permute((uint64_t(c) << 28) | d, kPc2, 48, 56);
    // When deciphering, round 0's subkey goes into slot 15, and so on down, so desBlock runs
    // unchanged in both directions.
    int slot = direction == Encipher ? round : 15 - round;
    for (int g = 0; g < 8; ++g) {
      // Group g is bits 6g+1 to 6g+6 of the 48, counted from the top; g = 0 shifts by 42.
      uint32_t group = static_cast<uint32_t>(sub >> (42 - 6 * g)) & 0x3f;
      subkeys[2 * slot + g / 4] |= group << (24 - 8 * (g % 4));
    }
  }
  plat::secureZero(&k, sizeof(k));
  plat::secureZero(&cd, sizeof(cd));
}

void desBlock(const DesKeySchedule& schedule, const uint8_t* in, uint8_t* out) {
  uint64_t block = 0;
  // Loads the block big-endian, so the top bit of in[0] is bit 1.
  for (int i = 0; i < 8; ++i)
    block = (block << 8) | in[i];
  block = permute(block, kIp, 64, 64);
  uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
  for (int round = 0; round < 16; ++round) {
    uint32_t next = l ^ feistel(r, schedule.subkeys + 2 * round);
    l = r;
    r = next;
  }
  // The loop swaps the halves after every round, the last one included, so R goes first here to
  // undo that final swap before FP.
  block = permute((uint64_t(r) << 32) | l, kFp.data(), 64, 64);
  // All of the input was read into block before this point, which is why in and out may share
  // memory.
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(block);
    block >>= 8;
  }
}

}  // namespace crypto
