// A vector of trivially copyable elements that keeps its first N elements inline, so that short
// lived working sets (the regular-expression matcher's thread lists) do not touch the heap.

#pragma once

#include <plat/Assertion.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace plat {

template <typename T, unsigned N>
class SmallVector {
  static_assert(std::is_trivially_copyable_v<T>, "SmallVector moves its elements with memcpy");
  static_assert(N > 0);

 public:
  static constexpr uint64_t kMaxCapacity = 0x3fffffffu;

  SmallVector() = default;
  SmallVector(const SmallVector&) = delete;
  SmallVector& operator=(const SmallVector&) = delete;
  ~SmallVector() {
    if (!isSmall_) std::free(items_);
  }

  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  bool isSmall() const { return isSmall_; }

  T* data() { return items_; }
  const T* data() const { return items_; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }
  T& operator[](uint64_t i) { return items_[i]; }
  const T& operator[](uint64_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }

  void push_back(T value) {
    if (size_ == capacity_) grow(size_ + 1);
    items_[size_++] = value;
  }
  // Appends n elements copied from p (which must not point into this vector).
  void append(const T* p, uint64_t n) {
    if (size_ + n > capacity_) grow(size_ + n);
    if (n) std::memcpy(items_ + size_, p, n * sizeof(T));
    size_ += n;
  }
  void pop_back(uint64_t n = 1) { size_ -= n; }

  void reserve(uint64_t n) {
    if (n > capacity_) grow(n);
  }
  // Growing appends zero elements; shrinking only lowers the size.
  void resize(uint64_t n) {
    if (n > capacity_) grow(n);
    if (n > size_) std::memset(static_cast<void*>(items_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
  }
  void clear() { size_ = 0; }

  void swap(SmallVector& other) {
    if (this == &other) return;
    if (!isSmall_ || !other.isSmall_ || size_ > N || other.size_ > N) {
      moveToHeap();
      other.moveToHeap();
    }
    PLAT_ASSERT(isSmall_ == other.isSmall_);
    if (!isSmall_) {
      std::swap(items_, other.items_);
      std::swap(capacity_, other.capacity_);
      std::swap(size_, other.size_);
      return;
    }
    SmallVector& larger = size_ >= other.size_ ? *this : other;
    SmallVector& smaller = size_ >= other.size_ ? other : *this;
    larger.swapInline(smaller);
  }

 private:
  // Capacity rule: at least 16, at least what is needed, at least twice the old capacity.
  void grow(uint64_t needed) {
    uint64_t newCapacity = capacity_ * 2;
    if (newCapacity < 16) newCapacity = 16;
    if (newCapacity < needed) newCapacity = needed;
    if (newCapacity > kMaxCapacity && needed <= kMaxCapacity) newCapacity = kMaxCapacity;
    PLAT_ASSERT(0 < newCapacity && capacity_ <= 0x3fffffffu);
    if (newCapacity > kMaxCapacity) throw std::bad_alloc();
    T* block = static_cast<T*>(std::malloc(newCapacity * sizeof(T)));
    if (!block) throw std::bad_alloc();
    if (size_) std::memcpy(static_cast<void*>(block), items_, size_ * sizeof(T));
    if (!isSmall_) std::free(items_);
    items_ = block;
    capacity_ = newCapacity;
    isSmall_ = false;
  }

  void moveToHeap() {
    if (!isSmall_) return;
    if (size_ == 0) {
      items_ = nullptr;
      capacity_ = 0;
      isSmall_ = false;
      return;
    }
    grow(size_);
  }

  // Both inline, this one holding at least as many elements as the smaller one.
  void swapInline(SmallVector& smaller) {
    PLAT_ASSERT(smaller.size_ <= size_ && smaller.capacity_ >= size_);
    for (uint64_t i = 0; i < smaller.size_; ++i)
      std::swap(items_[i], smaller.items_[i]);
    if (size_ > smaller.size_)
      std::memcpy(static_cast<void*>(smaller.items_ + smaller.size_), items_ + smaller.size_,
                  (size_ - smaller.size_) * sizeof(T));
    std::swap(size_, smaller.size_);
  }

  uint64_t capacity_ = N;
  uint64_t size_ = 0;
  T* items_ = inline_;
  bool isSmall_ = true;
  T inline_[N];
};

}  // namespace plat
