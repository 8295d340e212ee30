#include <plat/AtomicFileWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/FileAt.h>
#include <plat/path.h>

namespace plat {

AtomicFileWriter::AtomicFileWriter(const char* path)
    : path_(path),
      name_(baseName(path).c_str()),
      dir_(tryFileOpenFd(dirName(path).c_str(), O_RDONLY | O_DIRECTORY, 0)) {
  if (!dir_.valid()) throw SystemExceptionFmt("AtomicFileWriter(%s)", errno, path);
  Handle fd(tryCreateTempFileAt(dir_.fd(), name_.c_str()));
  if (!fd.valid()) throw SystemExceptionFmt("AtomicFileWriter(%s)", errno, path);
  tmpName_ = name_ + ".tmp";
  FILE* file = fdopen(fd.fd(), "w");
  if (!file) {
    const int err = errno;
    unlinkat(dir_.fd(), tmpName_.c_str(), 0);
    throw SystemExceptionFmt("AtomicFileWriter(%s)", err, path);
  }
  fd.release();
  file_.setFile(file, true);
}

AtomicFileWriter::~AtomicFileWriter() {
  try {
    file_.close();
  } catch (const Exception&) {
  }
  if (!tmpName_.empty()) unlinkat(dir_.fd(), tmpName_.c_str(), 0);
}

void AtomicFileWriter::commit() {
  if (!file_.isOpen()) return;
  file_.flush();
  if (fsync(fileno(file_.get())) != 0) throw SystemException("fsync", errno);
  file_.close();
  // rename(2) replaces the old file in one step; deleting it first would open a window in
  // which a crash leaves neither file.
  if (!tryReplaceFileAt(dir_.fd(), tmpName_.c_str(), name_.c_str()))
    throw SystemExceptionFmt("fileRename(%s.tmp,%s)", errno, path_.c_str(), path_.c_str());
  tmpName_.clear();
  // Make the rename itself durable. Failing here loses nothing already written.
  fsync(dir_.fd());
}

}  // namespace plat
