// One bidirectional byte connection, the connection type of the whole system.
//
// A connection has an input and an output stream, a set of property strings and an optional
// handler. With a handler installed nothing blocks: a read that would wait throws the stream's
// rdr::BlockException (the end of what is there now) and output is buffered and sent as the
// peer takes it. Without one, reads and writes block, bounded by setTimeout.
//
// Notifications are never delivered from inside the call that caused them: they are queued and
// handed out by the owning thread's loop, so a handler may write, shut down or replace the
// handler from any notification. After setHandler on a connected connection the handler gets one
// ioWritable at the next turn, and one ioReadable when it asked for them and input is already
// buffered. Within a turn readable notifications come before writable ones.
//
// shutdown hands the connection over to itself: it deletes itself after its last notification,
// and its owner never touches it again (nor deletes it). With tellHandler that last notification
// is ioShutdown; without it the handler hears nothing more from the moment of the call. A
// second shutdown without tellHandler takes back the ioShutdown an earlier one asked for (an
// owner that goes away before the report).
// A connection belongs to one thread.

#pragma once

#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <memory>
#include <set>
#include <utility>

namespace crypto {
struct PskParams;
}  // namespace crypto

namespace plat {
class LogSrc;
}  // namespace plat

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace io {

class DgramSwitch;
class Io;

// Properties such as "secureTransport" or "requiresPsk". Some carry what a peer sent
// ("authParam=..."), so every entry wipes itself when dropped, and properties are never logged.
using PropertySet = std::set<plat::SecureString>;

// The owner's side of a connection.
class IoHandler {
 public:
  // Input may be read: data, the end of the stream or a time-out that the next read reports.
  virtual void ioReadable(Io* io) = 0;
  // More output can be taken; also the first notification after a connect completes.
  virtual void ioWritable(Io* io) {}
  // The connection has finished shutting down; it is deleted as soon as this returns.
  virtual void ioShutdown(Io* io) {}
  // The peer has ended its side, though what it sent before may still wait unread, and reads
  // return it up to the end of the stream as usual. Told once, also while the handler takes
  // no readable notifications; connections that cannot tell never call it.
  virtual void ioPeerClosed(Io* io) {}

 protected:
  virtual ~IoHandler() = default;
};

class Io {
 public:
  Io() = default;
  virtual ~Io();
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // Null removes the handler. Without wantReadable the handler gets only ioWritable and
  // ioShutdown (and ioReadable after markReadable).
  virtual void setHandler(IoHandler* handler, bool wantReadable) = 0;
  // Ends the connection and gives it over to itself (see above). With flush the buffered output
  // is sent first, as far as the peer takes it before the flush time-out.
  virtual void shutdown(bool flush, bool tellHandler) = 0;
  // One readable notification at the next turn without new input, for a reader that stopped
  // with data still buffered. Not every connection offers it (a fatal assertion then).
  virtual void markReadable();
  // The shared datagram path of a connection that has one; null otherwise. Shared, so that a
  // port opened on it keeps the path while the port lives.
  virtual plat::SharedPtr<DgramSwitch> getDgramSwitch();

  // Texts owned by the connection, valid until it is destroyed; "" when unknown.
  virtual const char* getDescription() = 0;
  // The peer as dialled.
  virtual const char* getPeerName() = 0;
  virtual const char* getPeerEndpoint() { return getPeerName(); }
  // The peer's numeric address without port.
  virtual const char* getPeerAddress() = 0;
  // The local numeric address and port.
  virtual const char* getLocalEndpoint() = 0;

  // Time-out of blocking reads and writes in milliseconds; a read or write that waits longer
  // throws plat::TimedOut "Timed out".
  virtual void setTimeout(int ms) = 0;

  // Null until the connection has them.
  rdr::InStream* getInStream() { return in; }
  rdr::OutStream* getOutStream() { return out; }

  // The pre-shared keys the connection brings for the RFB security (a cloud connection's);
  // null for others. Kept apart from the properties: a hand-over never writes them out.
  const crypto::PskParams* psk() const { return psk_.get(); }
  void setPsk(std::shared_ptr<const crypto::PskParams> psk) { psk_ = std::move(psk); }
  // The keys of another connection, for one that stands in front of it.
  void sharePsk(const Io& other) { psk_ = other.psk_; }

  PropertySet& properties() { return props; }
  const PropertySet& properties() const { return props; }
  bool hasProperty(const char* property) const;
  void addProperty(const char* property);

  // A U8 count, then each property as a U8-length string (at most 255 properties of at most
  // 255 bytes each).
  void writeProperties(rdr::OutStream& os) const;
  // Adds what writeProperties wrote to the set.
  void readProperties(rdr::InStream& is);

 protected:
  // Tells the handler that input may be read. Running out of input (the stream's block
  // exception) is normal; any other failure is logged to log as "Read error" and shuts the
  // connection down with ioShutdown, so the owner always hears the end.
  void notifyReadable(IoHandler* handler, plat::LogSrc& log);

  rdr::InStream* in = nullptr;
  rdr::OutStream* out = nullptr;
  PropertySet props;
  std::shared_ptr<const crypto::PskParams> psk_;
};

// Receives a connected connection and owns it from then on.
class IoAcceptor {
 public:
  virtual void accept(Io* io) = 0;

 protected:
  virtual ~IoAcceptor() = default;
};

// Owns a connection and shuts it down (flush, tellHandler as given) when destroyed or reset.
class IoPtr {
 public:
  IoPtr() = default;
  explicit IoPtr(Io* io, bool flush = true, bool tellHandler = false)
      : io_(io), flush_(flush), tellHandler_(tellHandler) {}
  IoPtr(IoPtr&& other) noexcept
      : io_(std::exchange(other.io_, nullptr)),
        flush_(other.flush_),
        tellHandler_(other.tellHandler_) {}
  IoPtr& operator=(IoPtr&& other) noexcept;
  ~IoPtr() { reset(); }

  Io* get() const { return io_; }
  Io* operator->() const { return io_; }
  explicit operator bool() const { return io_ != nullptr; }
  // Hands the connection over without shutting it down.
  Io* release() { return std::exchange(io_, nullptr); }
  // Shuts the held connection down, then holds io.
  void reset(Io* io = nullptr);
  void setShutdownFlags(bool flush, bool tellHandler) {
    flush_ = flush;
    tellHandler_ = tellHandler;
  }

 private:
  Io* io_ = nullptr;
  bool flush_ = true;
  bool tellHandler_ = false;
};

}  // namespace io
