// Named-message channels between processes and threads.
//
// A message is one or more frames (a two-byte header: bit 15 ends the message, bits 0-14 give
// the payload length, at most 32766), and its body starts with the name as a short string;
// the fields after it are the writer's. Readers register per name; a small state machine reads
// the frames, picks the reader by name and hands it the body. Descriptors can travel with a
// message when the connection carries them (plat::FdCarrier on the message streams).
//
// Ipc is one connection endpoint: it adopts an io::Io, becomes its handler (unless blocking)
// and reports data, errors and the end to its owner. MsgIpc is the channel on top of it.
// Both are bound to one thread. Log source "Ipc"; every line starts with the channel name.

#pragma once

#include <io/Io.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/FramedInStream.h>
#include <rdr/FramedOutStream.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/String.h>

#include <map>
#include <memory>
#include <vector>

namespace io {

class Ipc : public IoAcceptor, public IoHandler {
 public:
  class Callback {
   public:
    virtual void ipcDataReady(Ipc& ipc) = 0;
    // Output that had to wait has gone out.
    virtual void ipcWritable(Ipc& ipc) {}
    virtual void ipcClosed(Ipc& ipc) {}
    virtual void ipcError(Ipc& ipc, const plat::Exception& e) {}
    virtual ~Callback() = default;
  };

  Ipc(const char* name, Callback* callback, bool blocking);
  ~Ipc() override;
  Ipc(const Ipc&) = delete;
  Ipc& operator=(const Ipc&) = delete;

  // Adopts a connected Io; a second one while one is attached is an internal error.
  void accept(Io* io) override;
  void setBlocking(bool blocking);
  // Shuts the Io down (no flush, no handler call) and forgets it.
  void close();
  // Hands the Io back without shutting it down.
  Io* detachIo();

  void ioReadable(Io* io) override;
  void ioWritable(Io* io) override;
  void ioShutdown(Io* io) override;

  const char* name() const { return name_.c_str(); }
  Io* io() const { return io_.get(); }
  rdr::InStream* in() const { return in_; }
  rdr::OutStream* out() const { return out_; }
  bool blocking() const { return blocking_; }

 private:
  // Drops the streams of the connection, which is gone or handed on.
  void dropStreams();

  plat::String name_;
  Callback* callback_;
  IoPtr io_;  // shut down without a flush or a word to its handler when it goes
  rdr::InStream* in_ = nullptr;
  rdr::OutStream* out_;
  rdr::NullOutStream nullOut_;
  bool blocking_;
};

class MsgIpc : public IoAcceptor, public Ipc::Callback {
 public:
  class Reader {
   public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Removes every registration of this reader, from every channel.
    virtual ~Reader();
    // True when the message was consumed; false to be called again when more data arrives.
    // The reader need not read the whole body. On an event-driven channel a body still on its
    // way throws out of the reader, which is called again from the body's start: it reads all
    // it needs before it acts or answers.
    virtual bool processMsg(const char* name, rdr::InStream& body, MsgIpc& ipc) = 0;
    // The channel connected or disconnected.
    virtual void ipcConnectionChanged(MsgIpc& ipc) {}
    // The channel is being destroyed and has dropped this reader's registrations.
    virtual void ipcDestroyed(MsgIpc& ipc) {}

   private:
    friend class MsgIpc;
    // The channels this reader is registered on.
    std::vector<MsgIpc*> channels_;
  };

  class Callback {
   public:
    virtual void msgIpcClosed(MsgIpc& ipc) = 0;
    // Output that had to wait has gone out (unsentBytes() may be 0 now).
    virtual void msgIpcWritable(MsgIpc& ipc) {}
    virtual bool isMsgAllowed(MsgIpc& ipc, const char* name, bool outgoing) { return true; }
    virtual void msgIpcError(MsgIpc& ipc, const plat::Exception& e) {}
    virtual ~Callback() = default;
  };

  MsgIpc(Callback* callback, const char* name, bool blocking, bool logDiscards);
  ~MsgIpc() override;
  MsgIpc(const MsgIpc&) = delete;
  MsgIpc& operator=(const MsgIpc&) = delete;

  // Takes ownership of a connected Io and starts reading.
  void accept(Io* io) override;

  // Replaces any reader of that name; a null name registers the catch-all reader.
  void addReader(const char* name, Reader* reader);
  void removeReader(Reader* reader);
  void removeReaderByName(const char* name);

  // Starts a message; the caller writes the fields and ends it with endMsg(true). Throws
  // "MsgIpc::writeMsg: Message not currently allowed" when the owner refuses the name. While
  // unconnected the message goes nowhere.
  rdr::FramedOutStream& writeMsg(const char* name);

  // Blocking channels: reads one whole message (of the expected name, unless null).
  void readMessage(const char* expectedName = nullptr);
  // Until the peer closes the connection.
  void readAllMessages();
  void readMessagesUntil(const char* name);

  void close(bool notify);
  // Switches between blocking reads (readMessage) and reading as data arrives; between
  // messages only.
  void setBlocking(bool blocking) { ipc_.setBlocking(blocking); }
  bool blocking() const { return ipc_.blocking(); }
  // Hands the Io back without shutting it down; a half-read message is skipped first.
  Io* detachIo();

  void ipcDataReady(Ipc& ipc) override;
  void ipcWritable(Ipc& ipc) override;
  void ipcClosed(Ipc& ipc) override;
  void ipcError(Ipc& ipc, const plat::Exception& e) override;

  const char* name() const { return ipc_.name(); }
  bool connected() const { return ipc_.io() != nullptr; }
  // Bytes of ended messages that the peer has not taken yet.
  int unsentBytes() const;
  Io* io() const { return ipc_.io(); }
  // The name of the message being read, or of the last one read.
  const char* msgName() const { return msgName_.c_str() ? msgName_.c_str() : ""; }
  const char* stateName() const;

  bool replyBadMsg = false;
  bool closeOnDestroy = false;
  bool closeOnGarbage = true;

 private:
  // Reader names in byte order, null (the catch-all) first.
  using ReaderMap = std::map<plat::String, Reader*>;
  using StateFn = bool (MsgIpc::*)(rdr::InStream&);
  class InStream;
  class OutStream;

  bool stateStartMsg(rdr::InStream& in);
  bool stateReadMsgName(rdr::InStream& in);
  bool stateDispatchMsg(rdr::InStream& in);
  bool stateEndMsg(rdr::InStream& in);
  // Runs the current state once; true when it completed and its bytes are committed.
  bool stepState();

  void eraseReaderEntry(ReaderMap::iterator entry);
  bool hasReader(const Reader* reader) const;
  void forgetChannel(Reader* reader);
  void notifyReaders();
  void attachStreams();
  void skipRest();
  void sendBadMsg(const char* badName);
  void closeConnection(bool notify, bool tellOwner);

  Ipc ipc_;
  Callback* callback_;
  std::unique_ptr<InStream> in_;
  std::unique_ptr<OutStream> out_;
  // The state of the reading machine; null while unconnected.
  StateFn stateFn_ = nullptr;
  ReaderMap readers_;
  ReaderMap::iterator currentEntry_;
  bool haveCurrent_ = false;
  plat::String expectedName_;
  plat::DString msgName_;
  // Expires with the channel: a step that called out checks it before going on.
  std::shared_ptr<bool> alive_;
  bool logDiscards_;
  bool garbage_ = false;  // a bad name asks for the connection to be closed
};

}  // namespace io
