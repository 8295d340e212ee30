// The packet size an SCTP association may use on its path, and the search for a larger one:
// minMtu has passed (or is assumed to until verified), maxMtu is the largest still thought
// possible, nextProbe is the size the next probe tries. Sizes halve the gap between the two
// until it is at most 50 bytes. A plain value held by its association.

#pragma once

#include <cstdint>

namespace io {

class MtuModel {
 public:
  // From SctpMinMtu and SctpMaxMtu.
  MtuModel();

  // limit: the path's largest payload (0 or less: unknown). Without probing the model starts
  // at SctpFallbackMtu, which the INIT then verifies.
  void setUpForPath(int32_t limit, bool probing);
  // A packet of this size got through.
  void confirm(int32_t size);
  // A probe of this size did not get through; definite when the local stack refused it. False
  // while the same size is still worth another try.
  bool probeFailed(int32_t size, bool definite);
  bool isSettled() const;
  // The size the next probe tries, a multiple of 4.
  int32_t probeSize() const { return nextProbe_ & ~3; }

  int32_t minMtu = 0;
  int32_t maxMtu = 0;
  int32_t nextProbe_ = 0;
  int32_t failures = 0;
  bool verified = false;

 private:
  int32_t midpoint() const;
  void checkInvariant() const;
};

}  // namespace io
