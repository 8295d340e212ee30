/*
 * Reads each connection's "Fops" messages through that connection's own ConnReader, created on
 * first use. The reader dispatches on the type string to one step per message and hands the
 * request or report to the owner callback. Listing requests wait in pending_ until the owner's
 * result arrives, and routeListing then sends it back. DownloadFiles requests record their
 * connection in downloads_ so the later reports reach it. Reports on shares the viewer sends go to
 * every active connection whose file-transfer download manager is receiving that share.
 * Deactivating a connection drops its reader, its queued listings and its download routes.
 */
#include <nbFops/SFopsExtension.h>

#include <nbFops/NbFopsTexts.h>

#include <fops/SModuleFops.h>
#include <ft/DownloadManager.h>
#include <ft/Extension.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rfb/Connection.h>
#include <rfb/MsgWriter.h>

#include <algorithm>
#include <cstring>

namespace nbFops {

namespace {

plat::LogSrc& vlog = logs::sFopsExtension;

}  // namespace

SFopsExtension::SFopsExtension(Callback* owner) : owner_(owner) {}

SFopsExtension::~SFopsExtension() = default;

bool SFopsExtension::isPermitted(rfb::Connection* conn) {
  // This is checked at every message in readType, so a permission lost during a session takes
  // effect on the next message.
  return fops::mayTransferFiles(conn);
}

bool SFopsExtension::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  // Holding a reference into readers_ creates the reader in place on a connection's first message
  // and reuses it for later ones, which keeps the state of a partly read message.
  std::unique_ptr<ConnReader>& reader = readers_[conn];
  if (!reader) reader = std::make_unique<ConnReader>(this, conn);
  return reader->processMsg(is);
}

void SFopsExtension::setActive(rfb::Connection* conn, bool active) {
  if (active) {
    active_.insert(conn);
    return;
  }
  // Dropping the reader discards any half-read message. The connection's pending listings and
  // download routes go too, so later results for them are no longer sent to this connection.
  active_.erase(conn);
  readers_.erase(conn);
  std::erase_if(pending_, [conn](const PendingRequest& r) { return r.conn == conn; });
  std::erase_if(downloads_, [conn](const auto& d) { return d.second == conn; });
}

// --- reading ---------------------------------------------------------------------------------

bool SFopsExtension::ConnReader::processMsg(rdr::InStream& is) {
  try {
    return machine_.run(this, is, &ConnReader::readType);
  } catch (...) {
    // The connection handles the failure; whatever it reads next starts a new message.
    machine_.stateFn = nullptr;
    // paths_ may hold a partly read path list; resetting its reader keeps the next DownloadFiles
    // from continuing it.
    paths_.reader.reset();
    throw;
  }
}

bool SFopsExtension::ConnReader::readType(rdr::InStream& is) {
  plat::String type = is.readShortString();
  // stateFn is cleared before the permission check, so a refused or unknown type leaves no step
  // behind; a known type sets its handler below as the next step.
  machine_.stateFn = nullptr;
  if (!ext_->isPermitted(conn_)) {
    vlog.info("File transfer not permitted: ignoring %s", type.c_str());
    return true;
  }
  static const struct {
    const char* type;
    Step step;
  } kHandlers[] = {
      {"ClientInit", &ConnReader::clientInit},
      {"ListRoots", &ConnReader::listRoots},
      {"ListSubdirs", &ConnReader::listSubdirs},
      {"ListFiles", &ConnReader::listFiles},
      {"DownloadFiles", &ConnReader::downloadFiles},
      {"UploadFiles", &ConnReader::uploadFiles},
      {"DownloadStarted", &ConnReader::downloadStarted},
      {"DownloadCompleted", &ConnReader::downloadCompleted},
      {"DownloadError", &ConnReader::downloadError},
      {"UploadStarted", &ConnReader::uploadStarted},
      {"UploadCompleted", &ConnReader::uploadCompleted},
      {"UploadError", &ConnReader::uploadError},
  };
  // Setting stateFn and returning true has the handler read the rest of the same message.
  for (const auto& h : kHandlers) {
    if (type == h.type) {
      machine_.stateFn = h.step;
      return true;
    }
  }
  vlog.debug("Ignoring message type: %s", type.c_str());
  return true;
}

bool SFopsExtension::ConnReader::clientInit(rdr::InStream& is) {
  int version = is.readU8();
  machine_.stateFn = nullptr;
  vlog.debug("ClientInit, version %d", version);
  rfb::MsgWriter* writer;
  if (rdr::OutStream* os = ext_->startMsg(conn_, "ServerInit", &writer)) {
    // The answer is version 1, whatever version the viewer sent.
    os->writeU8(1);
    writer->endMsg(true);
  }
  return true;
}

bool SFopsExtension::ConnReader::listRoots(rdr::InStream&) {
  machine_.stateFn = nullptr;
  vlog.debug("Listing roots");
  // Roots requests are queued with an empty path. routeListing compares a null path as empty, so a
  // roots listing with either path matches.
  ext_->pending_.push_back({plat::String(""), kRoots, conn_});
  ext_->owner_->listRoots();
  return true;
}

