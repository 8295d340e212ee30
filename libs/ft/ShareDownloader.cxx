/*
 * Downloads received shares into local directories. download builds a Download record and fills up
 * to ftConcurrency slots, each running one file at a time. startNextEntry sanitizes an entry's
 * name and renames it away from existing files. It creates directories at once and, for files,
 * registers a FileStream with the share's download manager. The FileStream calls back progress,
 * complete, failed and writeError. complete frees the slot and starts the next entry, and the
 * record is erased once no slot holds a stream.
 */
#include <ft/ShareDownloader.h>

#include <ft/DownloadManager.h>
#include <ft/Extension.h>
#include <ft/FtParams.h>
#include <ft/FtTexts.h>
#include <ft/UploadManager.h>
#include <ftCommon/FileId.h>
#include <ftCommon/FileMetadata.h>

#include <loc/Localize.h>
#include <loc/TimeString.h>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/LogSrc.h>
#include <plat/path.h>
#include <plat/time.h>

#include <cerrno>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("ShareDownloader");
  return log;
}

// Registers the translated texts once, when the file's statics are initialised.
[[maybe_unused]] const int gTexts = registerTranslations();

// The number of numbered candidates renameOnClash tries before it gives up.
constexpr int kClashTries = 1000;

uint64_t now() {
  // The reports below treat these values as 100 ns units: 10000 per ms and 10^7 per second.
  return uint64_t(plat::getSystemTime());
}

std::string firstComponent(const char* name) {
  // For example, "a/b/c" gives "a", and a name without '/' is returned whole.
  const char* slash = strchr(name, '/');
  return slash ? std::string(name, size_t(slash - name)) : std::string(name);
}

}  // namespace

// --- names -----------------------------------------------------------------------------------

plat::String PosixSanitizePathCallback::sanitizePath(const char* relPath) {
  // Each '/'-separated piece is sanitized on its own and empty pieces are dropped, so "a//b/"
  // keeps only the pieces a and b.
  std::string out;
  const char* p = relPath ? relPath : "";
  while (*p) {
    const char* slash = strchr(p, '/');
    const std::string piece = slash ? std::string(p, size_t(slash - p)) : std::string(p);
    if (!piece.empty()) {
      if (!out.empty()) out += '/';
      out += plat::sanitizeFileName(piece.c_str(), '-').c_str();
    }
    if (!slash) break;
    p = slash + 1;
  }
  // An empty or all-slash path still yields one name from the sanitizer.
  if (out.empty()) out = plat::sanitizeFileName("", '-').c_str();
  return plat::String(out.c_str());
}

std::string ShareDownloader::Download::mapPath(const std::string& relPath) const {
  // Longest prefix first: the whole path, then up to each "/" from the back.
  size_t cut = relPath.size();
  while (true) {
    // For example, with renamed {"a": "a (1)"}, the path "a/b/c" tries "a/b/c", then "a/b", then
    // "a", and gives "a (1)/b/c".
    auto i = renamed.find(relPath.substr(0, cut));
    if (i != renamed.end()) return i->second + relPath.substr(cut);
    // A cut of 0 means the empty prefix has been tried.
    if (cut == 0) break;
    const size_t slash = relPath.rfind('/', cut - 1);
    if (slash == std::string::npos) break;
    cut = slash;
  }
  return relPath;
}

std::string ShareDownloader::Download::localPath(const std::string& relPath) {
  // targetDir always ends in '/', so the mapped path is appended without a separator.
  lastPath = targetDir + mapPath(relPath);
  return lastPath;
}

// Walks each prefix that ends before a '/' and then the whole path, outermost first. A renamed
// parent is therefore in place before its children are checked. Prefixes already checked or
// renamed are skipped.
void ShareDownloader::Download::resolveClashes(const std::string& relPath, int tries) {
  size_t end = 0;
  while (end != std::string::npos) {
    end = relPath.find('/', end + 1);
    const std::string prefix = relPath.substr(0, end);
    if (checked.contains(prefix) || renamed.contains(prefix)) continue;
    renameOnClash(prefix, tries);
  }
}

