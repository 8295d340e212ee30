/*
 * Keeps a table of shares, each with its files and the connections that hold it, plus
 * per-connection offers, queued withdrawals and uploads. A share is built by beginShare, addFile
 * and endShare; offerShare advertises the current one, and after the peer's handleReqShare the
 * write turns feed it listing pieces through sendShare until an EOF returns the offer to idle.
 * handleReqFile opens a stream for a requested file the connection is entitled to, and sendData
 * sends it in chunks within the granted byte limit, ending with an error or EOF message. The share
 * table is touched only under the recursive mutex.
 */
#include <ft/UploadManager.h>

#include <ft/Extension.h>
#include <ft/MsgWriter.h>
#include <ft/Pdu.h>

#include <rdr/InStream.h>
#include <rdr/PseudoRandomStream.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <cerrno>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("UploadManager");
  return log;
}

// Seeded from the system time; the loop rejects 0 because beginShare reads a 0 identifier as a
// request for the next one.
uint32_t firstShareId() {
  rdr::PseudoRandomStream random(uint64_t(plat::getSystemTime()), false);
  uint32_t id = 0;
  while (id == 0)
    id = random.readU32();
  return id;
}

}  // namespace

UploadManager::UploadManager(Extension* ext) : ext(ext), nextShareId(firstShareId()) {}

UploadManager::~UploadManager() = default;

MsgWriter* UploadManager::writer(rfb::Connection* conn) {
  return ext->getMsgWriter(conn);
}

UploadManager::Uploads* UploadManager::uploadsOf(rfb::Connection* conn) {
  auto i = uploads.find(conn);
  return i == uploads.end() ? nullptr : &i->second;
}

// Unlisted numbers are kept as a number, so an errorCode of 5 becomes "SystemPrefix5".
plat::String UploadManager::errorCodeName(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return plat::String("AccessDenied");
    case ENOMEDIUM:
    case ENXIO:
      return plat::String("NotReady");
    case ENOSPC:
    case EDQUOT:
      return plat::String("DiskFull");
    default:
      return plat::String(plat::DString("SystemPrefix%d", error).c_str());
  }
}

// --- shares ----------------------------------------------------------------------------------

uint32_t UploadManager::beginShare(uint32_t shareId, uint32_t flags) {
  // The counter wraps from 0xffffffff to 1, skipping 0, so nextShareId stays nonzero.
  if (shareId == 0) {
    shareId = nextShareId;
    nextShareId = nextShareId == 0xffffffffu ? 1 : nextShareId + 1;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // Shares nobody holds are dropped first; an identifier already in the table is reused with its
    // files and holders emptied.
    std::erase_if(shares, [](const auto& entry) { return entry.second.holders.empty(); });
    Share& share = shares[shareId];
    share.flags = flags;
    share.files.clear();
    share.holders.clear();
    // Every offer goes, so each connection sees the new share only after another offerShare.
    offers.clear();
  }
  // Until endShare, shareDataPending reports data only while added entries are still unsent, and
  // no listing EOF is written.
  shareComplete = false;
  currentShareId = shareId;
  return shareId;
}

void UploadManager::addFile(std::unique_ptr<FileProxy> file) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // The map creates the current share's entry if beginShare's one has since been erased.
  shares[currentShareId].files.push_back(std::move(file));
}

void UploadManager::endShare() {
  shareComplete = true;
}

bool UploadManager::isShareEmpty() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // A current share missing from the table counts as empty.
  auto i = shares.find(currentShareId);
  return i == shares.end() || i->second.files.empty();
}

void UploadManager::offerShare(rfb::Connection* conn) {
  // Replaces any earlier offer on this connection with one in state 0 for the current share.
  ShareOffer& offer = offers[conn];
  offer = ShareOffer();
  offer.shareId = currentShareId;
  offer.relName = "";
  // An empty list is passed to the callbacks when the current share is not in the table.
  static const Files kNone;
  const Files* files = &kNone;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto i = shares.find(currentShareId);
    if (i != shares.end()) files = &i->second.files;
  }
  for (ProgressCallback* cb : callbacks())
    cb->shareOffered(conn, currentShareId, *files);
  // In state 0 this tries to write the advertisement; if the writer refuses, the offer stays in
  // state 0 and sendShareAll tries again.
  sendShare(conn);
}

