/*
 * Connects the viewers' file-browser and file-transfer extensions to the user-interface process,
 * which does all file work; this module reads and writes no file itself. The constructor points
 * both file-transfer sides, the viewers' extension and the proxy for the file-data link, at the
 * one relay manager, and registers for each user-interface message name. Viewer requests and
 * reports become named messages on the core's user-interface channel and are dropped while there
 * is none. processMsg sends the replies back to the extension, mapping relayed share ids through
 * the relay's table. "FopsEndpoint" opens the named pipe and hands it to the acceptor.
 */
#include <nbFops/SModuleFops.h>

#include <nbFops/FopsLinkMsgs.h>

#include <fops/FopsTexts.h>

#include <os/NamedPipe.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <plat/Uuid.h>

#include <cstring>
#include <memory>

namespace nbFops {

namespace {

namespace msg = linkmsg;

plat::LogSrc& vlog = fops::logs::sModuleFops;

// The names this module reads; a name left out here never reaches processMsg, even if processMsg
// handles it.
const char* const kFromUi[] = {
    msg::kEndpoint,          msg::kRootsResult,         msg::kDirsResult,
    msg::kFilesResult,       msg::kPeerUploadStarted,   msg::kPeerUploadCompleted,
    msg::kPeerUploadError,   msg::kPeerDownloadStarted, msg::kPeerDownloadCompleted,
    msg::kPeerDownloadError,
};

}  // namespace

SModuleFops::SModuleFops(score::SModuleMgr* core) : score::SModule(core) {
  // Both file-transfer sides share relay_, which is what lets shares pass between the viewers and
  // the file-data link; relay_ is declared first, so it is built before them and destroyed after
  // them.
  fileTransfer_.setConnectionManager(&relay_);
  fileTransfer_.addShareCallback(this);
  proxy_.setConnectionManager(&relay_);
  // Readers are added only here, once; if the core has no user-interface channel at construction,
  // none are added.
  if (io::MsgIpc* ui = core->getUiIpc())
    for (const char* name : kFromUi)
      ui->addReader(name, this);
}

SModuleFops::~SModuleFops() {
  // The share callback goes first, so no refusal reaches a module being torn down; then links
  // close, the extensions are withdrawn and the user-interface process hears the browser is gone.
  fileTransfer_.removeShareCallback(this);
  proxy_.closeAllConnections();
  addExtensions(false);
  sendAvailable(false);
}

void SModuleFops::uiStarted(bool started) {
  addExtensions(started);
}

// Runs on every status update and session change, so the availability message repeats; the
// user-interface side starts listening only when it is not already.
void SModuleFops::offer() {
  addExtensions(true);
  sendAvailable(true);
}

void SModuleFops::addExtensions(bool add) {
  core->addRemoveExtension(&extension_, add);
  core->addRemoveExtension(&fileTransfer_, add);
}

void SModuleFops::sendAvailable(bool available) {
  // The process's unique id lets the user-interface side tell a repeated announcement from a new
  // server process, which needs a fresh pipe and nonce.
  if (io::MsgIpc* c = ui()) msg::writeFopsUi(*c, plat::uniqueId().c_str(), available);
}

// --- requests of the viewers -----------------------------------------------------------------

void SModuleFops::listRoots() {
  // With no channel the request vanishes and the viewer gets no result.
  if (io::MsgIpc* c = ui()) msg::writeNoFields(*c, msg::kListRoots);
}

void SModuleFops::listDirs(const char* path) {
  if (io::MsgIpc* c = ui()) msg::writePathMsg(*c, msg::kListDirs, path);
}

void SModuleFops::listFiles(const char* path, bool filesOnly) {
  if (io::MsgIpc* c = ui()) msg::writeListFiles(*c, path, filesOnly);
}

void SModuleFops::download(uint32_t downloadId, const Paths& paths) {
  if (io::MsgIpc* c = ui()) msg::writeDownload(*c, downloadId, paths);
}

void SModuleFops::fetchDir(const char* path) {
  if (io::MsgIpc* c = ui()) msg::writePathMsg(*c, msg::kFetchDir, path);
}

void SModuleFops::uploadStarted(uint32_t shareId, uint32_t value) {
  if (io::MsgIpc* c = ui()) msg::writeTwoIds(*c, msg::kUploadStarted, shareId, value);
}

void SModuleFops::uploadCompleted(uint32_t shareId) {
  if (io::MsgIpc* c = ui()) msg::writeIdMsg(*c, msg::kUploadCompleted, shareId);
}

void SModuleFops::uploadError(uint32_t shareId, const char* text) {
  if (io::MsgIpc* c = ui()) msg::writeIdError(*c, msg::kUploadError, shareId, text);
}

void SModuleFops::downloadStarted(uint32_t viewerJob, uint32_t value) {
  if (io::MsgIpc* c = ui()) msg::writeTwoIds(*c, msg::kDownloadStarted, viewerJob, value);
}

void SModuleFops::downloadCompleted(uint32_t viewerJob) {
  if (io::MsgIpc* c = ui()) msg::writeIdMsg(*c, msg::kDownloadCompleted, viewerJob);
}

void SModuleFops::downloadError(uint32_t viewerJob, const char* text) {
  if (io::MsgIpc* c = ui()) msg::writeIdError(*c, msg::kDownloadError, viewerJob, text);
}

void SModuleFops::shareEntryRefused(rfb::Connection* conn, uint32_t shareId, const char* error) {
  extension_.uploadEntryRefused(conn, shareId, error);
}

// --- messages of the user-interface process --------------------------------------------------

bool SModuleFops::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  // Always returns true; a name matching none of the branches is ignored.
  if (strcmp(name, msg::kEndpoint) == 0) {
    connectFileData(body);
  } else if (strcmp(name, msg::kRootsResult) == 0) {
    // read reports true only once a whole list is assembled; until then the partial list stays in
    // results_ across messages.
    if (results_.read(body)) extension_.rootsResult(results_);
  } else if (strcmp(name, msg::kDirsResult) == 0) {
    if (results_.read(body)) extension_.dirsResult(results_);
  } else if (strcmp(name, msg::kFilesResult) == 0) {
    if (results_.read(body)) extension_.filesResult(results_);
  } else if (strcmp(name, msg::kPeerUploadStarted) == 0) {
    const uint32_t shareId = msg::readTwoIds(body).first;
    // Maps the link's share id to the viewer connection's id; a share not in the table is not
    // reported.
    auto i = forwardedShares().find(shareId);
    if (i != forwardedShares().end())
      extension_.peerUploadStarted(&fileTransfer_, i->second, shareId);
  } else if (strcmp(name, msg::kPeerUploadCompleted) == 0) {
    if (pathMap_.read(body)) {
      auto i = forwardedShares().find(pathMap_.id);
      if (i != forwardedShares().end())
        extension_.peerUploadCompleted(&fileTransfer_, i->second, pathMap_);
      // A completed share leaves the table whether or not it was found.
      forwardedShares().erase(pathMap_.id);
    }
  } else if (strcmp(name, msg::kPeerUploadError) == 0) {
    const msg::IdError m = msg::readIdError(body);
    auto i = forwardedShares().find(m.id);
    if (i != forwardedShares().end())
      extension_.peerUploadError(&fileTransfer_, i->second, m.text.c_str());
    forwardedShares().erase(m.id);
  } else if (strcmp(name, msg::kPeerDownloadStarted) == 0) {
    const msg::TwoIds m = msg::readTwoIds(body);
    // Download reports carry the viewer's job ids and need no mapping.
    extension_.peerDownloadStarted(m.first, m.second);
  } else if (strcmp(name, msg::kPeerDownloadCompleted) == 0) {
    extension_.peerDownloadCompleted(msg::readIdMsg(body));
  } else if (strcmp(name, msg::kPeerDownloadError) == 0) {
    const msg::IdError m = msg::readIdError(body);
    extension_.peerDownloadError(m.id, m.text.c_str());
  }
  return true;
}

void SModuleFops::ipcConnectionChanged(io::MsgIpc&) {
  // A list half read from a user-interface process that went is not continued by the next.
  results_.reader.reset();
  pathMap_.reader.reset();
}

void SModuleFops::connectFileData(rdr::InStream& body) {
  // The endpoint is read before the try, so the message body is consumed even when no link is
  // made.
  const msg::Endpoint m = msg::readEndpoint(body);
  try {
    if (!fileDataAcceptor_) throw plat::Exception("No file transfer relay for the file-data link");
    auto link = std::make_unique<os::NamedPipeIo>(m.pipeName.c_str());
    link->getOutStream()->writeBytes(m.nonce, sizeof m.nonce);
    link->getOutStream()->flush();
    // release hands the pipe to the acceptor only after the nonce is flushed; if anything earlier
    // throws, the unique_ptr destroys the pipe and the error is only logged.
    fileDataAcceptor_->accept(link.release());
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

}  // namespace nbFops
