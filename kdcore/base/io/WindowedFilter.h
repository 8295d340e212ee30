// A running minimum or maximum over a window of keys (round numbers, sample numbers or times),
// kept in three samples as BBR does (best, second and third best of successively later
// sub-windows), so every update costs a constant handful of comparisons.

#pragma once

#include <cstdint>

namespace io {

template <typename Key, typename Value, bool IsMax>
class WindowedFilter {
 public:
  // Key differences: unsigned 32-bit for counters, signed 64-bit for times.
  using Diff = decltype(Key{} - Key{});

  struct Sample {
    Key key{};
    Value value{};
  };

  explicit WindowedFilter(Diff window = 0) : window_(window) {}

  void setWindow(Diff window) { window_ = window; }
  Diff window() const { return window_; }
  bool hasSamples() const { return has_; }
  Value best() const { return s_[0].value; }
  // 0 best, 1 second, 2 third.
  const Sample& sample(int i) const { return s_[i]; }
  void reset() { has_ = false; }

  void update(Key key, Value value) {
    Sample now{key, value};
    if (!has_ || better(value, s_[0].value) || Diff(key - s_[2].key) > window_) {
      s_[0] = s_[1] = s_[2] = now;
      has_ = true;
      return;
    }
    if (better(value, s_[1].value))
      s_[1] = s_[2] = now;
    else if (better(value, s_[2].value))
      s_[2] = now;
    Diff dt = key - s_[0].key;
    if (dt > window_) {
      if (Diff(key - s_[1].key) > window_) {
        s_[0] = s_[2];
        s_[1] = s_[2] = now;
      } else {
        s_[0] = s_[1];
        s_[1] = s_[2];
        s_[2] = now;
      }
    } else if (s_[1].key == s_[0].key && dt > window_ / 4) {
      s_[1] = s_[2] = now;
    } else if (s_[2].key == s_[1].key && dt > window_ / 2) {
      s_[2] = now;
    }
  }

  // The first sample, best first, whose key lies within the window before key; false when
  // none does.
  bool firstWithin(Key key, Value& out) const {
    if (!has_) return false;
    for (const Sample& s : s_) {
      if (Diff(key - s.key) <= window_) {
        out = s.value;
        return true;
      }
    }
    return false;
  }

 private:
  static bool better(Value a, Value b) { return IsMax ? a >= b : a <= b; }

  Diff window_;
  Sample s_[3];
  bool has_ = false;
};

}  // namespace io
