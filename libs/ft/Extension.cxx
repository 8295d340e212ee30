/*
 * Ties the file-transfer managers to RFB connections through one record per connection. A record
 * holds the message reader and writer, made when the peer enables the extension, and the upload
 * and download managers, made on first use by the connection manager. Incoming messages go from
 * the reader to the handle methods, which check permission and pass each one to the right manager.
 * Outgoing messages are written in write turns: connWritable runs every manager's send steps under
 * a held output. It repeats through a per-connection timer while the output keeps draining. The
 * extension also keeps the known shares and the active one, announcing changes to share callbacks
 * under a separate lock.
 */
#include <ft/Extension.h>

#include <ft/DownloadManager.h>
#include <ft/FtParams.h>
#include <ft/MsgReader.h>
#include <ft/MsgWriter.h>
#include <ft/UploadManager.h>
#include <ftCommon/FileMetadata.h>

#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <rdr/BufferedOutStream.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <cstring>
#include <vector>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("ftExtension");
  return log;
}

}  // namespace

Extension::Extension() = default;

Extension::~Extension() {
  // The owner removes the extension from every connection first; what is left goes quietly.
  for (auto& [conn, rec] : connections)
    if (connectionManager) connectionManager->releaseManagers(rec.upload, rec.download);
}

Extension::ConnRecord* Extension::record(rfb::Connection* conn) {
  auto i = connections.find(conn);
  return i == connections.end() ? nullptr : &i->second;
}

// --- connections -----------------------------------------------------------------------------

void Extension::peerExtensionEnabled(rfb::Connection* conn, const char* extName, bool enabled) {
  // Only notices for this extension's own name matter.
  if (!extName || strcmp(extName, name()) != 0) return;
  // The record exists before listeners hear of the enable, so they can already reach its managers
  // and writer.
  if (enabled) connectionStarted(conn);
  std::lock_guard<std::recursive_mutex> lock(callbackLock);
  // Listeners are called on a copy of the set, so one may remove itself during the call.
  for (PeerListener* l : std::vector<PeerListener*>(peerListeners.begin(), peerListeners.end()))
    l->peerEnabled(conn, enabled);
  if (!enabled) {
    if (ConnRecord* rec = record(conn)) {
      rec->reader->resetDecompressor();
      rec->writer->resetCompressor();
    }
    connectionEnded(conn);
  }
}

void Extension::setActive(rfb::Connection* conn, bool active) {
  // Only deactivation is acted on here; records are created by peerExtensionEnabled.
  if (!active) connectionEnded(conn);
}

void Extension::connectionStarted(rfb::Connection* conn) {
  // Indexing creates the record or reuses it, so a repeated enable replaces the reader and writer.
  ConnRecord& rec = connections[conn];
  rec.reader = std::make_unique<MsgReader>(conn, this);
  rec.writer = std::make_unique<MsgWriter>(conn, this);
}

void Extension::connectionEnded(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  if (!rec) return;
  if (rec->upload) {
    // The upload manager ends its transfers on this connection before it is released.
    rec->upload->connectionClosed(conn);
    rec->upload->abortAll(conn);
  }
  UploadManager* upload = rec->upload;
  DownloadManager* download = rec->download;
  // Detached before releasing, so the record never points at managers being released.
  rec->upload = nullptr;
  rec->download = nullptr;
  if (connectionManager) connectionManager->releaseManagers(upload, download);
  // Looked up again: releasing the managers may have come back here.
  if ((rec = record(conn))) {
    rec->reader.reset();
    rec->writer.reset();
    connections.erase(conn);
  }
}

UploadManager* Extension::getUploadManager(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  if (!rec) return nullptr;
  // Without a connection manager, no manager is ever created and the handlers drop their messages.
  if (!rec->upload && connectionManager)
    rec->upload = connectionManager->createUploadManager(this, conn);
  return rec->upload;
}

DownloadManager* Extension::getDownloadManager(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  if (!rec) return nullptr;
  if (!rec->download && connectionManager)
    rec->download = connectionManager->createDownloadManager(this, conn);
  return rec->download;
}

MsgWriter* Extension::getMsgWriter(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  // Callers must only ask for the writer of a connection that has a record.
  PLAT_ASSERT_MSG(rec && rec->writer, "cit != connections.end()");
  return rec->writer.get();
}

