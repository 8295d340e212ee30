// STUN parsing with MESSAGE-INTEGRITY verification, as every answer from a STUN or TURN server
// goes through it. Goal: at least 200 000 messages per second on one core. Reference: mbed TLS's
// HMAC-SHA1 over the same bytes alone, the floor any verifying parser pays.

#include <hosted/native/StunMessage.h>

#include <mbedtls/md.h>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

const uint8_t kKey[] = "a-turn-mac-key-of-some-length";
const uint8_t kTid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

struct Sample {
  hosted::StunWriter w;
  Sample() {
    hosted::StunMessage m(hosted::StunAllocate, hosted::StunSuccessResponse, kTid);
    m.add(hosted::StunAttribute::ipAddress(hosted::StunXorRelayedAddress,
                                           io::IpInfo::fromNumericText("198.51.100.2", 49152)));
    m.add(hosted::StunAttribute::ipAddress(hosted::StunXorMappedAddress,
                                           io::IpInfo::fromNumericText("203.0.113.9", 4000)));
    m.add(hosted::StunAttribute::integer(hosted::StunLifetime, 600));
    m.add(hosted::StunAttribute::text(hosted::StunSoftware, "turn server"));
    m.add(hosted::StunAttribute::integrity());
    w.writeMessage(m, sizeof(kKey) - 1, kKey);
  }
};

void BM_StunParseVerify(benchmark::State& state) {
  Sample s;
  for (auto _ : state) {
    hosted::StunMessage m =
        hosted::parseStunMessage(s.w.length(), s.w.data(), sizeof(kKey) - 1, kKey);
    if (!m.valid) state.SkipWithError("not valid");
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StunParseVerify);

void BM_ReferenceHmacSha1(benchmark::State& state) {
  Sample s;
  const mbedtls_md_info_t* sha1 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
  uint8_t out[20];
  int covered = s.w.length() - 24;
  for (auto _ : state) {
    mbedtls_md_hmac(sha1, kKey, sizeof(kKey) - 1, s.w.data(), covered, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceHmacSha1);

}  // namespace

BENCHMARK_MAIN();
