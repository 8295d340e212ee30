// Model-based congestion control in the manner of BBR: the bottleneck bandwidth and the minimum
// round trip are estimated from acknowledgements; STARTUP, DRAIN, PROBE_BW and PROBE_RTT derive
// from them a pacing rate, a send quantum and a congestion window. The model sends nothing: on
// its pacing timer it asks the sender (BbrCallback) for bursts of about one quantum, and the
// sender tells it about every packet sent and every acknowledgement.
//
// Beyond the textbook machine: STARTUP also ends on sustained loss; application-limited
// bandwidth samples count while loss is high; delivery rates are capped by the rate at which
// the acknowledged packet was sent; PROBE_RTT comes shallow (ten times) and deep (then once);
// short round trips get a window as if the round trip were _CwndMinRtprop; late timers give a
// larger next burst, and a burst's overrun is taken off the next one.
//
// Times are 100-ns ticks of plat::monotonicNow, rates bytes per tick, windows bytes.
// Owner thread only: the pacing timer runs on the thread that constructs the model, and the
// callbacks re-enter the sender synchronously (which must not destroy the model from them).

#pragma once

#include <io/WindowedFilter.h>

#include <plat/TimerManager.h>

#include <rdr/PseudoRandomStream.h>

#include <cstdint>

namespace io {

class BbrCallback {
 public:
  // Sends about maxBytes now in whole packets (so possibly more); the bytes sent, 0 when
  // nothing could go (no data, or a window is full).
  virtual int32_t sendPackets(int64_t now, int32_t maxBytes) = 0;
  // Payload bytes of one packet: the model's MSS.
  virtual int32_t getMaxPacketSize() = 0;
  virtual int32_t getBytesInFlight() = 0;
  virtual int32_t getBytesQueued() = 0;
  virtual int32_t getBytesToRetransmit() = 0;
  virtual int32_t getPacketsInFlight() = 0;
  // One log line when the sender logs at level (1 state changes, 2 per acknowledgement).
  virtual void log(int32_t level, const char* format, ...)
      __attribute__((format(printf, 3, 4))) = 0;
  virtual ~BbrCallback() = default;
};

// What the model records for each unit of data sent; the sender keeps it with the unit.
struct BbrPacketState {
  int64_t delivered = 0;
  int64_t deliveredTime = 0;
  int64_t sentTime = 0;
  int64_t sentTotal = 0;
  int64_t sequence = 0;
  double sendRate = 0;
  bool appLimited = false;
};

struct BbrAck {
  int64_t now = 0;
  // The most recently sent of the newly acknowledged packets; null if none.
  const BbrPacketState* packet = nullptr;
  int32_t lostBytes = 0;  // taken off the window at once
  int32_t ackedBytes = 0;
  int32_t newlyLostBytes = 0;  // counted in the loss ratio
  int32_t priorInFlight = 0;
  int64_t rtt = INT64_MAX;  // INT64_MAX: no sample
};

class BbrModel : public plat::Timer::Callback {
 public:
  enum State { kStartup = 0, kDrain = 1, kProbeBw = 2, kProbeRtt = 3 };
  enum Recovery { kNoRecovery = 0, kFastRecovery = 1, kRtoRecovery = 2 };
  static constexpr int64_t kNoRtProp = INT64_MAX;

  explicit BbrModel(BbrCallback* callback);
  BbrModel(const BbrModel&) = delete;
  BbrModel& operator=(const BbrModel&) = delete;

  // Once, when the path is usable: a first round trip (0 or less: none) and the path's ceiling
  // in bytes per second (-1: none).
  void init(int64_t rtt, int64_t maxSendRate);
  void onPacketSent(BbrPacketState& state, int64_t now, int32_t bytes);
  void onAck(const BbrAck& ack);
  // The application queued data while nothing was waiting to be sent.
  void dataQueued(int64_t now);
  // The application queued data while data was waiting: an overdue burst goes out now.
  void checkPacingTimer(int64_t now);
  // A burst now unless the pacing timer is running.
  void resumePacing(int64_t now);
  void enterFastRecovery(int32_t bytes);
  void restoreCwndGrowth();
  void exitRecovery();
  void onRetransmissionTimeout(int32_t lostBytes);
  // Packets that make three quarters of the bandwidth-delay product, at least 1.
  int32_t recoveryRoundPackets();
  // The windowed maximum of the delivery-rate samples of the last rounds (the bottleneck
  // estimate before its clamps), bytes per tick; false while there is none.
  bool maxBandwidth(double& out) const;
  // The windowed maximum loss ratio of the last 10 s; false without a sample.
  bool getMaxLoss(int64_t now, double& out) const;
  void logStatus();

  // The window that gain allows.
  int32_t inflight(double gain) const;
  int32_t initialWindow() const;

  bool timerFired(plat::Timer* timer) override;

  BbrCallback* callback;
  int32_t cwnd = 0;
  int32_t priorCwnd = 0;
  int32_t state = kStartup;
  int32_t recovery = kNoRecovery;
  double pacingRate = 0;
  int32_t sendQuantum = 0;
  double btlBw = 1e-7;
  WindowedFilter<uint32_t, double, true> btlBwFilter{10};
  int64_t rtProp = kNoRtProp;
  WindowedFilter<int64_t, int64_t, false> rtPropFilter;
  int64_t rtPropStamp = 0;
  int32_t shallowCount = 0;
  bool shallowProbe = false;
  int32_t shallowTargetBytes = 0;
  int64_t shallowTargetRtt = 0;
  double pacingGain = 0;
  double cwndGain = 0;
  int32_t targetCwnd = 0;
  bool filledPipe = false;
  uint32_t roundCount = 0;
  bool roundStart = false;
  int64_t nextRoundDelivered = 0;
  bool packetConservation = false;
  int64_t probeRttDoneStamp = 0;
  bool probeRttRoundDone = false;
  bool idleRestart = false;
  int32_t cycleIndex = 0;
  int64_t cycleStamp = 0;
  double fullBw = 0;
  int32_t fullBwCount = 0;
  int64_t delivered = 0;
  int64_t deliveredTime = 0;
  int64_t sentTotal = 0;
  int64_t sentCount = 0;
  int64_t firstSentTotal = 0;
  int64_t firstSentTime = 0;
  int64_t appLimited = 0;
  double rateSample = 0;
  bool rateSampleAppLimited = false;
  int64_t maxSampledDelivered = -1;
  plat::Timer pacingTimer{this};
  int64_t nextBurstTime = 0;
  rdr::PseudoRandomStream random{42, true};
  int32_t lossAckedBytes = 0;
  int32_t lossLostBytes = 0;
  uint32_t lossSampleCount = 0;
  WindowedFilter<uint32_t, double, false> minLossFilter{4};
  WindowedFilter<int64_t, double, true> maxLossFilter{100'000'000};
  double maxSendRate = -1;
  int32_t burstOverrun = 0;

 private:
  int32_t mss() const { return callback->getMaxPacketSize(); }
  void enterStartup();
  void enterDrain();
  void enterProbeBw(int64_t now);
  void enterProbeRtt();
  void exitProbeRtt(int64_t now, bool shallowSuccess);
  void logGains();
  void updateModel(const BbrAck& ack);
  void checkProbeRtt(const BbrAck& ack);
  int64_t rttSample(const BbrAck& ack) const;
  void setPacingRate(double gain);
  void updateSendQuantum();
  void updateWindow(const BbrAck& ack);
  void markAppLimited(int64_t value);
  void savePriorCwnd();
  void sendBurst(int64_t now, int64_t lateness);
};

}  // namespace io
