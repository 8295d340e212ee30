// Buffered output to a C stdio file; the destructor writes out what is still buffered.

#pragma once

#include <rdr/BufferedOutStream.h>

#include <plat/StdioFile.h>

namespace rdr {

class FileOutStream : public BufferedNBOutStream {
 public:
  // The path "-" is standard output; flags as for plat::StdioFile.
  FileOutStream(const char* path, int flags = plat::StdioFile::Create | plat::StdioFile::Truncate);
  FileOutStream(FILE* file, bool owned);
  ~FileOutStream() override;

  void open(const char* path, int flags = plat::StdioFile::Create | plat::StdioFile::Truncate);
  void attach(FILE* file, bool owned);

 protected:
  int writeData(const uint8_t* data, int len, bool wait) override;

 private:
  plat::StdioFile file;
};

}  // namespace rdr