void UploadManager::withdrawShare(rfb::Connection* conn, uint32_t shareId) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto i = shares.find(shareId);
    if (i == shares.end()) {
      vlog().debug("Ignoring unknown history sequence number %u", shareId);
      return;
    }
    // The share is erased with its last holder, so a later request for it fails.
    i->second.holders.erase(conn);
    if (i->second.holders.empty()) shares.erase(i);
  }
  // Only an offer of this share goes; one of a newer share stays live.
  auto o = offers.find(conn);
  if (o != offers.end() && o->second.shareId == shareId) offers.erase(o);
  // The withdrawal is queued and sent at once; any the writer refuses stay queued, and
  // withdrawalPending reports them.
  withdrawals[conn].insert(shareId);
  sendWithdrawals(conn);
}

bool UploadManager::releaseShare(rfb::Connection* conn, uint32_t shareId) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto i = shares.find(shareId);
  if (i == shares.end()) {
    vlog().debug("Ignoring unknown history sequence number %u", shareId);
    return false;
  }
  i->second.holders.erase(conn);
  // Other connections still hold the share, so it stays.
  if (!i->second.holders.empty()) return false;
  shares.erase(i);
  return true;
}

void UploadManager::connectionClosed(rfb::Connection* conn) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The identifiers are copied first because releaseShare may erase entries while the map is
    // walked; the recursive mutex lets it take the lock again.
    std::vector<uint32_t> ids;
    for (const auto& entry : shares)
      ids.push_back(entry.first);
    for (uint32_t id : ids)
      releaseShare(conn, id);
  }
  offers.erase(conn);
  withdrawals.erase(conn);
}

// --- requests --------------------------------------------------------------------------------

bool UploadManager::handleReqShare(rfb::Connection* conn, uint32_t shareId, const char* relName,
                                   uint32_t depth) {
  // Only the current share can be listed.
  if (shareId != currentShareId) {
    vlog().info("Request for share %i refused", int(shareId));
    return false;
  }
  auto o = offers.find(conn);
  if (o == offers.end()) {
    vlog().error("Request from unknown connection");
    return false;
  }
  // A listing is accepted only in state 1; one before the advertisement (0) or during a listing
  // (2) is refused.
  if (o->second.state != 1) {
    vlog().error("Share request in unexpected state %i", o->second.state);
    return false;
  }
  // State 2 with consumed 0 makes the write turns stream the listing from its first entry,
  // filtered by relName and depth.
  o->second.state = 2;
  o->second.relName = relName ? relName : "";
  o->second.depth = depth;
  o->second.consumed = 0;
  return true;
}