void ShareDownloader::Download::renameOnClash(const std::string& prefix, int tries) {
  // A file being received lies beside its final name with ".part" until complete.
  auto taken = [](const std::string& path) {
    return plat::fileExists(path.c_str()) || plat::fileExists((path + ".part").c_str());
  };
  // Tested under the mapped path, which already carries any renamed parents.
  if (!taken(localPath(prefix))) {
    checked.insert(prefix);
    return;
  }
  // The suffix goes into the last component, before its extension (a leading dot is no
  // extension).
  const std::string mapped = mapPath(prefix);
  // For example, a taken "docs/report.txt" tries "docs/report (1).txt", then "(2)" and so on,
  // while "dir/.bashrc" has no extension and tries "dir/.bashrc (1)".
  const size_t nameStart = mapped.rfind('/') == std::string::npos ? 0 : mapped.rfind('/') + 1;
  const size_t dot = mapped.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > nameStart;
  const std::string head = hasExt ? mapped.substr(0, dot) : mapped;
  const std::string ext = hasExt ? mapped.substr(dot) : std::string();
  for (int i = 1; i <= tries; ++i) {
    const std::string candidate = head + " (" + std::to_string(i) + ")" + ext;
    if (!taken(targetDir + candidate)) {
      // The whole mapped path is stored, so mapPath returns it for this prefix and for everything
      // under it.
      renamed[prefix] = candidate;
      return;
    }
  }
  throw plat::Exception("Too many name clashes");
}

// --- downloads -------------------------------------------------------------------------------

ShareDownloader::ShareDownloader()
    : builtinSanitizer(std::make_unique<PosixSanitizePathCallback>()),
      sanitizer(builtinSanitizer.get()) {}

ShareDownloader::~ShareDownloader() {
  // Cleared first, so cancelling the remaining downloads reports nothing to the callback.
  cb = nullptr;
  // cancel erases the record it finds, so the loop ends.
  while (!downloads.empty())
    cancel(downloads.front()->id);
}

void ShareDownloader::setSanitizePathCallback(SanitizePathCallback* callback) {
  // A null callback restores the built-in sanitizer.
  sanitizer = callback ? callback : builtinSanitizer.get();
}

std::unique_ptr<ShareDownloader::Download> ShareDownloader::makeRecord(
    ShareProxy* share, const char* directory, std::set<std::string>& topLevel) {
  auto d = std::make_unique<Download>();
  d->id = DownloadId{share->getDownloadManager(), share->getShareId()};
  d->share = share->ref();
  const int concurrency = params::ftConcurrency.getValue();
  // A non-positive setting gives no slots, and download then starts nothing.
  d->slots.resize(size_t(concurrency > 0 ? concurrency : 0));
  // The download counts as idle from the start until the first progress.
  d->startTime = d->idleSince = now();
  for (const auto& entry : share->getFiles()) {
    d->totalBytes += entry->size;
    // Collected so the top-level names can be reported before any file starts.
    topLevel.insert(firstComponent(entry->name.c_str()));
  }
  d->targetDir = directory ? directory : "";
  if (d->targetDir.empty() || d->targetDir.back() != '/') d->targetDir += '/';
  return d;
}

void ShareDownloader::download(ShareProxy* share, const char* directory) {
  std::set<std::string> topLevel;
  std::unique_ptr<Download> d = makeRecord(share, directory, topLevel);
  if (cb) cb->downloadStarted(d->id, topLevel);
  bool running = false;
  // Slots are filled in order; false means every entry is done and completion has already been
  // reported.
  for (int slot = 0; slot < int(d->slots.size()); ++slot) {
    if (!startNextEntry(*d, slot)) break;
    running = true;
  }
  // The record is kept only if some call returned true; if the first call already reported
  // completion, nothing is kept.
  if (!running) return;
  // The reference stays valid after the move, because the record lives on the heap.
  Download& kept = *d;
  downloads.push_back(std::move(d));
  if (cb) cb->downloadDirectory(kept.id, kept.targetDir.c_str());
}

void ShareDownloader::reportCancelled(ShareProxy* share, const char* directory) {
  std::set<std::string> topLevel;
  std::unique_ptr<Download> d = makeRecord(share, directory, topLevel);
  // The record is built only to give the report its id, top-level names and directory.
  if (!cb) return;
  cb->downloadStarted(d->id, topLevel);
  cb->downloadDirectory(d->id, d->targetDir.c_str());
  cb->downloadFailed(d->id, loc::tr("ft_downloadsdialog_status_cancelled"), false, "CancelledJob");
}

void ShareDownloader::reportFailure(Download& d, const plat::Exception& e, bool checkingNames) {
  plat::String message(e.str());
  plat::String code("Unspecified");
  if (const auto* se = dynamic_cast<const plat::SystemException*>(&e)) {
    // System errors report their code's name; other errors stay "Unspecified".
    code = UploadManager::errorCodeName(se->errorCode);
    // While names are being checked, a missing medium means the target is not ready, which gets
    // its own text.
    if (checkingNames && se->errorCode == ENOMEDIUM)
      message = loc::tr("ft_sharedownloader_err_notready");
  }
  vlog().error("%s", message.c_str());
  if (cb) cb->downloadFailed(d.id, message.c_str(), true, code.c_str());
}

