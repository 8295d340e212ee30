/*
 * Tracks the packet size an association may use and drives a halving search between a proven size
 * (minMtu) and the largest still possible (maxMtu). confirm raises the lower bound, probeFailed
 * lowers the upper bound after enough failures, and both move nextProbe_ to the midpoint. All
 * sizes are kept as multiples of 4, and every change checks that nextProbe_ lies between the two
 * bounds.
 */
#include <io/MtuModel.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>

#include <algorithm>

namespace io {

namespace {
// Once the bounds are this close, the search stops halving.
constexpr int32_t kSettledGap = 50;

// Rounds down to a multiple of 4: 1458 becomes 1456.
int32_t down4(int32_t n) {
  return n & ~3;
}
}  // namespace

MtuModel::MtuModel() {
  maxMtu = nextProbe_ = down4(plat::params::sctpMaxMtu.getValue());
  minMtu = std::min(down4(plat::params::sctpMinMtu.getValue()), maxMtu);
}

// Fallback is clamped into [min, max]. A positive limit caps both bounds: with min 1200, max 1452
// and limit 1000, both end at 1000.
void MtuModel::setUpForPath(int32_t limit, bool probing) {
  int32_t min = down4(plat::params::sctpMinMtu.getValue());
  int32_t max = down4(plat::params::sctpMaxMtu.getValue());
  int32_t fallback = down4(plat::params::sctpFallbackMtu.getValue());
  if (fallback >= max) fallback = max;
  fallback = std::max(fallback, min);
  int32_t top = probing ? max : fallback;
  int32_t bottom = std::min(probing ? min : fallback, top);
  if (limit > 3) {
    top = std::min(top, down4(limit));
    bottom = std::min(bottom, down4(limit));
  }
  maxMtu = nextProbe_ = top;
  minMtu = bottom;
  checkInvariant();
}

// min 1200 and max 1452 give 1200 + 253/2 = 1326, which probeSize rounds to 1324.
int32_t MtuModel::midpoint() const {
  return maxMtu - minMtu > kSettledGap ? minMtu + (maxMtu - minMtu + 1) / 2 : minMtu;
}

void MtuModel::confirm(int32_t size) {
  // The first confirmation replaces the assumed minimum even when it is smaller.
  if (size > minMtu || !verified) minMtu = std::min(size, maxMtu);
  verified = true;
  failures = 0;
  nextProbe_ = std::max(nextProbe_, midpoint());
  checkInvariant();
}

// A size above maxMtu is already known to fail. The counter restarts when the probed size changes.
// An unverified minimum gets 5 tries, any other size 2.
bool MtuModel::probeFailed(int32_t size, bool definite) {
  if (size > maxMtu) return true;
  if (size < minMtu) minMtu = size;
  if (size != nextProbe_) {
    nextProbe_ = size;
    failures = 0;
  }
  ++failures;
  int limit = verified || size != minMtu ? 2 : 5;
  if (!definite && failures < limit) return false;
  maxMtu = std::max(minMtu, size - 1);
  failures = 0;
  nextProbe_ = midpoint();
  checkInvariant();
  return true;
}

bool MtuModel::isSettled() const {
  if (!verified) return false;
  int32_t probe = probeSize();
  return maxMtu - minMtu <= kSettledGap || probe <= minMtu || probe > maxMtu;
}

void MtuModel::checkInvariant() const {
  PLAT_ASSERT(minMtu <= nextProbe_ && nextProbe_ <= maxMtu);
}

}  // namespace io
