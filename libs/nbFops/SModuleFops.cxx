#include <nbFops/SModuleFops.h>

#include <fops/FopsTexts.h>

#include <os/NamedPipe.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <plat/Uuid.h>

#include <cstring>
#include <memory>

namespace nbFops {

namespace {

plat::LogSrc& vlog = fops::logs::sModuleFops;

const char* const kFromUi[] = {
    "FopsEndpoint",          "FopsRootsResult",         "FopsDirsResult",
    "FopsFilesResult",       "FopsPeerUploadStarted",   "FopsPeerUploadCompleted",
    "FopsPeerUploadError",   "FopsPeerDownloadStarted", "FopsPeerDownloadCompleted",
    "FopsPeerDownloadError",
};

}  // namespace

SModuleFops::SModuleFops(score::SModuleMgr* core) : score::SModule(core) {
  fileTransfer_.setConnectionManager(&relay_);
  proxy_.setConnectionManager(&relay_);
  if (io::MsgIpc* ui = core->getUiIpc())
    for (const char* name : kFromUi)
      ui->addReader(name, this);
}

SModuleFops::~SModuleFops() {
  proxy_.closeAllConnections();
  addExtensions(false);
  sendAvailable(false);
}

void SModuleFops::uiStarted(bool started) {
  addExtensions(started);
}

void SModuleFops::offer() {
  addExtensions(true);
  sendAvailable(true);
}

void SModuleFops::addExtensions(bool add) {
  core->addRemoveExtension(&extension_, add);
  core->addRemoveExtension(&fileTransfer_, add);
}

template <typename Fields>
void SModuleFops::send(const char* name, const Fields& fields) {
  io::MsgIpc* ui = core->getUiIpc();
  if (!ui) return;
  rdr::FramedOutStream& os = ui->writeMsg(name);
  fields(os);
  os.endMsg(true);
}

void SModuleFops::sendId(const char* name, uint32_t id) {
  send(name, [&](rdr::OutStream& os) { os.writeU32(id); });
}

void SModuleFops::sendAvailable(bool available) {
  send("FopsUi", [&](rdr::OutStream& os) {
    os.writeShortString(plat::uniqueId().c_str());
    os.writeU8(available ? 1 : 0);
  });
}

// --- requests of the viewers -----------------------------------------------------------------

void SModuleFops::listRoots() {
  send("FopsListRoots", [](rdr::OutStream&) {});
}

void SModuleFops::listDirs(const char* path) {
  send("FopsListDirs", [&](rdr::OutStream& os) { os.writeString(path); });
}

void SModuleFops::listFiles(const char* path, bool filesOnly) {
  send("FopsListFiles", [&](rdr::OutStream& os) {
    os.writeString(path);
    os.writeU8(filesOnly ? 1 : 0);
  });
}

void SModuleFops::download(uint32_t downloadId, const Paths& paths) {
  send("FopsDownload", [&](rdr::OutStream& os) {
    os.writeU32(downloadId);
    os.writeU32(uint32_t(paths.size()));
    for (const plat::String& p : paths)
      os.writeString(p.c_str() ? p.c_str() : "");
  });
}

void SModuleFops::fetchDir(const char* path) {
  send("FopsFetchDir", [&](rdr::OutStream& os) { os.writeString(path); });
}

void SModuleFops::uploadStarted(uint32_t shareId, uint32_t value) {
  send("FopsUploadStarted", [&](rdr::OutStream& os) {
    os.writeU32(shareId);
    os.writeU32(value);
  });
}

void SModuleFops::uploadCompleted(uint32_t shareId) {
  sendId("FopsUploadCompleted", shareId);
}

void SModuleFops::uploadError(uint32_t shareId, const char* text) {
  send("FopsUploadError", [&](rdr::OutStream& os) {
    os.writeU32(shareId);
    os.writeShortString(text);
  });
}

void SModuleFops::downloadStarted(uint32_t viewerJob, uint32_t value) {
  send("FopsDownloadStarted", [&](rdr::OutStream& os) {
    os.writeU32(viewerJob);
    os.writeU32(value);
  });
}

void SModuleFops::downloadCompleted(uint32_t viewerJob) {
  sendId("FopsDownloadCompleted", viewerJob);
}

void SModuleFops::downloadError(uint32_t viewerJob, const char* text) {
  send("FopsDownloadError", [&](rdr::OutStream& os) {
    os.writeU32(viewerJob);
    os.writeShortString(text);
  });
}

// --- messages of the user-interface process --------------------------------------------------

bool SModuleFops::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (strcmp(name, "FopsEndpoint") == 0) {
    connectFileData(body);
  } else if (strcmp(name, "FopsRootsResult") == 0) {
    if (results_.read(body)) extension_.rootsResult(results_);
  } else if (strcmp(name, "FopsDirsResult") == 0) {
    if (results_.read(body)) extension_.dirsResult(results_);
  } else if (strcmp(name, "FopsFilesResult") == 0) {
    if (results_.read(body)) extension_.filesResult(results_);
  } else if (strcmp(name, "FopsPeerUploadStarted") == 0) {
    uint32_t shareId = body.readU32();
    auto i = forwardedShares().find(shareId);
    if (i != forwardedShares().end())
      extension_.peerUploadStarted(&fileTransfer_, i->second, shareId);
  } else if (strcmp(name, "FopsPeerUploadCompleted") == 0) {
    if (pathMap_.read(body)) {
      auto i = forwardedShares().find(pathMap_.id);
      if (i != forwardedShares().end())
        extension_.peerUploadCompleted(&fileTransfer_, i->second, pathMap_);
      forwardedShares().erase(pathMap_.id);
    }
  } else if (strcmp(name, "FopsPeerUploadError") == 0) {
    uint32_t shareId = body.readU32();
    plat::String error = body.readShortString();
    auto i = forwardedShares().find(shareId);
    if (i != forwardedShares().end())
      extension_.peerUploadError(&fileTransfer_, i->second, error.c_str());
    forwardedShares().erase(shareId);
  } else if (strcmp(name, "FopsPeerDownloadStarted") == 0) {
    uint32_t downloadId = body.readU32();
    uint32_t shareId = body.readU32();
    extension_.peerDownloadStarted(downloadId, shareId);
  } else if (strcmp(name, "FopsPeerDownloadCompleted") == 0) {
    extension_.peerDownloadCompleted(body.readU32());
  } else if (strcmp(name, "FopsPeerDownloadError") == 0) {
    uint32_t downloadId = body.readU32();
    plat::String error = body.readShortString();
    extension_.peerDownloadError(downloadId, error.c_str());
  }
  return true;
}

void SModuleFops::ipcConnectionChanged(io::MsgIpc&) {
  // A list half read from a user-interface process that went is not continued by the next.
  results_.reader.reset();
  pathMap_.reader.reset();
}

void SModuleFops::connectFileData(rdr::InStream& body) {
  plat::String pipeName = body.readShortString();
  uint8_t nonce[8];
  body.readBytes(nonce, sizeof nonce);
  try {
    if (!fileDataAcceptor_) throw plat::Exception("No file transfer relay for the file-data link");
    auto link = std::make_unique<os::NamedPipeIo>(pipeName.c_str());
    link->getOutStream()->writeBytes(nonce, sizeof nonce);
    link->getOutStream()->flush();
    fileDataAcceptor_->accept(link.release());
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

}  // namespace nbFops
