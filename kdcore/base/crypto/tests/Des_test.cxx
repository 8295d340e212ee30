/*
 * Tests single-block DES against the FIPS worked example and against python-cryptography, with
 * each key byte bit-reversed before it goes to the reference. It also checks that a copied key
 * schedule works when the output is written over the input. Every cipher call goes through the des
 * helper, which builds a fresh schedule for one direction and transforms one eight-byte block.
 */
#include <crypto/Des.h>

#include <plat/tests/Peer.h>

#include "Hex.h"

#include <gtest/gtest.h>

namespace crypto {
namespace {

using test::hex;
using test::unhex;

// Mirrors the bit order of a byte, so bit i moves to bit 7 - i: 0x13 (00010011) becomes 0xc8
// (11001000), and 0x01 becomes 0x80.
uint8_t reverseBits(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    r |= ((b >> i) & 1) << (7 - i);
  return r;
}

// Key and block are passed on as raw pointers, so each must hold at least eight bytes. The result
// is the eight output bytes.
std::string des(const std::string& key, const std::string& block, DesKeySchedule::Direction dir) {
  DesKeySchedule s;
  s.setKey(reinterpret_cast<const uint8_t*>(key.data()), dir);
  uint8_t out[8];
  desBlock(s, reinterpret_cast<const uint8_t*>(block.data()), out);
  return std::string(reinterpret_cast<char*>(out), 8);
}

std::string reversedKey(const std::string& key) {
  std::string r = key;
  for (char& c : r)
    c = static_cast<char>(reverseBits(static_cast<uint8_t>(c)));
  return r;
}

// The FIPS 46-3 worked example, with the key bytes given in this DES's bit order.
TEST(Des, KnownAnswer) {
  std::string key = reversedKey(unhex("133457799bbcdff1"));
  std::string plain = unhex("0123456789abcdef");
  EXPECT_EQ(hex(des(key, plain, DesKeySchedule::Encipher)), "85fdbe62ba2fbffe");
  EXPECT_EQ(des(key, unhex("85fdbe62ba2fbffe"), DesKeySchedule::Decipher), plain);
}

// Equal to standard DES (python-cryptography's TripleDES with K1 = K2 = K3) under the key with
// each byte's bits reversed.
TEST(Des, EqualsStandardDesWithReversedKeyBits) {
  // With a fixed seed, the 64 key/block pairs, and so Python's answers, are the same on every run.
  std::mt19937 rng(21);
  std::vector<std::string> lines, keys, blocks;
  for (int i = 0; i < 64; ++i) {
    keys.push_back(test::randomBytes(rng, 8));
    blocks.push_back(test::randomBytes(rng, 8));
    // Python gets the bit-reversed key, while the C++ side below uses the key as drawn.
    lines.push_back(hex(reversedKey(keys.back())) + " " + hex(blocks.back()));
  }
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, warnings\n"
      "warnings.simplefilter('ignore')\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
      "for line in sys.stdin:\n"
      "    key, block = line.split()\n"
      "    e = Cipher(algorithms.TripleDES(bytes.fromhex(key)), modes.ECB()).encryptor()\n"
      "    print((e.update(bytes.fromhex(block)) + e.finalize()).hex())\n",
      lines);
  // There must be one answer line per request line, or the indexing below would run past the
  // answers.
  ASSERT_EQ(expected.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string sealed = des(keys[i], blocks[i], DesKeySchedule::Encipher);
    EXPECT_EQ(hex(sealed), expected[i]);
    EXPECT_EQ(des(keys[i], sealed, DesKeySchedule::Decipher), blocks[i]);
  }
}

TEST(Des, ScheduleCopyAndInPlace) {
  std::string key = unhex("0102030405060708");
  DesKeySchedule a;
  a.setKey(reinterpret_cast<const uint8_t*>(key.data()), DesKeySchedule::Encipher);
  DesKeySchedule b(a);
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The same buffer serves as input and output, and the copied schedule must give what a fresh
  // schedule gives.
  desBlock(b, block, block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 8),
            des(key, unhex("0102030405060708"), DesKeySchedule::Encipher));
}

}  // namespace
}  // namespace crypto
