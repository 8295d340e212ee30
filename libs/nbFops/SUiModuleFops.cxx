/*
 * Serves the server module from the desktop user's session: listings through the directory
 * scanner, files to offer through the upload manager, the folder for received files, and the
 * viewer's transfer reports into callbacks_. "FopsUi" announcements, keyed by the server process's
 * id, start and stop the listener for the file-data link, and pipeListening tells the server where
 * to connect. A served "FopsDownload" is tied to the outgoing share it starts through
 * peerDummyShare_ and peerDownloads_, so the share's start, end or error reaches the server under
 * the server's download id. Batch start and end show as one status line in the dialog, cleared by
 * a timer.
 */
#include <nbFops/SUiModuleFops.h>

#include <nbFops/FopsLinkMsgs.h>
#include <nbFops/NbFopsTexts.h>

#include <loc/Localize.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace nbFops {

namespace {

namespace msg = linkmsg;

plat::LogSrc& vlog = logs::sUiModuleFops;

// Each name here must also have a branch in processMsg to take effect.
const char* const kFromServer[] = {
    msg::kFopsUi,      msg::kFetchDir,        msg::kDownload,          msg::kListRoots,
    msg::kListDirs,    msg::kListFiles,       msg::kUploadStarted,     msg::kUploadCompleted,
    msg::kUploadError, msg::kDownloadStarted, msg::kDownloadCompleted, msg::kDownloadError,
};

// Calls registerTranslations once at load; only the call's effect matters, the value is unused.
[[maybe_unused]] const int gTexts = registerTranslations();

}  // namespace

SUiModuleFops::SUiModuleFops(sui::SUiModuleMgr* app)
    : sui::SUiModule("FileOps", app),
      callbacks_(this, this, &autoDownloader_.downloader(), uploadManager_),
      scanner_(this) {
  autoDownloader_.downloader().setSanitizePathCallback(&sanitizer_);
  if (io::MsgIpc* server = app->serverChannel())
    for (const char* name : kFromServer)
      server->addReader(name, this);
}

SUiModuleFops::~SUiModuleFops() {
  owner_.check("SUiModuleFops::~SUiModuleFops");
  // Links close before the members they use are destroyed.
  proxy_.closeAllConnections();
}

// A listing is lost if the server channel is gone when the scan finishes.
void SUiModuleFops::rootsResult(DirEntries& entries) {
  if (io::MsgIpc* c = server()) msg::writeListResult(*c, msg::kRootsResult, entries);
}

void SUiModuleFops::dirsResult(DirEntries& entries) {
  if (io::MsgIpc* c = server()) msg::writeListResult(*c, msg::kDirsResult, entries);
}

void SUiModuleFops::filesResult(DirEntries& entries) {
  if (io::MsgIpc* c = server()) msg::writeListResult(*c, msg::kFilesResult, entries);
}

// --- messages of the server ------------------------------------------------------------------

bool SUiModuleFops::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  owner_.check("SUiModuleFops::processMsg");
  auto is = [name](const char* n) { return strcmp(name, n) == 0; };
  if (is(msg::kFopsUi)) {
    fopsUi(body);
  } else if (is(msg::kFetchDir)) {
    plat::String dir = msg::readPathMsg(body);
    setFetchDir(&autoDownloader_, downloader_, dir.c_str());
  } else if (is(msg::kDownload)) {
    download(body);
  } else if (is(msg::kListRoots)) {
    scanner_.listRoots();
  } else if (is(msg::kListDirs)) {
    plat::String path = msg::readPathMsg(body);
    scanner_.listDirs(path.c_str());
  } else if (is(msg::kListFiles)) {
    const msg::ListFiles m = msg::readListFiles(body);
    scanner_.listFiles(m.path.c_str(), m.filesOnly);
  } else if (is(msg::kUploadStarted)) {
    const msg::TwoIds m = msg::readTwoIds(body);
    callbacks_.onUploadStarted(m.first, m.second);
  } else if (is(msg::kUploadCompleted)) {
    callbacks_.onUploadCompleted(msg::readIdMsg(body));
  } else if (is(msg::kUploadError)) {
    const msg::IdError m = msg::readIdError(body);
    callbacks_.onUploadError(m.id, m.text.c_str());
  } else if (is(msg::kDownloadStarted)) {
    const msg::TwoIds m = msg::readTwoIds(body);
    callbacks_.onDownloadStarted(m.first, m.second);
  } else if (is(msg::kDownloadError)) {
    const msg::IdError m = msg::readIdError(body);
    callbacks_.onDownloadError(m.id, m.text.c_str());
  }
  // "FopsDownloadCompleted" changes nothing: the share's own end counts.
  return true;
}

void SUiModuleFops::ipcConnectionChanged(io::MsgIpc&) {
  // A request half read from a channel that went is not continued by the next.
  request_.reader.reset();
}

void SUiModuleFops::fopsUi(rdr::InStream& body) {
  const msg::FopsUi m = msg::readFopsUi(body);
  const plat::String& serverId = m.serverId;
  const bool available = m.available;
  // The first announcement adopts its id; a repeat with the same non-empty id only toggles
  // listening when availability changed. Example: "A" available twice listens once; "A" then "B"
  // available stops and listens again.
  if (serverId_.isNull() || (!serverId.empty() && serverId == serverId_)) {
    if (serverId_.isNull()) serverId_ = serverId;
    if (available && !listening_)
      startListening();
    else if (!available && listening_)
      stopListening();
  } else {
    // Another server process: its link needs a fresh pipe and nonce.
    serverId_ = serverId;
    // Stops even when not listening, so any old pipe is gone before the new one.
    stopListening();
    if (available) startListening();
  }
  listening_ = available;
}

