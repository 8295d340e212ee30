// The file browser in the server: joins the viewer's "Fops" extension, the viewers'
// "FileTransfer" extension and the user-interface process, which reads and writes every file
// with the desktop user's rights. Browsing requests and the viewer's transfer reports go to the
// user-interface process as named messages on the core's "Ui" channel; its listings and reports
// come back the same way; file data runs over a private link that the user-interface process
// listens for ("FopsEndpoint"), between which and the viewers the file-transfer relay passes
// shares both ways. The module reads and writes no file itself.
//
// The messages: nbFops/FopsLinkMsgs.h. // "Download" is the technician fetching files from this
// computer. Log source "SModuleFops".

#pragma once

#include <nbFops/DirEntries.h>
#include <nbFops/SFopsExtension.h>

#include <ft/ProxyExtension.h>
#include <ft/ProxyManagers.h>
#include <ft/SExtension.h>
#include <io/MsgIpc.h>
#include <score/SFeature.h>
#include <score/SModule.h>

#include <cstdint>
#include <map>

namespace io {
class IoAcceptor;
}

namespace nbFops {

class SModuleFops : public score::SModule,
                    public SFopsExtension::Callback,
                    public io::MsgIpc::Reader,
                    private ft::Extension::ShareCallback {
 public:
  explicit SModuleFops(score::SModuleMgr* core);
  ~SModuleFops() override;

  // score::SModule
  void updateStatus(score::SModuleMgr*) override { offer(); }
  void sessionActive(bool, score::SModuleMgr*) override { offer(); }
  void uiStarted(bool started) override;

  // SFopsExtension::Callback
  void listRoots() override;
  void listDirs(const char* path) override;
  void listFiles(const char* path, bool filesOnly) override;
  void download(uint32_t downloadId, const Paths& paths) override;
  void fetchDir(const char* path) override;
  void uploadStarted(uint32_t shareId, uint32_t value) override;
  void uploadCompleted(uint32_t shareId) override;
  void uploadError(uint32_t shareId, const char* text) override;
  void downloadStarted(uint32_t viewerJob, uint32_t value) override;
  void downloadCompleted(uint32_t viewerJob) override;
  void downloadError(uint32_t viewerJob, const char* text) override;

  // io::MsgIpc::Reader
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void ipcConnectionChanged(io::MsgIpc& ipc) override;

  SFopsExtension& extension() { return extension_; }
  ft::SExtension& fileTransfer() { return fileTransfer_; }

  // The server's end of the file-data link, whose shares the relay offers to the viewers and
  // theirs to it.
  ft::ProxyExtension& proxy() { return proxy_; }
  // Where the file-data link goes once connected (the proxy unless a test says otherwise);
  // null refuses links.
  void setFileDataAcceptor(io::IoAcceptor* acceptor) { fileDataAcceptor_ = acceptor; }
  // Shares relayed from a viewer to the user-interface process: id on the link -> id on the
  // viewer's connection. Kept by the relay; this module only looks up and erases.
  std::map<uint32_t, uint32_t>& forwardedShares() { return relay_.publishedIds(); }

 private:
  // Offers both extensions to the viewers and tells the user-interface process.
  void offer();
  void addExtensions(bool add);
  void sendAvailable(bool available);
  // The channel to the user-interface process; null while there is none.
  io::MsgIpc* ui() const { return core->getUiIpc(); }
  void connectFileData(rdr::InStream& body);
  // ft::Extension::ShareCallback: a viewer's share entry that no file may be made of is never
  // relayed; that viewer hears why.
  void shareEntryRefused(rfb::Connection* conn, uint32_t shareId, const char* error) override;

  // The managers of both file-transfer extensions; outlives them.
  ft::proxy::ConnectionManager relay_;
  SFopsExtension extension_{this};
  ft::SExtension fileTransfer_;
  ft::ProxyExtension proxy_;
  io::IoAcceptor* fileDataAcceptor_ = &proxy_;
  // One of each reused for every list from the user-interface process.
  DirEntries results_;
  PathMap pathMap_;
};

// The feature "FileOps": one file browser module per server core.
class SFeatureFileOps : public score::SFeature {
 public:
  explicit SFeatureFileOps(score::SFeatureManager* manager) : score::SFeature("FileOps", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override { return new SModuleFops(core); }
};

}  // namespace nbFops
