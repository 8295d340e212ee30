// The program's start with a user's settings file of 10,000 values beside the same start with
// none: "nimbrel -help" sets up its identity, logging and settings (every stored value read and
// applied) and ends after printing the usage. Each start has private, empty folders of its own.

#include <benchmark/benchmark.h>

#include <plat/File.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A private home with its registry; with values, the user's key of the server holds that many
// (most naming no setting, as a file grown by hand or by another program would).
class Home {
 public:
  explicit Home(int values) {
    char tmpl[] = "/tmp/nbstart-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    dir_ = tmpl;
    const std::string key = dir_ + "/registry/user/Software/Kandrel/NimbrelByFarrowby";
    plat::mkDirs(key.c_str());
    std::ofstream out(key + "/values.conf");
    for (int i = 0; i < values; ++i) {
      char line[96];
      std::snprintf(line, sizeof line, "Setting%05d = sz:a value such as a tool leaves here %05d\n",
                    i, i);
      out << line;
    }
  }
  ~Home() { plat::tryRmDir(dir_.c_str(), true); }

  // Starts the program and waits for its end.
  void start() const {
    const std::string registry = "KANDREL_REGISTRY_ROOT=" + dir_ + "/registry";
    const std::string home = "HOME=" + dir_;
    const std::string data = "XDG_DATA_HOME=" + dir_ + "/data";
    const std::string config = "XDG_CONFIG_HOME=" + dir_ + "/config";
    std::vector<const char*> env = {registry.c_str(), home.c_str(),         data.c_str(),
                                    config.c_str(),   "PATH=/usr/bin:/bin", nullptr};
    const char* args[] = {NB_NIMBREL, "-help", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, NB_NIMBREL, &actions, nullptr, const_cast<char**>(args),
                    const_cast<char**>(env.data())) != 0)
      abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) abort();
  }

 private:
  std::string dir_;
};

void BM_Start(benchmark::State& state) {
  const Home home(static_cast<int>(state.range(0)));
  for (auto _ : state)
    home.start();
}
BENCHMARK(BM_Start)->ArgName("values")->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
