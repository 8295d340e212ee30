/*
 * Implements the server side of the file-operations protocol. machine_ calls readType for each
 * message, and readType picks a handler by name. Each request handler reads all its fields, clears
 * stateFn, checks any paths, and passes the request to the owner, either to its DirActions or to a
 * transfer method. Most paths refused by the checks are answered here with the matching result
 * carrying the BadPath, without reaching the file system. ClientInit fixes version_, and before it
 * only ClientInit is accepted. The result writers lay out fields by version; version 3 carries
 * extra fields such as the client tag.
 */
#include <fops/SFopsProto.h>

#include <fops/FopsTexts.h>
#include <fops/Path.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace fops {

namespace {

plat::LogSrc& vlog = logs::sFopsProto;
// Upper bound passed to readString for request paths and tags.
constexpr unsigned kMaxRequestString = 10240;
// Highest version this server speaks; a newer client is served at this one.
constexpr uint32_t kMaxVersion = 4;
// The backslash, announced in ServerInit as this server's separator; the reason Path escapes real
// backslashes in names.
constexpr uint8_t kNativeSeparator = 0x5C;

const char* okOr(const plat::Exception& e, plat::ExceptionText& text) {
  // A default exception has neither message nor type name, so the log shows "ok".
  return e.str()[0] || e.typeName()[0] ? text.c_str() : "ok";
}

}  // namespace

SFopsProto::SFopsProto(Writer* writer, Callback* owner) : FopsProto(writer, owner), owner_(owner) {}

void SFopsProto::setState(StepFn step) {
  machine_.stateFn = static_cast<Step>(step);
}

bool SFopsProto::processMsg(rdr::InStream& in) {
  // readType is the step machine_.run is given to start from; handlers put stateFn back to nullptr
  // once their fields are read.
  return machine_.run(this, in, &SFopsProto::readType);
}

SFopsProto::PathField SFopsProto::readPath(rdr::InStream& in) {
  PathField field;
  // hadNul records whether the field went on past a zero byte, so that the checks can refuse that
  // element.
  field.text = in.readString(kMaxRequestString, true, &field.hadNul);
  return field;
}

void SFopsProto::check(const PathField& path, unsigned flags) {
  checkPath(path.c_str(), flags, path.hadNul);
}

void SFopsProto::checkElement(const PathField& name, unsigned flags) {
  checkPathElement(name.c_str(), flags, name.hadNul);
}

plat::String SFopsProto::readTag(rdr::InStream& in) {
  // Only version 3 has a tag; version 4 reads nothing and gives "".
  return version_ == 3 ? in.readString(kMaxRequestString) : plat::String("");
}

bool SFopsProto::readType(rdr::InStream& in) {
  type_ = in.readShortString();
  skipped_ = false;
  const char* type = type_.c_str();
  // version_ is below 3 before ClientInit and again after ClientClose, so any other message then
  // is a fatal protocol error.
  if (strcmp(type, "ClientInit") != 0 && version_ < 3)
    throw plat::ProtocolError("The fops server is not initialised", true);
  // Transfer data messages are taken by the base class before the request table is searched.
  if (dispatchDataMsg(type)) return true;
  static const struct {
    const char* name;
    Step step;
  } kHandlers[] = {
      {"ClientInit", &SFopsProto::clientInit},
      {"ClientClose", &SFopsProto::clientClose},
      {"GetRoot", &SFopsProto::getRoot},
      {"DirScan", &SFopsProto::dirScan},
      {"CreateFolder", &SFopsProto::createFolder},
      {"DeleteFileOrFolder", &SFopsProto::deleteFileOrFolder},
      {"RenameFileOrFolder", &SFopsProto::renameFileOrFolder},
      {"UploadFile", &SFopsProto::uploadFile},
      {"UploadFolder", &SFopsProto::uploadFolder},
      {"DownloadFile", &SFopsProto::downloadFile},
      {"DownloadFolder", &SFopsProto::downloadFolder},
      {"ReqEntries", &SFopsProto::reqEntries},
  };
  for (const auto& h : kHandlers) {
    if (strcmp(type, h.name) == 0) {
      machine_.stateFn = h.step;
      return true;
    }
  }
  vlog.debug("Ignoring message type: %s", type);
  // An unknown type is skipped, not treated as an error; skipped_ records that for this message.
  skipped_ = true;
  machine_.stateFn = nullptr;
  return true;
}