bool Extension::isBusy(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  if (!rec) return false;
  // The connection is busy while downloads are queued or running, or while uploads exist on it.
  if (rec->download && rec->download->hasPending()) return true;
  return rec->upload && rec->upload->hasUploads(conn);
}

// --- receiving -------------------------------------------------------------------------------

bool Extension::readMsg(rdr::InStream& is, rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  // A message for a connection without a record is an error, thrown to the caller.
  if (!rec || !rec->reader) throw plat::Exception("readMsg: unknown connection");
  return rec->reader->readMsg(conn, is);
}

void Extension::handleShareCtrl(rfb::Connection* conn, uint32_t shareId, uint8_t control,
                                uint32_t flags) {
  // Every handler first checks permission and silently drops the message when it is denied.
  if (!isPermitted(conn)) return;
  DownloadManager* mgr = getDownloadManager(conn);
  if (!mgr) return;
  if (control == shareWithdraw) {
    vlog().info("Received withdrawal for share %u", shareId);
    mgr->shareWithdrawn(shareId);
  } else if (control == shareAdvertise) {
    vlog().info("Received advertisement for share %u", shareId);
    mgr->shareAdvertised(shareId, flags);
    {
      std::lock_guard<std::recursive_mutex> lock(callbackLock);
      // Share callbacks are called on a copy for the same reason as the peer listeners.
      for (ShareCallback* cb :
           std::vector<ShareCallback*>(shareCallbacks.begin(), shareCallbacks.end()))
        cb->shareAdvertised(shareId, flags);
    }
    scheduleWriteMsg(conn);
  } else {
    vlog().error("Unexpected share control code: %i", control);
  }
}

void Extension::handleReqShare(rfb::Connection* conn, uint32_t shareId, const char* relName,
                               uint32_t depth) {
  if (!isPermitted(conn)) return;
  vlog().info("directory '%s' of share %u requested to depth %u", relName, shareId, depth);
  UploadManager* mgr = getUploadManager(conn);
  if (!mgr) return;
  mgr->handleReqShare(conn, shareId, relName, depth);
  scheduleWriteMsg(conn);
}

void Extension::handleShareDataEOF(rfb::Connection* conn, uint32_t shareId) {
  if (!isPermitted(conn)) return;
  vlog().info("Received share EOF");
  if (DownloadManager* mgr = getDownloadManager(conn)) mgr->shareDataComplete(shareId);
}

void Extension::handleShareData(rfb::Connection* conn, uint32_t shareId,
                                std::unique_ptr<FileMetadata> entry) {
  if (!isPermitted(conn)) return;
  vlog().debug("  %s %s, size=%llu", entry->isDirectory() ? "directory" : "file",
               entry->name.c_str(), static_cast<unsigned long long>(entry->size));
  if (DownloadManager* mgr = getDownloadManager(conn)) mgr->addShareEntry(std::move(entry));
}

void Extension::handleShareEntryRefused(rfb::Connection* conn, uint32_t shareId,
                                        const char* error) {
  if (!isPermitted(conn)) return;
  vlog().info("Share %u: entry refused: %s", shareId, error);
  std::lock_guard<std::recursive_mutex> guard(callbackLock);
  for (ShareCallback* cb :
       std::vector<ShareCallback*>(shareCallbacks.begin(), shareCallbacks.end()))
    cb->shareEntryRefused(conn, shareId, error);
}

void Extension::handleReqFile(rfb::Connection* conn, const char* fileName, FileId id,
                              uint64_t window, uint64_t start, uint64_t end, uint8_t flags) {
  if (!isPermitted(conn)) return;
  vlog().info("%llu-%llu of %s requested (%scompressed)", static_cast<unsigned long long>(start),
              static_cast<unsigned long long>(end), fileName,
              flags & kReqFileCompressed ? "" : "un");
  UploadManager* mgr = getUploadManager(conn);
  if (!mgr) return;
  mgr->handleReqFile(conn, fileName, id, window, start, end, flags);
  scheduleWriteMsg(conn);
}

void Extension::handleUpdateByteLimit(rfb::Connection* conn, FileId id, uint64_t limit) {
  if (!isPermitted(conn)) return;
  UploadManager* mgr = getUploadManager(conn);
  if (!mgr) return;
  mgr->updateByteLimit(conn, id, limit);
  scheduleWriteMsg(conn);
}

