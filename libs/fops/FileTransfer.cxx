/*
 * Moves file contents between a sender that reads an opened file and a receiver that writes
 * through a FileWriter, each keeping its transfers in a list keyed by id. The receiver drives the
 * flow: addFile asks for a window with dataReq, the sender answers with dataChunk calls up to that
 * position, and the receiver asks again once it passes nextRequestAt, ending with commit and
 * complete. On error, either side drops its record and tells the other through cancelBySender or
 * cancelByReceiver. LocalFileWriter writes into a uniquely named temporary file in the target
 * folder and renames it to a free final name on commit.
 */
#include <fops/FileTransfer.h>

#include <fops/FopsTexts.h>
#include <fops/Path.h>
#include <fops/linux/LocalFs.h>

#include <plat/File.h>
#include <plat/FileAt.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fops {

namespace {

constexpr int kMaxSameName = 99;

// Position as a share of size, for the verbose log; an empty file is done.
long long percent(uint64_t pos, uint64_t size) {
  // For example, position 50 of a 200-byte file gives 25.
  return size == 0
             ? 100
             : static_cast<long long>(static_cast<double>(pos) * 100.0 / static_cast<double>(size));
}

struct timespec toTimespec(uint64_t fileTime) {
  // UTIME_OMIT leaves that time unchanged, which is what a zero, meaning unknown, asks for.
  struct timespec t = {0, UTIME_OMIT};
  if (fileTime == 0) return t;
  // Ticks are 100 ns, so 10000000 make a second; the remainder times 100 gives the nanoseconds.
  t.tv_sec = static_cast<time_t>(fileTime / 10000000) - 11644473600LL;
  t.tv_nsec = static_cast<long>(fileTime % 10000000) * 100;
  return t;
}

}  // namespace

// --- FileSender ------------------------------------------------------------------------------

FileSender::FileSender(DataReceiver* receiver) : receiver_(receiver) {}

FileSender::~FileSender() = default;

std::vector<FileSender::File>::iterator FileSender::find(uint64_t id) {
  return std::find_if(files_.begin(), files_.end(), [id](const File& f) { return f.id == id; });
}

void FileSender::addFile(uint64_t id, const char* path, plat::Handle file,
                         const plat::FileVersion& opened, Named named) {
  if (find(id) != files_.end())
    throw plat::ProtocolError("", true).formatMessage("Transfer id %s is in use",
                                                      IdText(id).c_str());
  const uint64_t size = opened.size();
  logs::fileSender.info("New id=%s %s %lld bytes", IdText(id).c_str(), path, (long long)size);
  files_.push_back(
      File{id, plat::String(path), size, 0, std::move(file), opened, std::move(named)});
}

