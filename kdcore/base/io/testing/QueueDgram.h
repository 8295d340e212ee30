// A datagram path in memory for tests: what one end sends waits in the other end's queue.

#pragma once

#include <io/Dgram.h>

#include <deque>
#include <string>

namespace io::testing {

// connect is one-way; each end must be connected to the other for traffic both ways.
class QueueDgram : public Dgram {
 public:
  void connect(QueueDgram* other) { peer = other; }

  // Every datagram is recorded in sent, even with no peer. Nothing checks maxPayload, and the
  // peer's handler is not called; a test reads the queue itself.
  void send(const PacketBufs& bufs) override {
    std::string d;
    for (int i = 0; i < bufs.count; ++i)
      d.append(reinterpret_cast<const char*>(bufs.bufs[i].data), bufs.bufs[i].length);
    sent.push_back(d);
    if (peer) peer->queue.push_back(d);
  }
  // The pointer stays valid only until the next receive overwrites current.
  Packet receive() override {
    if (queue.empty()) return Packet{};
    current = queue.front();
    queue.pop_front();
    // An empty datagram still has a place.
    return Packet{static_cast<int>(current.size()),
                  reinterpret_cast<const uint8_t*>(current.c_str())};
  }
  void setHandler(DgramHandler* h) override { handler = h; }
  const char* getPeerName() override { return "peer::1"; }
  const char* getLocalEndpoint() override { return "local::2"; }
  int getMaxPayload() override { return maxPayload; }
  int getPayloadEstimate() override { return estimate; }
  // The estimate only grows; a smaller n is ignored.
  void setPayloadEstimate(int n) override { estimate = std::max(estimate, n); }
  int64_t getBandwidth() override { return bandwidth; }
  int64_t getRtt() override { return rtt; }
  void setRtt(int64_t r) override { rtt = r; }

  QueueDgram* peer = nullptr;
  std::deque<std::string> queue;
  std::deque<std::string> sent;
  std::string current;
  DgramHandler* handler = nullptr;
  int maxPayload = 1472;
  int estimate = 0;
  int64_t bandwidth = -1;
  int64_t rtt = 0;
};

}  // namespace io::testing