bool ShareDownloader::startNextEntry(Download& d, int slot) {
  const auto& files = d.share->getFiles();
  while (true) {
    // All entries are used up, but the download is complete only once no slot still has a stream.
    if (d.nextEntry >= files.size()) {
      for (const Download::Slot& s : d.slots)
        if (s.stream) return true;
      // At least 1, so the rate and the percentage never divide by zero.
      const uint64_t elapsed = std::max<uint64_t>(now() - d.startTime, 1);
      vlog().info("Download complete. Average speed %s.",
                  loc::byteRateString(d.totalBytes * 10000000 / elapsed).c_str());
      vlog().info("Idle time: %ims (%i%%)", int(d.idleTotal / 10000),
                  int(d.idleTotal * 100 / elapsed));
      if (cb) cb->downloadComplete(d.id);
      // Once every file is in, the share is released to its sender.
      if (DownloadManager* mgr = d.share->getDownloadManager()) {
        try {
          mgr->releaseShare(d.share->getShareId());
          mgr->sendReleases();
        } catch (plat::Exception& e) {
          vlog().debug("release: %s", e.str());
        }
      }
      return false;
    }
    const uint32_t index = d.nextEntry;
    const plat::SharedPtr<FileMetadata>& entry = files[index];
    // The local name comes from the sanitized path, while the request below uses the entry's own
    // name.
    const std::string rel = sanitizer->sanitizePath(entry->name.c_str()).c_str();
    if (cb) cb->fileStarted(d.id, rel.c_str());
    try {
      d.resolveClashes(rel, kClashTries);
    } catch (plat::Exception& e) {
      // The slot stays free; the same entry is tried again at the next start.
      reportFailure(d, e, true);
      return true;
    }
    FileStream* stream = nullptr;
    try {
      const std::string local = d.localPath(rel);
      // Directories are made at once and need no slot, so the loop goes on to the next entry.
      if (entry->isDirectory()) {
        plat::mkDirs(local.c_str(), false);
        FileStream::setAttributes(local.c_str(), *entry);
        ++d.nextEntry;
        if (cb) cb->itemCreated(d.id, local.c_str());
        continue;
      }
      const plat::String parent = plat::dirName(local.c_str());
      if (!plat::dirExists(parent.c_str())) plat::mkDirs(parent.c_str(), false);
      DownloadManager* mgr = d.share->getDownloadManager();
      // Checked before the sink is made, so a closed sender leaves no file behind.
      if (!mgr) throw plat::Exception("Connection closed");
      // A file's request number is its index in the share, which is how cancel finds it again.
      const FileId id{d.share->getShareId(), index};
      stream = new FileStream(local.c_str(), entry, this);
      // Recorded before the stream is registered, so callbacks from it find this slot.
      d.slots[size_t(slot)] = Download::Slot{stream, int64_t(index), 0};
      mgr->addStream(id, stream);
      mgr->requestFile(id, entry->name.c_str(), 0, UINT64_MAX);
      mgr->sendFileRequests();
      // Advanced only after the request has gone out, so a failure above leaves this entry to be
      // tried again.
      ++d.nextEntry;
      if (cb) cb->itemCreated(d.id, local.c_str());
      return true;
    } catch (plat::Exception& e) {
      // Only a file sink needs undoing; a failed directory has nothing registered.
      if (stream) {
        DownloadManager* mgr = d.share->getDownloadManager();
        d.slots[size_t(slot)] = Download::Slot{};
        // Registered or not, the sink goes without leaving a partial file.
        if (!mgr || !mgr->endStream(FileId{d.share->getShareId(), index}, e.str()))
          stream->close(e.str());
      }
      reportFailure(d, e, false);
      // true keeps the download going, since the failed entry has not been consumed.
      return true;
    }
  }
}

// Linear over all downloads and slots. When the stream belongs to no download, it returns end and
// leaves slot unset.
ShareDownloader::Downloads::iterator ShareDownloader::find(FileStream* stream, int* slot) {
  for (auto i = downloads.begin(); i != downloads.end(); ++i) {
    for (size_t s = 0; s < (*i)->slots.size(); ++s) {
      if ((*i)->slots[s].stream == stream) {
        *slot = int(s);
        return i;
      }
    }
  }
  return downloads.end();
}

