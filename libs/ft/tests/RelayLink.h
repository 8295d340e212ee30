// The server process's side of the relay, with a scripted viewer: the viewer's extension and
// the server's viewer-facing extension joined through a local socket pair, the server's
// extension for the link to the user-interface process, and the relay managing both server
// extensions. Also the helpers that the relay's tests share: a tree of files, comparing trees,
// and a downloader's recorded reports.

#pragma once

#include <ft/ProxyExtension.h>
#include <ft/ProxyManagers.h>
#include <ft/ShareDownloader.h>
#include <ft/tests/FtLink.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/PipePair.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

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

// Equal trees, or where they first differ (without printing file contents).
inline ::testing::AssertionResult sameTree(const std::map<std::string, std::string>& got,
                                           const std::map<std::string, std::string>& expected) {
  for (const auto& [name, bytes] : expected) {
    auto i = got.find(name);
    if (i == got.end()) return ::testing::AssertionFailure() << name << " missing";
    if (i->second == bytes) continue;
    size_t at = 0;
    while (at < bytes.size() && at < i->second.size() && bytes[at] == i->second[at])
      ++at;
    return ::testing::AssertionFailure() << name << ": " << i->second.size() << " bytes instead of "
                                         << bytes.size() << ", first difference at " << at;
  }
  for (const auto& [name, bytes] : got)
    if (!expected.contains(name)) return ::testing::AssertionFailure() << name << " unexpected";
  return ::testing::AssertionSuccess();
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

}  // namespace ft::testing