bool UploadManager::handleReqFile(rfb::Connection* conn, const char* name, FileId id,
                                  uint64_t window, uint64_t start, uint64_t end, uint8_t flags) {
  // A record is queued even when the file is missing or fails to open, so the failure reaches the
  // peer as an error message in a write turn.
  auto upload = std::make_unique<Upload>();
  upload->id = id;
  upload->name = name ? name : "";
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    FileProxy* file = nullptr;
    auto s = shares.find(id.shareId);
    // Served only to a connection that holds the share or has been offered it.
    auto o = offers.find(conn);
    // Entitlement: the connection holds the share, or its offer names this share in any state.
    const bool entitled =
        s != shares.end() && (s->second.holders.contains(conn) ||
                              (o != offers.end() && o->second.shareId == id.shareId));
    if (entitled) {
      for (const auto& f : s->second.files) {
        // The first file whose name matches exactly is served.
        if (f->name == upload->name) {
          file = f.get();
          break;
        }
      }
    }
    if (file) {
      vlog().debug("Request received for file %s", upload->name.c_str());
      try {
        upload->source = file->openStream(start, conn, this);
      } catch (plat::SystemException& e) {
        vlog().error("%s", e.str());
        upload->error = e.str();
        upload->errorCode = errorCodeName(e.errorCode);
      } catch (plat::Exception& e) {
        vlog().error("%s", e.str());
        upload->error = e.str();
        upload->errorCode = "Unspecified";
      }
    } else {
      upload->error =
          plat::String(plat::DString("File not shared: %s", upload->name.c_str()).c_str());
    }
  }
  const bool found = upload->source != nullptr;
  if (found) {
    upload->position = start;
    // The limit never passes the end: a window of 100000 with end 40000 gives upTo 40000.
    upload->upTo = std::min(window, end);
    upload->start = start;
    upload->end = end;
    // A compressed request is sampled on its first chunk before compression is switched on.
    upload->compression = flags & kReqFileCompressed ? Compression::untested : Compression::off;
  }
  uploads[conn].push_back(std::move(upload));
  return found;
}

void UploadManager::updateByteLimit(rfb::Connection* conn, FileId id, uint64_t limit) {
  if (Uploads* list = uploadsOf(conn)) {
    for (auto& u : *list) {
      if (u->id != id) continue;
      // A limit below what was already sent is logged but still applied; only the first upload
      // with this identifier is updated.
      if (limit < u->position) vlog().error("upTo decreased but already sent too much");
      u->upTo = std::min(limit, u->end);
      return;
    }
  }
  vlog().debug("Renewal request for non-existent upload");
}

void UploadManager::endUpload(rfb::Connection* conn, Uploads::iterator it) {
  Uploads& list = uploads[conn];
  list.erase(it);
  // An empty list is removed so hasUploads(conn) turns false.
  if (list.empty()) uploads.erase(conn);
}

bool UploadManager::abortUpload(rfb::Connection* conn, FileId id) {
  Uploads* list = uploadsOf(conn);
  if (!list) return false;
  for (auto it = list->begin(); it != list->end(); ++it) {
    if ((*it)->id == id) {
      vlog().info("%s upload", "Aborting");
      endUpload(conn, it);
      return true;
    }
  }
  return false;
}

bool UploadManager::abortShareUpload(rfb::Connection* conn, uint32_t shareId) {
  Uploads* list = uploadsOf(conn);
  if (!list) return false;
  for (auto it = list->begin(); it != list->end(); ++it) {
    // Only the first upload of the share is ended per call.
    if ((*it)->id.shareId == shareId) {
      vlog().info("Abort upload");
      endUpload(conn, it);
      return true;
    }
  }
  return false;
}

void UploadManager::abortAll(rfb::Connection* conn) {
  uploads.erase(conn);
}

void UploadManager::addProgressCallback(ProgressCallback* cb) {
  progressCallbacks.push_back(cb);
}

void UploadManager::removeProgressCallback(ProgressCallback* cb) {
  std::erase(progressCallbacks, cb);
}

bool UploadManager::hasUploads() {
  return !uploads.empty();
}

bool UploadManager::hasUploads(rfb::Connection* conn) {
  return uploadsOf(conn) != nullptr;
}

// --- write turns -----------------------------------------------------------------------------

bool UploadManager::withdrawalPending(rfb::Connection* conn) {
  auto i = withdrawals.find(conn);
  return i != withdrawals.end() && !i->second.empty();
}

void UploadManager::sendWithdrawals(rfb::Connection* conn) {
  auto i = withdrawals.find(conn);
  if (i == withdrawals.end()) {
    vlog().error("Share withdrawal not pending");
    return;
  }
  std::set<uint32_t>& ids = i->second;
  // Withdrawals go in ascending identifier order and stop at the first refused write, leaving the
  // rest for a later turn.
  while (!ids.empty()) {
    if (!writer(conn)->writeShareCtrl(*ids.begin(), shareWithdraw, 0)) break;
    ids.erase(ids.begin());
  }
  if (ids.empty()) withdrawals.erase(i);
}

