// The per-thread event loop: cross-thread wake-ups, timer bookkeeping and socket dispatch.

#include "KickEcho.h"

#include <io/FdManager.h>
#include <plat/EventManager.h>
#include <plat/Threading.h>
#include <plat/TimerManager.h>

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace {

// One iteration is a round trip: two kicks, each dispatched by the other thread's loop.
void BM_KickRoundTrip(benchmark::State& state) {
  plat::EventManager events;
  bench::kickRoundTrips(state, [&] { events.getMessage(nullptr, -1); });
}
BENCHMARK(BM_KickRoundTrip)->UseRealTime();

struct Nop : plat::Timer::Callback {
  bool timerFired(plat::Timer*) override { return false; }
};

// Start and stop of one timer due in the middle of n pending ones.
void BM_TimerStartStop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  plat::TimerManager manager;
  Nop nop;
  std::vector<std::unique_ptr<plat::Timer>> pending;
  for (int i = 0; i < n; ++i) {
    pending.push_back(std::make_unique<plat::Timer>(&nop));
    pending.back()->start(60000 + (i * 7919) % 100000);
  }
  plat::Timer timer(&nop);
  for (auto _ : state) {
    timer.start(110000);
    timer.stop();
  }
}
BENCHMARK(BM_TimerStartStop)->Arg(10)->Arg(1000)->Arg(10000);

struct Reader : io::FdHandler {
  explicit Reader(int fd) : FdHandler(fd, true) {}
  int64_t bytes = 0;
  void fdReadable() override {
    char buf[64];
    ssize_t n = ::read(socket, buf, sizeof buf);
    if (n > 0) bytes += n;
  }
};

// A byte written to one end of a socket pair, through epoll and the delivery pass to the
// handler of the other end.
void BM_FdDispatch(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  io::FdManager manager;
  Reader reader(sv[0]);
  manager.registerHandler(&reader, true);
  manager.setEvents(&reader, io::FdEvents::Read);
  for (auto _ : state) {
    if (::write(sv[1], "x", 1) != 1) state.SkipWithError("write");
    int64_t before = reader.bytes;
    while (reader.bytes == before)
      manager.getMessage(nullptr, -1);
  }
  manager.setEvents(&reader, io::FdEvents::None);
  manager.registerHandler(&reader, false);
  ::close(sv[1]);
}
BENCHMARK(BM_FdDispatch);

}  // namespace
