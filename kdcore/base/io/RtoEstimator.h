// The retransmission time-out from round-trip samples, after RFC 6298 (SRTT, RTTVAR, RTO =
// SRTT + K x RTTVAR, clamped), except that a sample arriving less than one smoothed round trip
// after the previous one weighs only that share of a round trip, so a burst of acknowledgements
// moves the estimate about as much as one acknowledgement per round trip would.
//
// A plain value held by its owner; owner thread only.

#pragma once

#include <cstdint>

namespace io {

class RtoEstimator {
 public:
  RtoEstimator(int32_t initialRto, int32_t minRto, int32_t maxRto, int32_t rttVarMultiplier);

  // now: the monotonic time; rtt: from sending the measured packet to now. Both in 100-ns ticks.
  void update(int64_t now, int64_t rtt);
  // Doubles the time-out, up to maxRto.
  void backOff();

  // Milliseconds.
  int32_t initialRto;
  int32_t minRto;
  int32_t maxRto;
  int32_t rttVarMultiplier;
  double rto;
  double srtt = 0;
  double rttVar = 0;
  int64_t lastUpdate = 0;  // 0 until the first sample
};

}  // namespace io