bool SFopsExtension::ConnReader::listSubdirs(rdr::InStream& is) {
  bool refused = false;
  plat::String path = readPath(is, refused);
  machine_.stateFn = nullptr;
  vlog.debug("Listing directories");
  // A path holding a zero byte is answered at once with an error listing and never reaches the
  // owner.
  if (refused) {
    ext_->refuseListing(conn_, "SubdirsResult", path);
    return true;
  }
  ext_->pending_.push_back({path, kSubdirs, conn_});
  ext_->owner_->listDirs(path.c_str());
  return true;
}

bool SFopsExtension::ConnReader::listFiles(rdr::InStream& is) {
  bool refused = false;
  plat::String path = readPath(is, refused);
  // filesOnly is read even for a refused path, so the whole message is consumed.
  bool filesOnly = is.readU8() != 0;
  machine_.stateFn = nullptr;
  vlog.debug("Listing files");
  if (refused) {
    ext_->refuseListing(conn_, "FilesResult", path);
    return true;
  }
  ext_->pending_.push_back({path, kFiles, conn_});
  ext_->owner_->listFiles(path.c_str(), filesOnly);
  return true;
}

bool SFopsExtension::ConnReader::downloadFiles(rdr::InStream& is) {
  // While the path list is incomplete this returns false without clearing stateFn, so this step
  // stays current for the next call.
  if (!paths_.read(is)) return false;
  machine_.stateFn = nullptr;
  vlog.debug("Download files");
  if (paths_.refused) {
    vlog.info("Download %u refused: %s", paths_.id, kBadPathText);
    rfb::MsgWriter* writer;
    if (rdr::OutStream* os = ext_->startMsg(conn_, "DownloadError", &writer)) {
      os->writeU32(paths_.id);
      os->writeShortString(kBadPathText);
      writer->endMsg(true);
    }
    return true;
  }
  // Records which connection asked, so peerDownload reports for this id reach it; the same id sent
  // later from another connection takes the route over.
  ext_->downloads_[paths_.id] = conn_;
  ext_->owner_->download(paths_.id, paths_);
  return true;
}

bool SFopsExtension::ConnReader::uploadFiles(rdr::InStream& is) {
  bool refused = false;
  plat::String path = readPath(is, refused);
  machine_.stateFn = nullptr;
  if (refused) {
    // No answer exists for this request: the folder chosen before stays.
    vlog.info("Upload files refused: %s", kBadPathText);
    return true;
  }
  vlog.debug("Upload files to %s", path.c_str());
  // Sets the folder that received shares go into.
  ext_->owner_->fetchDir(path.c_str());
  return true;
}

bool SFopsExtension::ConnReader::downloadStarted(rdr::InStream& is) {
  uint32_t id = is.readU32();
  uint32_t value = is.readU32();
  machine_.stateFn = nullptr;
  // The viewer's reports get no reply; they are only passed on to the owner.
  ext_->owner_->downloadStarted(id, value);
  return true;
}

bool SFopsExtension::ConnReader::downloadCompleted(rdr::InStream& is) {
  uint32_t id = is.readU32();
  machine_.stateFn = nullptr;
  ext_->owner_->downloadCompleted(id);
  return true;
}

bool SFopsExtension::ConnReader::downloadError(rdr::InStream& is) {
  uint32_t id = is.readU32();
  plat::String text = is.readShortString();
  machine_.stateFn = nullptr;
  ext_->owner_->downloadError(id, text.c_str());
  return true;
}

bool SFopsExtension::ConnReader::uploadStarted(rdr::InStream& is) {
  uint32_t id = is.readU32();
  uint32_t value = is.readU32();
  machine_.stateFn = nullptr;
  ext_->owner_->uploadStarted(id, value);
  return true;
}

bool SFopsExtension::ConnReader::uploadCompleted(rdr::InStream& is) {
  uint32_t id = is.readU32();
  machine_.stateFn = nullptr;
  ext_->owner_->uploadCompleted(id);
  return true;
}

bool SFopsExtension::ConnReader::uploadError(rdr::InStream& is) {
  uint32_t id = is.readU32();
  plat::String text = is.readShortString();
  machine_.stateFn = nullptr;
  ext_->owner_->uploadError(id, text.c_str());
  return true;
}

// --- sending ---------------------------------------------------------------------------------

rdr::OutStream* SFopsExtension::startMsg(rfb::Connection* conn, const char* type,
                                         rfb::MsgWriter** writer) {
  *writer = conn->extensionWriter();
  // With no extension writer the connection cannot send now, and callers skip the message.
  if (!*writer) return nullptr;
  rdr::OutStream& os = (*writer)->startExtensionMsg(kName);
  // Every message body begins with its type as a short string.
  os.writeShortString(type);
  return &os;
}

