// The packets of one video sender from encoding until they are acknowledged or known lost: the
// send queue, and the sent packets in flight, past their retransmission time-out (RTO) and
// possibly lost. A BBR model decides when bytes may leave; receiver reports become its
// acknowledgements, losses and round trips; NACKed sequence numbers lead back to the packets,
// and so to the screen regions, they carried. Event-loop thread only.

#pragma once

#include <rtp/VideoSender.h>

#include <io/BbrModel.h>
#include <io/RtoEstimator.h>

#include <plat/CircularVector.h>
#include <plat/SmallVector.h>
#include <plat/String.h>

#include <cstdint>
#include <functional>

namespace rtp {

class VideoSender::Queue : public io::BbrCallback {
 public:
  struct SentPkt {
    rfb::Region region;
    bool hasCopies = false;
    bool endOfFrame = false;
    int len = 0;
    uint16_t seq = 0;
    uint16_t frameNumber = 0;
    io::BbrPacketState send;
  };

  struct AckResult {
    bool accepted = false;
    int32_t bytesAcked = 0;
    // A new end-of-frame mark was acknowledged: region holds what may have been lost.
    bool lossNoticed = false;
    rfb::Region region;
  };

  enum Where { kNotFound, kPossLost, kRtod, kInFlight };

  explicit Queue(VideoSender* sender);
  ~Queue() override;

  void enqueuePackets(VideoPackets& packets, int64_t now);
  void discardPackets();
  // Packets past their RTO move to rtodPkts; one packet may go out.
  void recordRto(int64_t now);
  // A receiver report: acked packets newly acknowledged, lost the change of the loss count.
  AckResult processAck(int64_t now, int64_t latency, int acked, int lost);
  // Looks NACKed sequence numbers up; found gets every record found (and where).
  void findNacked(const plat::SmallVector<uint16_t, 17>& sequences,
                  const std::function<void(const SentPkt&, Where)>& found);
  // How long the queued bytes take to leave at the pacing rate, 100-ns ticks.
  int64_t drainTime() const;
  // The RTO in whole milliseconds.
  int32_t rtoMs() const { return static_cast<int32_t>(rto.rto); }

  // io::BbrCallback
  int32_t sendPackets(int64_t now, int32_t maxBytes) override;
  int32_t getMaxPacketSize() override;
  int32_t getBytesInFlight() override { return bytesInFlight; }
  int32_t getBytesQueued() override { return bytesQueued; }
  int32_t getBytesToRetransmit() override { return 0; }
  int32_t getPacketsInFlight() override { return static_cast<int32_t>(inFlightPkts.size()); }
  void log(int32_t level, const char* format, ...) override __attribute__((format(printf, 3, 4)));

  VideoSender* const sender;
  io::BbrModel bbr;
  plat::CircularVector<VideoPacket> sendQueue{32};
  plat::CircularVector<SentPkt> inFlightPkts;
  plat::CircularVector<SentPkt> rtodPkts;
  plat::CircularVector<SentPkt> possLostPkts;
  int32_t bytesQueued = 0;
  int32_t bytesInFlight = 0;
  int32_t avgPacketSize = 0;
  int32_t recoveryPktsLeft = 0;
  int32_t copyPkts = 0;
  int32_t recoveryEndSeq = 0;
  io::RtoEstimator rto;
  uint16_t lastFrameMark = 0xFFFF;
  plat::String lastSendError;

 private:
  int32_t popInFlightAndRtodPackets(int n, bool toPossLost, int& mark);
  bool collectPossLost(uint16_t mark, rfb::Region& region);
  void logQueues(const char* where);
};

}  // namespace rtp
