// Reads the "FileTransfer" messages of one connection and hands each to the extension's
// handler. A message whose body has not fully arrived is continued with the next input: file
// data goes to the extension as it arrives, straight from the input buffer, and listings entry
// by entry. Deflated data continues the connection's one inflate stream.
//
// Belongs to the connection's thread.

#pragma once

#include <ftCommon/FileId.h>

#include <cstdint>
#include <memory>
#include <vector>

struct z_stream_s;

namespace rdr {
class InStream;
}

namespace rfb {
class Connection;
}

namespace ft {

class Extension;

class MsgReader {
 public:
  MsgReader(rfb::Connection* conn, Extension* ext);
  MsgReader(const MsgReader&) = delete;
  MsgReader& operator=(const MsgReader&) = delete;
  ~MsgReader();

  // True when a whole message was consumed; false when its body waits for more input. Failures
  // of the peer's message are thrown.
  bool readMsg(rfb::Connection* conn, rdr::InStream& is);
  void resetDecompressor();

 private:
  enum class Step { type, body, shareData, fileData, fileDataDeflated };

  bool readType(rdr::InStream& is);
  // The body of the message type read last; restarts from its start until it is complete.
  bool readBody(rdr::InStream& is);
  bool readShareData(rdr::InStream& is);
  bool readFileData(rdr::InStream& is);
  bool readFileDataDeflated(rdr::InStream& is);
  void initDecompressor();
  void endDecompressor();

  rfb::Connection* conn;
  Extension* ext;
  Step step = Step::type;
  uint32_t type = 0;
  // The listing in progress.
  uint32_t shareId = 0;
  uint32_t expected = 0;
  uint32_t received = 0;
  // The file data in progress.
  FileId fileId;
  uint32_t remaining = 0;
  std::vector<uint8_t> deflated;
  std::vector<uint8_t> inflated;
  std::unique_ptr<z_stream_s> zs;
  int64_t totalIn = 0;
  int64_t totalOut = 0;
};

}  // namespace ft
