// The user-interface process's end of the file-transfer link to the server process. It listens
// on a fresh, randomly numbered local channel and tells its owner the channel's name and a
// random 64-bit nonce, which the owner passes to the server over their existing channel. The
// first peer that connects must send that nonce (8 bytes, big-endian) before anything else;
// then its connection, with whatever followed the nonce, goes to the target acceptor. A wrong
// nonce closes the connection ("invalid nonce"); 10 s after listening began without a
// verified peer, the listener and any pending connection go. One connection per listen.
//
// States: idle -> listening -> pending (a peer connected) -> idle (handed over, refused or
// timed out). Belongs to the thread that created it.

#pragma once

#include <io/Io.h>
#include <io/MsgIpc.h>

#include <plat/OwnerThread.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>

namespace os {
class NamedPipeListener;
}

namespace ft {

class HelperProcessListen : public io::IoAcceptor,
                            public io::Ipc::Callback,
                            public plat::Timer::Callback {
 public:
  static constexpr int kVerifyTimeoutMs = 10000;

  class Callback {
   public:
    virtual void pipeListening(const char* pipeName, uint64_t nonce) = 0;
    // The pending connection closed before it was handed on.
    virtual void pipeClosed() {}
    virtual ~Callback() = default;
  };

  HelperProcessListen(Callback* cb, io::IoAcceptor* target, const char* pipeBaseName);
  ~HelperProcessListen() override;
  HelperProcessListen(const HelperProcessListen&) = delete;
  HelperProcessListen& operator=(const HelperProcessListen&) = delete;

  // Starts listening unless a connection is pending or a listener exists. A name that answers
  // already throws plat::SystemException "NamedPipe already bound".
  void listen();
  // Deletes the listener and closes a pending connection.
  void stop();

  bool isListening() const { return listener != nullptr; }
  bool isPending() const { return ipc.io() != nullptr; }

  // From the listener.
  void accept(io::Io* io) override;
  // From the io::Ipc.
  void ipcDataReady(io::Ipc& ipc) override;
  void ipcClosed(io::Ipc& ipc) override;
  void ipcError(io::Ipc& ipc, const plat::Exception& e) override {}
  bool timerFired(plat::Timer* timer) override;

 private:
  io::Ipc ipc;
  Callback* cb;
  io::IoAcceptor* target;
  std::unique_ptr<os::NamedPipeListener> listener;
  uint64_t nonce = 0;
  plat::Timer timer{this};
  plat::OwnerThread owner;
};

}  // namespace ft
