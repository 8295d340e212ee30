// Message writers: the server's outgoing messages as bytes on the connection's output stream.
// MsgWriter writes what every framed version shares (extension announcement, extension message,
// close, sync) over two framing operations each version supplies; SMsgWriter (SMsgWriter.h) adds
// the contents of the server messages.

#pragma once

#include <cstdint>

namespace rdr {
class OutStream;
}

namespace rfb {

class ConnClose;
class Connection;

// Server message types.
enum : int {
  msgTypeFramebufferUpdate = 0,
  msgTypeSetColourMapEntries = 1,
  msgTypeBell = 2,
  msgTypeServerCutText = 3,
  msgTypeFramebufferUpdateStart = 4,
  msgTypeFramebufferUpdateEnd = 5,
  msgTypeServerInit = 16,
  msgTypeServerEnableExtension = 17,
  msgTypeServerExtensionMsg = 18,
  msgTypeServerClose = 19,
  msgTypeServerSync = 20,
};

class MsgWriter {
 public:
  MsgWriter(Connection* conn, rdr::OutStream* os) : conn(conn), os(os) {}
  MsgWriter(const MsgWriter&) = delete;
  MsgWriter& operator=(const MsgWriter&) = delete;
  virtual ~MsgWriter() = default;

  virtual void writeEnableExtension(const char* name, bool enabled);
  // Opens an extension message; the caller writes the payload and calls endMsg.
  virtual rdr::OutStream& startExtensionMsg(const char* name);
  // Payload bytes an extension message of this name can take before the stream must grow or
  // flush.
  virtual int extensionMsgSpace(const char* name);
  virtual void writeClose(const ConnClose& reason);
  virtual void writeSync(uint32_t id, bool response);
  virtual rdr::OutStream& startMsg(int type) = 0;
  virtual void endMsg(bool flush) = 0;

  void flush();

 protected:
  Connection* conn;
  rdr::OutStream* os;
};

}  // namespace rfb
