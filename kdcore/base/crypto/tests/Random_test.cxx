/*
 * Tests the random source at three levels. HmacDrbg is compared block by block with an HMAC-SHA256
 * script run in Python. RandomStream is read from one thread and from many. mbedtlsRandom is
 * called with and without an input stream. The HmacDrbg test gathers the hex seeds of all four
 * runs and starts Python once, so output line i must match run i.
 */
#include <crypto/RandomStream.h>

#include <rdr/InStream.h>

#include <plat/tests/Peer.h>

#include "Hex.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace crypto {
namespace {

using test::hex;

// The generator against a short Python rendering of the algorithm: K = 0, V = 1, update with the
// seed; per block V = HMAC(K, V), output V[:16], update without data.
TEST(HmacDrbg, AgreesWithReference) {
  // The fixed seed 9 gives the same four seeds on every run, so a mismatch can be reproduced.
  std::mt19937 rng(9);
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  for (int run = 0; run < 4; ++run) {
    uint8_t seed[HmacDrbg::kSeedLen];
    for (uint8_t& b : seed)
      b = static_cast<uint8_t>(rng());
    HmacDrbg drbg;
    drbg.instantiate(seed);
    std::string out;
    for (int i = 0; i < 5; ++i) {
      uint8_t block[HmacDrbg::kBlockLen];
      drbg.generateBlock(block);
      out += hex(block, sizeof(block));
    }
    ours.push_back(out);
    // Only the seed goes to Python, and the script derives the five blocks itself. Each expected
    // line is 5 × 16 bytes, or 160 hex digits.
    lines.push_back(hex(seed, sizeof(seed)));
  }
  std::vector<std::string> expected = plat::test::runPython(
      "import sys, hmac, hashlib\n"
      "def h(k, m): return hmac.new(k, m, hashlib.sha256).digest()\n"
      "def update(k, v, p):\n"
      "    k = h(k, v + b'\\x00' + p); v = h(k, v)\n"
      "    if p: k = h(k, v + b'\\x01' + p); v = h(k, v)\n"
      "    return k, v\n"
      "for line in sys.stdin:\n"
      "    k, v = update(bytes(32), b'\\x01' * 32, bytes.fromhex(line.strip()))\n"
      "    out = b''\n"
      "    for i in range(5):\n"
      "        v = h(k, v); out += v[:16]; k, v = update(k, v, b'')\n"
      "    print(out.hex())\n",
      lines);
  ASSERT_EQ(expected.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(ours[i], expected[i]);
}

TEST(RandomStream, ReadsAnyAmountInBlocks) {
  std::string a(100, '\0'), b(100, '\0');
  {
    RandomStream random;
    EXPECT_EQ(random.pos(), 0);
    random.readBytes(a.data(), 100);
    // Another stream on the same thread takes the lock again and draws from the same generator.
    RandomStream nested;
    nested.readBytes(b.data(), 100);
  }
  // Both buffers started as zeros. If they differ from each other and from zeros, readBytes wrote
  // to them and the nested stream did not repeat the first output.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(100, '\0'));
  // Items larger than a block cannot be had in one piece.
  RandomStream random;
  int n = 1;
  // Each block yields 16 bytes, as the reference above shows, so a 17-byte item is refused. A
  // uniform draw below 10 must fall in [0, 10).
  EXPECT_THROW(random.readItems(17, &n, true), plat::Exception);
  EXPECT_LT(random.readUniform(10), 10u);
}

TEST(RandomStream, ThreadsShareOneGenerator) {
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 50; ++i) {
        RandomStream random;
        uint8_t block[16];
        random.readBytes(block, sizeof(block));
        results[t] += hex(block, sizeof(block));
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  // There are 8 × 50 reads of 16 bytes, each 32 hex digits. If the set holds 400 entries, no block
  // was handed out twice, within a thread or across threads.
  std::set<std::string> blocks;
  for (const std::string& r : results)
    for (size_t i = 0; i < r.size(); i += 32)
      blocks.insert(r.substr(i, 32));
  EXPECT_EQ(blocks.size(), 8u * 50u);
}

TEST(MbedtlsRandom, TakesTheStreamFirst) {
  uint8_t out[40];
  const std::string given = "0123456789";
  rdr::MemInStream in(given.data(), static_cast<int>(given.size()));
  // The first 10 of the 40 requested bytes must be the stream's bytes. A null stream and a zero
  // length must also return 0.
  ASSERT_EQ(mbedtlsRandom(&in, out, sizeof(out)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 10), given);
  EXPECT_EQ(mbedtlsRandom(nullptr, out, sizeof(out)), 0);
  EXPECT_EQ(mbedtlsRandom(nullptr, out, 0), 0);
}

}  // namespace
}  // namespace crypto
