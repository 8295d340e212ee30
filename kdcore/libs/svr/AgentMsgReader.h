// A reader of the agent channel's messages, on either side. The other side's messages are
// untrusted: a fault a reader finds comes out as an AgentProtocolError that names the message,
// so the log of a closed channel says which message closed it.

#pragma once

#include <io/MsgIpc.h>

namespace svr {

class AgentMsgReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) final;

 protected:
  // Reads one message, as io::MsgIpc::Reader::processMsg does.
  virtual bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) = 0;
};

}  // namespace svr
