// The acceptor of a running server's control channel: every accepted connection gets its own
// named-message channel "CtrlComms" carrying the whole table of readers, and is forgotten when
// it closes. It reads no message itself; a name without reader is answered with "badMsg".
// Log source "CtrlComms".

#pragma once

#include <io/MsgIpc.h>

#include <map>
#include <memory>
#include <vector>

namespace io {

class CtrlComms : public IoAcceptor, public MsgIpc::Callback {
 public:
  CtrlComms() = default;
  ~CtrlComms() override;
  CtrlComms(const CtrlComms&) = delete;
  CtrlComms& operator=(const CtrlComms&) = delete;

  // Registers on every open connection and on every later one.
  void addReader(const char* name, MsgIpc::Reader* reader);
  void removeReader(MsgIpc::Reader* reader);
  void removeReaderByName(const char* name);
  bool hasConnection(const MsgIpc* ipc) const;
  size_t connectionCount() const { return connections_.size(); }

  void accept(Io* io) override;
  void msgIpcClosed(MsgIpc& ipc) override;

  // The name the owner listens on.
  plat::String listenName;

 private:
  std::map<plat::String, MsgIpc::Reader*> readers_;
  std::vector<std::unique_ptr<MsgIpc>> connections_;
};

}  // namespace io
