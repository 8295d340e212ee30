/*
 * Runs the receiving side of file transfer for one connection. It follows the peer's share
 * advertisements and collects the listing of the current share. It also keeps one sink per
 * requested file, along with queued requests, aborts and releases. The extension's message
 * handlers feed it events, and its send methods run in the extension's write turns. Each send
 * method writes until the writer refuses and leaves the rest queued for a later turn. Requests and
 * sinks sit under a recursive lock, so endStream can be called while the lock is held. Every sink
 * ends through endStream.
 */
#include <ft/DownloadManager.h>

#include <ft/Extension.h>
#include <ft/FtParams.h>
#include <ft/FtTexts.h>
#include <ft/MsgWriter.h>
#include <ft/Pdu.h>
#include <ft/ShareProxy.h>
#include <ftCommon/FileMetadata.h>

#include <loc/Localize.h>

#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("DownloadManager");
  return log;
}

// Only the call's side effect at load matters; the value is never read.
[[maybe_unused]] const int gTexts = registerTranslations();

}  // namespace

DownloadManager::DownloadManager(Extension* ext, rfb::Connection* conn) : ext(ext), conn(conn) {}

DownloadManager::~DownloadManager() {
  // Cleared first, so sends and data that reach this manager while the sinks are being closed
  // return early and write nothing.
  conn = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    // The loop takes the first entry each time because endStream erases it from the map.
    while (!streams.empty())
      endStream(streams.begin()->first, "Connection closed");
  }
  // Shares that still point at this manager are detached before it goes away.
  ext->orphanShares(this);
}

MsgWriter* DownloadManager::writer() {
  return ext->getMsgWriter(conn);
}

// --- the listing -----------------------------------------------------------------------------

void DownloadManager::shareAdvertised(uint32_t shareId, uint32_t flags) {
  // Repeating the current share's advertisement does not restart its listing.
  if (!conn || shareId == currentShareId) return;
  entries.clear();
  currentShareId = shareId;
  shareFlags = flags;
  // Share 0 leaves nothing to list. Any other id waits for sendShareRequest in the write turn
  // asked for below.
  listingState = shareId == 0 ? 0 : 1;
  ext->scheduleWriteMsg(conn);
}

void DownloadManager::addShareEntry(std::unique_ptr<FileMetadata> entry) {
  // Ownership moves from the unique_ptr into the shared pointer that entries keeps.
  entries.emplace_back(entry.release());
}

void DownloadManager::shareDataComplete(uint32_t shareId) {
  // A completion for a share other than the one being listed is rejected by throwing.
  if (shareId != currentShareId) throw plat::Exception("Bad sequence number in ready");
  listingState = 3;
  activate();
}

void DownloadManager::activate() {
  vlog().debug("activate %u", currentShareId);
  // Each activation wraps this manager in a new proxy, which the extension announces to its share
  // callbacks.
  ext->setActiveShare(ShareProxy::make(this));
}

void DownloadManager::deactivate() {
  ext->setActiveShare(nullptr);
}

void DownloadManager::shareWithdrawn(uint32_t shareId) {
  ShareProxy::Ref active = ext->getActiveShare();
  // Deactivates only when the active share is this manager's proxy for that id, so a share with
  // the same id on another connection stays active.
  if (active && active->getShareId() == shareId && active->getDownloadManager() == this)
    deactivate();
  if (shareId == currentShareId) {
    entries.clear();
    currentShareId = 0;
    listingState = 0;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    const char* text = loc::tr("ft_downloadsdialog_withdrawn");
    // The ids are gathered first because endStream erases from streams, which the loop could not
    // then keep walking.
    std::vector<FileId> ids;
    for (const auto& [id, stream] : streams)
      if (id.shareId == shareId) ids.push_back(id);
    for (FileId id : ids)
      endStream(id, text);
  }
}

void DownloadManager::releaseShare(uint32_t shareId) {
  releases.insert(shareId);
}

bool DownloadManager::sendShareRequest() {
  if (!conn || listingState != 1) return false;
  // If the writer refuses, the state stays 1 and the request is tried again next turn. True is
  // still returned because work remains.
  if (writer()->writeReqShare(currentShareId, "", 0)) listingState = 2;
  return true;
}

bool DownloadManager::sendReleases() {
  const bool had = !releases.empty();
  if (!conn) return had;
  while (!releases.empty()) {
    // Stops at the first release the writer refuses; that release stays in the set for a later
    // turn.
    if (!writer()->writeReleaseShare(*releases.begin())) break;
    releases.erase(releases.begin());
  }
  return had;
}

bool DownloadManager::sendAborts() {
  // Reports whether work existed on entry, even when nothing could be written, so the turn counts
  // it.
  const bool had = !aborts.empty();
  if (!conn) return had;
  while (!aborts.empty()) {
    if (!writer()->writeAbortFile(*aborts.begin())) break;
    aborts.erase(aborts.begin());
  }
  return had;
}

// --- files -----------------------------------------------------------------------------------

void DownloadManager::addStream(FileId id, Stream* stream) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // A duplicate id is refused so an existing sink is not overwritten and lost.
  if (streams.contains(id)) throw plat::Exception("A stream with that id already exists");
  // finish measures the download time from this stamp.
  stream->startTime = uint64_t(plat::getSystemTime());
  streams[id] = stream;
}

void DownloadManager::requestFile(FileId id, const char* relName, uint64_t start, uint64_t end) {
  if (!relName || !*relName) throw plat::Exception("NULL or empty relName");
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Indexing replaces any request already queued for the id. sendFileRequests drops a request
  // whose sink is not registered.
  Request& r = requests[id];
  r.relName = relName;
  r.start = start;
  r.end = end;
}