bool UploadManager::shareDataPending(rfb::Connection* conn) {
  auto o = offers.find(conn);
  // An idle offer, or none, has nothing to send; a complete share in state 0 or 2 always has (the
  // advertisement, or remaining entries and the EOF).
  if (o == offers.end() || o->second.state == 1) return false;
  if (shareComplete) return true;
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto s = shares.find(o->second.shareId);
  return s != shares.end() && o->second.consumed < s->second.files.size();
}

void UploadManager::sendShare(rfb::Connection* conn) {
  auto o = offers.find(conn);
  if (o == offers.end()) {
    vlog().error("Share uploaded or not pending");
    return;
  }
  ShareOffer& offer = o->second;
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto s = shares.find(offer.shareId);
  switch (offer.state) {
    case 0: {
      // A share no longer in the table is advertised with flags 0; on success the connection
      // becomes one of its holders.
      const uint32_t flags = s != shares.end() ? s->second.flags : 0;
      if (writer(conn)->writeShareCtrl(offer.shareId, shareAdvertise, flags)) {
        offer.state = 1;
        if (s != shares.end()) s->second.holders.insert(conn);
      }
      return;
    }
    case 1:
      vlog().error("File list not yet requested");
      return;
    default:
      break;
  }
  static const Files kNone;
  const Files& files = s != shares.end() ? s->second.files : kNone;
  // consumed is clamped so the count cannot wrap: 10 files with consumed 4 leaves 6.
  const size_t remaining = files.size() - std::min(offer.consumed, files.size());
  vlog().debug("Upload %lu share entries (%smore pending)", static_cast<unsigned long>(remaining),
               shareComplete ? "no " : "");
  if (remaining > 0) {
    PartialShareEnum entries(
        files.size(), [&files](size_t i) -> const FileMetadata& { return *files[i]; },
        offer.consumed, offer.relName.c_str(), offer.depth);
    writer(conn)->writeShareData(offer.shareId, entries);
    // consumed grows only by what the writer took, so a piece cut short resumes there next turn.
    offer.consumed += entries.advanced();
  }
  // The EOF goes only after the share is complete and every entry consumed; state 1 then allows a
  // new listing request.
  if (shareComplete && offer.consumed >= files.size() &&
      writer(conn)->writeShareDataEOF(offer.shareId))
    offer.state = 1;
}

void UploadManager::sendShareAll() {
  std::vector<rfb::Connection*> conns;
  for (const auto& [conn, offer] : offers)
    if (offer.state != 1) conns.push_back(conn);
  for (rfb::Connection* conn : conns)
    sendShare(conn);
}

bool UploadManager::hasSendableData(rfb::Connection* conn) {
  Uploads* list = uploadsOf(conn);
  if (!list) return false;
  bool sendable = false;
  for (auto& u : *list) {
    // An upload without a source or with an error is always sendable: its error or EOF message
    // must still go out.
    if (!u->source || !u->error.empty()) {
      sendable = true;
      continue;
    }
    // Paused marks an upload that has used all its granted room before its end; it resumes once
    // updateByteLimit raises upTo.
    if (!u->paused && u->position == u->upTo && u->position != u->end) {
      u->paused = true;
      vlog().verbose("upload paused");
    } else if (u->paused && u->position < u->upTo) {
      u->paused = false;
      vlog().verbose("upload resuming (%i)", int(u->upTo - u->position));
    }
    // Sendable when room remains under the limit, or at the end, where the EOF is due.
    if (u->position == u->end || u->position < u->upTo) sendable = true;
  }
  return sendable;
}

