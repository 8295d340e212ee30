// Cryptography throughput: AES-GCM records sealed and opened through the streams against
// calling mbed TLS directly on the same records, sealed datagrams (with the allocations they
// make once warm), SHA-256 and HMAC-SHA-256.

#include <crypto/AesGcmDgram.h>
#include <crypto/AesGcmInStream.h>
#include <crypto/AesGcmOutStream.h>
#include <crypto/Hmac.h>
#include <crypto/Sha.h>

#include <rdr/OutStream.h>

#include "CountingAllocator.h"

#include <benchmark/benchmark.h>
#include <mbedtls/gcm.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Shared 16-byte AES-128 key: setKey receives it as a 16-byte Span, and mbedtls_gcm_setkey
// receives it as 128 bits.
const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kNonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
// A record carries 8192 bytes of plaintext, and the replayed wire holds 16 of them, so one open
// round covers 131072 bytes.
constexpr int kRecord = 8192;
constexpr int kRecords = 16;

// Fills a buffer with fixed, repeatable bytes, each truncated to 8 bits: for i = 9, 9*31+7 = 286
// gives 30.
std::vector<uint8_t> plainData(int n) {
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

void AesGcmStreamSeal8192(benchmark::State& state) {
  std::vector<uint8_t> plain = plainData(kRecord);
  // The wire has room for one record plus 64 bytes of framing, and it is cleared each round, so it
  // never grows.
  rdr::MemOutStream wire(kRecord + 64);
  crypto::AesGcmOutStream out(&wire, kRecord);
  out.setKey(rdr::Span{16, kKey}, kNonce);
  for (auto _ : state) {
    wire.clear();
    out.writeBytes(plain.data(), kRecord);
    // flush seals whatever has been written, so each round puts exactly one record on the wire.
    out.flush();
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(state.iterations() * kRecord);
}
BENCHMARK(AesGcmStreamSeal8192);

void AesGcmDirectSeal8192(benchmark::State& state) {
  // rec is laid out as a 2-byte length, then the ciphertext, then a 16-byte tag: 2 + 8192 + 16 =
  // 8210 bytes.
  std::vector<uint8_t> plain = plainData(kRecord), rec(2 + kRecord + 16);
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, kKey, 128);
  uint8_t nonce[12];
  memcpy(nonce, kNonce, 12);
  for (auto _ : state) {
    // The big-endian length header, which is also the authenticated data: 8192 gives 32 and 0.
    rec[0] = kRecord >> 8;
    rec[1] = kRecord & 0xff;
    memcpy(rec.data() + 2, plain.data(), kRecord);
    // Encrypts in place, with rec+2 as both input and output, and writes the tag just past the
    // ciphertext.
    mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, kRecord, nonce, 12, rec.data(), 2,
                              rec.data() + 2, rec.data() + 2, 16, rec.data() + 2 + kRecord);
    // Each record gets a different nonce by bumping its first byte.
    ++nonce[0];
    benchmark::DoNotOptimize(rec.data());
  }
  mbedtls_gcm_free(&gcm);
  state.SetBytesProcessed(state.iterations() * kRecord);
}
BENCHMARK(AesGcmDirectSeal8192);

// The same wire bytes over and over, rewound by the benchmark between rounds.
class ReplayInStream : public rdr::InStream {
 public:
  // Holds its own copy of the bytes. restart points the read window at all of them and sets a
  // checkpoint, so every round reads the same input from the start.
  explicit ReplayInStream(const std::string& data) : data(data) { restart(); }
  void restart() {
    ptr = start();
    end = start() + data.size();
    setCheckpoint();
  }
  int pos() override { return static_cast<int>(ptr - start()); }

 protected:
  // Never supplies bytes beyond the stored string.
  bool overrun(int) override { return false; }

 private:
  const uint8_t* start() const { return reinterpret_cast<const uint8_t*>(data.data()); }
  std::string data;
};

// Seals 16 records one after another into one buffer. The direct open walks this buffer in steps
// of 2 + 8192 + 16 bytes.
std::string sealedRecords() {
  std::vector<uint8_t> plain = plainData(kRecord);
  rdr::MemOutStream wire;
  crypto::AesGcmOutStream out(&wire, kRecord);
  out.setKey(rdr::Span{16, kKey}, kNonce);
  for (int i = 0; i < kRecords; ++i) {
    out.writeBytes(plain.data(), kRecord);
    out.flush();
  }
  return std::string(reinterpret_cast<const char*>(wire.data()), wire.length());
}

void AesGcmStreamOpen8192(benchmark::State& state) {
  ReplayInStream src(sealedRecords());
  crypto::AesGcmInStream in(&src, 18432);
  for (auto _ : state) {
    // Rewinding and re-keying each round starts decryption again at the first record with the
    // starting nonce.
    src.restart();
    in.setKey(rdr::Span{16, kKey}, kNonce);
    for (int i = 0; i < kRecords; ++i) {
      // Asks for a whole record, moves past its bytes, and sets a checkpoint before asking for the
      // next.
      in.check(true, kRecord);
      benchmark::DoNotOptimize(in.getPtr());
      in.setptr(in.getEnd());
      in.setCheckpoint();
    }
  }
  state.SetBytesProcessed(state.iterations() * kRecords * kRecord);
}
BENCHMARK(AesGcmStreamOpen8192);