bool SFopsProto::clientInit(rdr::InStream& in) {
  uint8_t clientVersion = in.readU8();
  // Versions below 3 are refused. A client offering 5 is served at 4; one offering 3 is served at
  // 3.
  if (clientVersion < 3)
    throw plat::ProtocolError("", true).formatMessage("Invalid fops client version: %d",
                                                      clientVersion);
  version_ = std::min<uint32_t>(clientVersion, kMaxVersion);
  machine_.stateFn = nullptr;
  vlog.info("Session started, fops version %u client version %d", version_, clientVersion);
  // The owner hears of the session before ServerInit is written, and a write failure is only
  // logged, so the session stays started.
  owner_->sessionNotify(true);
  try {
    writeServerInit();
  } catch (const plat::Exception& e) {
    vlog.debug("Write error: %s", plat::ExceptionText(e).c_str());
  }
  return true;
}

void SFopsProto::writeServerInit() {
  plat::String computer = owner_->computerName();
  plat::String home = owner_->homeDir();
  plat::String desktop = owner_->desktopDir();
  rdr::OutStream& out = startMsg("ServerInit");
  out.writeU8(static_cast<uint8_t>(version_));
  out.writeU8(kNativeSeparator);
  out.writeU8(owner_->serverFlag() ? 1 : 0);
  // A null c_str is written as an empty string.
  out.writeString(computer.c_str() ? computer.c_str() : "");
  out.writeString(home.c_str() ? home.c_str() : "");
  out.writeString(desktop.c_str() ? desktop.c_str() : "");
  endMsg();
}

bool SFopsProto::clientClose(rdr::InStream&) {
  machine_.stateFn = nullptr;
  vlog.info("File transfer session has ended");
  owner_->sessionNotify(false);
  // Back to zero, so later requests are refused until a new ClientInit.
  version_ = 0;
  return true;
}

bool SFopsProto::getRoot(rdr::InStream&) {
  machine_.stateFn = nullptr;
  owner_->getDirActions()->getRoot();
  return true;
}

bool SFopsProto::dirScan(rdr::InStream& in) {
  // Every field is read before any check, so the stream stays at the next message even when the
  // request is refused.
  PathField path = readPath(in);
  bool dirs = in.readU8() != 0;
  bool files = in.readU8() != 0;
  machine_.stateFn = nullptr;
  vlog.debug("Scanning directory %s", path.text.empty() ? "<root>" : path.c_str());
  try {
    // The empty path is the root and may be scanned; backslashes are refused in every request
    // path.
    check(path, NoBackslash | AllowEmpty);
  } catch (const BadPath& e) {
    vlog.debug("Scan error: %s", plat::ExceptionText(e).c_str());
    dirScanResult(DirEntries(), e);
    return true;
  }
  owner_->getDirActions()->dirScan(path.c_str(), dirs, files);
  return true;
}

bool SFopsProto::createFolder(rdr::InStream& in) {
  PathField parent = readPath(in);
  PathField name = readPath(in);
  machine_.stateFn = nullptr;
  try {
    // The name must be exactly one non-empty element.
    check(parent, NoBackslash | AllowEmpty);
    checkElement(name, NoBackslash);
  } catch (const BadPath& e) {
    // Not joinPath: its preconditions are what just failed.
    std::string shown = std::string(parent.c_str()) + "/" + name.c_str();
    createFolderResult(shown.c_str(), e);
    return true;
  }
  owner_->getDirActions()->createFolder(parent.c_str(), name.c_str());
  return true;
}

