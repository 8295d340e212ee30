#include <nbFops/SUiModuleFops.h>

#include <nbFops/NbFopsTexts.h>

#include <loc/Localize.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <cstring>

namespace nbFops {

namespace {

plat::LogSrc& vlog = logs::sUiModuleFops;

const char* const kFromServer[] = {
    "FopsUi",          "FopsFetchDir",        "FopsDownload",          "FopsListRoots",
    "FopsListDirs",    "FopsListFiles",       "FopsUploadStarted",     "FopsUploadCompleted",
    "FopsUploadError", "FopsDownloadStarted", "FopsDownloadCompleted", "FopsDownloadError",
};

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
  proxy_.closeAllConnections();
}

template <typename Fields>
void SUiModuleFops::send(const char* name, const Fields& fields) {
  io::MsgIpc* server = app->serverChannel();
  if (!server) return;
  rdr::FramedOutStream& os = server->writeMsg(name);
  fields(os);
  os.endMsg(true);
}

void SUiModuleFops::sendList(const char* name, const DirEntries& entries) {
  send(name, [&](rdr::OutStream& os) { entries.write(os); });
}

// --- messages of the server ------------------------------------------------------------------

bool SUiModuleFops::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  owner_.check("SUiModuleFops::processMsg");
  auto is = [name](const char* n) { return strcmp(name, n) == 0; };
  if (is("FopsUi")) {
    fopsUi(body);
  } else if (is("FopsFetchDir")) {
    plat::String dir = body.readString(kMaxStringLength);
    setFetchDir(&autoDownloader_, downloader_, dir.c_str());
  } else if (is("FopsDownload")) {
    download(body);
  } else if (is("FopsListRoots")) {
    scanner_.listRoots();
  } else if (is("FopsListDirs")) {
    plat::String path = body.readString(kMaxStringLength);
    scanner_.listDirs(path.c_str());
  } else if (is("FopsListFiles")) {
    plat::String path = body.readString(kMaxStringLength);
    const bool filesOnly = body.readU8() != 0;
    scanner_.listFiles(path.c_str(), filesOnly);
  } else if (is("FopsUploadStarted")) {
    const uint32_t shareId = body.readU32();
    callbacks_.onUploadStarted(shareId, body.readU32());
  } else if (is("FopsUploadCompleted")) {
    callbacks_.onUploadCompleted(body.readU32());
  } else if (is("FopsUploadError")) {
    const uint32_t shareId = body.readU32();
    plat::String error = body.readShortString();
    callbacks_.onUploadError(shareId, error.c_str());
  } else if (is("FopsDownloadStarted")) {
    const uint32_t viewerJob = body.readU32();
    callbacks_.onDownloadStarted(viewerJob, body.readU32());
  } else if (is("FopsDownloadError")) {
    const uint32_t viewerJob = body.readU32();
    plat::String error = body.readShortString();
    callbacks_.onDownloadError(viewerJob, error.c_str());
  }
  // "FopsDownloadCompleted" changes nothing: the share's own end counts.
  return true;
}

void SUiModuleFops::ipcConnectionChanged(io::MsgIpc&) {
  // A request half read from a channel that went is not continued by the next.
  request_.reader.reset();
}

void SUiModuleFops::fopsUi(rdr::InStream& body) {
  plat::String serverId = body.readShortString();
  const bool available = body.readU8() != 0;
  if (serverId_.isNull() || (!serverId.empty() && serverId == serverId_)) {
    if (serverId_.isNull()) serverId_ = serverId;
    if (available && !listening_)
      startListening();
    else if (!available && listening_)
      stopListening();
  } else {
    // Another server process: its link needs a fresh pipe and nonce.
    serverId_ = serverId;
    stopListening();
    if (available) startListening();
  }
  listening_ = available;
}

