// The "Fops" extension: the technician's file browser on this computer. It reads the viewer's
// requests (list the roots, the folders or the files of a folder, fetch files, send files to a
// folder, and the viewer's reports on its own transfers) and hands each to its owner, which has
// them served by the user-interface process; the transfers themselves run over "FileTransfer".
// The answers come back through the owner: listings go to the connection that asked for that
// path first, transfer reports to the connection concerned. One object serves every viewer.
//
// A message is the type as a short string, then big-endian fields; strings have a 32-bit length
// (at most 10240 bytes). A connection may browse while its session grants the permission letter
// t and ShareFiles is on, asked at every message. Belongs to the thread of its connections.
// Log source "SFopsExtension".

#pragma once

#include <nbFops/DirEntries.h>

#include <rdr/StateMachine.h>
#include <rfb/Extension.h>

#include <plat/String.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace rdr {
class OutStream;
}
namespace rfb {
class MsgWriter;
}
namespace ft {
class Extension;
}

namespace nbFops {

class SFopsExtension : public rfb::SExtension {
 public:
  static constexpr const char* kName = "Fops";
  static constexpr char kPermission = 't';

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void listRoots() = 0;
    virtual void listDirs(const char* path) = 0;
    virtual void listFiles(const char* path, bool filesOnly) = 0;
    virtual void download(uint32_t downloadId, const Paths& paths) = 0;
    virtual void fetchDir(const char* path) = 0;
    // The viewer's reports on the transfers it runs.
    virtual void uploadStarted(uint32_t shareId, uint32_t value) {}
    virtual void uploadCompleted(uint32_t shareId) {}
    virtual void uploadError(uint32_t shareId, const char* text) {}
    virtual void downloadStarted(uint32_t viewerJob, uint32_t value) {}
    virtual void downloadCompleted(uint32_t viewerJob) {}
    virtual void downloadError(uint32_t viewerJob, const char* text) {}
  };

  enum RequestKind { kRoots = 0, kSubdirs = 1, kFiles = 2 };
  struct PendingRequest {
    plat::String path;
    RequestKind kind;
    rfb::Connection* conn;
  };

  explicit SFopsExtension(Callback* owner);
  ~SFopsExtension() override;

  // rfb::Extension
  const char* name() override { return kName; }
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;

  // Whether the connection may use the file browser now.
  virtual bool isPermitted(rfb::Connection* conn);

  // Listings, each to the oldest request for its path.
  void rootsResult(const DirEntries& listing) { routeListing("RootsResult", listing); }
  void dirsResult(const DirEntries& listing) { routeListing("SubdirsResult", listing); }
  void filesResult(const DirEntries& listing) { routeListing("FilesResult", listing); }

  // Reports on a transfer the viewer asked for with DownloadFiles.
  void peerDownloadStarted(uint32_t downloadId, uint32_t shareId);
  void peerDownloadCompleted(uint32_t downloadId);
  void peerDownloadError(uint32_t downloadId, const char* text);

  // Reports on a share the viewer sent, to every connection receiving it on fileTransfer.
  void peerUploadStarted(ft::Extension* fileTransfer, uint32_t viewerShareId, uint32_t shareId);
  void peerUploadCompleted(ft::Extension* fileTransfer, uint32_t viewerShareId,
                           const std::map<plat::String, plat::String>& paths);
  void peerUploadError(ft::Extension* fileTransfer, uint32_t viewerShareId, const char* text);
  // An entry of the share conn is sending was refused: conn alone hears the error.
  void uploadEntryRefused(rfb::Connection* conn, uint32_t viewerShareId, const char* text);

  const std::vector<PendingRequest>& pendingRequests() const { return pending_; }

 private:
  // The reading state of one connection: a message is read to its end before the next starts,
  // and a failed one leaves nothing behind.
  class ConnReader {
   public:
    ConnReader(SFopsExtension* ext, rfb::Connection* conn) : ext_(ext), conn_(conn) {}
    bool processMsg(rdr::InStream& is);

   private:
    using Step = rdr::StateMachine<ConnReader>::StateFn;

    bool readType(rdr::InStream& is);
    bool clientInit(rdr::InStream& is);
    bool listRoots(rdr::InStream& is);
    bool listSubdirs(rdr::InStream& is);
    bool listFiles(rdr::InStream& is);
    bool downloadFiles(rdr::InStream& is);
    bool uploadFiles(rdr::InStream& is);
    bool downloadStarted(rdr::InStream& is);
    bool downloadCompleted(rdr::InStream& is);
    bool downloadError(rdr::InStream& is);
    bool uploadStarted(rdr::InStream& is);
    bool uploadCompleted(rdr::InStream& is);
    bool uploadError(rdr::InStream& is);

    SFopsExtension* ext_;
    rfb::Connection* conn_;
    rdr::StateMachine<ConnReader> machine_;
    Paths paths_;
  };

  // Starts a "Fops" message of type to conn: null when the connection cannot send now.
  rdr::OutStream* startMsg(rfb::Connection* conn, const char* type, rfb::MsgWriter** writer);
  void routeListing(const char* type, const DirEntries& listing);
  // Answers a listing request whose path holds a zero byte with that error, to conn alone.
  void refuseListing(rfb::Connection* conn, const char* type, const plat::String& path);
  // Sends to every active connection whose file transfer is receiving viewerShareId.
  template <typename Fields>
  void toReceivers(ft::Extension* fileTransfer, uint32_t viewerShareId, const char* type,
                   const Fields& fields);
  template <typename Fields>
  void toDownloader(uint32_t downloadId, const char* type, bool forget, const Fields& fields);

  Callback* owner_;
  std::set<rfb::Connection*> active_;
  std::vector<PendingRequest> pending_;
  std::map<uint32_t, rfb::Connection*> downloads_;
  std::map<rfb::Connection*, std::unique_ptr<ConnReader>> readers_;
};

}  // namespace nbFops
