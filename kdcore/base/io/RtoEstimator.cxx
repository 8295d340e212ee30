/*
 * Turns round-trip samples into a clamped retransmission time-out: update folds in one sample and
 * backOff doubles the result.
 */
#include <io/RtoEstimator.h>

#include <plat/time.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace io {

namespace {
constexpr double kTicksPerMs = plat::kTicksPerMs;
constexpr double kAlpha = 0.125;
constexpr double kBeta = 0.25;
constexpr double kMinWeight = 0.01;
constexpr double kMaxWeight = 0.99;
constexpr double kNoVariation = 15;  // ms
}  // namespace

RtoEstimator::RtoEstimator(int32_t initialRto, int32_t minRto, int32_t maxRto,
                           int32_t rttVarMultiplier)
    : initialRto(initialRto),
      minRto(minRto),
      maxRto(maxRto),
      rttVarMultiplier(rttVarMultiplier),
      rto(initialRto) {}

void RtoEstimator::update(int64_t now, int64_t rtt) {
  // Converts 100-ns ticks to milliseconds, kept within 0..INT_MAX.
  double r = std::clamp(static_cast<double>(rtt) / kTicksPerMs, 0.0, double(INT_MAX));
  if (lastUpdate == 0) {
    srtt = r;
    rttVar = r / 2;
  } else {
    double elapsed = static_cast<double>(now - lastUpdate) / kTicksPerMs;
    double w = 1;
    // For example, with srtt 100 ms and 20 ms since the last sample, w = 0.2, so alpha is 0.025
    // and beta is 0.05.
    if (elapsed < srtt) w = std::clamp(elapsed / srtt, kMinWeight, kMaxWeight);
    double alpha = w * kAlpha;
    double beta = w * kBeta;
    rttVar = (1 - beta) * rttVar + beta * std::fabs(srtt - r);
    srtt = (1 - alpha) * srtt + alpha * r;
    // A sample above srtt + rttVar widens rttVar to that sample's distance from srtt.
    if (r > srtt + rttVar) rttVar = r - srtt;
  }
  lastUpdate = now;
  if (rttVar == 0) rttVar = kNoVariation;
  // For example, srtt 100, rttVar 15 and multiplier 4 give rto 160, then clamped to
  // minRto..maxRto.
  rto = srtt + rttVarMultiplier * rttVar;
  rto = std::min(rto, double(maxRto));
  rto = std::max(rto, double(minRto));
}

void RtoEstimator::backOff() {
  rto = std::min(2 * rto, double(maxRto));
}

}  // namespace io