void SUiModuleFops::startListening() {
  try {
    listener_.listen();
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

void SUiModuleFops::stopListening() {
  listener_.stop();
}

void SUiModuleFops::pipeListening(const char* pipeName, uint64_t nonce) {
  send("FopsEndpoint", [&](rdr::OutStream& os) {
    os.writeShortString(pipeName);
    os.writeU64(nonce);
  });
}

// --- outgoing transfers ----------------------------------------------------------------------

void SUiModuleFops::download(rdr::InStream& body) {
  if (!request_.read(body)) return;
  peerDummyShare_ = request_.id;
  plat::String error;
  const uint32_t shareId = uploadPaths(uploadManager_, request_, error);
  if (shareId == 0) {
    send("FopsPeerDownloadError", [&](rdr::OutStream& os) {
      os.writeU32(peerDummyShare_);
      os.writeShortString(error.c_str() ? error.c_str() : "");
    });
    // Nothing was offered: a share that starts later is no answer to this request.
    peerDummyShare_ = 0;
  }
}

// --- reports to the server -------------------------------------------------------------------

void SUiModuleFops::peerUploadStarted(uint32_t shareId, uint32_t value) {
  send("FopsPeerUploadStarted", [&](rdr::OutStream& os) {
    os.writeU32(shareId);
    os.writeU32(value);
  });
}

void SUiModuleFops::peerUploadCompleted(uint32_t shareId, uint32_t,
                                        const std::map<plat::String, plat::String>& paths) {
  PathMap map;
  map.id = shareId;
  static_cast<std::map<plat::String, plat::String>&>(map) = paths;
  send("FopsPeerUploadCompleted", [&](rdr::OutStream& os) { map.write(os); });
}

void SUiModuleFops::peerUploadError(uint32_t shareId, uint32_t, const char* error) {
  send("FopsPeerUploadError", [&](rdr::OutStream& os) {
    os.writeU32(shareId);
    os.writeShortString(error ? error : "");
  });
}

void SUiModuleFops::peerDownloadStarted(uint32_t shareId) {
  if (peerDummyShare_ == 0) {
    // Only "FopsDownload" offers files: a share offered otherwise has nobody to report to.
    vlog.error("Share %u started without a request", shareId);
    return;
  }
  peerDownloads_[shareId] = peerDummyShare_;
  send("FopsPeerDownloadStarted", [&](rdr::OutStream& os) {
    os.writeU32(peerDummyShare_);
    os.writeU32(shareId);
  });
}

void SUiModuleFops::peerDownloadCompleted(uint32_t shareId, uint32_t) {
  auto i = peerDownloads_.find(shareId);
  if (i == peerDownloads_.end()) return;
  const uint32_t downloadId = i->second;
  peerDownloads_.erase(i);
  peerDummyShare_ = 0;
  send("FopsPeerDownloadCompleted", [&](rdr::OutStream& os) { os.writeU32(downloadId); });
}

void SUiModuleFops::peerDownloadError(uint32_t shareId, uint32_t, const char* error) {
  auto i = peerDownloads_.find(shareId);
  if (i == peerDownloads_.end()) return;
  const uint32_t downloadId = i->second;
  peerDownloads_.erase(i);
  peerDummyShare_ = 0;
  send("FopsPeerDownloadError", [&](rdr::OutStream& os) {
    os.writeU32(downloadId);
    os.writeShortString(error ? error : "");
  });
}

// --- the status line -------------------------------------------------------------------------

void SUiModuleFops::showText(const char* key) {
  if (dialog_) dialog_->setTransferText(loc::tr(key));
}

void SUiModuleFops::transferStarted(bool started) {
  if (!started) return;
  clearTimer_.stop();
  showText("nbFops_progress_text_transferring");
}

void SUiModuleFops::allSucceeded() {
  showText("nbFops_progress_jobs_succes");
  clearTimer_.start(kClearMs);
}

void SUiModuleFops::finishedWithFailures(bool) {
  showText("nbFops_progress_jobs_fail");
  clearTimer_.start(kClearMs);
}

bool SUiModuleFops::timerFired(plat::Timer*) {
  if (dialog_) dialog_->setTransferText(nullptr);
  return false;
}

}  // namespace nbFops
