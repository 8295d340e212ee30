// The data of a local file for an upload, read through a 16384-byte buffer from a start
// offset up to the size its listing announced: the file must still have exactly that size
// there, else the read fails with "File size mismatch" (a file that changed while it was sent
// is not the one offered, and one that grows would otherwise be sent without end). A regular file
// has no readiness to wait for here, so each refill is one pread on the loop's thread; a reader
// that asks for more than is buffered gets the buffer topped up. Compaction keeps the bytes from
// the checkpoint on, so the stream rewinds like any other. At the end of the file the buffered
// bytes are still read, then rdr::EndOfStream "End of overlapped IO stream".
//
// Belongs to the upload manager that reads it.

#pragma once

#include <rdr/InStream.h>

#include <plat/Handle.h>

#include <cstdint>
#include <memory>

namespace ft {

class OverlappedInStream : public rdr::InStream {
 public:
  static constexpr int kBufferSize = 16384;

  OverlappedInStream(plat::Handle file, uint64_t startOffset, uint64_t size);
  ~OverlappedInStream() override;

  int pos() override;

 protected:
  // Throws plat::SystemException "ReadFile" when the file cannot be read, plat::Exception
  // "File size mismatch" when it ends before size or goes on beyond it.
  bool overrun(int nBytes) override;

 private:
  plat::Handle file;
  std::unique_ptr<uint8_t[]> buffer;
  // File offset of the next read, and bytes dropped from the buffer's front so far.
  uint64_t offset;
  uint64_t size;
  uint64_t dropped = 0;
  bool eof = false;
};

}  // namespace ft
