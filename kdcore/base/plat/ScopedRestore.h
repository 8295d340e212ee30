// Puts a variable back to the value it had when the scope began (nesting depths and the like).

#pragma once

namespace plat {

template <typename T>
class ScopedRestore {
 public:
  explicit ScopedRestore(T& variable) : variable_(variable), saved_(variable) {}
  ~ScopedRestore() { variable_ = saved_; }
  ScopedRestore(const ScopedRestore&) = delete;
  ScopedRestore& operator=(const ScopedRestore&) = delete;

 private:
  T& variable_;
  T saved_;
};

}  // namespace plat
