/*
 * Relays shares between the extensions of the server process. A DownloadManager that finishes a
 * share's data hands the active share to the ConnectionManager. The ConnectionManager publishes it
 * through the counted per-extension UploadManager of every other extension. Each UploadManager
 * maps (source manager, source share id) to its published id, and the ConnectionManager maps each
 * published id back to the source id. A FileProxy open registers an InStream with the source's
 * download manager: the source writes arriving bytes into the ring and the consumer reads them,
 * each side scheduling the other's writes as data arrives or room is freed.
 */
#include <ft/ProxyManagers.h>

#include <ft/FtParams.h>
#include <ftCommon/FileMetadata.h>

#include <rdr/Exception.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <cstdlib>
#include <vector>

namespace ft::proxy {

namespace {

plat::LogSrc& connLog() {
  static plat::LogSrc log("ProxyConnMgr");
  return log;
}

plat::LogSrc& streamLog() {
  static plat::LogSrc log("ProxyInStream");
  return log;
}

// A write turn for a connection that may have ended meanwhile. The streams call this from
// inside the other connection's managers (data arrives under its download manager's lock), so the
// turn waits for the next pass of the loop.
void scheduleWrites(Extension* ext, rfb::Connection* conn) {
  // A stream whose consumer or connection is gone schedules nothing.
  if (!ext || !conn) return;
  try {
    ext->scheduleWriteMsgLater(conn);
  } catch (plat::Exception& e) {
    // A failure only means no turn was scheduled; it is logged and not passed on to the stream's
    // writer.
    streamLog().debug("scheduleWriteMsg: %s", e.str());
  }
}

}  // namespace

// --- UploadManager ---------------------------------------------------------------------------

UploadManager::UploadManager(Extension* ext) : ft::UploadManager(ext) {}

uint32_t UploadManager::publishShare(ShareProxy* share) {
  // The copy keeps the sender's flags. Each file becomes a FileProxy holding a reference to the
  // share, so it can reach the sender later.
  const uint32_t id = beginShare(0, share->getFlags());
  for (const auto& entry : share->getFiles())
    addFile(std::make_unique<FileProxy>(share->ref(), *entry));
  endShare();
  // Recorded under the source manager and its share id, which is how a later withdrawal or release
  // finds this copy.
  published[{share->getDownloadManager(), share->getShareId()}] = id;
  ext->advertiseShare(this);
  return id;
}

uint32_t UploadManager::publishedShareId(ft::DownloadManager* source,
                                         uint32_t sourceShareId) const {
  auto i = published.find({source, sourceShareId});
  return i == published.end() ? 0 : i->second;
}

void UploadManager::forgetShare(ft::DownloadManager* source, uint32_t sourceShareId) {
  published.erase({source, sourceShareId});
}

bool UploadManager::releaseShare(rfb::Connection* conn, uint32_t shareId) {
  // The base decides whether the share is now released; while it returns false, the source hears
  // nothing.
  if (!ft::UploadManager::releaseShare(conn, shareId)) return false;
  for (auto i = published.begin(); i != published.end(); ++i) {
    if (i->second != shareId) continue;
    ft::DownloadManager* source = i->first.first;
    const uint32_t sourceShareId = i->first.second;
    // The key is copied out first because erasing invalidates i; the loop stops right after, so
    // only the first entry with this published id is taken.
    published.erase(i);
    if (source) {
      try {
        source->releaseShare(sourceShareId);
        source->sendReleases();
      } catch (plat::Exception&) {
        // A courtesy to the sender; the share is gone here regardless.
      }
    }
    break;
  }
  return true;
}

// --- DownloadManager -------------------------------------------------------------------------

DownloadManager::DownloadManager(Extension* ext, rfb::Connection* conn, ConnectionManager* mgr)
    : ft::DownloadManager(ext, conn), manager(mgr) {}

void DownloadManager::shareDataComplete(uint32_t shareId) {
  // The base handles the share first; only then is the extension's active share published.
  ft::DownloadManager::shareDataComplete(shareId);
  ShareProxy::Ref active = ext->getActiveShare();
  // With no active share nothing is published. The source extension is passed so the copy is not
  // offered back to it.
  if (active) manager->publishShare(active.get(), ext);
}

void DownloadManager::shareWithdrawn(uint32_t shareId) {
  ft::DownloadManager::shareWithdrawn(shareId);
  // Removes every published copy of this share from the other extensions.
  manager->withdawShare(shareId, this);
}

// --- ConnectionManager -----------------------------------------------------------------------

ConnectionManager::ConnectionManager() = default;
ConnectionManager::~ConnectionManager() = default;

ft::UploadManager* ConnectionManager::createUploadManager(Extension* ext, rfb::Connection*) {
  // operator[] creates an empty entry on the first call for an extension. The manager is built
  // once, and every later connection of that extension shares it.
  Entry& entry = uploads[ext];
  if (!entry.manager) entry.manager = std::make_unique<UploadManager>(ext);
  // Each connection adds one count, which releaseManagers takes back.
  ++entry.refCount;
  return entry.manager.get();
}

ft::DownloadManager* ConnectionManager::createDownloadManager(Extension* ext,
                                                              rfb::Connection* conn) {
  // One per connection, deleted in releaseManagers.
  return new DownloadManager(ext, conn, this);
}

void ConnectionManager::releaseManagers(ft::UploadManager* upload, ft::DownloadManager* download) {
  if (download) {
    // The ids are collected during the walk and withdrawn after it, so no withdrawal runs inside
    // forEachShare.
    class WithdrawShareCallback : public Extension::ShareIteratorCallback {
     public:
      void visit(ShareProxy* share) override { ids.push_back(share->getShareId()); }
      std::vector<uint32_t> ids;
    } withdraw;
    download->getExtension()->forEachShare(download, withdraw);
    for (uint32_t id : withdraw.ids)
      withdawShare(id, download);
    // Deleted only after its shares are withdrawn, because withdawShare finds copies by this
    // manager's pointer.
    delete download;
  }
  if (upload) {
    auto i = uploads.begin();
    // Found by value, since the map is keyed by extension.
    while (i != uploads.end() && i->second.manager.get() != upload)
      ++i;
    if (i == uploads.end()) {
      // An unknown upload manager is logged and left alone; a download manager passed in the same
      // call has already been handled.
      connLog().error("No record of UploadManager!");
      return;
    }
    // The last connection of an extension deletes its upload manager along with the entry.
    if (--i->second.refCount == 0) uploads.erase(i);
  }
}

UploadManager* ConnectionManager::uploadManagerOf(Extension* ext) const {
  auto i = uploads.find(ext);
  return i == uploads.end() ? nullptr : i->second.manager.get();
}

void ConnectionManager::publishShare(ShareProxy* share, Extension* sourceExt) {
  // Every extension with an upload manager except the source gets a copy: with two extensions A
  // and B, a share completed on A is published only on B.
  for (auto& [ext, entry] : uploads) {
    if (ext == sourceExt) continue;
    published[entry.manager->publishShare(share)] = share->getShareId();
  }
}

void ConnectionManager::withdawShare(uint32_t sourceShareId, ft::DownloadManager* source) {
  for (auto& [ext, entry] : uploads) {
    // The source's own extension never got a copy.
    if (ext == source->getExtension()) continue;
    try {
      const uint32_t id = entry.manager->publishedShareId(source, sourceShareId);
      // Nothing went out under 0, so there is nothing to take back.
      if (id == 0) continue;
      // The records are dropped before the withdrawal goes out, so a failing withdrawal still
      // leaves nothing pointing at the copy.
      published.erase(id);
      entry.manager->forgetShare(source, sourceShareId);
      ext->withdrawShare(entry.manager.get(), id);
    } catch (plat::Exception& e) {
      // Caught inside the loop, so a failure on one extension still lets the others get their
      // withdrawal.
      connLog().error("withdawShare: %s", e.str());
    }
  }
}

// --- FileProxy -------------------------------------------------------------------------------

FileProxy::FileProxy(ShareProxy::Ref share_, const FileMetadata& entry)
    : ft::FileProxy(entry), share(std::move(share_)) {}

std::unique_ptr<rdr::InStream> FileProxy::openStream(uint64_t start, rfb::Connection* conn,
                                                     ft::UploadManager* manager) {
  // A null manager means the sender's connection is gone.
  ft::DownloadManager* source = share->getDownloadManager();
  if (!source) throw plat::Exception("Connection closed");
  // Each open takes a new request number from the share, so two streams of the same file get
  // different ids.
  const FileId id{share->getShareId(), share->nextRequestNo++};
  auto stream = std::make_unique<InStream>(
      id, manager, conn, source, std::abs(params::fileTransferBufferSize.getValue()), start);
  // Registered before the request is sent, so the first data has somewhere to go.
  source->addStream(id, stream.get());
  source->requestFile(id, name.c_str(), start, UINT64_MAX);
  source->sendFileRequests();
  return stream;
}

// --- InStream --------------------------------------------------------------------------------

InStream::InStream(FileId id_, ft::UploadManager* consumer_, rfb::Connection* consumerConn_,
                   ft::DownloadManager* source_, int ringSize_, uint64_t position_)
    : rdr::CircularInStream(std::max(ringSize_, params::bufferSize())),
      id(id_),
      consumer(consumer_),
      consumerConn(consumerConn_),
      source(source_),
      ringSize(std::max(ringSize_, params::bufferSize())),
      position(position_) {
  // The starting point for counting the bytes the reader frees at each checkpoint.
  checkpointAt = pos();
}

InStream::~InStream() {
  // Set so that a close caused by the cancel below does not schedule the consumer that is
  // destroying this stream.
  destroying = true;
  // Only a stream that has not ended still has a download to cancel; close has already cleared
  // source.
  if (!ended && source) source->cancelDownload(id);
}

uint64_t InStream::windowEnd() {
  // The byte limit given to the sender is the file offset reached plus the ring's free room. For
  // example, ring 65536, 16384 held and position 100000 give 149152, so the sender never sends
  // more than fits.
  return position + uint64_t(ringSize - held);
}

void InStream::write(const uint8_t* data, int length) {
  append(data, length);
  held += length;
  // held counts the ring's bytes not yet freed by a checkpoint; position is the file offset of the
  // next byte to arrive.
  position += uint64_t(length);
  // The consumer gets a write turn to forward the new bytes.
  scheduleConsumer();
}

void InStream::close(const char* text) {
  ended = true;
  // Dropped so that no later call cancels or schedules at the source.
  source = nullptr;
  if (text && *text) {
    streamLog().info("closed: %s", text);
    // Kept for overrun, which turns the end of stream into this error.
    error = text;
  }
  setEof();
  if (!destroying) scheduleConsumer();
}

void InStream::scheduleConsumer() {
  scheduleWrites(consumer ? consumer->extension() : nullptr, consumerConn);
}

void InStream::setCheckpoint() {
  rdr::CircularInStream::setCheckpoint();
  const int now = pos();
  // The subtraction is done in uint32_t so a wrapped position counter still gives the right
  // difference: a move from 4000 to 4096 frees 96.
  const int freed = int(uint32_t(now) - uint32_t(checkpointAt));
  checkpointAt = now;
  // Nothing read since the last checkpoint means no room was freed and the sender gets no turn.
  if (freed <= 0) return;
  held -= freed;
  // Freed room raises windowEnd, so the sender gets a turn to send up to the new limit.
  if (!ended && source) scheduleWrites(source->getExtension(), source->getConnection());
}

bool InStream::overrun(int nBytes) {
  try {
    return rdr::CircularInStream::overrun(nBytes);
  } catch (rdr::EndOfStream&) {
    // A stream closed with error text fails with that text; otherwise the plain end of stream
    // passes on.
    if (!error.empty()) throw plat::Exception(error.c_str());
    throw;
  }
}

}  // namespace ft::proxy
