/*
 * PortAcceptors keeps a flat list of (local, remote, acceptor) registrations and picks each
 * datagram's acceptor from its 4-byte port header. DgramPortSwitch installs itself as the handler
 * of one channel. On each notification it reads up to a batch of datagrams and passes each to
 * PortAcceptors. A read failure other than an oversized datagram is broadcast to the registered
 * acceptors.
 */
#include <io/DgramSwitch.h>

#include <rdr/BigEndian.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>

namespace io {

namespace {
constexpr int kPortHeaderLen = 4;
}

PacketAcceptor* PortAcceptors::lookup(uint16_t local, uint16_t remote) const {
  for (const Entry& e : entries_) {
    if (e.local == local && e.remote == remote) return e.acceptor;
  }
  return nullptr;
}

void PortAcceptors::set(PacketAcceptor* acceptor, uint16_t localPort, uint16_t remotePort,
                        bool add) {
  // A linear scan; a pair matches at most one entry, because add never stores a second one for a
  // taken pair.
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.local != localPort || e.remote != remotePort) continue;
    if (!add) {
      entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
    } else {
      // Adding the same acceptor again for its own pair leaves the list unchanged.
      PLAT_ASSERT_MSG(e.acceptor == acceptor, "ports %u/%u already taken", localPort, remotePort);
    }
    return;
  }
  if (add) entries_.push_back(Entry{localPort, remotePort, acceptor});
}

PacketAcceptor* PortAcceptors::find(Packet packet) const {
  if (packet.length < kPortHeaderLen) return nullptr;
  // Bytes 0-1 are the sender's port and bytes 2-3 are ours, so the local port is the destination.
  // Example: source 5000, destination 80 looks up (80, 5000), then (80, 0).
  uint16_t source = rdr::loadU16(packet.data);
  uint16_t dest = rdr::loadU16(packet.data + 2);
  if (PacketAcceptor* exact = lookup(dest, source)) return exact;
  return lookup(dest, 0);
}

bool PortAcceptors::deliver(Packet packet) const {
  PacketAcceptor* acceptor = find(packet);
  if (!acceptor) return false;
  acceptor->packetReceived(packet);
  return true;
}

void PortAcceptors::receiveError(const plat::Exception& e) const {
  // Snapshots the acceptors first, because a receiveError call may change entries_ and invalidate
  // iteration over it.
  std::vector<PacketAcceptor*> told;
  for (const Entry& entry : entries_)
    told.push_back(entry.acceptor);
  for (PacketAcceptor* acceptor : told) {
    // Only those still registered: an earlier one may have removed a later one.
    for (const Entry& entry : entries_) {
      if (entry.acceptor == acceptor) {
        acceptor->receiveError(e);
        break;
      }
    }
  }
}

DgramPortSwitch::DgramPortSwitch(Dgram* dgram) : dgram_(dgram) {
  dgram_->setHandler(this);
}

DgramPortSwitch::~DgramPortSwitch() {
  dgram_->setHandler(nullptr);
}

void DgramPortSwitch::addAcceptor(PacketAcceptor* acceptor, uint16_t localPort, uint16_t remotePort,
                                  bool add) {
  acceptors_.set(acceptor, localPort, remotePort, add);
}

void DgramPortSwitch::dgramReadable(Dgram*) {
  // A busy peer yields after a batch; the channel tells again while datagrams wait.
  int batch = plat::params::dgramBatchSize.getValue();
  try {
    for (int i = 0; i < batch; ++i) {
      Packet packet = dgram_->receive();
      // Null data means nothing is waiting, so the loop stops before the batch is full.
      if (!packet.data) return;
      // A datagram that is too short, or whose ports are unregistered, is counted and dropped.
      if (!acceptors_.deliver(packet)) ++unclaimed_;
    }
  } catch (const DgramFragException&) {
    // One oversized datagram is lost; the path itself is fine.
  } catch (const plat::Exception& e) {
    // Any other failure ends this batch unread and is reported to every acceptor still registered.
    acceptors_.receiveError(e);
  }
}

}  // namespace io
