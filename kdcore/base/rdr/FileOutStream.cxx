/*
 * Buffered writing to a stdio file: writeData hands each block to fwrite whole and ignores wait,
 * and the destructor writes out the buffer and flushes stdio.
 */
#include <rdr/FileOutStream.h>

namespace rdr {

FileOutStream::FileOutStream(const char* path, int flags) : BufferedNBOutStream(16384) {
  open(path, flags);
}

FileOutStream::FileOutStream(FILE* f, bool owned) : BufferedNBOutStream(16384), file(f, owned) {}

FileOutStream::~FileOutStream() {
  if (!file.isOpen()) return;
  try {
    flushBuffer(blocking);
    file.flush();
  } catch (plat::Exception&) {
    // A destructor cannot report it; callers that care flush first.
  }
}

void FileOutStream::open(const char* path, int flags) {
  file.open(path, plat::StdioFile::Write, flags);
}

void FileOutStream::attach(FILE* f, bool owned) {
  file.setFile(f, owned);
}

int FileOutStream::writeData(const uint8_t* data, int len, bool) {
  // One item of len bytes: fwrite returns 1 only when all of them were written.
  if (!file.isOpen() || fwrite(data, len, 1, file.get()) != 1)
    throw plat::StdlibException("writing to file failed");
  return len;
}

}  // namespace rdr
