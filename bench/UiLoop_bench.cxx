// One turn of the UI thread's loop with GLib's main context folded in, against the same turn of
// the bare socket manager: another thread kicks the loop, which wakes from its wait, serves the
// kick and kicks back. With GLib each wait is bracketed by its prepare, query and check.

#include <ui/linux/GlibSource.h>

#include <io/FdManager.h>
#include <plat/EventManager.h>
#include <plat/MsgQueue.h>
#include <plat/Threading.h>

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <future>

namespace {

struct Flag : plat::Kickee {
  bool set = false;
  void kicked(plat::Kicker*) override { set = true; }
};

// A thread whose loop answers every kick with a kick back.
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
      events.getMessage(nullptr, 50);
  }
};

void roundTrips(benchmark::State& state) {
  io::FdManager& manager = *io::FdManager::current();
  Flag answered;
  plat::Kicker back(&answered);
  Echo echo;
  echo.back = &back;
  plat::Thread thread("Echo", &echo);
  auto ready = echo.ready.get_future();
  thread.start();
  plat::Kicker* out = ready.get();
  plat::Msg msg;
  for (auto _ : state) {
    answered.set = false;
    out->kick();
    while (!answered.set)
      if (manager.getMessage(&msg, -1)) plat::MsgSource::current().dispatchMessage(msg);
  }
  echo.stop = true;
  thread.join();
}

void BM_TurnBare(benchmark::State& state) {
  io::FdManager manager;
  roundTrips(state);
}
BENCHMARK(BM_TurnBare)->UseRealTime();

// GLib holds a far time-out, as a UI thread's context does between events.
void BM_TurnGlibFolded(benchmark::State& state) {
  io::FdManager manager;
  ui::GlibSource glib;
  plat::MsgSource::install(&glib);
  guint far = g_timeout_add_seconds(
      3600, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  roundTrips(state);
  g_source_remove(far);
  plat::MsgSource::install(nullptr);
}
BENCHMARK(BM_TurnGlibFolded)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
