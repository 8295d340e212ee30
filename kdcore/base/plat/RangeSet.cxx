/*
 * Implements RangeSet's edits. Each operation first bisects with firstAfter, then grows, trims,
 * splits or merges neighbouring ranges, adjusting count_ so it stays equal to the numbers held.
 */
#include <plat/RangeSet.h>

#include <plat/Assertion.h>

namespace plat {

// Bisects to the number of ranges whose start is not after n, so only range lo - 1 can hold n;
// with [5,8) and [10,12), n = 10 gives 2.
size_t RangeSet::firstAfter(uint32_t n) const {
  size_t lo = 0;
  size_t hi = ranges_.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (serialLess(n, ranges_[mid].start))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

void RangeSet::insertAt(size_t i, SerialRange range) {
  if (i == 0) {
    ranges_.pushFront(range);
    return;
  }
  size_t n = ranges_.size();
  // Grows the list by one at the back, then shifts every range from i onward one slot right.
  ranges_.pushBack(range);
  for (size_t j = n; j > i; --j)
    ranges_[j] = ranges_[j - 1];
  ranges_[i] = range;
}

void RangeSet::absorbFollowing(size_t i) {
  // erase moves elements between slots, so no reference is kept across it.
  while (i + 1 < ranges_.size() && !serialLess(ranges_[i].end, ranges_[i + 1].start)) {
    SerialRange next = ranges_[i + 1];
    uint32_t curEnd = ranges_[i].end;
    // Subtracts the numbers shared by both ranges: with [2,6) and [5,9) one is removed and the end
    // becomes 9; ranges that merely touch share nothing.
    uint32_t overlapEnd = serialLess(next.end, curEnd) ? next.end : curEnd;
    count_ -= overlapEnd - next.start;
    if (serialLess(curEnd, next.end)) ranges_[i].end = next.end;
    ranges_.erase(i + 1);
  }
}

RangeSet::Inserted RangeSet::insert(uint32_t start, uint32_t end) {
  PLAT_ASSERT(!serialLess(end, start));
  size_t i = firstAfter(start);
  if (start == end) return {i, false};
  uint64_t before = count_;
  // The previous range reaches start, touching or overlapping it, so it is extended rather than a
  // new range added.
  if (i > 0 && !serialLess(ranges_[i - 1].end, start)) {
    SerialRange& prev = ranges_[i - 1];
    if (!serialLess(prev.end, end)) return {i - 1, false};
    count_ += end - prev.end;
    prev.end = end;
    absorbFollowing(i - 1);
    return {i - 1, true};
  }
  // The new range reaches the next one's start, so that range grows backwards instead.
  if (i < ranges_.size() && !serialLess(end, ranges_[i].start)) {
    SerialRange& next = ranges_[i];
    count_ += next.start - start;
    next.start = start;
    if (serialLess(next.end, end)) {
      count_ += end - next.end;
      next.end = end;
      absorbFollowing(i);
    }
    return {i, count_ != before};
  }
  insertAt(i, SerialRange{start, end});
  count_ += end - start;
  return {i, true};
}

bool RangeSet::remove(uint32_t n) {
  size_t i = firstAfter(n);
  if (i == 0) return false;
  SerialRange& r = ranges_[i - 1];
  if (!serialLess(n, r.end)) return false;
  if (r.start == n && r.end == n + 1) {
    ranges_.erase(i - 1);
  } else if (r.start == n) {
    r.start = n + 1;
  } else if (r.end == n + 1) {
    r.end = n;
  } else {
    // Removing n from inside a range splits it: taking 5 from [3,8) leaves [3,5) and [6,8).
    uint32_t end = r.end;
    r.end = n;
    insertAt(i, SerialRange{n + 1, end});
  }
  --count_;
  return true;
}

bool RangeSet::contains(uint32_t n) const {
  size_t i = firstAfter(n);
  return i > 0 && serialLess(n, ranges_[i - 1].end);
}

void RangeSet::clear() {
  ranges_.clear();
  count_ = 0;
}

}  // namespace plat
