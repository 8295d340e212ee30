/*
 * Runs the congestion model: the sender calls init once, onPacketSent for every packet and onAck
 * for every acknowledgement. onAck first refreshes the delivery, bandwidth, loss and round-trip
 * estimates, which may move the state machine through the enter and exit methods. It then derives
 * the pacing rate, the send quantum and the window, in that order, from the current gains. Bursts
 * leave only through sendBurst, reached from the pacing timer, dataQueued, checkPacingTimer and
 * resumePacing; each burst re-arms the timer for one quantum at the pacing rate. The recovery
 * entry points change cwnd outside that flow and keep priorCwnd so the window can be restored.
 */
#include <io/BbrModel.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/time.h>

#include <algorithm>
#include <climits>

namespace io {

namespace {

constexpr double kHighGain = 2.8854;
constexpr double kDrainGain = 0.34657239897414566;
constexpr double kProbeBwCwndGain = 1.25;
// Eight PROBE_BW phases: one probing above 1, one draining below 1, then six cruising at 1.
constexpr double kCycleGains[8] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
constexpr double kWindowCap = 33554432;  // 2^25
constexpr double kKiBps = 9765;          // bytes per tick -> KiB/s
using plat::kTicksPerMs;
using plat::kTicksPerSecond;
// Acked plus lost bytes that make up one loss-ratio sample.
constexpr int32_t kLossSampleBytes = 150000;
// STARTUP ends once the windowed minimum loss ratio reaches 2%.
constexpr double kStartupLoss = 0.02;
// Application-limited samples below the current estimate are still used while the minimum loss
// ratio exceeds 10%.
constexpr double kAppLimitedLoss = 0.1;
constexpr double kShallowBdpShare = 0.75;
constexpr double kShallowRttFactor = 1.2;
constexpr int32_t kShallowProbes = 10;
constexpr int64_t kProbeRttTime = 2'000'000;  // 200 ms
constexpr int32_t kMinCwndPackets = 4;
constexpr int32_t kMaxBurstPackets = 384;
constexpr double kMinBtlBw = 1e-7;
// Bottleneck samples are clamped to [kMinBtlBw, kMaxBtlBw] bytes per tick. The upper bound is
// 12500 bytes per 100-ns tick, or 125 GB/s.
constexpr double kMaxBtlBw = 12500;

}  // namespace

BbrModel::BbrModel(BbrCallback* callback)
    : callback(callback),
      rtPropFilter(int64_t(plat::params::rtpropFilterLen.getValue()) * kTicksPerSecond) {}

int32_t BbrModel::initialWindow() const {
  // For example, an MSS of 1460 gives min(14600, 14600) = 14600 bytes, and 1200 gives 12000. An
  // MSS of 9000 gives max(18000, 14600) = 18000, because the two-packet floor wins.
  return std::max(2 * mss(), std::min(10 * mss(), 14600));
}

int32_t BbrModel::inflight(double gain) const {
  int32_t iw = initialWindow();
  // Before any round-trip estimate there is no bandwidth-delay product, so the initial window is
  // used.
  if (rtProp == kNoRtProp) return iw;
  auto windowTerm = [](double bytes) {
    return static_cast<int64_t>(std::clamp(bytes, 0.0, kWindowCap));
  };
  // The result is quantaInCwnd send quanta plus gain times the bandwidth-delay product. For
  // example, rtProp 500000 ticks (50 ms), btlBw 1.0 byte/tick and gain 1.25 give a BDP term of
  // 625000 bytes.
  int64_t w = int64_t(plat::params::quantaInCwnd.getValue()) * sendQuantum +
              windowTerm(double(rtProp) * gain * btlBw);
  int64_t minRtprop = plat::params::cwndMinRtprop.getValue();
  // A round trip shorter than cwndMinRtprop is sized as if it were that long. The added bytes may
  // only raise w up to cwndMaxBurstAllowance; if w is already above that, nothing is added.
  if (rtProp < minRtprop) {
    int64_t extra = windowTerm(double(minRtprop - rtProp) * gain * btlBw);
    w = std::min(w + extra, std::max(w, int64_t(plat::params::cwndMaxBurstAllowance.getValue())));
  }
  // The result is never below the initial window and is clamped to int32 range.
  return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(w, iw), INT32_MAX));
}