bool UploadManager::sendData(rfb::Connection* conn) {
  Uploads* list = uploadsOf(conn);
  if (!list) return false;
  for (auto it = list->begin(); it != list->end(); ++it) {
    Upload& u = **it;
    // Skips exactly the uploads hasSendableData would not count: healthy ones waiting at their
    // limit.
    if (u.source && u.error.empty() && !(u.position < u.upTo) && u.position != u.end) continue;
    // A step that wrote may have ended or moved the upload: the turn ends with it.
    if (sendFileData(conn, *list, it)) return true;
  }
  return false;
}

bool UploadManager::sendFileData(rfb::Connection* conn, Uploads& list, Uploads::iterator it) {
  Upload& u = **it;
  MsgWriter* w = writer(conn);
  bool wrote = false;
  bool wroteData = false;
  // At most 65535 bytes of the granted room per step: position 0 with upTo 200000 gives 65535,
  // position 190000 gives 10000.
  const uint64_t n = u.upTo > u.position ? std::min<uint64_t>(u.upTo - u.position, 65535) : 0;
  if (n > 0 && u.source && u.error.empty()) {
    try {
      if (u.compression == Compression::untested) {
        // Compression is decided once, from at most the first 1024 readable bytes of the first
        // chunk.
        const int readable = u.source->available(int(n), false);
        u.compression =
            readable > 0 && MsgWriter::isCompressible(u.source->getPtr(), std::min(readable, 1024))
                ? Compression::on
                : Compression::off;
      }
      const int consumed = w->writeFileData(u.id, *u.source, n, u.compression == Compression::on);
      if (consumed > 0) {
        // What went out is never read again: a source may reuse its space (a relayed file's
        // ring grants its sender more from it).
        u.source->setCheckpoint();
        u.position += uint64_t(consumed);
        wrote = wroteData = true;
        for (ProgressCallback* cb : callbacks())
          cb->bytesSent(conn, u.id.shareId, u.name.c_str(), uint64_t(consumed));
      }
    } catch (plat::EndOfStream&) {
      // The file ended early: end and upTo shrink to what was sent, so the EOF follows and the
      // callbacks learn the real size.
      u.end = u.upTo = u.position;
      for (ProgressCallback* cb : callbacks())
        cb->sizeKnown(conn, u.id.shareId, u.name.c_str(), u.position);
    } catch (plat::SystemException& e) {
      vlog().error("file read/network write failed: %s", e.str());
      u.error = e.str();
      u.errorCode = errorCodeName(e.errorCode);
    } catch (plat::Exception& e) {
      vlog().error("file read/network write failed: %s", e.str());
      u.error = e.str();
      u.errorCode = "Unspecified";
    }
  }

  bool finished = false;
  // The error is written once; if the writer refuses, the upload returns here untouched and is
  // retried without any EOF.
  if (!u.error.empty() && !u.errorSent) {
    try {
      if (w->writeFileError(u.id, u.error.c_str())) {
        u.errorSent = true;
        finished = true;
        wrote = true;
        for (ProgressCallback* cb : callbacks())
          cb->uploadFailed(u.id.shareId, u.error.c_str(),
                           u.errorCode.isNull() ? "" : u.errorCode.c_str());
      }
    } catch (plat::Exception& e) {
      vlog().error("writeFileError failed: %s", e.str());
      // A failed error write still counts as writing, so sendData ends the turn and the error is
      // tried again later.
      wrote = true;
    }
    if (!u.errorSent) return wrote;
  }
  if (!u.source || u.position == u.end) {
    // Reset so an upload reaching this point ends only when its EOF is written; one whose error
    // went out mid-file skips this and ends without an EOF.
    finished = false;
    try {
      if (w->writeFileEOF(u.id)) {
        finished = true;
        wrote = true;
      }
    } catch (plat::Exception& e) {
      vlog().error("writeFileEOF failed: %s", e.str());
    }
  }
  if (finished) {
    endUpload(conn, it);
  } else if (wroteData) {
    // The connection's uploads take turns.
    list.splice(list.end(), list, it);
  }
  return wrote;
}

}  // namespace ft
