/*
 * Serves the file requests of one viewer connection. proto_ parses messages and calls back into
 * this object, which hands directory requests to dirActions_ and file contents to sender_ and
 * receiver_. Every wire path is mapped through root_, which is built from the fopsDir parameter
 * unless one is passed in. Transfer requests answer through proto_'s result writers, with a
 * plat::Exception left empty on success. A failed upload start is instead aborted in receiver_.
 */
#include <fops/LocalFileServer.h>

#include <fops/FopsTexts.h>
#include <fops/Path.h>
#include <fops/linux/LocalFs.h>

#include <os/KnownFolder.h>
#include <os/OSVersion.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/FileVersion.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace fops {

namespace {

plat::LogSrc& vlog = logs::localFileServer;
constexpr int kMaxSameName = 99;

// The LocalFsRoot constructor throws AssertionFail when fopsDir is not an absolute path.
std::unique_ptr<LocalFsRoot> configuredRoot() {
  return std::make_unique<LocalFsRoot>(params::fopsDir.getValue());
}

// A failure to read the computer name becomes "". The value is used both as the root entry's name
// and in ServerInit.
plat::String computerNameOrEmpty() {
  try {
    return os::getComputerName();
  } catch (const plat::Exception&) {
    return plat::String("");
  }
}

}  // namespace

// Members are built in declaration order, so root_ and proto_ exist before dirActions_ takes their
// addresses. true turns on sorting of scans.
LocalFileServer::LocalFileServer(Callback* callback, FopsProto::Writer* writer,
                                 std::unique_ptr<LocalFsRoot> root)
    : callback_(callback),
      root_(root ? std::move(root) : configuredRoot()),
      proto_(writer, this),
      dirActions_(&proto_, root_.get(), computerNameOrEmpty().c_str(), true),
      sender_(&proto_),
      receiver_(&proto_) {}

LocalFileServer::~LocalFileServer() = default;

void LocalFileServer::sessionNotify(bool started) {
  callback_->sessionNotify(started ? 1 : 0);
}

plat::String LocalFileServer::computerName() {
  return computerNameOrEmpty();
}

// mustBeInside false: a profile folder outside the served tree gives "", and so do exceptions.
// E.g. root /srv and home /home/u give "".
plat::String LocalFileServer::homeDir() {
  try {
    return root_->getRelPath(plat::getProfileDir().c_str(), false);
  } catch (const plat::Exception&) {
    return plat::String("");
  }
}

// Same rule as homeDir: outside the root, or on any error, the answer is "".
plat::String LocalFileServer::desktopDir() {
  try {
    return root_->getRelPath(os::getDesktopDir().c_str(), false);
  } catch (const plat::Exception&) {
    return plat::String("");
  }
}

void LocalFileServer::uploadFile(uint64_t id, const DirEntry& entry, const char* destDir) {
  try {
    OsPath full = root_->getFullPath(destDir);
    // The receiver gets a writer for entry under the destination. An error resolving the path
    // aborts the id in the receiver instead of sending a result.
    receiver_.addFile(id, std::make_unique<LocalFileWriter>(entry, full));
  } catch (const plat::Exception& e) {
    vlog.info("Upload file failed id=%s %s: %s", IdText(id).c_str(), destDir,
              plat::ExceptionText(e).c_str());
    receiver_.abort(id, false, e);
  }
}

