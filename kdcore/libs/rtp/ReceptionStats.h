// What a track knows about the remote source it receives from: sequence bookkeeping, loss and
// interarrival jitter for its report blocks, and the times of the remote's last SR and reference
// time report, echoed back for the remote's round-trip measurement. Also the clock conversions
// of RTCP (the NTP fields carry the monotonic clock, not wall-clock time) and the packet-level
// trace that the media objects share.

#pragma once

#include <rtp/RtpPacket.h>

#include <cstdint>

namespace rtp {

struct MediaFormat;

// Packet-level traces on the log source "RtpDebug", by the level "_RtpLogging" had when the
// owner was built (0 none, 1 events, 2 every packet).
class RtpDebugLog {
 public:
  RtpDebugLog();
  explicit RtpDebugLog(int level) : level_(level) {}

  int level() const { return level_; }
  bool enabled(int level) const { return level_ >= level; }
  void print(int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

 private:
  int level_;
};

class ReceptionStats {
 public:
  // Every field cleared, then the source set.
  void reset(uint32_t ssrc);
  // Counts one received packet; format is the negotiated format of its payload type, if any
  // (the jitter needs its clock rate).
  void update(const RtpReader& packet, int64_t now, const MediaFormat* format,
              RtpDebugLog& debugLog);
  void srReceived(uint64_t ntp, int64_t arrival);
  void rrtrReceived(uint64_t ntp, int64_t arrival);
  // The block for the next report; starts a new reporting interval.
  ReportBlock makeReportBlock(int64_t now);

  uint32_t remoteSsrc = 0;
  uint32_t extHighestSeq = 0;
  uint32_t jitter = 0;
  uint32_t pauseSeq = 0;
  bool haveSr = false;
  bool haveRrtr = false;
  bool haveTransit = false;
  bool started = false;
  uint64_t srNtp = 0;
  int64_t srArrival = 0;
  uint64_t rrtrNtp = 0;
  int64_t rrtrArrival = 0;
  int32_t lastTransit = 0;
  uint32_t lastPayloadType = 0;
  uint16_t expectedSeq = 0;
  int32_t cumulativeLost = 0;
  int32_t lostSinceReport = 0;
  int32_t expectedSinceReport = 0;
};

// Monotonic 100-ns ticks as a 64-bit NTP-format value (all ones when it overflows).
uint64_t ntpFromTicks(int64_t ticks);
// The round trip a report block's LSR and DLSR give, in ticks; 0 up to 60 s.
int64_t rttFromReport(int64_t now, uint32_t lsr, uint32_t dlsr);
// A delay in ticks as 1/65536-s units (all ones when it overflows).
uint32_t delayUnits(int64_t ticks);
// The middle 32 bits of an NTP-format value.
inline uint32_t ntpMiddle(uint64_t ntp) {
  return static_cast<uint32_t>(ntp >> 16);
}

}  // namespace rtp