void ShareDownloader::cancel(DownloadId id) {
  auto i = downloads.begin();
  while (i != downloads.end() && (*i)->id != id)
    ++i;
  if (i == downloads.end()) return;
  // Taken out of the list first, so callbacks that run during the cancel no longer find it.
  std::unique_ptr<Download> d = std::move(*i);
  downloads.erase(i);
  DownloadManager* mgr = d->share->getDownloadManager();
  for (const Download::Slot& s : d->slots) {
    if (!s.stream) continue;
    s.stream->suspended = false;
    if (mgr) {
      // Uses the slot's request number, which is the entry index given at request time.
      mgr->cancelDownload(FileId{d->share->getShareId(), uint32_t(s.requestNo)});
    } else {
      // With the sender gone, the sink is closed directly.
      s.stream->close("Download cancelled");
    }
  }
  if (mgr) {
    try {
      mgr->releaseShare(d->share->getShareId());
      mgr->sendReleases();
    } catch (plat::Exception& e) {
      vlog().debug("release: %s", e.str());
    }
  }
}

// --- file callbacks --------------------------------------------------------------------------

void ShareDownloader::progress(FileStream* stream, uint64_t bytesOnDisk) {
  int slot;
  auto i = find(stream, &slot);
  if (i == downloads.end()) return;
  Download& d = **i;
  // The first progress after an idle spell adds that spell to idleTotal.
  if (d.idleSince) {
    d.idleTotal += now() - d.idleSince;
    d.idleSince = 0;
  }
  // Each slot reports its own running count, and done adds the bytes of files already finished.
  d.slots[size_t(slot)].bytes = bytesOnDisk;
  uint64_t done = d.doneBytes;
  for (const Download::Slot& s : d.slots)
    done += s.bytes;
  if (cb)
    cb->progress(d.id, done, d.totalBytes, int(d.nextEntry) - 1, int(d.share->getFiles().size()));
  if (DownloadManager* mgr = d.share->getDownloadManager()) {
    try {
      // Each progress report gives the sender's connection a write turn.
      mgr->getExtension()->scheduleWriteMsg(mgr->getConnection());
    } catch (plat::Exception& e) {
      vlog().debug("scheduleWriteMsg: %s", e.str());
    }
  }
}

void ShareDownloader::complete(FileStream* stream) {
  int slot;
  auto i = find(stream, &slot);
  if (i == downloads.end()) return;
  Download& d = **i;
  // The finished file's bytes move from the slot into doneBytes, so the progress total does not
  // drop.
  d.doneBytes += d.slots[size_t(slot)].bytes;
  d.slots[size_t(slot)] = Download::Slot{};
  // May finish the whole download, or run callbacks that cancel it.
  startNextEntry(d, slot);
  // Looked up again: callbacks may have cancelled the download.
  i = downloads.begin();
  while (i != downloads.end() && i->get() != &d)
    ++i;
  if (i == downloads.end()) return;
  bool anyBytes = false;
  bool anyFile = false;
  for (const Download::Slot& s : d.slots) {
    anyBytes = anyBytes || s.bytes != 0;
    anyFile = anyFile || s.stream;
  }
  // When no slot has written anything yet, idle time starts counting.
  if (!anyBytes) d.idleSince = now();
  // The record goes once no slot holds a stream, which also covers a download whose completion
  // startNextEntry has just reported.
  if (!anyFile) downloads.erase(i);
}

void ShareDownloader::failed(FileStream* stream, const char* message) {
  int slot;
  auto i = find(stream, &slot);
  if (i == downloads.end()) return;
  // The record is removed before the report, so later callbacks from its other streams find
  // nothing.
  std::unique_ptr<Download> d = std::move(*i);
  downloads.erase(i);
  if (cb) cb->downloadFailed(d->id, message, false, "DownloadFailed");
}

void ShareDownloader::writeError(FileStream* stream, const char* message) {
  int slot;
  auto i = find(stream, &slot);
  if (i == downloads.end()) return;
  const DownloadId id = (*i)->id;
  for (auto& d : downloads) {
    if (d->id != id) continue;
    // Every stream of the download is suspended, not only the one that failed, and the record
    // stays in the list.
    for (Download::Slot& s : d->slots)
      if (s.stream) s.stream->suspended = true;
  }
  if (cb) cb->downloadFailed(id, message, true, "WriteFailed");
}

}  // namespace ft
