/*
 * Keeps per-source receive statistics for RTCP reports. update runs once for each received RTP
 * packet. A new SSRC wipes everything; then update advances the extended highest sequence, smooths
 * the interarrival jitter in the payload's clock units and counts loss against the expected
 * sequence. srReceived and rrtrReceived store the remote's last timestamps with their arrival
 * times. makeReportBlock turns all of this into a report block that echoes LSR and DLSR, then
 * starts the next interval. The free functions convert monotonic ticks to NTP format and to
 * 1/65536-s units, and report fields back to a round trip.
 */
#include <rtp/ReceptionStats.h>

#include <rtp/SdpMedia.h>

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>

namespace rtp {

namespace {

plat::LogSrc debugLogSrc("RtpDebug");
plat::IntParameter rtpLogging("_RtpLogging", "Packet-level RTP traces: 0 none, 1 events, 2 packets",
                              0, true, nullptr, 0, 2);

using plat::kTicksPerSecond;

// Keeps counters from wrapping: INT32_MAX plus 1 stays INT32_MAX, and INT32_MIN plus -1 stays
// INT32_MIN.
int32_t saturatingAdd(int32_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// value * mul / div in 128 bits; all ones when the quotient needs more than 64.
uint64_t mulDiv64(uint64_t value, uint64_t mul, uint64_t div) {
  // A product of two 64-bit values always fits in 128 bits; div must not be zero.
  unsigned __int128 q = static_cast<unsigned __int128>(value) * mul / div;
  return q >> 64 ? ~uint64_t(0) : static_cast<uint64_t>(q);
}

}  // namespace

// The level is read once, so a later change to _RtpLogging affects only logs built after it.
RtpDebugLog::RtpDebugLog() : level_(rtpLogging.getValue()) {}

void RtpDebugLog::print(int level, const char* fmt, ...) {
  // The level test comes first, so a disabled trace costs no formatting. Text longer than 255
  // characters is cut off, and the object's address tells apart the traces of different owners.
  if (level_ < level || !debugLogSrc.admits(plat::LogSrc::kDebug)) return;
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  debugLogSrc.debug("[%p] %s", static_cast<void*>(this), text);
}

// Assigning a default-constructed object clears every field, including started, haveSr and the
// interval counters.
void ReceptionStats::reset(uint32_t ssrc) {
  *this = ReceptionStats();
  remoteSsrc = ssrc;
}

void ReceptionStats::update(const RtpReader& packet, int64_t now, const MediaFormat* format,
                            RtpDebugLog& debugLog) {
  // Fresh stats hold remoteSsrc 0, so the first packet with a nonzero SSRC also lands here.
  // pauseSeq becomes the sequence just before this packet: 5 gives 4, and 0 gives 0xFFFFFFFF.
  if (packet.ssrc != remoteSsrc) {
    debugLog.print(1, "SSRC changed (%u -> %u)", remoteSsrc, packet.ssrc);
    reset(packet.ssrc);
    pauseSeq = packet.sequence == 0 ? 0xFFFFFFFFu : packet.sequence - 1u;
  }

  if (!started) {
    extHighestSeq = packet.sequence;
  } else {
    // d is the signed 16-bit step from the low half of extHighestSeq. Only forward steps count, so
    // a wrap carries into the upper half: 65535 followed by 2 gives d = 3 and extHighestSeq 65538.
    int16_t d = static_cast<int16_t>(packet.sequence - static_cast<uint16_t>(extHighestSeq));
    if (d > 0) extHighestSeq += static_cast<uint32_t>(d);
  }

  // Arrival time is converted to clock units, so one second of ticks gives rate units. Transit is
  // kept modulo 2^32, since only differences between packets are used.
  if (format && format->clockRate > 0) {
    int64_t rate = format->clockRate;
    uint64_t arrival = mulDiv64(static_cast<uint64_t>(std::max<int64_t>(now, 0)),
                                static_cast<uint64_t>(rate), kTicksPerSecond);
    int32_t transit = static_cast<int32_t>(static_cast<uint32_t>(arrival) - packet.timestamp);
    // A change of payload type restarts the comparison, as its timestamps need not follow the same
    // clock.
    if (haveTransit && packet.payloadType == lastPayloadType) {
      int32_t d =
          static_cast<int32_t>(static_cast<uint32_t>(transit) - static_cast<uint32_t>(lastTransit));
      int64_t magnitude = d < 0 ? -int64_t(d) : int64_t(d);
      // Differences of 300 s or more (2,400,000 units at 8000 Hz) are dropped. The first kept
      // difference seeds jitter; later ones move it a sixteenth of the way, so jitter 160 and
      // difference 320 give 170.
      if (magnitude < 300 * rate) {
        if (jitter == 0)
          jitter = static_cast<uint32_t>(magnitude);
        else
          jitter = static_cast<uint32_t>(int64_t(jitter) + (magnitude - int64_t(jitter)) / 16);
      }
    }
    // Stored even when the difference was dropped, so the next packet compares with this one.
    lastTransit = transit;
    lastPayloadType = packet.payloadType;
    haveTransit = true;
  }

  uint16_t s = packet.sequence;
  if (!started) {
    expectedSinceReport = saturatingAdd(expectedSinceReport, 1);
    expectedSeq = static_cast<uint16_t>(s + 1);
  } else {
    // diff is the signed distance from the expected sequence, and a jump of 1000 or more either
    // way resynchronises without counting loss. Otherwise, with expectedSeq 10, packet 13 counts 3
    // lost and 4 expected and expects 14 next. A packet behind expectedSeq counts -1 lost and
    // leaves expectedSeq alone.
    int diff = static_cast<int16_t>(s - expectedSeq);
    if (diff >= 1000 || diff <= -1000) {
      expectedSeq = static_cast<uint16_t>(s + 1);
    } else {
      if (diff != 0) debugLog.print(2, "Lost packets: %d", diff > 0 ? diff : -1);
      int lost = diff >= 0 ? diff : -1;
      cumulativeLost = saturatingAdd(cumulativeLost, lost);
      lostSinceReport = saturatingAdd(lostSinceReport, lost);
      if (diff >= 0) {
        expectedSinceReport = saturatingAdd(expectedSinceReport, diff + 1);
        expectedSeq = static_cast<uint16_t>(s + 1);
      }
    }
  }
  // Set only after both first-packet branches have run, so both see the same state.
  started = true;
}

void ReceptionStats::srReceived(uint64_t ntp, int64_t arrival) {
  srNtp = ntp;
  srArrival = arrival;
  haveSr = true;
  // A new SR clears the RRTR record, so haveRrtr holds only for an RRTR newer than the last SR.
  haveRrtr = false;
}

void ReceptionStats::rrtrReceived(uint64_t ntp, int64_t arrival) {
  rrtrNtp = ntp;
  rrtrArrival = arrival;
  haveRrtr = true;
}

ReportBlock ReceptionStats::makeReportBlock(int64_t now) {
  ReportBlock block;
  block.ssrc = remoteSsrc;
  block.extHighestSeq = extHighestSeq;
  block.jitter = jitter;
  // Without an SR, lsr and dlsr keep their defaults. DLSR is the time since the SR arrived: half a
  // second becomes 32768.
  if (haveSr) {
    block.lsr = ntpMiddle(srNtp);
    block.dlsr = delayUnits(now - srArrival);
  }
  if (expectedSinceReport != 0) {
    // 3 lost of 40 expected gives 19. More late arrivals than losses give a negative fraction,
    // which is clamped to 0.
    int64_t fraction = int64_t(lostSinceReport) * 256 / expectedSinceReport;
    block.fractionLost = static_cast<uint8_t>(std::clamp<int64_t>(fraction, 0, 255));
  }
  // Every call starts a new interval, even when no packet arrived since the last one.
  lostSinceReport = 0;
  expectedSinceReport = 0;
  // Clamped to the 24-bit signed range of the report field.
  block.cumulativeLost = std::clamp<int32_t>(cumulativeLost, -8'388'608, 8'388'607);
  return block;
}

uint64_t ntpFromTicks(int64_t ticks) {
  // Negative ticks count as 0; one second of ticks gives 0xFFFFFFFF.
  return mulDiv64(static_cast<uint64_t>(std::max<int64_t>(ticks, 0)), 0xFFFFFFFFu, kTicksPerSecond);
}

uint32_t delayUnits(int64_t ticks) {
  // One second gives 65536; negative delays give 0.
  return static_cast<uint32_t>(
      mulDiv64(static_cast<uint64_t>(std::max<int64_t>(ticks, 0)), 65536, kTicksPerSecond));
}

int64_t rttFromReport(int64_t now, uint32_t lsr, uint32_t dlsr) {
  uint32_t middle = ntpMiddle(ntpFromTicks(now));
  // Computed modulo 2^32 and read as signed, so a result just below zero stays negative and
  // returns 0. Values above 0x3C0000 (60 s in 1/65536-s units) are cut to 60 s, and 0x8000 units
  // give half of kTicksPerSecond.
  int32_t rtt = static_cast<int32_t>(middle - lsr - dlsr);
  rtt = std::min<int32_t>(rtt, 0x3C0000);
  if (rtt <= 0) return 0;
  return int64_t(rtt) * kTicksPerSecond / 65536;
}

}  // namespace rtp
