// Buffered input from a C stdio file. It cannot rewind: readers of files simply wait or end.

#pragma once

#include <rdr/BufferedInStream.h>

#include <plat/StdioFile.h>

namespace rdr {

class FileInStream : public BufferedInStream {
 public:
  // The path "-" is standard input; flags as for plat::StdioFile.
  FileInStream(const char* path, int flags = 0);
  FileInStream(FILE* file, bool owned);

  void open(const char* path, int flags = 0);
  void attach(FILE* file, bool owned);

 protected:
  // Waits; "End of file" (EndOfStream) at the end.
  int readData(uint8_t* buf, int maxLen) override;

 private:
  plat::StdioFile file;
};

}  // namespace rdr
