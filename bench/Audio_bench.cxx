// CPU for each second of audio sent: capture from a PulseAudio null sink while the samples play
// into it, with Opus encoding as the audio packetizer does it (10 ms blocks); the encoding alone;
// and opusenc encoding the same samples from a raw file. The counter "cpu_ms_per_audio_s" is
// what to compare; opusenc runs at its defaults (complexity 10, 20 ms frames), ours at ours
// (complexity 7, frames of the block size).

#include <rtp/AudioCodec.h>
#include <rtp/AudioSource.h>
#include <rtp/linux/AudioSourcePulse.h>
#include <rtp/tests/PulseServer.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 10;

// Something like music: a few tones that come and go over noise, stereo, 16-bit.
const std::vector<int16_t>& samples() {
  static const std::vector<int16_t> s = [] {
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0, 0.02);
    std::vector<int16_t> v(static_cast<size_t>(kRate) * kSeconds * 2);
    for (size_t i = 0; i < v.size() / 2; i++) {
      const double t = static_cast<double>(i) / kRate;
      const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 0.5 * t);
      const double x = 0.2 * env * std::sin(2 * M_PI * 440 * t) +
                       0.1 * std::sin(2 * M_PI * 660 * t + std::sin(t)) +
                       0.05 * std::sin(2 * M_PI * 2200 * t) * (1 - env);
      for (int c = 0; c < 2; c++)
        v[2 * i + c] = static_cast<int16_t>(std::lrint((x + noise(gen)) * (c ? 24000 : 26000)));
    }
    return v;
  }();
  return s;
}

double cpuMs(int who) {
  rusage u{};
  getrusage(who, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Packets : rtp::AudioEncoder::Callback {
  uint16_t packet(bool, uint64_t, const uint8_t*, int len) override {
    bytes += len;
    return static_cast<uint16_t>(++count);
  }
  int64_t bytes = 0;
  int count = 0;
};

// The packetizer's work for captured blocks: Opus at the capture's format.
struct Encoding : aud::AudioCaptureCallback {
  void captureFormat(const aud::AudioFormat& f) override {
    format = f;
    encoder =
        rtp::opusFactory().createEncoder(&packets, rtp::MediaFormat(96, "opus", 48000, "2"), f);
  }
  void captureData(const void* data, int frames, uint64_t position) override {
    encoder->encode(data, frames, position, 1188);
    seconds += static_cast<double>(frames) / format.sampleRate;
  }
  aud::AudioFormat format;
  std::unique_ptr<rtp::AudioEncoder> encoder;
  Packets packets;
  double seconds = 0;
};

void BM_CaptureAndOpus(benchmark::State& state) {
  rtp::test::PulseServer pulse;
  if (!pulse.ready) {
    state.SkipWithError("no pulseaudio");
    return;
  }
  {
    std::ofstream raw(pulse.dir / "samples.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(samples().data()), samples().size() * 2);
  }
  io::FdManager loop;
  for (auto _ : state) {
    aud::AudioSourcePulse source(pulse.address().c_str());
    Encoding enc;
    aud::AudioCaptureRetryer retryer(&source, &enc, 10, 500, "bench");
    retryer.pause(false);
    plat::test::Child player({"pacat", "--server=" + pulse.address(), "--device=test",
                              "--format=s16le", "--rate=48000", "--channels=2",
                              pulse.dir / "samples.raw"});
    // From the first second on, while the samples play.
    io::test::runUntil(loop, [&] { return enc.seconds >= 1; });
    const double start = cpuMs(RUSAGE_SELF);
    const double from = enc.seconds;
    io::test::runUntil(loop, [&] { return enc.seconds >= from + kSeconds - 3; });
    const double used = cpuMs(RUSAGE_SELF) - start;
    state.counters["cpu_ms_per_audio_s"] = used / (enc.seconds - from);
    state.counters["kbit_s"] = enc.packets.bytes * 8 / 1000.0 / enc.seconds;
  }
}
BENCHMARK(BM_CaptureAndOpus)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpusEncodingOnly(benchmark::State& state) {
  const aud::AudioFormat f(kRate, 2, 16, aud::AudioFormat::IntLE);
  const int block = kRate / 100;
  double used = 0;
  double seconds = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    Packets packets;
    auto enc =
        rtp::opusFactory().createEncoder(&packets, rtp::MediaFormat(96, "opus", 48000, "2"), f);
    const double start = cpuMs(RUSAGE_SELF);
    const size_t frames = samples().size() / 2;
    for (size_t i = 0; i + block <= frames; i += block)
      enc->encode(samples().data() + 2 * i, block, i, 1188);
    used += cpuMs(RUSAGE_SELF) - start;
    seconds += kSeconds;
    bytes += packets.bytes;
  }
  state.counters["cpu_ms_per_audio_s"] = used / seconds;
  state.counters["kbit_s"] = bytes * 8 / 1000.0 / seconds;
}
BENCHMARK(BM_OpusEncodingOnly)->Unit(benchmark::kMillisecond);

void BM_Opusenc(benchmark::State& state) {
  plat::test::TempDir dir;
  {
    std::ofstream raw(dir / "samples.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(samples().data()), samples().size() * 2);
  }
  double used = 0;
  double seconds = 0;
  for (auto _ : state) {
    const double start = cpuMs(RUSAGE_CHILDREN);
    plat::test::Child enc({"opusenc", "--quiet", "--raw", "--raw-rate", "48000", "--raw-chan", "2",
                           dir / "samples.raw", dir / "out.opus"});
    if (enc.wait() != 0) state.SkipWithError("opusenc failed");
    used += cpuMs(RUSAGE_CHILDREN) - start;
    seconds += kSeconds;
  }
  state.counters["cpu_ms_per_audio_s"] = used / seconds;
}
BENCHMARK(BM_Opusenc)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
