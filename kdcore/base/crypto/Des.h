// Single DES (FIPS 46-3), used only for the stored form of passwords. One difference from the
// standard: the key bits are taken from each key byte least significant bit first, so the result
// equals standard DES under a key whose bytes each have their bit order reversed.

#pragma once

#include <cstdint>

namespace crypto {

class DesKeySchedule {
 public:
  enum Direction { Encipher, Decipher };

  DesKeySchedule() { clear(); }
  ~DesKeySchedule() { clear(); }
  DesKeySchedule(const DesKeySchedule& other) { copy(other); }
  DesKeySchedule& operator=(const DesKeySchedule& other) {
    copy(other);
    return *this;
  }

  void clear();
  // key: 8 bytes, the top bit of each being the unused parity bit.
  void setKey(const uint8_t* key, Direction direction);
  void copy(const DesKeySchedule& other);

 private:
  friend void desBlock(const DesKeySchedule& schedule, const uint8_t* in, uint8_t* out);

  // 16 rounds of 48 key bits: two words a round, each holding four 6-bit groups in its bytes
  // (groups 1 to 4, then 5 to 8), in the order the rounds use them.
  uint32_t subkeys[32];
};

// One block; in and out may be the same 8 bytes.
void desBlock(const DesKeySchedule& schedule, const uint8_t* in, uint8_t* out);

}  // namespace crypto