void BbrModel::logGains() {
  callback->log(1, "BBR pacing gain: %f", pacingGain);
  callback->log(1, "BBR cwnd gain: %f", cwndGain);
}

void BbrModel::enterStartup() {
  state = kStartup;
  pacingGain = cwndGain = kHighGain;
  callback->log(1, "BBR state: STARTUP");
  logGains();
}

void BbrModel::enterDrain() {
  state = kDrain;
  pacingGain = kDrainGain;
  cwndGain = kHighGain;
  callback->log(1, "BBR state: DRAIN");
  logGains();
}

void BbrModel::enterProbeBw(int64_t now) {
  state = kProbeBw;
  cwndGain = kProbeBwCwndGain;
  // Any phase but the 0.75 one: the cycle starts by probing or cruising, never by draining.
  unsigned r = random.readUniform(7);
  cycleStamp = now;
  cycleIndex = static_cast<int32_t>((r + 2) % 8);
  pacingGain = kCycleGains[cycleIndex];
  callback->log(1, "BBR state: PROBE_BW (gain %f)", pacingGain);
  logGains();
}

void BbrModel::savePriorCwnd() {
  // In recovery or PROBE_RTT the window is already reduced, so the larger saved value is kept
  // rather than overwritten.
  priorCwnd = (recovery != kNoRecovery || state == kProbeRtt) ? std::max(cwnd, priorCwnd) : cwnd;
}

void BbrModel::enterProbeRtt() {
  savePriorCwnd();
  callback->log(1, "BBR setting priorCwnd to: %d for probeRTT", priorCwnd);
  state = kProbeRtt;
  pacingGain = cwndGain = 1;
  probeRttDoneStamp = 0;
  // Probes come as up to kShallowProbes shallow ones, then a deep one that resets the count to 0.
  shallowProbe = shallowCount < kShallowProbes;
  shallowCount = shallowProbe ? shallowCount + 1 : 0;
  callback->log(1, "BBR state: %s PROBE_RTT", shallowProbe ? "shallow" : "deep");
  logGains();
  if (shallowProbe) {
    // For example, btlBw 1.0 and rtProp 500000 give a target of 375000 bytes and 600000 ticks (60
    // ms), with the byte target never below four packets.
    double bdp = std::clamp(std::min(kShallowBdpShare * btlBw * double(rtProp), kWindowCap), 0.0,
                            kWindowCap);
    shallowTargetBytes = std::max(static_cast<int32_t>(bdp), kMinCwndPackets * mss());
    shallowTargetRtt = static_cast<int64_t>(double(rtProp) * kShallowRttFactor);
    callback->log(1, "BBR shallow probe target: %d bytes, %fms", shallowTargetBytes,
                  double(shallowTargetRtt) / kTicksPerMs);
  }
}

void BbrModel::exitProbeRtt(int64_t now, bool shallowSuccess) {
  // Restarting the stamp pushes the next PROBE_RTT a full interval away.
  rtPropStamp = now;
  cwnd = std::max(cwnd, priorCwnd);
  // A probe that ended by the timed path zeroes the count, so the next kShallowProbes probes are
  // shallow again.
  if (!shallowSuccess) shallowCount = 0;
  callback->log(1, "BBR exiting PROBE_RTT");
  // Before the pipe has filled, STARTUP resumes instead of PROBE_BW.
  if (filledPipe)
    enterProbeBw(now);
  else
    enterStartup();
}

void BbrModel::setPacingRate(double gain) {
  double rate = gain * btlBw;
  // Until the pipe is filled the pacing rate only rises. After that it follows gain times btlBw
  // both ways, capped by maxSendRate.
  if (filledPipe || rate > pacingRate) {
    pacingRate = maxSendRate >= 0 ? std::min(rate, maxSendRate) : rate;
    callback->log(2, "BBR pacing rate: %fKiB/s", pacingRate * kKiBps);
  }
}

void BbrModel::updateSendQuantum() {
  // Rates are bytes per tick, and 0.015 is 150 kB/s. Above 0.3 the quantum is one millisecond of
  // sending, capped at 64 KiB; for example, a rate of 1.0 gives 10000 bytes.
  if (pacingRate < 0.015)
    sendQuantum = mss();
  else if (pacingRate < 0.3)
    sendQuantum = 2 * mss();
  else
    sendQuantum = static_cast<int32_t>(std::min(pacingRate * double(kTicksPerMs), 65536.0));
  callback->log(2, "BBR send quantum: %dB", sendQuantum);
}