void AesGcmDirectOpen8192(benchmark::State& state) {
  std::string wire = sealedRecords();
  std::vector<uint8_t> out(kRecord);
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, kKey, 128);
  for (auto _ : state) {
    uint8_t nonce[12];
    // The nonce is restored every round and then bumped once per record, in step with the pointer
    // p.
    memcpy(nonce, kNonce, 12);
    const auto* p = reinterpret_cast<const uint8_t*>(wire.data());
    for (int i = 0; i < kRecords; ++i) {
      // The 2-byte header is the authenticated data, the tag follows the ciphertext, and the
      // plaintext goes to out. Only DoNotOptimize uses rc.
      int rc = mbedtls_gcm_auth_decrypt(&gcm, kRecord, nonce, 12, p, 2, p + 2 + kRecord, 16, p + 2,
                                        out.data());
      benchmark::DoNotOptimize(rc);
      p += 2 + kRecord + 16;
      ++nonce[0];
    }
  }
  mbedtls_gcm_free(&gcm);
  state.SetBytesProcessed(state.iterations() * kRecords * kRecord);
}
BENCHMARK(AesGcmDirectOpen8192);

// One datagram in flight between two ends, with no allocation of its own.
class SlotDgram : public io::Dgram {
 public:
  // Joins all the buffers into this end's slot, then hands the peer a pointer and a length. A
  // second send before the peer receives replaces the first.
  void send(const io::PacketBufs& bufs) override {
    len = 0;
    for (int i = 0; i < bufs.count; ++i) {
      memcpy(slot + len, bufs.bufs[i].data, bufs.bufs[i].length);
      len += bufs.bufs[i].length;
    }
    peer->waiting = len;
    peer->from = slot;
  }
  // Returns the waiting datagram once. Setting waiting to -1 marks the slot as empty, and a later
  // receive then returns an empty Packet.
  io::Packet receive() override {
    if (waiting < 0) return io::Packet{};
    io::Packet p{waiting, from};
    waiting = -1;
    return p;
  }
  void setHandler(io::DgramHandler*) override {}
  const char* getPeerName() override { return "peer"; }
  const char* getLocalEndpoint() override { return "local"; }
  int getMaxPayload() override { return 1472; }

  SlotDgram* peer = nullptr;
  // The slot has 2048 bytes, enough for the 1200-byte payload plus the sealing overhead.
  uint8_t slot[2048];
  int len = 0;
  int waiting = -1;
  const uint8_t* from = nullptr;
};

void AesGcmDgram1200(benchmark::State& state) {
  // Both ends are handed to SharedPtr right below, and the two AesGcmDgram objects hold them from
  // then on.
  auto* a = new SlotDgram;
  auto* b = new SlotDgram;
  a->peer = b;
  b->peer = a;
  crypto::AesGcmDgram sender{plat::SharedPtr<io::Dgram>(a)};
  crypto::AesGcmDgram receiver{plat::SharedPtr<io::Dgram>(b)};
  sender.setKey(rdr::Span{16, kKey}, kNonce, crypto::AesGcmDgram::DIR_OUT);
  receiver.setKey(rdr::Span{16, kKey}, kNonce, crypto::AesGcmDgram::DIR_IN);
  std::vector<uint8_t> payload = plainData(1200);
  io::Packet piece{1200, payload.data()};
  long received = 0;
  // Warm up, then count what the loop allocates.
  sender.send(io::PacketBufs{1, &piece});
  receiver.receive();
  long before = bench::allocations.load();
  for (auto _ : state) {
    sender.send(io::PacketBufs{1, &piece});
    received += receiver.receive().length;
  }
  // The number of new allocations over the loop divided by the iteration count. For example, 0 new
  // allocations over any number of rounds reads as 0.
  state.counters["allocs/dgram"] =
      benchmark::Counter(double(bench::allocations.load() - before) / double(state.iterations()));
  state.counters["dgrams/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(received);
}
BENCHMARK(AesGcmDgram1200);

void Sha256(benchmark::State& state) {
  std::vector<uint8_t> data = plainData(1 << 16);
  crypto::Sha sha(256);
  uint8_t out[32];
  for (auto _ : state) {
    // Resetting each round makes every digest cover exactly the 65536 bytes.
    sha.reset();
    sha.update(data.data(), static_cast<int>(data.size()));
    sha.finish(out, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(Sha256);

// Keyed once, one MAC per message.
void HmacSha256Message100(benchmark::State& state) {
  std::vector<uint8_t> msg = plainData(100);
  crypto::Hmac hmac(256, kKey, sizeof(kKey));
  uint8_t out[32];
  for (auto _ : state) {
    // reset keeps the key set in the constructor, so the loop measures only the per-message work.
    hmac.reset();
    hmac.update(msg.data(), 100);
    hmac.finish(out, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
  state.counters["macs/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(HmacSha256Message100);

// Keyed for every message, as a check of a single packet does.
void HmacSha256Message100Keyed(benchmark::State& state) {
  std::vector<uint8_t> msg = plainData(100);
  uint8_t out[32];
  for (auto _ : state) {
    // Building the Hmac inside the loop puts the key setup into every timed round.
    crypto::Hmac hmac(256, kKey, sizeof(kKey));
    hmac.update(msg.data(), 100);
    hmac.finish(out, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
  state.counters["macs/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(HmacSha256Message100Keyed);

}  // namespace
