// A private sound server for a test: PulseAudio with a null sink "test" (the default sink) on a
// socket in a folder of its own, a player of a 1 kHz tone into a sink, and what the tests look
// for in captured audio.

#pragma once

#include <plat/tests/Child.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace rtp::test {

class PulseServer {
 public:
  PulseServer() {
    plat::test::Child::Options options;
    options.ownGroup = true;
    options.err = dir / "pulse.log";
    server_ = std::make_unique<plat::test::Child>(
        plat::test::Child::shell("env HOME=" + dir.path() + " XDG_RUNTIME_DIR=" + dir.path() +
                                 " pulseaudio -n --daemonize=no --exit-idle-time=-1 "
                                 "--use-pid-file=no -L 'module-native-protocol-unix "
                                 "auth-anonymous=1 socket=" +
                                 socket() + "' -L 'module-null-sink sink_name=test rate=48000'"),
        options);
    ready = plat::test::eventually([&] {
              struct stat st {};
              return stat(socket().c_str(), &st) == 0 || !server_->running();
            }) &&
            server_->running();
    // The tone to play: 1 kHz, half scale, long enough for any test.
    plat::test::runPeerOk(
        "sox -n -r 48000 -c 2 -b 16 -e signed -t raw tone.raw synth 120 sine "
        "1000 vol 0.5",
        dir.path());
  }

  std::string socket() const { return dir / "native"; }
  std::string address() const { return "unix:" + socket(); }

  // pactl against this server; its output.
  std::string pactl(const std::string& args) {
    return plat::test::runPeerOk("pactl --server=" + address() + " " + args);
  }

  // Plays the tone into sink until the player goes.
  std::unique_ptr<plat::test::Child> play(const std::string& sink = "test") {
    return std::make_unique<plat::test::Child>(std::vector<std::string>{
        "pacat", "--server=" + address(), "--device=" + sink, "--format=s16le", "--rate=48000",
        "--channels=2", "--latency-msec=50", dir / "tone.raw"});
  }

  plat::test::TempDir dir;
  bool ready = false;

 private:
  std::unique_ptr<plat::test::Child> server_;
};

// The power of frequency f in one channel of interleaved samples (Goertzel).
inline double power(const std::vector<float>& samples, int channels, int rate, double f) {
  const double w = 2 * M_PI * f / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < samples.size(); i += channels) {
    const double s = samples[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// 1 kHz stands out over its neighbours and the low and high bands.
inline bool dominantIs1kHz(const std::vector<float>& samples, int channels, int rate) {
  const double p = power(samples, channels, rate, 1000);
  for (double f : {250.0, 500.0, 800.0, 1250.0, 2000.0, 4000.0})
    if (p < 100 * power(samples, channels, rate, f)) return false;
  return p > 0;
}

}  // namespace rtp::test
