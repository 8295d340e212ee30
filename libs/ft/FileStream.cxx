#include <ft/FileStream.h>

#include <ft/FtParams.h>
#include <ftCommon/FileMetadata.h>

#include <rdr/CircularInStream.h>
#include <rdr/Exception.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("FileStream");
  return log;
}

// A file of another size than its listing announced is not the file that was offered: short
// (the sender stopped) or long, it fails and never takes the target's name.
plat::String sizeMismatch(uint64_t received, uint64_t announced) {
  return plat::String(plat::DString("File size mismatch: %llu bytes received, %llu announced",
                                    static_cast<unsigned long long>(received),
                                    static_cast<unsigned long long>(announced))
                          .c_str());
}

}  // namespace

FileStream::FileStream(const char* path_, plat::SharedPtr<FileMetadata> entry_, Callback* cb_)
    : path(path_),
      partPath(plat::DString("%s.part", path_).c_str()),
      entry(std::move(entry_)),
      cb(cb_),
      bufferSize(params::bufferSize()) {
  PLAT_ASSERT_MSG(cb, "callback");
  // The data goes to a ".part" file beside the target, renamed only once complete: a process
  // that dies on the way leaves nothing that looks like the whole file.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) throw plat::SystemException("open", EEXIST);
  fd.open(partPath.c_str());
  partFile = fd.identity();
  buffer = std::make_unique<rdr::CircularInStream>(bufferSize);
  try {
    setAttributes(partPath.c_str(), *entry);
  } catch (plat::Exception& e) {
    fprintf(stderr, "setPermissions: %s\n", e.str());
  }
}

FileStream::~FileStream() = default;

void FileStream::setAttributes(const char* path, const FileMetadata& entry) {
  const uint32_t attrs = FileMetadata::windowsAttributes(entry);
  struct stat st;
  if (::stat(path, &st) != 0) throw plat::SystemException("setAttributes", errno);
  // A read-only directory only means "do not delete" where it comes from; here it would stop
  // the download from filling it.
  if (S_ISDIR(st.st_mode) || !(attrs & FileMetadata::kAttrReadOnly)) return;
  if (::chmod(path, st.st_mode & 07555) != 0) throw plat::SystemException("setAttributes", errno);
}

uint64_t FileStream::windowEnd() {
  if (suspended) return 0;
  return accepted + uint64_t(bufferSize - buffered);
}

int FileStream::writeChunk(const uint8_t* data, int length) {
  if (suspended) return 0;
  int done = 0;
  try {
    while (done < length)
      done += fd.write(data + done, length - done);
  } catch (plat::Exception& e) {
    vlog().error("%s", e.str());
    lastError = e.str();
  }
  if (done > 0) {
    onDisk += uint64_t(done);
    cb->progress(this, onDisk);
  }
  if (done < length) cb->writeError(this, lastError.c_str());
  return done;
}

void FileStream::write(const uint8_t* data, int length) {
  if (uint64_t(length) > entry->size - std::min(accepted, entry->size))
    throw plat::Exception(sizeMismatch(accepted + uint64_t(length), entry->size).c_str());
  bool gone = false;
  flushAndTell(&gone);
  if (gone) return;
  int written = 0;
  if (buffered == 0) written = writeChunk(data, length);
  if (written < length) {
    buffer->append(data + written, length - written);
    buffered += length - written;
  }
  accepted += uint64_t(length);
}

bool FileStream::flush() {
  bool gone = false;
  return flushAndTell(&gone);
}

bool FileStream::flushAndTell(bool* gone) {
  while (buffered > 0) {
    const int contiguous = buffer->available(buffered, false);
    PLAT_ASSERT_MSG(contiguous != 0, "contiguous != 0");
    const int n = writeChunk(buffer->getPtr(), contiguous);
    buffer->skip(n);
    buffer->setCheckpoint();
    buffered -= n;
    if (n < contiguous) return false;
  }
  if (closePending && !suspended) {
    *gone = true;
    finish(pendingText.c_str());
    return false;
  }
  return !closePending;
}

void FileStream::close(const char* text) {
  if (suspended) {
    closePending = true;
    pendingText = text ? text : "";
    return;
  }
  finish(text);
}

void FileStream::finish(const char* text) {
  plat::String failure(text && *text ? text : "");
  if (failure.empty() && accepted != entry->size) failure = sizeMismatch(accepted, entry->size);
  if (failure.empty()) {
    // Complete only with every byte on disk: data still buffered gets a last try.
    while (buffered > 0) {
      const int contiguous = buffer->available(buffered, false);
      const int n = writeChunk(buffer->getPtr(), contiguous);
      buffer->skip(n);
      buffer->setCheckpoint();
      buffered -= n;
      if (n < contiguous) break;
    }
    if (buffered > 0) {
      failure = lastError.empty() ? "write" : lastError.c_str();
    } else {
      try {
        fd.close();
        // Never over an item that appeared meanwhile.
        if (!plat::tryRenameOwnFileAt(AT_FDCWD, partPath.c_str(), path.c_str(), partFile))
          throw plat::SystemException("open", errno);
      } catch (plat::Exception& e) {
        vlog().error("%s", e.str());
        failure = e.str();
      }
    }
  }
  if (failure.empty()) {
    cb->complete(this);
  } else {
    // Gone before the failure is told: whoever hears of it may look for the file at once.
    try {
      fd.close();
    } catch (plat::Exception&) {
    }
    // Only the file this stream made: what took its name meanwhile is not the program's.
    if (!plat::tryRemoveOwnFileAt(AT_FDCWD, partPath.c_str(), partFile))
      vlog().error("%s: not removed, it is no longer the file being received", partPath.c_str());
    cb->failed(this, failure.c_str());
  }
  delete this;
}

}  // namespace ft