void SFopsExtension::routeListing(const char* type, const DirEntries& listing) {
  // Requests are matched by path alone, oldest first: if two connections asked for the files of
  // "/a", the first listing for "/a" answers the earlier request.
  auto match = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRequest& r) {
    return strcmp(r.path.c_str() ? r.path.c_str() : "",
                  listing.path.c_str() ? listing.path.c_str() : "") == 0;
  });
  // A listing nobody asked for, or whose requester has gone, is logged and dropped.
  if (match == pending_.end()) {
    vlog.error("Failed to find matching request for path '%s'",
               listing.path.c_str() ? listing.path.c_str() : "");
    return;
  }
  // The request is removed before sending, even when the connection cannot send now.
  rfb::Connection* conn = match->conn;
  pending_.erase(match);
  rfb::MsgWriter* writer;
  if (rdr::OutStream* os = startMsg(conn, type, &writer)) {
    listing.write(*os);
    writer->endMsg(true);
  }
}

void SFopsExtension::refuseListing(rfb::Connection* conn, const char* type,
                                   const plat::String& path) {
  vlog.info("Listing refused: %s", kBadPathText);
  // The error listing bypasses pending_, so no queued request is consumed.
  DirEntries listing;
  listing.path = path;
  listing.error = plat::String(kBadPathText);
  rfb::MsgWriter* writer;
  if (rdr::OutStream* os = startMsg(conn, type, &writer)) {
    listing.write(*os);
    writer->endMsg(true);
  }
}

template <typename Fields>
void SFopsExtension::toDownloader(uint32_t downloadId, const char* type, bool forget,
                                  const Fields& fields) {
  auto i = downloads_.find(downloadId);
  // Ids that were never requested, were refused, have already finished or belong to a closed
  // connection send nothing.
  if (i == downloads_.end()) return;
  rfb::Connection* conn = i->second;
  // Completed and Error end the transfer and forget its route; Started keeps the route for the
  // final report.
  if (forget) downloads_.erase(i);
  rfb::MsgWriter* writer;
  if (rdr::OutStream* os = startMsg(conn, type, &writer)) {
    fields(*os);
    writer->endMsg(true);
  }
}

void SFopsExtension::peerDownloadStarted(uint32_t downloadId, uint32_t shareId) {
  toDownloader(downloadId, "DownloadStarted", false, [&](rdr::OutStream& os) {
    os.writeU32(downloadId);
    os.writeU32(shareId);
  });
}

void SFopsExtension::peerDownloadCompleted(uint32_t downloadId) {
  toDownloader(downloadId, "DownloadCompleted", true,
               [&](rdr::OutStream& os) { os.writeU32(downloadId); });
}

void SFopsExtension::peerDownloadError(uint32_t downloadId, const char* text) {
  toDownloader(downloadId, "DownloadError", true, [&](rdr::OutStream& os) {
    os.writeU32(downloadId);
    // A null text is sent as an empty string.
    os.writeShortString(text ? text : "");
  });
}

template <typename Fields>
void SFopsExtension::toReceivers(ft::Extension* fileTransfer, uint32_t viewerShareId,
                                 const char* type, const Fields& fields) {
  // A copy: sending may close a connection, which leaves the set.
  std::vector<rfb::Connection*> conns(active_.begin(), active_.end());
  for (rfb::Connection* conn : conns) {
    ft::DownloadManager* manager = fileTransfer->getDownloadManager(conn);
    // Connections without a download manager, or receiving a different share, are skipped.
    if (!manager || manager->currentShareId != viewerShareId) continue;
    rfb::MsgWriter* writer;
    if (rdr::OutStream* os = startMsg(conn, type, &writer)) {
      fields(*os);
      writer->endMsg(true);
    }
  }
}

void SFopsExtension::peerUploadStarted(ft::Extension* fileTransfer, uint32_t viewerShareId,
                                       uint32_t shareId) {
  toReceivers(fileTransfer, viewerShareId, "UploadStarted", [&](rdr::OutStream& os) {
    os.writeU32(viewerShareId);
    os.writeU32(shareId);
  });
}

void SFopsExtension::peerUploadCompleted(ft::Extension* fileTransfer, uint32_t viewerShareId,
                                         const std::map<plat::String, plat::String>& paths) {
  // PathMap carries the share id together with the pairs of reported and saved paths, written as
  // one message body.
  PathMap map;
  map.id = viewerShareId;
  map.insert(paths.begin(), paths.end());
  toReceivers(fileTransfer, viewerShareId, "UploadCompleted",
              [&](rdr::OutStream& os) { map.write(os); });
}

void SFopsExtension::peerUploadError(ft::Extension* fileTransfer, uint32_t viewerShareId,
                                     const char* text) {
  toReceivers(fileTransfer, viewerShareId, "UploadError", [&](rdr::OutStream& os) {
    os.writeU32(viewerShareId);
    os.writeShortString(text ? text : "");
  });
}

void SFopsExtension::uploadEntryRefused(rfb::Connection* conn, uint32_t viewerShareId,
                                        const char* text) {
  // A connection that has gone inactive hears nothing.
  if (!active_.contains(conn)) return;
  rfb::MsgWriter* writer;
  if (rdr::OutStream* os = startMsg(conn, "UploadError", &writer)) {
    os->writeU32(viewerShareId);
    os->writeShortString(text);
    writer->endMsg(true);
  }
}

}  // namespace nbFops