void BbrModel::init(int64_t rtt, int64_t maxSendRate_) {
  int64_t now = plat::monotonicNow();
  if (maxSendRate_ != -1) {
    // The ceiling is converted from bytes per second to bytes per tick.
    maxSendRate = double(maxSendRate_) / kTicksPerSecond;
    callback->log(1, "BBR max send rate: %.2f KiB/s (%lldB/s)", double(maxSendRate_) / 1024,
                  static_cast<long long>(maxSendRate_));
  }
  int32_t iw = initialWindow();
  cwnd = iw;
  callback->log(1, "BBR cwnd: %dB (Init)", cwnd);
  if (rtt < 1) {
    rtProp = kNoRtProp;
    callback->log(1, "BBR rtprop: no initial value");
  } else {
    rtPropFilter.update(now, rtt);
    rtProp = rtPropFilter.best();
    callback->log(1, "BBR rtprop: %fms (%lld)", double(rtProp) / kTicksPerMs,
                  static_cast<long long>(rtProp));
  }
  rtPropStamp = now;
  probeRttDoneStamp = 0;
  probeRttRoundDone = idleRestart = packetConservation = false;
  priorCwnd = burstOverrun = 0;
  nextRoundDelivered = 0;
  roundStart = false;
  roundCount = 0;
  filledPipe = false;
  fullBw = 0;
  fullBwCount = 0;
  // Must run before the pacing rate below, which multiplies by the STARTUP gain it sets.
  enterStartup();
  // Without a sample, one millisecond stands in for the round trip (never a zero divisor).
  pacingRate = double(iw) / double(rtt > 0 ? rtt : kTicksPerMs) * pacingGain;
  if (maxSendRate >= 0) pacingRate = std::min(pacingRate, maxSendRate);
  callback->log(2, "BBR pacing rate: %fKiB/s", pacingRate * kKiBps);
  updateSendQuantum();
  callback->log(1, "BBR bandwidth: %fKiB/s", btlBw * kKiBps);
}

void BbrModel::onPacketSent(BbrPacketState& s, int64_t now, int32_t bytes) {
  // With nothing in flight, the send-rate interval restarts here, so idle time is not counted in
  // later send-rate samples.
  if (callback->getBytesInFlight() == 0) {
    firstSentTotal = sentTotal;
    deliveredTime = now;
    firstSentTime = now;
  }
  s.sentTotal = sentTotal;
  s.sequence = sentCount;
  s.sentTime = now;
  // The average send rate since firstSentTime, or 0 when no time has passed. updateModel uses it
  // to cap delivery-rate samples.
  s.sendRate =
      now > firstSentTime ? double(sentTotal - firstSentTotal) / double(now - firstSentTime) : 0;
  s.deliveredTime = deliveredTime;
  s.delivered = delivered;
  s.appLimited = appLimited > 0;
  ++sentCount;
  sentTotal += bytes;
}

int64_t BbrModel::rttSample(const BbrAck& ack) const {
  int64_t r = ack.rtt;
  // The smaller of the reported round trip and the time since this packet was sent.
  if (ack.packet) r = std::min(r, ack.now - ack.packet->sentTime);
  return r;
}

