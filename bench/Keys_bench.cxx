// Public-key operations per second: X25519 agreements (and key pairs), RSA-2048 signature
// verification and signing, ECDSA on P-256.

#include <crypto/EcKey.h>
#include <crypto/RsaKey.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Every signature and verification is over the same 200-byte message.
const std::string kMessage(200, 'm');
const rdr::Span kMessageSpan{static_cast<int>(kMessage.size()),
                             reinterpret_cast<const uint8_t*>(kMessage.data())};

// kIsRate divides the iteration count by the elapsed time, which gives operations per second.
void perSecond(benchmark::State& state) {
  state.counters["per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A generated key's public half, through its wire form as a peer would receive it.
void publicOf(const crypto::EcKey& key, crypto::EcKey& pub) {
  // The key's public half is written to memory and read back into pub. The benchmarks then use a
  // key that came from the wire form.
  rdr::MemOutStream out;
  key.writePublicKey(out);
  rdr::MemInStream in(out.data(), out.length());
  pub.readPublicKey(in);
}

void BM_X25519Agreement(benchmark::State& state) {
  crypto::EcKey mine(crypto::EcKey::Curve25519), peer(crypto::EcKey::Curve25519),
      peerPub(crypto::EcKey::Curve25519);
  mine.generate();
  peer.generate();
  publicOf(peer, peerPub);
  // The secret buffer is reused, so each iteration measures the agreement alone.
  plat::SecretBytes secret;
  for (auto _ : state) {
    mine.computeSharedSecret(secret, peerPub);
    benchmark::DoNotOptimize(secret.buf);
  }
  perSecond(state);
}
BENCHMARK(BM_X25519Agreement);

void BM_X25519KeyPair(benchmark::State& state) {
  crypto::EcKey key(crypto::EcKey::Curve25519);
  // Each iteration generates a whole new key pair.
  for (auto _ : state)
    key.generate();
  perSecond(state);
}
BENCHMARK(BM_X25519KeyPair);

class RsaFixture {
 public:
  RsaFixture() {
    struct Ready : crypto::RsaPublicKeyReady {
      void publicKeyReady(crypto::RsaPrivateKey*) override {}
    } ready;
    key.generate(&ready, false);  // "RsaModulusBits": 2048
    rdr::MemOutStream out;
    key.signPss(out, kMessageSpan, 256);
    // The first two bytes of signPss's output are left out. verifyPss below is given only the
    // bytes that follow them.
    signature.assign(reinterpret_cast<const char*>(out.data()) + 2, out.length() - 2);
  }
  crypto::RsaPrivateKey key;
  std::string signature;
};

// The function-local static generates the key once, on first use. Both RSA benchmarks share it,
// and each calls rsa() before its timed loop.
RsaFixture& rsa() {
  static RsaFixture fixture;
  return fixture;
}

void BM_Rsa2048VerifyPss(benchmark::State& state) {
  crypto::RsaKey pub(rsa().key);
  const rdr::Span sig{static_cast<int>(rsa().signature.size()),
                      reinterpret_cast<const uint8_t*>(rsa().signature.data())};
  for (auto _ : state)
    benchmark::DoNotOptimize(pub.verifyPss(sig, kMessageSpan, 256, true));
  perSecond(state);
}
BENCHMARK(BM_Rsa2048VerifyPss);

void BM_Rsa2048SignPss(benchmark::State& state) {
  rdr::MemOutStream out;
  for (auto _ : state) {
    // The stream is cleared each time, so the output does not grow over the run.
    out.clear();
    rsa().key.signPss(out, kMessageSpan, 256);
  }
  perSecond(state);
}
BENCHMARK(BM_Rsa2048SignPss);

void BM_P256Verify(benchmark::State& state) {
  crypto::EcKey key(crypto::EcKey::P256), pub(crypto::EcKey::P256);
  key.generate();
  publicOf(key, pub);
  rdr::MemOutStream sig;
  key.sign(sig, kMessageSpan, 256);
  for (auto _ : state) {
    // A fresh stream is made for each verification because verify reads the signature from the
    // stream.
    rdr::MemInStream in(sig.data(), sig.length());
    benchmark::DoNotOptimize(pub.verify(in, kMessageSpan, 256));
  }
  perSecond(state);
}
BENCHMARK(BM_P256Verify);

}  // namespace
