// One turn of the UI thread's loop with GLib's main context folded in, against the same turn of
// the bare socket manager: another thread kicks the loop, which wakes from its wait, serves the
// kick and kicks back. With GLib each wait is bracketed by its prepare, query and check.

#include "KickEcho.h"

#include <ui/linux/GlibSource.h>

#include <io/FdManager.h>
#include <plat/EventManager.h>
#include <plat/MsgQueue.h>

#include <benchmark/benchmark.h>
#include <glib.h>

namespace {

// Turns of the calling thread's loop, serving what they take.
void roundTrips(benchmark::State& state) {
  io::FdManager& manager = *io::FdManager::current();
  plat::Msg msg;
  bench::kickRoundTrips(state, [&] {
    if (manager.getMessage(&msg, -1)) plat::MsgSource::current().dispatchMessage(msg);
  });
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