void BbrModel::updateModel(const BbrAck& ack) {
  const BbrPacketState* p = ack.packet;
  int64_t now = ack.now;

  delivered += ack.ackedBytes;
  deliveredTime = now;
  callback->log(2, "BBR delivered: %lld (%lld)", static_cast<long long>(delivered),
                static_cast<long long>(deliveredTime));
  if (p) {
    firstSentTotal = p->sentTotal;
    firstSentTime = p->sentTime;
    // A round ends when an acknowledged packet was sent after the previous round's delivered mark,
    // so each round is counted once.
    if (p->delivered >= nextRoundDelivered) {
      ++roundCount;
      nextRoundDelivered = delivered;
      roundStart = true;
    } else {
      roundStart = false;
    }
  }

  // Delivery-rate sample.
  if (appLimited > 0 && delivered > appLimited) {
    callback->log(1, "BBR app limited: %d", 0);
    appLimited = 0;
  }
  bool haveSample = false;
  // Only packets at least as new as the last sampled one give a sample, so late acknowledgements
  // for older packets are ignored.
  if (p && p->delivered >= maxSampledDelivered) {
    maxSampledDelivered = p->delivered;
    rateSampleAppLimited = p->appLimited;
    int64_t ackElapsed = deliveredTime - p->deliveredTime;
    PLAT_ASSERT(ackElapsed >= 0);
    // A sample needs at least one round trip of elapsed time. While rtProp is kNoRtProp, no sample
    // is taken.
    if (ackElapsed >= rtProp && ackElapsed != 0) {
      int64_t rsDelivered = delivered - p->delivered;
      PLAT_ASSERT(rsDelivered >= 0);
      double rate = double(rsDelivered) / double(ackElapsed);
      callback->log(2, "BBR delivery rate: %fKiB/s", rate * kKiBps);
      if (p->sendRate > 0 && rate > p->sendRate) {
        callback->log(1, "BBR capping delivery rate %fKiB/s to send rate %fKiB/s", rate * kKiBps,
                      p->sendRate * kKiBps);
        rate = p->sendRate;
      }
      rateSample = rate;
      haveSample = true;
    }
  }

  // Bandwidth.
  if (haveSample) {
    bool use = true;
    // An application-limited sample below the estimate would understate the bottleneck, so it is
    // used only under high loss.
    if (rateSample < btlBw && rateSampleAppLimited) {
      double loss = 0;
      use = minLossFilter.firstWithin(lossSampleCount, loss) && loss > kAppLimitedLoss;
      if (use) callback->log(1, "BBR bandwidth sampling due to %f%% loss", loss * 100);
    }
    if (use) {
      btlBwFilter.update(roundCount, std::clamp(rateSample, kMinBtlBw, kMaxBtlBw));
      double old = btlBw;
      btlBw = btlBwFilter.best();
      if (btlBw != old) callback->log(1, "BBR bandwidth: %fKiB/s", btlBw * kKiBps);
    }
  }

  // Loss statistics.
  lossLostBytes += ack.newlyLostBytes;
  lossAckedBytes += ack.ackedBytes;
  int32_t lossSum = lossLostBytes + lossAckedBytes;
  // For example, 3000 lost and 148000 acked bytes make 151000, above 150000, so the ratio is about
  // 1.99%. The counters then restart from zero.
  if (lossSum > kLossSampleBytes) {
    ++lossSampleCount;
    double ratio = double(lossLostBytes) / double(lossSum);
    // The minimum filter is keyed by sample count (the last 4 samples); the maximum filter is
    // keyed by time.
    minLossFilter.update(lossSampleCount, ratio);
    maxLossFilter.update(now, ratio);
    callback->log(2, "BBR loss: %f%% (%d/%d), min: %f%%, max: %f%%", ratio * 100, lossLostBytes,
                  lossSum, minLossFilter.best() * 100, maxLossFilter.best() * 100);
    lossLostBytes = lossAckedBytes = 0;
  }

  // PROBE_BW phase.
  if (state == kProbeBw) {
    bool passed = now - cycleStamp > rtProp;
    bool advance;
    // Cruising phases advance after one rtProp. Probing also needs loss, or in-flight data at the
    // probe's target. Draining ends early once in-flight data is down to one BDP.
    if (pacingGain == 1)
      advance = passed;
    else if (pacingGain > 1)
      advance = passed && (ack.lostBytes > 0 || ack.priorInFlight >= inflight(pacingGain));
    else
      advance = passed || ack.priorInFlight <= inflight(1);
    if (advance) {
      cycleStamp = now;
      cycleIndex = (cycleIndex + 1) % 8;
      pacingGain = kCycleGains[cycleIndex];
      callback->log(1, "BBR pacing gain: %f", pacingGain);
      callback->log(1, "BBR advanced PROBE_BW gain to %f", pacingGain);
    }
  }

  // Full pipe.
  if (!filledPipe && roundStart && !rateSampleAppLimited) {
    double loss = 0;
    if (minLossFilter.firstWithin(lossSampleCount, loss) && loss >= kStartupLoss) {
      callback->log(1, "BBR leaving STARTUP due to %f%% loss", loss * 100);
      filledPipe = true;
    } else if (btlBw >= fullBw * 1.25) {
      fullBw = btlBw;
      fullBwCount = 0;
    } else if (++fullBwCount >= 3) {
      callback->log(1, "BBR leaving STARTUP due to stagnant bandwidth");
      filledPipe = true;
    }
  }

  if (state == kStartup && filledPipe) enterDrain();
  // DRAIN lasts until in-flight data fits in one BDP.
  if (state == kDrain && callback->getBytesInFlight() <= inflight(1)) enterProbeBw(now);

  // Round-trip sample.
  int64_t r = rttSample(ack);
  // INT64_MAX means the acknowledgement carries no round-trip sample.
  if (r >= 0 && r != INT64_MAX) {
    int64_t old = rtProp;
    rtPropFilter.update(now, r);
    rtProp = rtPropFilter.best();
    if (rtProp != old) {
      callback->log(1, "BBR rtprop: %fms (%lld)", double(rtProp) / kTicksPerMs,
                    static_cast<long long>(rtProp));
    }
  }
}

