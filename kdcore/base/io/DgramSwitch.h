// One datagram path shared by several port-addressed conversations (the SCTP association, the
// RTP channel). Every datagram on such a path starts with a source and a destination port,
// big-endian, where the SCTP common header has them; the switch hands each datagram to the
// acceptor registered for (its destination port, its source port), or else for (its
// destination port, 0), which takes any remote port.

#pragma once

#include <io/Dgram.h>

#include <plat/Exception.h>
#include <plat/SharedPtr.h>

#include <cstdint>
#include <vector>

namespace io {

class PacketAcceptor {
 public:
  // A datagram for this acceptor, port header included; called on the switch's thread.
  virtual void packetReceived(Packet packet) = 0;
  // Reading from the path failed.
  virtual void receiveError(const plat::Exception&) {}
  virtual ~PacketAcceptor() = default;
};

class DgramSwitch {
 public:
  virtual ~DgramSwitch() = default;
  // add registers the acceptor for the pair (registering another acceptor for a taken pair is a
  // fatal assertion, the same one again is harmless); !add removes whatever holds the pair.
  virtual void addAcceptor(PacketAcceptor* acceptor, uint16_t localPort, uint16_t remotePort,
                           bool add) = 0;
  // The path beneath, through which users send their datagrams, port header included.
  virtual Dgram* getDgram() = 0;
};

// The registrations of a switch and the delivery rule; every switch delivers through one.
class PortAcceptors {
 public:
  void set(PacketAcceptor* acceptor, uint16_t localPort, uint16_t remotePort, bool add);
  // The acceptor for the datagram, or null (shorter than 4 bytes, or no registration).
  PacketAcceptor* find(Packet packet) const;
  // Hands the datagram to its acceptor; false when none takes it.
  bool deliver(Packet packet) const;
  // Tells every registered acceptor; they may unregister while being told.
  void receiveError(const plat::Exception& e) const;
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    uint16_t local;
    uint16_t remote;
    PacketAcceptor* acceptor;
  };
  PacketAcceptor* lookup(uint16_t local, uint16_t remote) const;

  std::vector<Entry> entries_;
};

// A switch over a datagram channel that nothing else reads (an in-memory link, a socket),
// which must outlive it: it reads the datagrams that arrive, at most DgramBatchSize at a time,
// and delivers them; the others are dropped. Event-loop thread only.
class DgramPortSwitch : public DgramSwitch, private DgramHandler {
 public:
  explicit DgramPortSwitch(Dgram* dgram);
  ~DgramPortSwitch() override;

  void addAcceptor(PacketAcceptor* acceptor, uint16_t localPort, uint16_t remotePort,
                   bool add) override;
  Dgram* getDgram() override { return dgram_; }

  // Datagrams that no acceptor took.
  int64_t unclaimed() const { return unclaimed_; }

 private:
  void dgramReadable(Dgram* from) override;

  Dgram* dgram_;
  PortAcceptors acceptors_;
  int64_t unclaimed_ = 0;
};

}  // namespace io