void LocalFileServer::uploadFolder(uint64_t id, const DirEntry& entry, const char* destDir,
                                   const char* clientTag) {
  // Preset to destDir joined with the entry name; this is what is reported if anything below
  // fails.
  plat::String folderPath = joinPath(destDir, entry.name.c_str());
  plat::Exception error;
  try {
    OsPath full = root_->getFullPath(destDir);
    // Same steps as LocalDirActions::createFolder: the parent is made if missing, a free name is
    // chosen on its descriptor, and mkdirat runs relative to it.
    plat::Handle dir = makeDirsBeneath(full);
    plat::String osName = nameFromWire(entry.name.c_str());
    plat::String chosen =
        plat::uniqueFileName(osName.c_str(), "(", ")", kMaxSameName,
                             [&](const char* candidate) { return existsAt(dir.fd(), candidate); });
    OsPath created{full.base,
                   full.rel.empty() ? chosen : plat::joinPath(full.rel.c_str(), chosen.c_str())};
    if (mkdirat(dir.fd(), chosen.c_str(), 0777) != 0) throwFsError(errno, "mkDir(%s)", created);
    // The reply carries the name actually created, which may be the bracketed variant.
    folderPath = root_->getRelPath(created.full().c_str(), true);
  } catch (const plat::Exception& e) {
    vlog.info("Upload dir failed id=%s %s: %s", IdText(id).c_str(), folderPath.c_str(),
              plat::ExceptionText(e).c_str());
    error = e;
  }
  proto_.uploadFolderResult(id, folderPath.c_str(), clientTag, entry, error);
}

void LocalFileServer::downloadFile(uint64_t id, const char* path, const char* clientTag) {
  DirEntry entry;
  plat::Exception error;
  try {
    OsPath full = root_->getFullPath(path);
    // Its size is replaced below by the size of the opened file.
    entry = getDirEntry(full, nullptr);
    // Only regular files are data; a device is not even opened (opening may act on it).
    plat::Handle file(
        plat::tryOpenRegularFileWith([&](int flags) { return tryOpenBeneath(full, flags); }, true));
    // The two errno values checked first get plain messages; any other goes through throwFsError
    // with the path.
    if (!file.valid()) {
      if (errno == EISDIR) throw plat::Exception("Path is a directory");
      if (errno == ENXIO) throw plat::Exception("Path is not a regular file");
      throwFsError(errno, "open(%s)", full);
    }
    // The size of the file that was opened, not of whatever the path names by now.
    const plat::FileVersion opened(file.fd());
    entry.size = opened.size();
    // The handle and its FileVersion go to sender_. The closure holds its own copy of full,
    // reopens the path with O_PATH (which needs no read right and opens no device) and returns the
    // identity of what the path names at that moment.
    sender_.addFile(id, path, std::move(file), opened, [full] {
      plat::Handle now(tryOpenBeneath(full, O_PATH));
      return plat::fileIdentity(now.fd());
    });
  } catch (const plat::Exception& e) {
    vlog.info("Download file failed id=%s %s: %s", IdText(id).c_str(), path,
              plat::ExceptionText(e).c_str());
    error = e;
  }
  // Sent on success and on failure. After a failure, entry holds whatever was filled in before it.
  proto_.downloadFileResult(id, entry, path, clientTag, error);
}

void LocalFileServer::downloadFolder(uint64_t id, const char* path, const char* clientTag) {
  DirEntry entry;
  plat::Exception error;
  try {
    OsPath full = root_->getFullPath(path);
    entry = getDirEntry(full, nullptr);
    entry.size = getDirSize(full);
  } catch (const plat::Exception& e) {
    vlog.info("Download top dir failed id=%s %s: %s", IdText(id).c_str(), path,
              plat::ExceptionText(e).c_str());
    error = e;
  }
  proto_.downloadFolderResult(id, entry, clientTag, error);
}

void LocalFileServer::reqEntries(uint64_t id, const char* path, const char* clientTag) {
  DirEntries entries;
  plat::Exception error;
  try {
    // Files and folders together; no sort is applied here, unlike the scans of dirActions_.
    entries = getDirEntries(root_->getFullPath(path), true, true);
  } catch (const plat::Exception& e) {
    vlog.info("Download dir entries failed id=%s %s: %s", IdText(id).c_str(), path,
              plat::ExceptionText(e).c_str());
    error = e;
  }
  proto_.reqEntriesResult(id, entries, path, clientTag, error);
}

}  // namespace fops