void BbrModel::markAppLimited(int64_t value) {
  if ((value > 0) != (appLimited > 0)) callback->log(1, "BBR app limited: %d", value > 0);
  appLimited = value;
}

void BbrModel::checkProbeRtt(const BbrAck& ack) {
  int64_t now = ack.now;
  int32_t minCwnd = kMinCwndPackets * mss();
  if (state != kProbeRtt) {
    // With little in flight the round trips already show the minimum, so the probe is postponed by
    // restarting the stamp.
    if (callback->getBytesInFlight() <= minCwnd) {
      callback->log(1, "BBR postponing PROBE_RTT, bytes in flight is less than min cwnd");
      rtPropStamp = now;
    }
    // The probe starts one second before the round-trip filter window would expire.
    int64_t interval = int64_t(plat::params::rtpropFilterLen.getValue() - 1) * kTicksPerSecond;
    if (now > rtPropStamp + interval && !idleRestart) {
      enterProbeRtt();
    } else {
      idleRestart = false;
      return;
    }
  }

  int32_t inFlight = callback->getBytesInFlight();
  // A PROBE_RTT keeps the connection marked application-limited, so its reduced sending is not
  // taken as a bandwidth sample.
  markAppLimited(std::max<int64_t>(delivered + inFlight, 1));
  int64_t r = rttSample(ack);
  // A shallow probe ends as soon as in-flight data and the round trip are both under their
  // targets.
  if (shallowProbe && inFlight <= shallowTargetBytes && r >= 0 && r <= shallowTargetRtt) {
    exitProbeRtt(now, true);
  } else if (probeRttDoneStamp == 0) {
    // The deep probe's 200 ms timer starts only once in-flight data has dropped to four packets;
    // the round mark is restarted here too.
    if (inFlight <= minCwnd) {
      probeRttDoneStamp = now + kProbeRttTime;
      probeRttRoundDone = false;
      idleRestart = false;
      nextRoundDelivered = delivered;
      return;
    }
  } else {
    if (roundStart) probeRttRoundDone = true;
    // Exit needs both the 200 ms to pass and a round to end after the timer started.
    if (probeRttRoundDone && now > probeRttDoneStamp) exitProbeRtt(now, false);
  }
  idleRestart = false;
}

void BbrModel::updateWindow(const BbrAck& ack) {
  int32_t m = mss();
  targetCwnd = inflight(cwndGain);
  callback->log(2, "BBR target cwnd: %dB", targetCwnd);
  // Lost bytes come off at once, down to one packet.
  if (ack.lostBytes > 0) cwnd = std::max(cwnd - ack.lostBytes, m);
  if (packetConservation) {
    // Under packet conservation, the window stays at least in-flight data plus what was just
    // acknowledged.
    cwnd = std::max(cwnd, callback->getBytesInFlight() + ack.ackedBytes);
  } else {
    if (filledPipe) {
      cwnd = static_cast<int32_t>(std::min<int64_t>(int64_t(cwnd) + ack.ackedBytes, targetCwnd));
    } else if (cwnd < targetCwnd || delivered < initialWindow()) {
      cwnd = static_cast<int32_t>(std::min<int64_t>(int64_t(cwnd) + ack.ackedBytes, INT32_MAX));
    }
    cwnd = std::max(cwnd, kMinCwndPackets * m);
  }
  // PROBE_RTT holds the window at four packets, whatever the steps above gave.
  if (state == kProbeRtt) cwnd = std::min(cwnd, kMinCwndPackets * m);
  callback->log(2, "BBR cwnd: %dB (Ack)", cwnd);
}

