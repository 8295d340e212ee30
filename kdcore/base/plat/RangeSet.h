// A set of 32-bit serial numbers (RFC 1982 order, so it may wrap past 2^32) held as sorted,
// disjoint half-open ranges that never touch, with the count of numbers it holds.
//
// Every range is found by bisection over the starts, so the set must span less than 2^31.

#pragma once

#include <plat/CircularVector.h>

#include <cstddef>
#include <cstdint>

namespace plat {

// a before b in serial order: the 32-bit difference read as signed is negative.
inline bool serialLess(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}

// [start, end) in serial order.
struct SerialRange {
  uint32_t start = 0;
  uint32_t end = 0;
};

// Sorted, disjoint ranges, as a SACK carries them.
using RangeList = CircularVector<SerialRange>;

class RangeSet {
 public:
  struct Inserted {
    size_t index;  // the range now holding [start, end)
    bool added;    // some number was not in the set before
  };

  // Adds [start, end); end must not be before start, and an empty range changes nothing.
  Inserted insert(uint32_t start, uint32_t end);
  // Takes n out; false when it was not in the set.
  bool remove(uint32_t n);
  bool contains(uint32_t n) const;
  void clear();

  size_t size() const { return ranges_.size(); }
  bool empty() const { return ranges_.empty(); }
  uint64_t count() const { return count_; }
  const SerialRange& operator[](size_t i) const { return ranges_[i]; }
  const RangeList& ranges() const { return ranges_; }

 private:
  // Index of the first range that starts after n.
  size_t firstAfter(uint32_t n) const;
  void insertAt(size_t i, SerialRange range);
  // Merges the ranges after i that now overlap or touch it.
  void absorbFollowing(size_t i);

  RangeList ranges_;
  uint64_t count_ = 0;
};

}  // namespace plat
