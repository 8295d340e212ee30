// The file browser in the user-interface process, which runs in the desktop user's session: every
// file the technician lists, fetches or sends is read or written here, with the user's rights.
// The module answers the server module's requests (listings, files to offer, the folder for
// received files), listens for the server's file-data link, tracks every transfer, reports each
// transfer's course to the server, and shows a one-line transfer status in the connected dialog.
//
// Messages from the server: "FopsUi", "FopsFetchDir", "FopsDownload", "FopsListRoots",
// "FopsListDirs", "FopsListFiles", "FopsUploadStarted", "FopsUploadCompleted", "FopsUploadError",
// "FopsDownloadStarted", "FopsDownloadCompleted", "FopsDownloadError". To it: "FopsEndpoint",
// "FopsRootsResult", "FopsDirsResult", "FopsFilesResult", and the "FopsPeer..." reports.
//
// Main thread of the user-interface process only. Log source "SUiModuleFops".
#pragma once

#include <nbFops/DirEntries.h>
#include <nbFops/DirScanner.h>
#include <nbFops/FtCallbacks.h>
#include <nbFops/FtOps.h>

#include <sui/SUiModule.h>

#include <ft/ActiveShareAutoDownloader.h>
#include <ft/HelperProcessListen.h>
#include <ft/ProxyExtension.h>
#include <ft/ShareDownloader.h>
#include <ft/linux/PosixFileTransferManager.h>

#include <io/MsgIpc.h>
#include <plat/OwnerThread.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <map>

namespace nbFops {

// Where the module shows the transfer status: a text, or null to hide the line.
class SUiModuleFopsCallback {
 public:
  virtual ~SUiModuleFopsCallback() = default;
  virtual void setTransferText(const char* text) = 0;
};

class SUiModuleFops : public sui::SUiModule,
                      public ft::HelperProcessListen::Callback,
                      public io::MsgIpc::Reader,
                      public FtCallbacks::ProgressUI,
                      public FtCallbacks::NotifyPeerCallback,
                      public DirScanner::Callback,
                      public plat::Timer::Callback {
 public:
  // How long the last batch's outcome stays shown.
  static constexpr int kClearMs = 10000;

  explicit SUiModuleFops(sui::SUiModuleMgr* app);
  ~SUiModuleFops() override;

  // The connected dialog's status line, replacing the one before; null detaches. The callback
  // must stay valid while attached.
  void setFopsCallback(SUiModuleFopsCallback* callback) { dialog_ = callback; }
  SUiModuleFopsCallback* fopsCallback() const { return dialog_; }

  // ft::HelperProcessListen::Callback: the server is told where to connect.
  void pipeListening(const char* pipeName, uint64_t nonce) override;

  // io::MsgIpc::Reader
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void ipcConnectionChanged(io::MsgIpc& ipc) override;

  // DirScanner::Callback
  void rootsResult(DirEntries& entries) override;
  void dirsResult(DirEntries& entries) override;
  void filesResult(DirEntries& entries) override;

  // FtCallbacks::NotifyPeerCallback
  void peerUploadStarted(uint32_t shareId, uint32_t value) override;
  void peerUploadCompleted(uint32_t shareId, uint32_t value,
                           const std::map<plat::String, plat::String>& paths) override;
  void peerUploadError(uint32_t shareId, uint32_t value, const char* error) override;
  void peerDownloadStarted(uint32_t shareId) override;
  void peerDownloadCompleted(uint32_t shareId, uint32_t value) override;
  void peerDownloadError(uint32_t shareId, uint32_t value, const char* error) override;

  // FtCallbacks::ProgressUI: only the start and the end of a batch show.
  void transferStarted(bool started) override;
  void countsChanged(uint32_t, uint32_t, uint32_t, uint32_t) override {}
  void jobProgress(uint32_t, const std::set<plat::String>&, int, uint64_t, uint64_t) override {}
  void overallProgress(uint32_t, uint64_t, uint64_t) override {}
  void jobSucceeded(const std::set<plat::String>&, bool) override {}
  void allSucceeded() override;
  void jobFailed(const char*, bool) override {}
  void finishedWithFailures(bool cancelled) override;

  // plat::Timer::Callback: hides the status line.
  bool timerFired(plat::Timer* timer) override;

  FtCallbacks& callbacks() { return callbacks_; }
  ft::ProxyExtension& proxy() { return proxy_; }
  ft::HelperProcessListen& listener() { return listener_; }
  bool isListening() const { return listening_; }
  uint32_t servedDownload() const { return peerDummyShare_; }

 private:
  void fopsUi(rdr::InStream& body);
  void download(rdr::InStream& body);
  void startListening();
  void stopListening();
  void showText(const char* key);
  // The channel to the server; null while there is none.
  io::MsgIpc* server() const { return app->serverChannel(); }

  plat::OwnerThread owner_;
  plat::String serverId_;
  // The file-data link's end: the files this process offers and the shares it receives.
  ft::ProxyExtension proxy_;
  ft::PosixFileTransferManager transferManager_{&proxy_};
  ft::PosixSanitizePathCallback sanitizer_;
  Downloader downloader_;
  ft::ActiveShareAutoDownloader autoDownloader_{&proxy_, nullptr};
  ft::UploadManager* uploadManager_ = transferManager_.getUploadManager();
  FtCallbacks callbacks_;
  ft::HelperProcessListen listener_{this, &proxy_, "Fops"};
  bool listening_ = false;
  LocalDirScanner scanner_;
  SUiModuleFopsCallback* dialog_ = nullptr;
  plat::Timer clearTimer_{this};
  // Outgoing share id -> the server's download id it serves.
  std::map<uint32_t, uint32_t> peerDownloads_;
  // The download id of the "FopsDownload" being served; 0 when none.
  uint32_t peerDummyShare_ = 0;
  Paths request_;
};

}  // namespace nbFops