void BbrModel::onAck(const BbrAck& ack) {
  callback->log(2, "BBR ACK (%lld, %lld)",
                static_cast<long long>(ack.packet ? ack.packet->delivered : 0),
                static_cast<long long>(ack.packet ? ack.packet->deliveredTime : 0));
  // The model update and PROBE_RTT check come first, so the rate, quantum and window below use the
  // gains they may have just changed.
  updateModel(ack);
  checkProbeRtt(ack);
  setPacingRate(pacingGain);
  updateSendQuantum();
  updateWindow(ack);
  // With nothing left in flight, a waiting pacing timer is restarted with zero delay.
  if (callback->getBytesInFlight() == 0 && pacingTimer.isRunning() && pacingTimer.intervalMs() != 0)
    pacingTimer.start(0);
}

void BbrModel::sendBurst(int64_t now, int64_t lateness) {
  int64_t allowance = sendQuantum;
  if (lateness > 0) {
    // A late timer adds the bytes that would have been sent during the lateness, kept within int32
    // range.
    double extra = std::min(double(lateness) * pacingRate, double(INT32_MAX - sendQuantum));
    allowance += static_cast<int64_t>(std::max(extra, 0.0));
  }
  int64_t cap = int64_t(kMaxBurstPackets) * mss();
  if (allowance > cap) {
    callback->log(1, "BBR burst of %d bytes capped to %d", static_cast<int>(allowance),
                  static_cast<int>(cap));
    allowance = cap;
  }
  // The previous burst's overrun comes off this one. For example, a 10000-byte allowance with 1200
  // over gives a request of 8800; if nine 1460-byte packets go out (13140), the next overrun is
  // 4340.
  int32_t request = static_cast<int32_t>(allowance - burstOverrun);
  callback->log(2, "-> BBR burst start (%dB req, %dB max, %dB over)", request,
                static_cast<int>(allowance), burstOverrun);
  bool productive = true;
  int32_t sent = 0;
  if (request > 0) {
    sent = callback->sendPackets(now, request);
    // Whole packets can exceed the request, so the excess is carried to the next burst.
    burstOverrun = std::max(sent - request, 0);
    int32_t inFlight = callback->getBytesInFlight();
    // Nothing queued or due for retransmission while the window has room means the application is
    // the limit.
    if (callback->getBytesQueued() == 0 && inFlight < cwnd && callback->getBytesToRetransmit() == 0)
      markAppLimited(std::max<int64_t>(delivered + inFlight, 1));
    productive = sent > 0;
  } else {
    // Nothing is requested, and the remaining overrun carries to the next burst.
    burstOverrun = -request;
  }
  callback->log(2, "<- BBR burst end (%dB sent, %dB over)", sent, burstOverrun);
  // A burst that sent nothing does not re-arm the timer; dataQueued or resumePacing restart
  // pacing.
  if (!productive) return;
  // Clamped before converting: a rate near zero gives an interval beyond any int64.
  int64_t limit = INT64_MAX - now;
  // The next burst is due after one quantum at the pacing rate. For example, 10000 bytes at 1.0
  // byte/tick gives 10000 ticks (1 ms).
  double ticks = pacingRate > 0 ? double(sendQuantum) / pacingRate : double(limit);
  int64_t interval =
      ticks >= double(limit) ? limit : std::min(static_cast<int64_t>(std::max(ticks, 0.0)), limit);
  pacingTimer.start(plat::ticksToWaitMs(interval));
  nextBurstTime = now + interval;
}

bool BbrModel::timerFired(plat::Timer* timer) {
  if (timer == &pacingTimer) {
    int64_t now = plat::monotonicNow();
    sendBurst(now, now - nextBurstTime);
  }
  return false;
}