void SUiModuleFops::startListening() {
  try {
    // A failed listen is logged only; the server is then sent no endpoint.
    listener_.listen();
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

void SUiModuleFops::stopListening() {
  listener_.stop();
}

void SUiModuleFops::pipeListening(const char* pipeName, uint64_t nonce) {
  if (io::MsgIpc* c = server()) msg::writeEndpoint(*c, pipeName, nonce);
}

// --- outgoing transfers ----------------------------------------------------------------------

void SUiModuleFops::download(rdr::InStream& body) {
  // A request may span several messages; nothing happens until it is complete.
  if (!request_.read(body)) return;
  // Set before offering, so a share that starts while uploadPaths runs is matched to this request.
  peerDummyShare_ = request_.id;
  plat::String error;
  // Share id 0 means nothing was offered; a refused request is never offered and reports the
  // bad-path text instead of uploadPaths' error.
  const uint32_t shareId = request_.refused ? 0 : uploadPaths(uploadManager_, request_, error);
  if (request_.refused) error = plat::String(kBadPathText);
  if (shareId == 0) {
    if (io::MsgIpc* c = server())
      msg::writeIdError(*c, msg::kPeerDownloadError, peerDummyShare_, error.c_str());
    // Nothing was offered: a share that starts later is no answer to this request.
    peerDummyShare_ = 0;
  }
}

// --- reports to the server -------------------------------------------------------------------

void SUiModuleFops::peerUploadStarted(uint32_t shareId, uint32_t value) {
  if (io::MsgIpc* c = server()) msg::writeTwoIds(*c, msg::kPeerUploadStarted, shareId, value);
}

void SUiModuleFops::peerUploadCompleted(uint32_t shareId, uint32_t,
                                        const std::map<plat::String, plat::String>& paths) {
  PathMap map;
  map.id = shareId;
  // PathMap is a path map plus an id; this copies the paths into its map part.
  static_cast<std::map<plat::String, plat::String>&>(map) = paths;
  if (io::MsgIpc* c = server()) msg::writePeerUploadCompleted(*c, map);
}

void SUiModuleFops::peerUploadError(uint32_t shareId, uint32_t, const char* error) {
  if (io::MsgIpc* c = server()) msg::writeIdError(*c, msg::kPeerUploadError, shareId, error);
}

void SUiModuleFops::peerDownloadStarted(uint32_t shareId) {
  if (peerDummyShare_ == 0) {
    // Only "FopsDownload" offers files: a share offered otherwise has nobody to report to.
    vlog.error("Share %u started without a request", shareId);
    return;
  }
  // Remembers which download the share serves, for its completion or error.
  peerDownloads_[shareId] = peerDummyShare_;
  if (io::MsgIpc* c = server())
    msg::writeTwoIds(*c, msg::kPeerDownloadStarted, peerDummyShare_, shareId);
}

void SUiModuleFops::peerDownloadCompleted(uint32_t shareId, uint32_t) {
  auto i = peerDownloads_.find(shareId);
  // Shares not started for a request are ignored.
  if (i == peerDownloads_.end()) return;
  const uint32_t downloadId = i->second;
  peerDownloads_.erase(i);
  // Cleared so the next "FopsDownload" starts fresh; only one request is served at a time.
  peerDummyShare_ = 0;
  if (io::MsgIpc* c = server()) msg::writeIdMsg(*c, msg::kPeerDownloadCompleted, downloadId);
}

void SUiModuleFops::peerDownloadError(uint32_t shareId, uint32_t, const char* error) {
  auto i = peerDownloads_.find(shareId);
  if (i == peerDownloads_.end()) return;
  const uint32_t downloadId = i->second;
  peerDownloads_.erase(i);
  peerDummyShare_ = 0;
  if (io::MsgIpc* c = server()) msg::writeIdError(*c, msg::kPeerDownloadError, downloadId, error);
}

// --- the status line -------------------------------------------------------------------------

void SUiModuleFops::showText(const char* key) {
  // Without an attached dialog the text is dropped.
  if (dialog_) dialog_->setTransferText(loc::tr(key));
}

void SUiModuleFops::transferStarted(bool started) {
  if (!started) return;
  // Stops a pending clear from an earlier batch, which would otherwise hide the new text.
  clearTimer_.stop();
  showText("nbFops_progress_text_transferring");
}

void SUiModuleFops::allSucceeded() {
  showText("nbFops_progress_jobs_succes");
  // The outcome stays for kClearMs, 10 seconds, unless a new batch starts.
  clearTimer_.start(kClearMs);
}

void SUiModuleFops::finishedWithFailures(bool) {
  showText("nbFops_progress_jobs_fail");
  clearTimer_.start(kClearMs);
}

bool SUiModuleFops::timerFired(plat::Timer*) {
  // Null hides the status line.
  if (dialog_) dialog_->setTransferText(nullptr);
  return false;
}

}  // namespace nbFops
