// A thread whose loop answers every kick with a kick back: the other end of the loop benchmarks'
// round trips.
#pragma once

#include <plat/EventManager.h>
#include <plat/Threading.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>

namespace bench {

struct Flag : plat::Kickee {
  bool set = false;
  void kicked(plat::Kicker*) override { set = true; }
};

struct Echo : plat::ThreadRunner, plat::Kickee {
  plat::Kicker* back = nullptr;
  std::promise<plat::Kicker*> ready;
  std::atomic<bool> stop{false};
  void kicked(plat::Kicker*) override { back->kick(); }
  void run(plat::Thread*) override {
    plat::EventManager events;
    plat::Kicker in(this);
    ready.set_value(&in);
    while (!stop)
      events.getMessage(nullptr, -1);
  }
};

// One iteration is a round trip: the echo thread is kicked, and turn() runs the calling
// thread's loop until the kick back has been served.
template <typename Turn>
void kickRoundTrips(benchmark::State& state, Turn turn) {
  Flag answered;
  plat::Kicker back(&answered);
  Echo echo;
  echo.back = &back;
  plat::Thread thread("Echo", &echo);
  auto ready = echo.ready.get_future();
  thread.start();
  plat::Kicker* out = ready.get();
  for (auto _ : state) {
    answered.set = false;
    out->kick();
    while (!answered.set)
      turn();
  }
  echo.stop = true;
  out->kick();
  thread.join();
}

}  // namespace bench