void DownloadManager::cancelDownload(FileId id) {
  // The abort is queued even when the writer cannot take it now, so the peer is still told to
  // stop; sendAborts then tries at once.
  aborts.insert(id);
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    endStream(id, "Download cancelled");
  }
  sendAborts();
}

DownloadManager::Stream* DownloadManager::findStream(FileId id) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto i = streams.find(id);
  return i == streams.end() ? nullptr : i->second;
}

bool DownloadManager::hasPending() {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // Queued requests count as well, so a file asked for but not yet requested keeps the connection
  // busy.
  return !requests.empty() || !streams.empty();
}

bool DownloadManager::endStream(FileId id, const char* text) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  requests.erase(id);
  auto i = streams.find(id);
  if (i == streams.end()) return false;
  Stream* stream = i->second;
  // The sink leaves the map before close, because close may delete it.
  streams.erase(i);
  stream->close(text);
  return true;
}

bool DownloadManager::sendFileRequests() {
  if (!conn) return false;
  std::lock_guard<std::recursive_mutex> guard(lock);
  bool any = false;
  while (!requests.empty()) {
    auto r = requests.begin();
    auto s = streams.find(r->first);
    // A request with no registered sink is erased without being sent.
    if (s != streams.end()) {
      any = true;
      Stream* stream = s->second;
      // The sink's current window end becomes both the first byte limit and the granted value.
      const uint64_t window = stream->windowEnd();
      // Compressed data is asked for only when this side is the server.
      const uint8_t flags = ext->isServer(conn) ? kReqFileCompressed : 0;
      if (!writer()->writeReqFile(r->second.relName.c_str(), r->first, window, r->second.start,
                                  r->second.end, flags))
        break;
      vlog().info("Requested %s", r->second.relName.c_str());
      vlog().debug("id=(%u, %u), start=%llu, end=%llu, window=%llu", r->first.shareId,
                   r->first.requestNo, static_cast<unsigned long long>(r->second.start),
                   static_cast<unsigned long long>(r->second.end),
                   static_cast<unsigned long long>(window));
      stream->granted = window;
    }
    requests.erase(r);
  }
  return any;
}

bool DownloadManager::sendByteLimits() {
  if (!conn) return false;
  std::lock_guard<std::recursive_mutex> guard(lock);
  const int lwm = params::fileTransferLWM.getValue();
  bool result = false;
  for (auto& [id, stream] : streams) {
    // A sink whose request is still queued is skipped; that request will carry the window.
    if (requests.contains(id)) continue;
    // With a low-water mark set (-1 turns it off), a limit goes out only once the outstanding
    // grant has fallen to lwm or below. For example, with lwm 65536, granted 1000000 and received
    // 900000, the outstanding 100000 bytes mean no update yet. The granted > received test keeps
    // the subtraction from wrapping.
    if (lwm != -1 && stream->granted > stream->received &&
        stream->granted - stream->received > uint64_t(lwm))
      continue;
    const uint64_t w = stream->windowEnd();
    // Nothing to send while the window has not moved past the last grant.
    if (w <= stream->granted) continue;
    result = true;
    // A refused write stops the loop. granted keeps its old value, so the update is tried again
    // next turn.
    if (!writer()->writeUpdateByteLimit(id, w)) break;
    stream->granted = w;
  }
  return result;
}

// --- data ------------------------------------------------------------------------------------

void DownloadManager::dataReady(FileId id, const uint8_t* data, int count) {
  if (!conn) return;
  std::lock_guard<std::recursive_mutex> guard(lock);
  auto i = streams.find(id);
  if (i == streams.end()) {
    vlog().debug("Data received for unknown id (%u, %u)", id.shareId, id.requestNo);
    return;
  }
  Stream* stream = i->second;
  // A zero count marks end of file, which handleFileEOF passes as nullptr, 0. It finishes the
  // download as complete.
  if (count == 0) {
    finish(id, stream, nullptr);
    return;
  }
  try {
    stream->write(data, count);
    stream->received += uint64_t(count);
  } catch (plat::Exception& e) {
    if (dynamic_cast<Stream::CancelledException*>(&e))
      vlog().debug("dataReady: %s", e.str());
    else
      vlog().error("dataReady: %s", e.str());
    // Counted on failure as well, so finish reports every byte that arrived.
    stream->received += uint64_t(count);
    // An abort the writer cannot take now is queued for sendAborts.
    if (!writer()->writeAbortFile(id)) aborts.insert(id);
    // The sink is closed as failed, so a partial file does not stay behind as if complete.
    finish(id, stream, *e.str() ? e.str() : "Download cancelled");
  }
}

void DownloadManager::finish(FileId id, Stream* stream, const char* failure) {
  // The min stops the subtraction from wrapping when the clock reads earlier than startTime. The
  // difference divided by 10000 is what gets logged as milliseconds.
  const uint64_t elapsed = (uint64_t(plat::getSystemTime()) -
                            std::min(stream->startTime, uint64_t(plat::getSystemTime()))) /
                           10000;
  vlog().info("Download %s.", failure ? "cancelled" : "complete");
  vlog().debug(
      "%llu bytes transferred in %llums. %llu bytes/second",
      static_cast<unsigned long long>(stream->received), static_cast<unsigned long long>(elapsed),
      static_cast<unsigned long long>(stream->received * 1000 / std::max<uint64_t>(elapsed, 1)));
  // An empty text tells close the download succeeded.
  endStream(id, failure ? failure : "");
}

void DownloadManager::fileError(FileId id, const char* message) {
  std::lock_guard<std::recursive_mutex> guard(lock);
  // An empty reason would read as success.
  endStream(id, message && *message ? message : "Download failed");
}

}  // namespace ft