void BbrModel::dataQueued(int64_t now) {
  // Data queued after an idle, application-limited period is an idle restart. In PROBE_BW this
  // also drops the pacing rate to one times the bandwidth.
  if (callback->getBytesInFlight() == 0 && appLimited > 0) {
    callback->log(2, "BBR idle restart");
    idleRestart = true;
    burstOverrun = 0;
    if (state == kProbeBw) setPacingRate(1);
  }
  if (!pacingTimer.isRunning()) sendBurst(now, 0);
}

void BbrModel::checkPacingTimer(int64_t now) {
  // Only a timer whose burst is already overdue is replaced by an immediate burst.
  if (!pacingTimer.isRunning() || now <= nextBurstTime) return;
  pacingTimer.stop();
  sendBurst(now, now - nextBurstTime);
}

void BbrModel::resumePacing(int64_t now) {
  if (!pacingTimer.isRunning()) sendBurst(now, 0);
}

void BbrModel::enterFastRecovery(int32_t bytes) {
  // Repeated losses within one recovery do not lower the window again.
  if (recovery != kNoRecovery) return;
  savePriorCwnd();
  packetConservation = true;
  recovery = kFastRecovery;
  // The window allows what is in flight plus at least one packet.
  cwnd = callback->getBytesInFlight() + std::max(mss(), bytes);
  callback->log(1, "BBR cwnd: %dB (Fast Recovery)", cwnd);
}

void BbrModel::restoreCwndGrowth() {
  // Growth is restored only from fast recovery; RTO recovery already turned conservation off.
  if (recovery != kFastRecovery) return;
  packetConservation = false;
  callback->log(1, "BBR cwnd growth restored on Fast Recovery RTT");
}

void BbrModel::exitRecovery() {
  if (recovery == kNoRecovery) return;
  packetConservation = false;
  // The window returns to at least its size before recovery.
  cwnd = std::max(cwnd, priorCwnd);
  recovery = kNoRecovery;
  callback->log(1, "BBR cwnd: %dB (Recovery)", cwnd);
}

void BbrModel::onRetransmissionTimeout(int32_t lostBytes) {
  // Lost bytes count toward the loss ratio even when RTO recovery is already active.
  lossLostBytes += lostBytes;
  if (recovery == kRtoRecovery) return;
  // A fast recovery's saved window is kept, because its cwnd is already reduced.
  if (recovery == kNoRecovery) savePriorCwnd();
  cwnd = mss();
  packetConservation = false;
  recovery = kRtoRecovery;
  callback->log(1, "BBR cwnd: %dB (RTO)", cwnd);
}

int32_t BbrModel::recoveryRoundPackets() {
  double bdp = rtProp == kNoRtProp ? double(initialWindow()) : double(rtProp) * btlBw;
  int64_t b = callback->getBytesInFlight();
  int64_t p = callback->getPacketsInFlight();
  if (b <= 0) return 1;
  // For example, a BDP of 60000, 100000 bytes in flight and 70 packets give share 45000 and 70 *
  // 45000 / 100000 = 31 packets.
  int64_t share = static_cast<int64_t>(std::clamp(std::min(0.75 * bdp, double(b)), 0.0, double(b)));
  int64_t n = p * share / b;
  return static_cast<int32_t>(std::max<int64_t>(std::min(n, p), 1));
}

bool BbrModel::maxBandwidth(double& out) const {
  // The filter is keyed by round count.
  return btlBwFilter.firstWithin(roundCount, out);
}

bool BbrModel::getMaxLoss(int64_t now, double& out) const {
  // The filter is keyed by time in ticks.
  return maxLossFilter.firstWithin(now, out);
}

void BbrModel::logStatus() {
  callback->log(1, "BBR pacing rate: %fKiB/s", pacingRate * kKiBps);
  callback->log(1, "BBR delivered: %lldB (%lld)", static_cast<long long>(delivered),
                static_cast<long long>(deliveredTime));
  // The loss filters are printed only once they have samples.
  if (minLossFilter.hasSamples())
    callback->log(1, "BBR min loss: %f%%", minLossFilter.best() * 100);
  if (maxLossFilter.hasSamples())
    callback->log(1, "BBR max loss: %f%%", maxLossFilter.best() * 100);
  callback->log(1, "BBR send quantum: %dB", sendQuantum);
  callback->log(1, "BBR cwnd: %dB (Ack)", cwnd);
  callback->log(1, "BBR target cwnd: %dB", targetCwnd);
}

}  // namespace io