void Extension::handleFileData(rfb::Connection* conn, FileId id, const uint8_t* data, int length) {
  if (!isPermitted(conn)) return;
  DownloadManager* mgr = getDownloadManager(conn);
  if (!mgr) return;
  mgr->dataReady(id, data, length);
  // The sink has taken data, so its window may have grown: renew it without waiting for the
  // connection to have written something else, once for everything that this pass of the loop
  // reads (at once on a thread without timers, which has no later pass).
  if (!record(conn)) return;
  if (plat::TimerManager::threadInstance())
    scheduleWriteMsgLater(conn);
  else
    scheduleWriteMsg(conn);
}

void Extension::handleFileEOF(rfb::Connection* conn, FileId id) {
  // End of file reuses the data path with no bytes, which dataReady treats as completion.
  handleFileData(conn, id, nullptr, 0);
}

void Extension::handleFileError(rfb::Connection* conn, FileId id, const char* message) {
  if (!isPermitted(conn)) return;
  vlog().info("Source aborting (%u,%u): %s", id.shareId, id.requestNo, message);
  if (DownloadManager* mgr = getDownloadManager(conn)) mgr->fileError(id, message);
}

void Extension::handleAbortFile(rfb::Connection* conn, FileId id) {
  if (!isPermitted(conn)) return;
  vlog().info("Sink aborting (%u,%u)", id.shareId, id.requestNo);
  if (UploadManager* mgr = getUploadManager(conn)) mgr->abortUpload(conn, id);
}

void Extension::handleReleaseShare(rfb::Connection* conn, uint32_t shareId) {
  if (!isPermitted(conn)) return;
  vlog().debug("Remote releasing %u", shareId);
  if (UploadManager* mgr = getUploadManager(conn)) mgr->releaseShare(conn, shareId);
}

// --- write turns -----------------------------------------------------------------------------

class Extension::HeldTurn {
 public:
  // A connection's output that sends by itself as it fills is held; others collect anyway.
  HeldTurn(Extension* ext, rfb::Connection* conn)
      : ext(ext), conn(conn), hold([conn] { return conn->outStream; }, true, kTurnHold) {
    // Assumes a record exists, which connWritable checks first. The writer is kept to tell in
    // release whether the record still has it.
    writer = ext->record(conn)->writer.get();
    writer->enterTurn();
  }
  // Sends what the turn collected; a failure to send propagates as any write's would.
  void finish() { release(); }
  // Releasing here covers unwinding too. A send failure is logged, not thrown, so it cannot
  // replace an exception already in flight.
  ~HeldTurn() {
    try {
      release();
    } catch (plat::Exception& e) {
      vlog().debug("write turn: %s", e.str());
    }
  }

 private:
  void release() {
    // Runs only once, whichever of finish and the destructor comes first.
    if (done) return;
    done = true;
    // The managers may have ended the connection's file transfer, and with it the writer.
    ConnRecord* rec = ext->record(conn);
    if (rec && rec->writer.get() == writer) writer->leaveTurn();
    if (!hold.release()) return;
    // Output goes through the connection's extension writer when it has one, otherwise straight to
    // its output stream.
    if (rfb::MsgWriter* w = conn->extensionWriter())
      w->flush();
    else
      conn->outStream->flush();
  }

  Extension* ext;
  rfb::Connection* conn;
  rdr::OutputHold hold;
  MsgWriter* writer;
  bool done = false;
};

bool Extension::runTurn(rfb::Connection* conn) {
  bool wrote = false;
  if (DownloadManager* down = getDownloadManager(conn)) {
    // Every step runs every turn.
    wrote |= down->sendAborts();
    wrote |= down->sendReleases();
    wrote |= down->sendShareRequest();
    wrote |= down->sendFileRequests();
    wrote |= down->sendByteLimits();
  }
  UploadManager* up = getUploadManager(conn);
  if (!up) return wrote;
  // Withdrawals go before share data, and both before file data, in each turn.
  if (up->withdrawalPending(conn)) {
    up->sendWithdrawals(conn);
    wrote = true;
  }
  if (up->shareDataPending(conn)) {
    up->sendShare(conn);
    wrote = true;
  }
  // Data messages while the output takes them: each round serves the next upload in turn.
  for (int i = 0; i < kTurnDataMessages; ++i) {
    // Rechecked each round, because sending may end this connection's transfer or change its
    // upload manager; the loop then stops. kTurnDataMessages bounds how many data messages one
    // turn sends.
    ConnRecord* rec = record(conn);
    if (!rec || rec->upload != up || !up->hasSendableData(conn) || !up->sendData(conn)) break;
    wrote = true;
  }
  return wrote;
}