bool SFopsProto::deleteFileOrFolder(rdr::InStream& in) {
  PathField path = readPath(in);
  machine_.stateFn = nullptr;
  try {
    // No AllowEmpty: the root itself cannot be deleted.
    check(path, NoBackslash);
  } catch (const BadPath& e) {
    deleteFileOrFolderResult(path.c_str(), e);
    return true;
  }
  owner_->getDirActions()->deleteFileOrFolder(path.c_str());
  return true;
}

bool SFopsProto::renameFileOrFolder(rdr::InStream& in) {
  PathField from = readPath(in);
  PathField to = readPath(in);
  machine_.stateFn = nullptr;
  try {
    check(from, NoBackslash);
    // Both paths must be non-empty; the first failing check is the error reported.
    check(to, NoBackslash);
  } catch (const BadPath& e) {
    renameFileOrFolderResult(from.c_str(), to.c_str(), e);
    return true;
  }
  owner_->getDirActions()->renameFileOrFolder(from.c_str(), to.c_str());
  return true;
}

bool SFopsProto::uploadFile(rdr::InStream& in) {
  uint64_t id = readId(in);
  DirEntry entry;
  entry.read(in);
  // Version 3 sends a string here that is read and dropped.
  if (version_ == 3) in.readString(kMaxRequestString);
  PathField destDir = readPath(in);
  machine_.stateFn = nullptr;
  vlog.info("Upload file id=%s %s to %s", IdText(id).c_str(), entry.name.c_str(), destDir.c_str());
  try {
    check(destDir, NoBackslash | AllowEmpty);
  } catch (const BadPath& e) {
    vlog.debug("Upload file error: %s", plat::ExceptionText(e).c_str());
    // A refused upload is cancelled through the receiver under its id, not answered with a result
    // message.
    cancelByReceiver(id, e);
    return true;
  }
  owner_->uploadFile(id, entry, destDir.c_str());
  return true;
}

bool SFopsProto::uploadFolder(rdr::InStream& in) {
  uint64_t id = readId(in);
  plat::String tag = readTag(in);
  DirEntry entry;
  entry.read(in);
  PathField destDir = readPath(in);
  machine_.stateFn = nullptr;
  vlog.info("Upload dir id=%s %s to %s", IdText(id).c_str(), entry.name.c_str(), destDir.c_str());
  try {
    check(destDir, NoBackslash | AllowEmpty);
  } catch (const BadPath& e) {
    vlog.debug("Upload dir error: %s", plat::ExceptionText(e).c_str());
    // The reply names destDir as received, not a joined folder path.
    uploadFolderResult(id, destDir.c_str(), tag.c_str(), entry, e);
    return true;
  }
  owner_->uploadFolder(id, entry, destDir.c_str(), tag.c_str());
  return true;
}

bool SFopsProto::downloadFile(rdr::InStream& in) {
  uint64_t id = readId(in);
  PathField path = readPath(in);
  plat::String tag = readTag(in);
  machine_.stateFn = nullptr;
  vlog.info("Download file id=%s %s", IdText(id).c_str(), path.c_str());
  // Not caught here: a BadPath leaves processMsg as an exception, not as a DownloadFileResult.
  check(path, NoBackslash);
  owner_->downloadFile(id, path.c_str(), tag.c_str());
  return true;
}

bool SFopsProto::downloadFolder(rdr::InStream& in) {
  uint64_t id = readId(in);
  PathField path = readPath(in);
  plat::String tag = readTag(in);
  machine_.stateFn = nullptr;
  vlog.info("Download dir id=%s %s", IdText(id).c_str(), path.c_str());
  // As in downloadFile, a BadPath from this check is not answered with a result.
  check(path, NoBackslash);
  owner_->downloadFolder(id, path.c_str(), tag.c_str());
  return true;
}

bool SFopsProto::reqEntries(rdr::InStream& in) {
  uint64_t id = readId(in);
  PathField path = readPath(in);
  plat::String tag = readTag(in);
  machine_.stateFn = nullptr;
  vlog.debug("Request directory entries id=%s: %s", IdText(id).c_str(), path.c_str());
  try {
    // No AllowEmpty, so entries of the root itself cannot be requested this way.
    check(path, NoBackslash);
  } catch (const BadPath& e) {
    reqEntriesResult(id, DirEntries(), path.c_str(), tag.c_str(), e);
    return true;
  }
  owner_->reqEntries(id, path.c_str(), tag.c_str());
  return true;
}

