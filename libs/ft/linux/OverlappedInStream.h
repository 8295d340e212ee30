// The data of a local file for an upload, read through a 16384-byte buffer from a start
// offset up to the size its listing announced. The file must still be the one opened there, as
// plat::FileVersion tells, and have exactly that size, else the read fails with
// plat::FileChanged: bytes read across a save are parts of two files, and one that grows would
// otherwise be sent without end. The check comes before the last bytes are handed out, so a
// reader never has the whole of a changed file. A regular file has no readiness to wait for
// here, so each refill is one pread on the loop's thread; a reader that asks for more than is
// buffered gets the buffer topped up. Compaction keeps the bytes from the checkpoint on, so the
// stream rewinds like any other. At the end of the file the buffered bytes are still read, then
// rdr::EndOfStream "End of overlapped IO stream".
//
// Belongs to the upload manager that reads it.

#pragma once

#include <rdr/InStream.h>

#include <plat/FileVersion.h>
#include <plat/Handle.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace ft {

class OverlappedInStream : public rdr::InStream {
 public:
  static constexpr int kBufferSize = 16384;

  // What the path the file was opened by stands for now.
  using Named = std::function<plat::FileIdentity()>;

  // opened: the file as it was when opened.
  OverlappedInStream(plat::Handle file, const plat::FileVersion& opened, Named named,
                     uint64_t startOffset, uint64_t size);
  ~OverlappedInStream() override;

  int pos() override;

 protected:
  // Throws plat::SystemException "ReadFile" when the file cannot be read, plat::FileChanged
  // when it ends before size, goes on beyond it or changed since it was opened.
  bool overrun(int nBytes) override;

 private:
  // At the announced end: the file must end there and still be the one opened.
  void checkWhole();

  plat::Handle file;
  plat::FileVersion opened;
  Named named;
  std::unique_ptr<uint8_t[]> buffer;
  // File offset of the next read, and bytes dropped from the buffer's front so far.
  uint64_t offset;
  uint64_t size;
  uint64_t dropped = 0;
  bool eof = false;
};

}  // namespace ft