void Extension::connWritable(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  if (!rec) return;
  // Comparing the writer's message count afterwards shows whether this turn wrote any message.
  const uint64_t messagesBefore = rec->writer->messageCount();
  bool wrote;
  {
    HeldTurn turn(this, conn);
    wrote = runTurn(conn);
    // Finishing inside the block lets a send failure propagate to the caller. On an exception from
    // runTurn, the destructor still releases the hold.
    turn.finish();
  }
  // The managers may have ended the connection's file transfer.
  rec = record(conn);
  if (!rec) return;
  // scheduleWriteMsg reads this to run a turn at once when the last turn found nothing to do.
  rec->wroteLastTurn = wrote;
  // A connection tells of room for output only after its output backed up. While this turn's
  // messages have gone out at once, the next turn comes with the next pass of the loop, after
  // whatever else the loop has to do; while output waits, with the connection's notification.
  if (rec->writer->messageCount() != messagesBefore && conn->outStream &&
      conn->outStream->bytesPending() == 0) {
    // The timer is made on first need and reused for later turns.
    if (!rec->turnTimer) rec->turnTimer = std::make_unique<TurnTimer>(this, conn);
    rec->turnTimer->start();
  }
}

bool Extension::TurnTimer::timerFired(plat::Timer*) {
  try {
    // A timer turn runs outside message handling, so a failure is handed to the connection. A
    // ConnClose thrown by closing is swallowed, and the error is logged only when closeOnException
    // says to pass it on.
    ext->connWritable(conn);
  } catch (plat::Exception& e) {
    bool passOn = false;
    try {
      passOn = conn->closeOnException(e);
    } catch (rfb::ConnClose&) {
    }
    if (passOn) vlog().error("write turn: %s", e.str());
  }
  return false;
}

void Extension::scheduleWriteMsg(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  if (!rec) throw plat::Exception("scheduleWriteMsg: unknown connection");
  // By default new work waits for the next turn (which a turn that wrote has arranged), unless
  // the last turn found nothing to do.
  if (params::prioritiseFileTransfer.getValue() || !rec->wroteLastTurn) connWritable(conn);
}

void Extension::scheduleWriteMsgLater(rfb::Connection* conn) {
  ConnRecord* rec = record(conn);
  if (!rec) throw plat::Exception("scheduleWriteMsgLater: unknown connection");
  // Always deferred, unlike scheduleWriteMsg, so that all data read in one pass shares a single
  // turn.
  if (!rec->turnTimer) rec->turnTimer = std::make_unique<TurnTimer>(this, conn);
  rec->turnTimer->start();
}

// --- share callbacks -------------------------------------------------------------------------

void Extension::addShareCallback(ShareCallback* cb) {
  std::lock_guard<std::recursive_mutex> lock(callbackLock);
  // The set ignores a callback that is added twice.
  shareCallbacks.insert(cb);
}

void Extension::removeShareCallback(ShareCallback* cb) {
  std::lock_guard<std::recursive_mutex> lock(callbackLock);
  shareCallbacks.erase(cb);
}

void Extension::addPeerListener(PeerListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(callbackLock);
  peerListeners.insert(listener);
}

void Extension::removePeerListener(PeerListener* listener) {
  std::lock_guard<std::recursive_mutex> lock(callbackLock);
  peerListeners.erase(listener);
}

// --- shares ----------------------------------------------------------------------------------

void Extension::addShare(ShareProxy* share) {
  std::lock_guard<std::recursive_mutex> lock(shareLock);
  shares.insert(share);
}

void Extension::setActiveShare(ShareProxy::Ref share) {
  ShareProxy* previous;
  ShareProxy* now;
  {
    std::lock_guard<std::recursive_mutex> lock(shareLock);
    previous = activeShare;
    // Takes over share's reference. announceActiveShare drops it once another share replaces this
    // one.
    activeShare = share.release();
    // The active share joins the shares set, so forEachShare can find it when its manager goes
    // away.
    if (activeShare) shares.insert(activeShare);
    now = activeShare;
  }
  // Announced after the share lock is let go, since announcing takes the callback lock.
  announceActiveShare(previous, now);
}

