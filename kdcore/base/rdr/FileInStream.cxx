/*
 * Buffered reading from a stdio file through plat::StdioFile; as the stream is not rewindable,
 * check keeps the checkpoint at the current spot and never rewinds.
 */
#include <rdr/FileInStream.h>

#include <plat/File.h>

namespace rdr {

FileInStream::FileInStream(const char* path, int flags) : BufferedInStream(16800) {
  rewindable = false;
  open(path, flags);
}

FileInStream::FileInStream(FILE* f, bool owned) : BufferedInStream(16800), file(f, owned) {
  rewindable = false;
}

void FileInStream::open(const char* path, int flags) {
  file.open(path, plat::StdioFile::Read, flags);
}

void FileInStream::attach(FILE* f, bool owned) {
  file.setFile(f, owned);
}

int FileInStream::readData(uint8_t* buf, int maxLen) {
  if (!file.isOpen()) throw EndOfStream("End of file");
  return plat::fileRead(file.get(), buf, maxLen);
}

}  // namespace rdr
