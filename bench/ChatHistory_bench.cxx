// The chat history as the server keeps it: saving the fullest history (every message kept at the
// longest text) through the module-state registry to a file store, as after every message, and
// restoring it as a server started again does; the same into and out of memory alone, and the
// cost the cap saves, an uncapped history ten times as long saved the same way.

#include <benchmark/benchmark.h>

#include <chat2/ChatMsg.h>
#include <smisc/ModuleStateRegistry.h>

#include <os/PersistentStoreFile.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Quiet : chat2::Chat2History::Callback {
  void msgAdded(const chat2::ChatMsg&) override {}
  void msgsCleared() override {}
};

struct State : rdr::Serializable {
  void serializeIn(rdr::InStream& in) override { history.serializeIn(in); }
  void serializeOut(rdr::OutStream& out) override { history.serializeOut(out); }
  Quiet quiet;
  chat2::Chat2History history{&quiet};
};

void fill(State& state) {
  const std::string text(chat2::kMaxTextLength, 'm');
  for (size_t i = 0; i < chat2::Chat2History::kMaxMsgs; ++i)
    state.history.add(std::make_unique<chat2::ChatMsg>(chat2::ChatMsg::Viewer, text.c_str()));
}

std::string makeTempDir() {
  char tmpl[] = "/var/tmp/nbchat-XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  return tmpl;
}

struct Store {
  ~Store() { std::filesystem::remove_all(dir); }
  std::string dir = makeTempDir();
  os::PersistentStoreFile files{dir.c_str()};
  smisc::ModuleStateRegistry registry{&files};
};

void BM_SaveFullHistory(benchmark::State& st) {
  Store store;
  State state;
  fill(state);
  store.registry.registerState(&state, "SModuleChat2");
  for (auto _ : st)
    store.registry.saveState(&state);
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(chat2::Chat2History::kMaxMsgs) *
                       chat2::kMaxTextLength);
}
BENCHMARK(BM_SaveFullHistory)->Unit(benchmark::kMillisecond);

void BM_RestoreFullHistory(benchmark::State& st) {
  Store store;
  State saved, restored;
  fill(saved);
  store.registry.registerState(&saved, "SModuleChat2");
  store.registry.saveState(&saved);
  store.registry.registerState(&saved, nullptr);
  store.registry.registerState(&restored, "SModuleChat2");
  for (auto _ : st) {
    store.registry.restoreState(&restored);
    if (restored.history.msgs().size() != chat2::Chat2History::kMaxMsgs)
      st.SkipWithError("restored the wrong number of messages");
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(chat2::Chat2History::kMaxMsgs) *
                       chat2::kMaxTextLength);
}
BENCHMARK(BM_RestoreFullHistory)->Unit(benchmark::kMillisecond);

void BM_FullHistoryInMemory(benchmark::State& st) {
  State state, copy;
  fill(state);
  for (auto _ : st) {
    rdr::MemOutStream out(1 << 20);
    state.serializeOut(out);
    rdr::MemInStream in(out.data(), static_cast<int>(out.length()));
    copy.serializeIn(in);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(chat2::Chat2History::kMaxMsgs) *
                       chat2::kMaxTextLength);
}
BENCHMARK(BM_FullHistoryInMemory)->Unit(benchmark::kMillisecond);

// What every message cost before the cap once a session had ten times as many: the same
// records, written whole.
struct Uncapped : rdr::Serializable {
  void serializeIn(rdr::InStream&) override {}
  void serializeOut(rdr::OutStream& out) override {
    const size_t n = 10 * chat2::Chat2History::kMaxMsgs;
    out.writeU32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i)
      msg.writeTo(out);
  }
  chat2::ChatMsg msg{chat2::ChatMsg::Viewer, std::string(chat2::kMaxTextLength, 'm').c_str()};
};

void BM_SaveUncappedTenfold(benchmark::State& st) {
  Store store;
  Uncapped state;
  store.registry.registerState(&state, "SModuleChat2");
  for (auto _ : st)
    store.registry.saveState(&state);
}
BENCHMARK(BM_SaveUncappedTenfold)->Unit(benchmark::kMillisecond);

}  // namespace