void Extension::clearActiveShare(ShareProxy* expected) {
  ShareProxy* previous;
  {
    std::lock_guard<std::recursive_mutex> lock(shareLock);
    // Clears only a share that is still the active one, so a share made active meanwhile survives.
    if (activeShare != expected) return;
    previous = activeShare;
    activeShare = nullptr;
  }
  announceActiveShare(previous, nullptr);
}

void Extension::announceActiveShare(ShareProxy* previous, ShareProxy* now) {
  {
    std::lock_guard<std::recursive_mutex> lock(callbackLock);
    const std::vector<ShareCallback*> cbs(shareCallbacks.begin(), shareCallbacks.end());
    // Both announcements go to the same snapshot of callbacks: the old share's deactivation first,
    // then the new share's activation.
    if (previous)
      for (ShareCallback* cb : cbs)
        cb->shareDeactivated(previous);
    if (now)
      for (ShareCallback* cb : cbs)
        cb->shareActivated(now);
  }
  // The previous share's reference is dropped only after every callback has seen it, so it stays
  // valid during shareDeactivated.
  if (previous) previous->release();
}

ShareProxy::Ref Extension::getActiveShare() {
  std::lock_guard<std::recursive_mutex> lock(shareLock);
  return activeShare ? activeShare->ref() : ShareProxy::Ref();
}

void Extension::removeShare(ShareProxy* share) {
  std::lock_guard<std::recursive_mutex> lock(shareLock);
  shares.erase(share);
  // The active pointer is cleared without announcing the change to callbacks.
  if (activeShare == share) activeShare = nullptr;
}

void Extension::forEachShare(DownloadManager* manager, ShareIteratorCallback& cb) {
  std::lock_guard<std::recursive_mutex> lock(shareLock);
  // Shares are visited on a copy, so the callback may add or remove shares. The recursive lock
  // allows a callback to take shareLock again.
  const std::vector<ShareProxy*> copy(shares.begin(), shares.end());
  for (ShareProxy* share : copy)
    if (share->getDownloadManager() == manager) cb.visit(share);
}

void Extension::orphanShares(DownloadManager* manager) {
  class OrphanCallback : public ShareIteratorCallback {
   public:
    // The share lives on but no longer reaches the manager, so a later download of it is reported
    // cancelled.
    void visit(ShareProxy* share) override { share->manager = nullptr; }
  };
  // Held so that its address cannot come back as another share before the comparison below.
  ShareProxy::Ref itsActive;
  {
    std::lock_guard<std::recursive_mutex> lock(shareLock);
    if (activeShare && activeShare->getDownloadManager() == manager) itsActive = activeShare->ref();
    OrphanCallback orphan;
    // forEachShare takes shareLock again, which the recursive mutex allows on this thread.
    forEachShare(manager, orphan);
  }
  // Cleared after the share lock is let go (announcing takes the callback lock), and only if no
  // other share has been made active in between.
  if (itsActive) clearActiveShare(itsActive.get());
}

// --- offering --------------------------------------------------------------------------------

void Extension::advertiseShare(UploadManager* manager) {
  std::vector<rfb::Connection*> conns;
  // Connections are gathered first so the map is not walked while offering runs, which may end a
  // connection's transfer.
  for (auto& [conn, rec] : connections)
    if (rec.upload == manager) conns.push_back(conn);
  for (rfb::Connection* conn : conns)
    manager->offerShare(conn);
}

// Unlike advertiseShare, a failure on one connection is handed to that connection. If closing
// throws ConnClose, the other connections still get the share. The exception is rethrown only when
// closeOnException returns true.
void Extension::advertiseShareGuarded(UploadManager* manager) {
  std::vector<rfb::Connection*> conns;
  for (auto& [conn, rec] : connections)
    if (rec.upload == manager) conns.push_back(conn);
  for (rfb::Connection* conn : conns) {
    try {
      manager->offerShare(conn);
    } catch (plat::Exception& e) {
      bool passOn = false;
      try {
        passOn = conn->closeOnException(e);
      } catch (rfb::ConnClose&) {
        // Closed; the other connections still get the share.
      }
      if (passOn) throw;
    }
  }
}

void Extension::withdrawShare(UploadManager* manager, uint32_t shareId) {
  std::vector<rfb::Connection*> conns;
  for (auto& [conn, rec] : connections)
    if (rec.upload == manager) conns.push_back(conn);
  // Every connection served by this upload manager is told of the withdrawal; an exception ends
  // the loop.
  for (rfb::Connection* conn : conns)
    manager->withdrawShare(conn, shareId);
}

}  // namespace ft
