// The user-interface process's side of file transfer as a program of its own, for the tests
// and the benchmark that run the relay across two processes: it listens for the server on the
// link, downloads every share it is offered into the fetch folder, and shares what it is told
// to. Reports go to standard output, one line each; commands come one a line on the descriptor
// named as the second argument:
//
//   ui_peer FETCH-DIR COMMAND-FD
//   out: "listening NAME NONCE", "connected", "closed", "shared ID", "started", "progress",
//        "complete", "failed TEXT", "error TEXT"
//   in:  "share PATH", "quit"

#include <ft/ActiveShareAutoDownloader.h>
#include <ft/HelperProcessListen.h>
#include <ft/ProxyExtension.h>
#include <ft/UploadManager.h>
#include <ft/linux/PosixFileTransferManager.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/time.h>

#include <poll.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
  fflush(stdout);
}

// Tells of the verified connection, then hands it to the extension.
struct Announcer : io::IoAcceptor {
  explicit Announcer(ft::ProxyExtension* ext) : ext(ext) {}
  void accept(io::Io* io) override {
    ext->accept(io);
    say("connected");
  }
  ft::ProxyExtension* ext;
};

struct Listener : ft::HelperProcessListen::Callback {
  void pipeListening(const char* name, uint64_t nonce) override {
    say("listening %s %" PRIu64, name, nonce);
  }
  void pipeClosed() override {
    say("closed");
    relisten = true;
  }
  bool relisten = false;
};

struct Downloads : ft::ShareDownloader::SDCallback {
  void downloadStarted(ft::ShareDownloader::DownloadId, const std::set<std::string>&) override {
    say("started");
    progressSaid = false;
  }
  void progress(ft::ShareDownloader::DownloadId, uint64_t, uint64_t, int, int) override {
    if (progressSaid) return;
    progressSaid = true;
    say("progress");
  }
  void downloadFailed(ft::ShareDownloader::DownloadId, const char* message, bool,
                      const char*) override {
    say("failed %s", message);
  }
  void message(const char* text) override { say("error %s", text); }
  void downloadComplete(ft::ShareDownloader::DownloadId) override { say("complete"); }
  bool progressSaid = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FETCH-DIR COMMAND-FD\n", argv[0]);
    return 2;
  }
  os::AppInfo::set("NbFtTest", "Kandrel");
  plat::Configuration::global()->get("FetchDir")->setFromString(argv[1], 10);
  const int commandFd = atoi(argv[2]);

  io::FdManager manager;
  ft::ProxyExtension ext;
  ft::PosixFileTransferManager files(&ext);
  ft::ActiveShareAutoDownloader autoDownloader(&ext, nullptr);
  Downloads downloads;
  autoDownloader.downloader().setCallback(&downloads);
  Announcer announcer(&ext);
  Listener owner;
  ft::HelperProcessListen listen(&owner, &announcer, "Fops");
  listen.listen();

  std::string pending;
  // Commands are looked for every 10 ms, not on every pass of the loop, which would add a call
  // to each step of a transfer.
  int64_t lookAt = 0;
  while (true) {
    manager.getMessage(nullptr, 10);
    if (owner.relisten) {
      owner.relisten = false;
      listen.listen();
    }
    if (plat::monotonicMs() < lookAt) continue;
    lookAt = plat::monotonicMs() + 10;
    pollfd p{commandFd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(commandFd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (line == "quit") {
        ext.closeAllConnections();
        return 0;
      }
      if (line.rfind("share ", 0) == 0) {
        try {
          const uint32_t id =
              files.getUploadManager()->addShellItems({plat::String(line.c_str() + 6)}, nullptr);
          say("shared %u", id);
        } catch (plat::Exception& e) {
          say("error %s", e.str());
        }
      }
    }
  }
  ext.closeAllConnections();
  return 0;
}