void FileSender::dataReq(uint64_t id, uint64_t pos) {
  auto it = find(id);
  if (it == files_.end()) return;
  File& f = *it;
  if (logs::fileSender.admits(plat::LogSrc::kVerbose))
    logs::fileSender.verbose("DataReq id=%s %lld (%lld%%)", IdText(id).c_str(), (long long)pos,
                             percent(pos, f.size));
  try {
    // A request must reach past what was already sent and stay within the size taken when the file
    // was opened.
    if (!(f.sent < pos && pos <= f.size))
      throw plat::ProtocolError("Fops request bad position", true);
    // A single buffer of kMaxChunk bytes, allocated on the first request, serves every file.
    if (!buffer_) buffer_.reset(new uint8_t[kMaxChunk]);
    while (f.sent < pos) {
      size_t want = static_cast<size_t>(std::min(pos - f.sent, kMaxChunk));
      // Each pass reads at most kMaxChunk bytes: asking for 3 chunks' worth takes at least three
      // reads and three dataChunk calls.
      ssize_t n = read(f.file.fd(), buffer_.get(), want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw plat::SystemExceptionFmt("Read error (%s)", errno, f.path.c_str());
      // Shorter than when it was opened.
      if (n == 0) throw plat::FileChanged();
      // The receiver takes the file as whole with its last bytes: they go only while it is the
      // file opened, unchanged, so a save during the transfer never arrives spliced.
      if (f.sent + static_cast<uint64_t>(n) == f.size)
        f.opened.checkUnchanged(f.file.fd(), f.named());
      receiver_->dataChunk(id, f.sent, rdr::Span{static_cast<int>(n), buffer_.get()});
      f.sent += static_cast<uint64_t>(n);
    }
  } catch (const plat::Exception& e) {
    // The record is looked up again because calls made into the receiver while sending can have
    // erased it.
    it = find(id);
    logs::fileSender.info("Error id=%s %s: %s", IdText(id).c_str(),
                          it != files_.end() ? it->path.c_str() : "(unknown)",
                          plat::ExceptionText(e).c_str());
    receiver_->cancelBySender(id, e);
    if (it != files_.end()) files_.erase(it);
  }
}

void FileSender::cancelByReceiver(uint64_t id, const plat::Exception& error) {
  auto it = find(id);
  logs::fileSender.info("Cancel by receiver id=%s %s: %s", IdText(id).c_str(),
                        it != files_.end() ? it->path.c_str() : "(unknown)",
                        plat::ExceptionText(error).c_str());
  if (it != files_.end()) files_.erase(it);
}

void FileSender::complete(uint64_t id) {
  auto it = find(id);
  logs::fileSender.info("Complete id=%s %s", IdText(id).c_str(),
                        it != files_.end() ? it->path.c_str() : "(unknown)");
  if (it != files_.end()) files_.erase(it);
}

// --- FileReceiver ----------------------------------------------------------------------------

FileReceiver::FileReceiver(DataSender* sender) : sender_(sender) {}

FileReceiver::~FileReceiver() = default;

std::vector<FileReceiver::File>::iterator FileReceiver::find(uint64_t id) {
  return std::find_if(files_.begin(), files_.end(), [id](const File& f) { return f.id == id; });
}

void FileReceiver::addFile(uint64_t id, std::unique_ptr<FileWriter> writer) {
  uint64_t size = writer->entry().size;
  if (find(id) != files_.end()) {
    // The records assume unique ids: the second transfer is refused, the first goes on.
    plat::ProtocolError e("", true);
    e.formatMessage("Transfer id %s is in use", IdText(id).c_str());
    logs::fileReceiver.info("Error id=%s %s: %s", IdText(id).c_str(), writer->getName(),
                            plat::ExceptionText(e).c_str());
    // The refused writer is destroyed, which discards its temporary file, before the cancel goes
    // to the sender.
    writer.reset();
    sender_->cancelByReceiver(id, e);
    return;
  }
  logs::fileReceiver.info("New id=%s %s %lld bytes", IdText(id).c_str(), writer->getName(),
                          (long long)size);
  files_.push_back(File{id, std::move(writer), size});
  auto it = files_.end() - 1;
  try {
    // An empty file needs no data request: it is committed and completed at once.
    if (size == 0) {
      finish(it);
      return;
    }
    requestWindow(*it);
  } catch (const plat::Exception& e) {
    // With onlyIfKnown, a failure that comes after finish has erased the record sends no cancel; a
    // failure while the record remains erases it and cancels.
    abort(id, true, e);
  }
}

void FileReceiver::requestWindow(File& f) {
  // With nothing received and a size above kWindow, the target is kWindow and the next request is
  // due at kRefill; when the rest fits in one window, nextRequestAt is the size, so the last chunk
  // finishes the transfer instead of asking again.
  uint64_t target = std::min(f.received + kWindow, f.size);
  f.nextRequestAt = target == f.size ? f.size : f.received + kRefill;
  sender_->dataReq(f.id, target);
  if (logs::fileReceiver.admits(plat::LogSrc::kVerbose))
    logs::fileReceiver.verbose("DataReq id=%s %lld (%lld%%)", IdText(f.id).c_str(),
                               (long long)target, percent(target, f.size));
}

void FileReceiver::finish(std::vector<File>::iterator it) {
  // Commit comes before the erase, so if it throws, the record is still there for the caller's
  // error path to erase and cancel.
  it->writer->commit();
  uint64_t id = it->id;
  logs::fileReceiver.info("Complete id=%s %s", IdText(id).c_str(), it->writer->getName());
  // The record is gone before the sender hears of completion.
  files_.erase(it);
  sender_->complete(id);
}

void FileReceiver::dataChunk(uint64_t id, uint64_t pos, rdr::Span bytes) {
  auto it = find(id);
  if (it == files_.end()) return;
  try {
    uint64_t len = static_cast<uint64_t>(bytes.length);
    // Chunks must arrive in order with no gap or overlap, and may never run past the size
    // announced in the entry.
    if (pos != it->received || len > it->size - it->received)
      throw plat::ProtocolError("Fops write bad position/size", true);
    it->writer->write(bytes);
    it->received += len;
    if (it->received == it->size) {
      finish(it);
    } else if (it->received >= it->nextRequestAt) {
      requestWindow(*it);
    }
  } catch (const plat::Exception& e) {
    it = find(id);
    logs::fileReceiver.info("Error id=%s %s: %s", IdText(id).c_str(),
                            it != files_.end() ? it->writer->getName() : "(unknown)",
                            plat::ExceptionText(e).c_str());
    if (it != files_.end()) files_.erase(it);
    sender_->cancelByReceiver(id, e);
  }
}

void FileReceiver::cancelBySender(uint64_t id, const plat::Exception& error) {
  auto it = find(id);
  logs::fileReceiver.info("Cancel by sender id=%s %s: %s", IdText(id).c_str(),
                          it != files_.end() ? it->writer->getName() : "(unknown)",
                          plat::ExceptionText(error).c_str());
  if (it != files_.end()) files_.erase(it);
}

void FileReceiver::abort(uint64_t id, bool onlyIfKnown, const plat::Exception& error) {
  auto it = find(id);
  if (onlyIfKnown && it == files_.end()) return;
  logs::fileReceiver.info("Cancel by receiver id=%s %s: %s", IdText(id).c_str(),
                          it != files_.end() ? it->writer->getName() : "(unknown)",
                          plat::ExceptionText(error, "cancelled").c_str());
  if (it != files_.end()) files_.erase(it);
  sender_->cancelByReceiver(id, error);
}

// --- LocalFileWriter -------------------------------------------------------------------------

LocalFileWriter::LocalFileWriter(const DirEntry& entry, const OsPath& dir)
    : FileWriter(entry), osName_(nameFromWire(entry.name.c_str())) {
  plat::String shownDir = dir.full();
  displayPath_ = plat::joinPath(shownDir.c_str(), osName_.c_str());
  // Later steps open, test and rename names relative to this directory handle, not by path.
  dir_ = openBeneath(dir, O_PATH | O_DIRECTORY, "open(%s)");
  std::string temp = std::string(osName_.c_str()) + ".tmp";
  // Names are tried as "name.tmp" and then with a number in parentheses; O_EXCL turns a name taken
  // between check and open into EEXIST, which is retried up to three times, while any other error
  // stops at once.
  for (int attempt = 0; attempt < 3 && !file_.valid(); ++attempt) {
    tempName_ = plat::uniqueFileName(temp.c_str(), "(", ")", kMaxSameName,
                                     [this](const char* c) { return existsAt(dir_.fd(), c); });
    file_.reset(openat(dir_.fd(), tempName_.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file_.valid() && errno != EEXIST) break;
  }
  if (!file_.valid()) {
    plat::String shown = plat::joinPath(shownDir.c_str(), tempName_.c_str());
    // Clearing the name keeps the destructor from removing a file this writer never created.
    tempName_ = plat::String();
    throw plat::SystemExceptionFmt("openat(%s)", errno, shown.c_str());
  }
  // The file's identity is recorded so that removal and rename act only on this very file.
  tempFile_ = plat::fileIdentity(file_.fd());
  logs::fileWriter.debug("Writing to %s/%s", shownDir.c_str(), tempName_.c_str());
}

LocalFileWriter::~LocalFileWriter() {
  file_.close();
  // The name is still set only when commit did not finish; the file is removed only if the name
  // still refers to the recorded file.
  if (!tempName_.isNull()) {
    logs::fileWriter.debug("Removing %s", tempName_.c_str());
    if (!plat::tryRemoveOwnFileAt(dir_.fd(), tempName_.c_str(), tempFile_))
      logs::fileWriter.error("%s: not removed, it is no longer the file being received",
                             tempName_.c_str());
  }
}

void LocalFileWriter::write(rdr::Span bytes) {
  const uint8_t* p = bytes.data;
  size_t left = static_cast<size_t>(bytes.length);
  while (left > 0) {
    // write can store fewer bytes than asked for, so the loop goes on from where it stopped, and
    // retries on EINTR.
    ssize_t n = ::write(file_.fd(), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemExceptionFmt("write(%s)", errno, displayPath_.c_str());
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void LocalFileWriter::commit() {
  // Write permission is removed through the descriptor that is still open, so it takes effect
  // without reopening the file.
  if (getWin32Attrs(entry_) & kAttrReadOnly) {
    struct stat st;
    if (fstat(file_.fd(), &st) == 0) fchmod(file_.fd(), st.st_mode & ~0222);
  }
  if (params::preserveTimestamps.getValue()) {
    struct timespec times[2] = {toTimespec(entry_.lastAccessTime),
                                toTimespec(entry_.lastWriteTime)};
    futimens(file_.fd(), times);
  }
  // The close is checked and comes before the rename, so the final name appears only for a file
  // that closed without error.
  if (::close(file_.release()) != 0)
    throw plat::SystemExceptionFmt("close(%s)", errno, displayPath_.c_str());
  // A free final name is chosen each time; a rename failing with EEXIST, a name taken meanwhile,
  // is tried again, for three attempts in all.
  for (int attempt = 0;; ++attempt) {
    finalName_ = plat::uniqueFileName(osName_.c_str(), "(", ")", kMaxSameName,
                                      [this](const char* c) { return existsAt(dir_.fd(), c); });
    logs::fileWriter.debug("Renaming as %s from %s", finalName_.c_str(), tempName_.c_str());
    if (plat::tryRenameOwnFileAt(dir_.fd(), tempName_.c_str(), finalName_.c_str(), tempFile_))
      break;
    if (errno != EEXIST || attempt == 2)
      throw plat::SystemExceptionFmt("fileRename(%s,%s)", errno, tempName_.c_str(),
                                     finalName_.c_str());
  }
  // Clearing the temporary name keeps the destructor from removing the renamed file.
  tempName_ = plat::String();
}

}  // namespace fops
