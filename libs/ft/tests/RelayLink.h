// The server process's side of the relay, with a scripted viewer: the viewer's extension and
// the server's viewer-facing extension joined through a local socket pair, the server's
// extension for the link to the user-interface process, and the relay managing both server
// extensions. Also the helpers that the relay's tests share: a tree of files, comparing trees,
// a downloader's recorded reports, and the user-interface process as a program (ui_peer).

#pragma once

#include <ft/ProxyExtension.h>
#include <ft/ProxyManagers.h>
#include <ft/ShareDownloader.h>
#include <ft/tests/FtLink.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/PipePair.h>

#include <plat/Exception.h>
#include <plat/tests/Child.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ft::testing {

inline std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = char(gen());
  return s;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Relative path -> contents ("/" for a folder) of everything below root; links are not
// followed.
inline std::map<std::string, std::string> treeOf(const std::string& root,
                                                 const std::string& rel = "") {
  std::map<std::string, std::string> out;
  DIR* d = opendir((root + "/" + rel).c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string r = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (lstat((root + "/" + r).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[r] = "/";
      for (auto& kv : treeOf(root, r))
        out.insert(kv);
    } else if (S_ISREG(st.st_mode)) {
      out[r] = readFile(root + "/" + r);
    } else {
      out[r] = "link";
    }
  }
  closedir(d);
  return out;
}

// "" for equal trees, else where they first differ (without file contents).
inline std::string treeDifference(const std::map<std::string, std::string>& got,
                                  const std::map<std::string, std::string>& expected) {
  for (const auto& [name, bytes] : expected) {
    auto i = got.find(name);
    if (i == got.end()) return name + " missing";
    if (i->second == bytes) continue;
    size_t at = 0;
    while (at < bytes.size() && at < i->second.size() && bytes[at] == i->second[at])
      ++at;
    return name + ": " + std::to_string(i->second.size()) + " bytes instead of " +
           std::to_string(bytes.size()) + ", first difference at " + std::to_string(at);
  }
  for (const auto& [name, bytes] : got)
    if (!expected.contains(name)) return name + " unexpected";
  return "";
}

// What a downloader reported.
struct Reports : ShareDownloader::SDCallback {
  void downloadStarted(ShareDownloader::DownloadId id, const std::set<std::string>&) override {
    lastId = id;
    ++started;
  }
  void downloadFailed(ShareDownloader::DownloadId, const char* message, bool,
                      const char* code) override {
    failures.push_back(std::string(message) + "|" + code);
  }
  void message(const char* text) override { messages.emplace_back(text); }
  void progress(ShareDownloader::DownloadId, uint64_t done, uint64_t, int, int) override {
    bytes = done;
  }
  void downloadComplete(ShareDownloader::DownloadId) override { ++completed; }

  ShareDownloader::DownloadId lastId;
  int started = 0;
  int completed = 0;
  uint64_t bytes = 0;
  std::vector<std::string> failures;
  std::vector<std::string> messages;
};

class ServerSide {
 public:
  ServerSide() {
    viewerExt.setConnectionManager(&own);
    facingExt.setConnectionManager(&relay);
    proxyExt.setConnectionManager(&relay);
    os::PipePair pair = os::pipePair();
    viewer = std::make_unique<LinkConn>(std::exchange(pair.first, nullptr));
    facing = std::make_unique<LinkConn>(std::exchange(pair.second, nullptr));
    for (auto [ext, conn] :
         {std::pair{&viewerExt, viewer.get()}, std::pair{&facingExt, facing.get()}}) {
      conn->setExtensionEnabled(ext, true);
      conn->peerExtensionEnabled(Extension::kName, true);
    }
  }
  ~ServerSide() {
    proxyExt.closeAllConnections();
    viewer.reset();
    facing.reset();
  }

  bool run(const std::function<bool()>& done) { return io::test::runUntilReal(manager, done); }
  UploadManager* viewerUploads() { return viewerExt.getUploadManager(viewer.get()); }
  DownloadManager* viewerDownloads() { return viewerExt.getDownloadManager(viewer.get()); }

  io::FdManager manager;
  OwnManagers own;
  proxy::ConnectionManager relay;
  TestExtension viewerExt{false};
  TestExtension facingExt{true};
  ProxyExtension proxyExt;
  std::unique_ptr<LinkConn> viewer;
  std::unique_ptr<LinkConn> facing;
};

// The ui_peer program beside the running one.
inline std::string peerPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "ft_ui_peer";
  self[n] = '\0';
  std::string path(self);
  return path.substr(0, path.rfind('/') + 1) + "ft_ui_peer";
}

// The user-interface process: its report lines as they come, and its commands.
class UiProcess {
 public:
  UiProcess(const std::string& program, const std::string& fetchDir, const std::string& outFile)
      : outFile(outFile) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) abort();
    commands = fds[1];
    plat::test::Child::Options options;
    options.keepFds = {fds[0]};
    options.out = outFile;
    child = std::make_unique<plat::test::Child>(
        std::vector<std::string>{program, fetchDir, std::to_string(fds[0])}, options);
    close(fds[0]);
  }
  ~UiProcess() {
    close(commands);
    child.reset();
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(commands, text.data(), text.size()) != ssize_t(text.size()))
      throw plat::SystemException("write", errno);
  }
  // Moves whole lines that arrived into the queue.
  void readLines() {
    const std::string all = readFile(outFile);
    while (true) {
      const size_t nl = all.find('\n', consumed);
      if (nl == std::string::npos) break;
      lines.push_back(all.substr(consumed, nl - consumed));
      consumed = nl + 1;
    }
  }
  // The first queued line starting with prefix, taken out of the queue; empty when none.
  std::string take(const std::string& prefix) {
    readLines();
    for (auto i = lines.begin(); i != lines.end(); ++i) {
      if (i->rfind(prefix, 0) == 0) {
        std::string line = *i;
        lines.erase(i);
        return line;
      }
    }
    return "";
  }
  void kill() { child.reset(); }

  std::deque<std::string> lines;

 private:
  std::string outFile;
  size_t consumed = 0;
  int commands;
  std::unique_ptr<plat::test::Child> child;
};

// Connects to the user-interface process's link as the server does, from its "listening NAME
// NONCE" line, sending the right nonce or a wrong one; false when the channel cannot be opened.
inline bool connectLink(ProxyExtension& ext, const std::string& listening, bool rightNonce = true) {
  std::istringstream words(listening);
  std::string word, name;
  uint64_t nonce = 0;
  words >> word >> name >> nonce;
  return ext.connectPipe(name.c_str(), rightNonce ? nonce : nonce + 1);
}

}  // namespace ft::testing
