// The server's cryptographic work of one pre-shared-key handshake (SecInit to PostAuth): the
// ephemeral key pair, the shared secret, the key schedule and both directions' record keys.
// Message framing and parsing are left out; they are small beside these.

#include <crypto/EcKey.h>
#include <crypto/RandomStream.h>
#include <rfb/MsgWriter.h>
#include <rfbsec/CipherCore.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

struct NoWriter : rfb::CipherCoreCallback {
  void incomingLevelChanged(int) override {}
  rfb::MsgWriter& writer() override { std::abort(); }
};

void handshake(benchmark::State& state, std::uint32_t suite, int curve) {
  crypto::EcKey peer(curve);
  peer.generate();
  NoWriter cb;
  std::uint8_t client[32], server[32];
  crypto::RandomStream().readBytes(client, 32);
  const unsigned char transcript[64] = {};
  for (auto _ : state) {
    crypto::EcKey own(curve);
    own.generate();
    crypto::RandomStream().readBytes(server, 32);
    plat::SecretBytes z;
    own.computeSharedSecret(z, peer);
    rfb::CipherCore core(suite, true, &cb);
    core.setCookies(server, client, {sizeof transcript, transcript});
    core.establish({z.size, z.buf}, {});
    auto in = core.keyingMaterial(44, rfb::CipherCore::Incoming, rfb::CipherCore::Stream);
    auto out = core.keyingMaterial(44, rfb::CipherCore::Outgoing, rfb::CipherCore::Stream);
    benchmark::DoNotOptimize(in.buf);
    benchmark::DoNotOptimize(out.buf);
  }
}

void HandshakeX25519(benchmark::State& state) {
  handshake(state, 0x0402, crypto::EcKey::Curve25519);
}
BENCHMARK(HandshakeX25519)->Unit(benchmark::kMillisecond);

void HandshakeX448(benchmark::State& state) {
  handshake(state, 0x0C03, crypto::EcKey::Curve448);
}
BENCHMARK(HandshakeX448)->Unit(benchmark::kMillisecond);

}  // namespace
