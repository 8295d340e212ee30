// File transfer through both processes as the system runs it: a 1 GiB file from the scripted
// viewer through the server's relay and the link to the user-interface process (ui_peer),
// which saves it into its fetch folder, and the same file shared by the user-interface process
// and saved by the viewer; beside cp of the same file in the same run, onto the same disk and
// into tmpfs (/dev/shm). Bytes per second are file bytes.

#include <ft/tests/RelayLink.h>

#include <os/AppInfo.h>
#include <plat/File.h>
#include <plat/time.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace ft::testing;

constexpr uint64_t kSize = 1ull << 30;
constexpr uint64_t kChunk = 1 << 20;
constexpr int kCapMs = 600000;

// A folder of the run with the 1 GiB source file in src/, made once and removed at exit.
// Never destroyed itself: the removal at exit runs after the statics are gone.
const std::string& folder() {
  static const std::string* dir = [] {
    char tmpl[] = "/var/tmp/nbftproxy-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    auto* d = new std::string(tmpl);
    mkdir((*d + "/src").c_str(), 0700);
    const int fd = open((*d + "/src/big.bin").c_str(), O_WRONLY | O_CREAT, 0600);
    // Bytes that do not deflate, so the viewer sends them as they are: what is measured is
    // the relay and the link, not zlib.
    std::vector<uint64_t> block(kChunk / 8);
    uint64_t x = 88172645463325252ull;
    for (uint64_t done = 0; done < kSize; done += kChunk) {
      for (uint64_t& v : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = x;
      }
      if (write(fd, block.data(), kChunk) != ssize_t(kChunk)) abort();
    }
    close(fd);
    return d;
  }();
  static const int cleanup = std::atexit([] { plat::tryRmDir(dir->c_str(), true); });
  (void)cleanup;
  return *dir;
}

// cp of the source file to dst, timed.
void copyFile(benchmark::State& state, const std::string& dst) {
  const std::string src = folder() + "/src/big.bin";
  for (auto _ : state) {
    const char* args[] = {"cp", src.c_str(), dst.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(args), environ) != 0) abort();
    int status;
    waitpid(pid, &status, 0);
    state.PauseTiming();
    unlink(dst.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
}

void BM_Cp(benchmark::State& state) {
  copyFile(state, folder() + "/cp.bin");
}

void BM_CpTmpfs(benchmark::State& state) {
  char tmpl[] = "/dev/shm/nbftproxy-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no tmpfs at /dev/shm");
    return;
  }
  copyFile(state, std::string(tmpl) + "/cp.bin");
  rmdir(tmpl);
}

// The server process with its viewer, and the user-interface process linked to it.
class Processes : public ServerSide {
 public:
  Processes() : fetch(folder() + "/fetch"), viewerDir(folder() + "/viewer") {
    mkdir(fetch.c_str(), 0700);
    mkdir(viewerDir.c_str(), 0700);
    viewerSide.dir = viewerDir;
    viewerSide.sd.setCallback(&viewerSide.reports);
    viewerExt.addShareCallback(&viewerSide);
    // Each run's reports start in a file of their own.
    unlink((folder() + "/ui.out").c_str());
    ui = std::make_unique<UiProcess>(NB_UI_PEER, fetch, folder() + "/ui.out");
    if (!connectLink(proxyExt, await("listening")) || await("connected").empty()) abort();
    run([&] { return relay.uploadManagerOf(&facingExt) != nullptr; });
  }
  ~Processes() {
    viewerExt.removeShareCallback(&viewerSide);
    proxyExt.closeAllConnections();
    ui.reset();
    plat::tryRmDir(fetch.c_str(), true);
    plat::tryRmDir(viewerDir.c_str(), true);
  }

  // The report file is looked at every 10 ms, not on every pass of the loop: reading it would
  // cost the measured process more calls than the transfer.
  std::string await(const std::string& prefix) {
    std::string line;
    int64_t lookAt = 0;
    io::test::runUntilReal(
        manager,
        [&] {
          if (line.empty() && plat::monotonicMs() >= lookAt) {
            line = ui->take(prefix);
            lookAt = plat::monotonicMs() + 10;
          }
          return !line.empty();
        },
        kCapMs);
    return line;
  }
  bool run(const std::function<bool()>& done) {
    return io::test::runUntilReal(manager, done, kCapMs);
  }

  struct ViewerDownloads : ft::Extension::ShareCallback {
    void shareActivated(ft::ShareProxy* share) override { sd.download(share, dir.c_str()); }
    std::string dir;
    Reports reports;
    ft::ShareDownloader sd;
  } viewerSide;
  std::string fetch;
  std::string viewerDir;
  std::unique_ptr<UiProcess> ui;
};

void BM_ViewerToUi(benchmark::State& state) {
  os::AppInfo::set("NbFtBench", "Kandrel");
  Processes p;
  const plat::String src((folder() + "/src/big.bin").c_str());
  for (auto _ : state) {
    p.viewerUploads()->addShellItems({src}, nullptr);
    if (p.await("complete").empty()) state.SkipWithError(p.ui->take("failed").c_str());
    state.PauseTiming();
    unlink((p.fetch + "/big.bin").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
}

void BM_UiToViewer(benchmark::State& state) {
  os::AppInfo::set("NbFtBench", "Kandrel");
  Processes p;
  for (auto _ : state) {
    const int before = p.viewerSide.reports.completed;
    p.ui->send("share " + folder() + "/src/big.bin");
    if (!p.run([&] {
          return p.viewerSide.reports.completed > before || !p.viewerSide.reports.failures.empty();
        }) ||
        !p.viewerSide.reports.failures.empty())
      state.SkipWithError("the viewer's download failed");
    state.PauseTiming();
    unlink((p.viewerDir + "/big.bin").c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_Cp)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpTmpfs)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewerToUi)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiToViewer)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
