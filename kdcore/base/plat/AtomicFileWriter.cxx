#include <plat/AtomicFileWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <plat/Exception.h>
#include <plat/File.h>
#include <plat/Handle.h>
#include <plat/path.h>

namespace plat {

AtomicFileWriter::AtomicFileWriter(const char* path, int flags)
    : path_(path), tmpPath_(path_ + ".tmp") {
  // Never append: a temporary file left by a crash must not end up in front of the new data.
  file_.open(tmpPath_.c_str(), StdioFile::Write, flags & ~StdioFile::Append);
}

AtomicFileWriter::~AtomicFileWriter() {
  try {
    file_.close();
  } catch (const Exception&) {
  }
  if (!tmpPath_.empty()) tryFileRemove(tmpPath_.c_str());
}

void AtomicFileWriter::commit() {
  if (!file_.isOpen()) return;
  file_.flush();
  if (fsync(fileno(file_.get())) != 0) throw SystemException("fsync", errno);
  file_.close();
  // rename(2) replaces the old file in one step; deleting it first would open a window in
  // which a crash leaves neither file.
  fileRename(tmpPath_.c_str(), path_.c_str());
  tmpPath_.clear();
  // Make the rename itself durable. Failing here loses nothing already written.
  String dir = dirName(path_.c_str());
  Handle dirFd(tryFileOpenFd(dir.c_str(), O_RDONLY | O_DIRECTORY, 0));
  if (dirFd.valid()) fsync(dirFd.fd());
}

}  // namespace plat
