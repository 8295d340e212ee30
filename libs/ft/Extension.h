// The "FileTransfer" extension of RFB-style connections. It keeps one record per connection
// that speaks file transfer (the message reader and writer, and the upload and download
// managers, which a pluggable ConnectionManager supplies), routes every received message to the
// right manager, and runs the write turns in which the managers' queued work becomes messages.
// It also tracks the shares received completely: one of them is the active share, and share
// callbacks hear of advertisements and of changes of the active share.
//
// Belongs to the thread of its connections. Derived classes say which connections may transfer
// files and which side is the server.

#pragma once

#include <ft/ShareProxy.h>
#include <ftCommon/FileId.h>

#include <rfb/Extension.h>

#include <rdr/BufferedOutStream.h>

#include <plat/TimerManager.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace rfb {
class Connection;
}

namespace ft {

class DownloadManager;
class Extension;
class FileMetadata;
class MsgReader;
class MsgWriter;
class UploadManager;

// Supplies the managers of a connection; decides whether upload managers are shared.
class ConnectionManager {
 public:
  virtual UploadManager* createUploadManager(Extension* ext, rfb::Connection* conn) = 0;
  virtual DownloadManager* createDownloadManager(Extension* ext, rfb::Connection* conn) = 0;
  // The connection's file transfer ended; either may be null.
  virtual void releaseManagers(UploadManager* upload, DownloadManager* download) = 0;
  virtual ~ConnectionManager() = default;
};

class Extension : public rfb::Extension {
 public:
  static constexpr const char* kName = "FileTransfer";
  // A write turn sends file data while the output's rule admits it, up to this many messages:
  // few, so that the loop turns often and an upload that starts beside a running one gets its
  // share at once. Each turn's messages leave together, with its control messages, in one send.
  static constexpr int kTurnDataMessages = 2;
  // What a turn's output may collect before part of it is sent.
  static constexpr int kTurnHold = rdr::OutputHold::kTurnBytes;

  class ShareCallback {
   public:
    virtual ~ShareCallback() = default;
    virtual void shareAdvertised(uint32_t shareId, uint32_t flags) {}
    virtual void shareActivated(ShareProxy* share) {}
    virtual void shareDeactivated(ShareProxy* share) {}
    // The peer's listing of shareId held an entry that was refused (error: why); the rest of
    // the listing is taken.
    virtual void shareEntryRefused(rfb::Connection* conn, uint32_t shareId, const char* error) {}
  };

  class ShareIteratorCallback {
   public:
    virtual ~ShareIteratorCallback() = default;
    virtual void visit(ShareProxy* share) = 0;
  };

  // Hears the peer enable or disable the extension on a connection.
  class PeerListener {
   public:
    virtual void peerEnabled(rfb::Connection* conn, bool enabled) = 0;

   protected:
    virtual ~PeerListener() = default;
  };

  Extension();
  ~Extension() override;

