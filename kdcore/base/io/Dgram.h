// The datagram channel: one interface for every message-oriented transport. Implementations
// stack: a socket-backed channel at the bottom, wrappers above it that each add a header or a
// transformation and forward the rest.
//
// send transmits exactly one datagram made of the pieces, or throws. receive never blocks and
// never returns a partial datagram: length 0 and a null pointer when none is waiting; the bytes
// stay valid until the next receive. The size and rate getters report what the path below
// leaves after each layer's own header. sendBatch hands several datagrams over at once where
// the channel can (fewer system calls, nothing else changes); elsewhere it is a loop of send.

#pragma once

#include <rdr/Span.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <cstdint>

namespace io {

// One datagram's bytes, or one piece of it; not owned.
using Packet = rdr::Span;

// The pieces of one datagram, sent as their concatenation in order.
struct PacketBufs {
  int count = 0;
  const Packet* bufs = nullptr;
};

// The datagram was not sent: a local queue (a socket buffer, a link's queue) was full.
class DgramDropException : public plat::Exception {
 public:
  DgramDropException() : plat::Exception("Datagram dropped from queue") {
    setTypeName("DgramDrop");
  }
};

// The datagram is larger than the path takes.
class DgramFragException : public plat::Exception {
 public:
  DgramFragException() : plat::Exception("Datagram exceeds MTU") {
    setTypeName("DgramFragmentation");
  }
};

// The transport asks everything above it to give up the path.
class DgramAbortException : public plat::Exception {
 public:
  explicit DgramAbortException(const char* message) : plat::Exception(message) {
    setTypeName("DgramAbortException");
  }
};

class Dgram;

class DgramHandler {
 public:
  // Datagrams can be received from the channel: call receive until it returns length 0, or
  // stop earlier to yield and be told again.
  virtual void dgramReadable(Dgram* from) = 0;
  virtual ~DgramHandler() = default;
};

class Dgram {
 public:
  virtual void send(const PacketBufs& bufs) = 0;
  // The datagrams in order, as that many calls of send would send them. sent counts those
  // handed over; when one fails, the call throws what send would have thrown for it and sent is
  // its index. Channels that can give the system several datagrams at once override it.
  virtual void sendBatch(const PacketBufs* datagrams, int count, int& sent) {
    for (sent = 0; sent < count; ++sent)
      send(datagrams[sent]);
  }
  virtual Packet receive() = 0;
  // Null removes the handler.
  virtual void setHandler(DgramHandler* handler) = 0;
  // The peer as named (host::port) or its numeric endpoint; null without a fixed peer.
  virtual const char* getPeerName() = 0;
  virtual const char* getDescription() { return getPeerName(); }
  virtual const char* getPeerEndpoint() { return getPeerName(); }
  virtual const char* getPeerAddress() { return getPeerName(); }
  virtual const char* getLocalEndpoint() = 0;
  // Largest payload of one datagram on this path.
  virtual int getMaxPayload() { return 0; }
  // Largest payload seen to get through; setting keeps the larger value.
  virtual int getPayloadEstimate() { return 0; }
  virtual void setPayloadEstimate(int) { unimplemented(__FILE__, __LINE__); }
  // Round-trip time measured above, in 100-ns ticks.
  virtual int64_t getRtt() { return 0; }
  virtual void setRtt(int64_t) { unimplemented(__FILE__, __LINE__); }
  // Payload bytes per second the path allows; -1 when it has no figure.
  virtual int64_t getBandwidth() { return -1; }
  virtual ~Dgram() = default;

  // A layer's rate from the rate beneath: -1 stays -1, otherwise the share of each payload
  // taken by the layer's overhead is removed. A payload that the overhead fills (or an unknown
  // payload of 0) gives no share to remove, so the rate passes unchanged.
  static int64_t scaleForOverhead(int64_t rate, int payload, int overhead) {
    if (rate == -1 || payload <= overhead) return rate;
    return rate - rate * overhead / payload;
  }

 private:
  [[noreturn]] static void unimplemented(const char* file, int line) {
    plat::assertFailed(plat::AssertionFail("unimplemented", file, line));
  }
};

// Forwards every operation to an inner channel, which it does not own. A layer overrides what
// its own header or transformation changes (at least the sizes and the rate when it adds bytes).
// sendBatch is not forwarded: it stays a loop of this layer's send, so that a layer that only
// overrides send still sees every datagram.
class DgramWrapper : public Dgram {
 public:
  explicit DgramWrapper(Dgram* inner) : inner(inner) {}

  void send(const PacketBufs& bufs) override { inner->send(bufs); }
  Packet receive() override { return inner->receive(); }
  void setHandler(DgramHandler* handler) override { inner->setHandler(handler); }
  const char* getPeerName() override { return inner->getPeerName(); }
  const char* getDescription() override { return inner->getDescription(); }
  const char* getPeerEndpoint() override { return inner->getPeerEndpoint(); }
  const char* getPeerAddress() override { return inner->getPeerAddress(); }
  const char* getLocalEndpoint() override { return inner->getLocalEndpoint(); }
  int getMaxPayload() override { return inner->getMaxPayload(); }
  int getPayloadEstimate() override { return inner->getPayloadEstimate(); }
  void setPayloadEstimate(int n) override { inner->setPayloadEstimate(n); }
  int64_t getRtt() override { return inner->getRtt(); }
  void setRtt(int64_t rtt) override { inner->setRtt(rtt); }
  int64_t getBandwidth() override { return inner->getBandwidth(); }

 protected:
  Dgram* inner;
};

}  // namespace io