// The create, delete and rename results send only the error; their path arguments do not go on the
// wire.
void SFopsProto::writeErrorResult(const char* type, const plat::Exception& error) {
  rdr::OutStream& out = startMsg(type);
  writeError(out, error);
  endMsg();
}

void SFopsProto::getRootResult(const DirEntry& entry) {
  rdr::OutStream& out = startMsg("GetRootResult");
  entry.write(out);
  endMsg();
}

void SFopsProto::dirScanResult(const DirEntries& entries, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("DirScanResult");
  // Entries first, then the error; after a failure the list is empty.
  writeDirEntries(entries, out);
  writeError(out, error);
  endMsg();
}

void SFopsProto::createFolderResult(const char*, const plat::Exception& error) {
  writeErrorResult("CreateFolderResult", error);
}

void SFopsProto::deleteFileOrFolderResult(const char*, const plat::Exception& error) {
  writeErrorResult("DeleteFileOrFolderResult", error);
}

void SFopsProto::renameFileOrFolderResult(const char*, const char*, const plat::Exception& error) {
  writeErrorResult("RenameFileOrFolderResult", error);
}

void SFopsProto::downloadFileResult(uint64_t id, const DirEntry& entry, const char* path,
                                    const char* clientTag, const plat::Exception& error) {
  plat::ExceptionText text(error);
  vlog.debug("Download file result id=%s %s: %s", IdText(id).c_str(),
             entry.name.empty() ? "<null>" : entry.name.c_str(), okOr(error, text));
  rdr::OutStream& out = startMsg("DownloadFileResult");
  writeId(out, id);
  // Version 3 adds the path and tag between id and entry; version 4 sends id, entry and error
  // only.
  if (version_ == 3) {
    out.writeString(path);
    out.writeString(clientTag);
  }
  entry.write(out);
  writeError(out, error);
  endMsg();
}

void SFopsProto::downloadFolderResult(uint64_t id, const DirEntry& entry, const char* clientTag,
                                      const plat::Exception& error) {
  plat::ExceptionText text(error);
  vlog.debug("Download dir result id=%s %s: %s", IdText(id).c_str(),
             entry.name.empty() ? "<null>" : entry.name.c_str(), okOr(error, text));
  rdr::OutStream& out = startMsg("DownloadFolderResult");
  writeId(out, id);
  // Version 3 puts the size before the entry and the tag after it.
  if (version_ == 3) out.writeU64(entry.size);
  entry.write(out);
  if (version_ == 3) out.writeString(clientTag);
  writeError(out, error);
  endMsg();
}

void SFopsProto::reqEntriesResult(uint64_t id, const DirEntries& entries, const char* path,
                                  const char* clientTag, const plat::Exception& error) {
  rdr::OutStream& out = startMsg("ReqEntriesResult");
  // Here the entries come before the id, unlike in the other results.
  writeDirEntries(entries, out);
  writeId(out, id);
  if (version_ == 3) {
    out.writeString(path);
    out.writeString(clientTag);
  }
  writeError(out, error);
  endMsg();
}

void SFopsProto::uploadFolderResult(uint64_t id, const char* folderPath, const char* clientTag,
                                    const DirEntry& entry, const plat::Exception& error) {
  plat::ExceptionText text(error);
  vlog.debug("Upload dir result id=%s %s: %s", IdText(id).c_str(), folderPath, okOr(error, text));
  rdr::OutStream& out = startMsg("UploadFolderResult");
  writeId(out, id);
  // Version 3 adds the tag and entry; the folder path and error are written in every version.
  if (version_ == 3) {
    out.writeString(clientTag);
    entry.write(out);
  }
  out.writeString(folderPath);
  writeError(out, error);
  endMsg();
}

}  // namespace fops