  // rfb::Extension
  const char* name() override { return kName; }
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override { return readMsg(is, conn); }
  void connWritable(rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;
  void peerExtensionEnabled(rfb::Connection* conn, const char* name, bool enabled) override;

  // Throws for a connection that has not started file transfer.
  virtual bool readMsg(rdr::InStream& is, rfb::Connection* conn);
  virtual void connectionStarted(rfb::Connection* conn);
  virtual void connectionEnded(rfb::Connection* conn);
  virtual bool isPermitted(rfb::Connection* conn) = 0;
  virtual bool isServer(rfb::Connection* conn) = 0;

  // The message handlers, called by the connection's reader.
  virtual void handleShareCtrl(rfb::Connection* conn, uint32_t shareId, uint8_t control,
                               uint32_t flags);
  virtual void handleReqShare(rfb::Connection* conn, uint32_t shareId, const char* relName,
                              uint32_t depth);
  virtual void handleShareDataEOF(rfb::Connection* conn, uint32_t shareId);
  virtual void handleShareData(rfb::Connection* conn, uint32_t shareId,
                               std::unique_ptr<FileMetadata> entry);
  // An entry of the listing that names no file this side may make: the share callbacks hear it.
  virtual void handleShareEntryRefused(rfb::Connection* conn, uint32_t shareId, const char* error);
  virtual void handleReqFile(rfb::Connection* conn, const char* name, FileId id, uint64_t window,
                             uint64_t start, uint64_t end, uint8_t flags);
  virtual void handleUpdateByteLimit(rfb::Connection* conn, FileId id, uint64_t limit);
  virtual void handleFileData(rfb::Connection* conn, FileId id, const uint8_t* data, int length);
  virtual void handleFileEOF(rfb::Connection* conn, FileId id);
  virtual void handleFileError(rfb::Connection* conn, FileId id, const char* message);
  virtual void handleAbortFile(rfb::Connection* conn, FileId id);
  virtual void handleReleaseShare(rfb::Connection* conn, uint32_t shareId);

  void setConnectionManager(ConnectionManager* manager) { connectionManager = manager; }
  // Created through the connection manager on first use; null without a record or a manager.
  UploadManager* getUploadManager(rfb::Connection* conn);
  DownloadManager* getDownloadManager(rfb::Connection* conn);
  MsgWriter* getMsgWriter(rfb::Connection* conn);
  // A write turn now, or with the connection's next writable notification (see the .cxx).
  void scheduleWriteMsg(rfb::Connection* conn);
  // A write turn on the next pass of the loop, for callers that hold a lock of their own: a turn
  // run at once could take the locks of other managers in the opposite order.
  void scheduleWriteMsgLater(rfb::Connection* conn);
  // Whether the connection has requests, open downloads or uploads.
  bool isBusy(rfb::Connection* conn);

  void addShareCallback(ShareCallback* cb);
  void removeShareCallback(ShareCallback* cb);
  void addPeerListener(PeerListener* listener);
  void removePeerListener(PeerListener* listener);

  // Makes share active (keeping the reference it comes with), or none.
  void setActiveShare(ShareProxy::Ref share);
  // The active share with a reference for the caller, or null.
  ShareProxy::Ref getActiveShare();
  // Called by a share as it goes.
  void removeShare(ShareProxy* share);
  // Visits under the share lock: the visitor must not reach the share or peer callbacks.
  void forEachShare(DownloadManager* manager, ShareIteratorCallback& cb);
  // Cuts the shares of a download manager that is going loose from it.
  void orphanShares(DownloadManager* manager);

  // Offers the upload manager's current share on every connection that uses it; the guarded
  // form hands a failure to that connection's closeOnException and goes on.
  void advertiseShare(UploadManager* manager);
  void advertiseShareGuarded(UploadManager* manager);
  void withdrawShare(UploadManager* manager, uint32_t shareId);

 private:
  friend class ShareProxy;

  // Keeps the messages of one write turn in the connection's output and sends them together
  // when the turn ends.
  class HeldTurn;

  // Runs a deferred write turn on the next pass of the thread's loop.
  class TurnTimer : public plat::Timer::Callback {
   public:
    TurnTimer(Extension* ext, rfb::Connection* conn) : ext(ext), conn(conn) {}
    void start() {
      if (!timer.isRunning()) timer.start(0);
    }

   private:
    bool timerFired(plat::Timer*) override;

    Extension* ext;
    rfb::Connection* conn;
    plat::Timer timer{this};
  };

  struct ConnRecord {
    DownloadManager* download = nullptr;
    UploadManager* upload = nullptr;
    std::unique_ptr<MsgReader> reader;
    std::unique_ptr<MsgWriter> writer;
    std::unique_ptr<TurnTimer> turnTimer;
    bool wroteLastTurn = false;
  };

  ConnRecord* record(rfb::Connection* conn);
  // The steps of one write turn; true when something was written or is still to do.
  bool runTurn(rfb::Connection* conn);
  void addShare(ShareProxy* share);
  // Makes no share active if expected still is.
  void clearActiveShare(ShareProxy* expected);
  // Tells the share callbacks, then drops the reference previous held as the active share.
  void announceActiveShare(ShareProxy* previous, ShareProxy* now);

  ConnectionManager* connectionManager = nullptr;
  std::map<rfb::Connection*, ConnRecord> connections;
  // Recursive: the callbacks reached under a lock come back in. When both are held, callbackLock
  // is taken first; nothing takes it while holding shareLock.
  std::recursive_mutex callbackLock;
  std::set<ShareCallback*> shareCallbacks;
  std::set<PeerListener*> peerListeners;
  std::recursive_mutex shareLock;
  ShareProxy* activeShare = nullptr;
  std::set<ShareProxy*> shares;
};

}  // namespace ft
