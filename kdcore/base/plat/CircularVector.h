// A growable ring of elements held by value.
//
// The capacity is a power of two; head and tail are running 64-bit counts, so element i lives in
// slot (head + i) & mask and the size is tail - head. Growing copies the elements in order to the
// front of a new array. Slots outside the live range hold default-constructed elements, so a
// removed element releases what it owns at once.

#pragma once

#include <plat/Assertion.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace plat {

template <typename T>
class CircularVector {
 public:
  static constexpr size_t kMinCapacity = 4;
  static constexpr size_t kMaxCapacity = 0x3fffffffu;

  CircularVector() = default;
  explicit CircularVector(size_t initialCapacity) { reserve(initialCapacity); }
  CircularVector(CircularVector&& other) noexcept { swap(other); }
  CircularVector& operator=(CircularVector&& other) noexcept {
    CircularVector(std::move(other)).swap(*this);
    return *this;
  }
  CircularVector(const CircularVector&) = delete;
  CircularVector& operator=(const CircularVector&) = delete;

  size_t size() const { return static_cast<size_t>(tail_ - head_); }
  bool empty() const { return tail_ == head_; }
  size_t capacity() const { return capacity_; }

  T& operator[](size_t i) { return buf_[(head_ + i) & mask_]; }
  const T& operator[](size_t i) const { return buf_[(head_ + i) & mask_]; }
  T& front() { return (*this)[0]; }
  T& back() { return (*this)[size() - 1]; }

  void pushBack(T element) {
    if (size() == capacity_) grow(size() + 1);
    buf_[tail_ & mask_] = std::move(element);
    ++tail_;
  }

  void pushFront(T element) {
    if (size() == capacity_) grow(size() + 1);
    --head_;
    buf_[head_ & mask_] = std::move(element);
  }

  T popFront() {
    T element = std::exchange(front(), T());
    ++head_;
    return element;
  }

  T popBack() {
    T element = std::exchange(back(), T());
    --tail_;
    return element;
  }

  // Drops the first n elements (n <= size()).
  void removeFront(size_t n) {
    for (size_t i = 0; i < n; ++i)
      (*this)[i] = T();
    head_ += n;
  }

  // Removes element i; the others keep their order.
  void erase(size_t i) {
    size_t n = size();
    if (i < n / 2) {
      for (size_t j = i; j > 0; --j)
        (*this)[j] = std::move((*this)[j - 1]);
      popFront();
    } else {
      for (size_t j = i; j + 1 < n; ++j)
        (*this)[j] = std::move((*this)[j + 1]);
      popBack();
    }
  }

  void clear() {
    removeFront(size());
    head_ = tail_ = 0;
  }

  // Makes room for at least n elements without further allocation.
  void reserve(size_t n) {
    if (n > capacity_) grow(n);
  }

  void swap(CircularVector& other) noexcept {
    std::swap(buf_, other.buf_);
    std::swap(capacity_, other.capacity_);
    std::swap(mask_, other.mask_);
    std::swap(head_, other.head_);
    std::swap(tail_, other.tail_);
  }

 private:
  void grow(size_t atLeast) {
    size_t newCapacity = kMinCapacity;
    while (newCapacity < atLeast && newCapacity <= kMaxCapacity)
      newCapacity *= 2;
    PLAT_ASSERT(0 < newCapacity && newCapacity <= 0x3fffffffu);
    std::unique_ptr<T[]> newBuf(new T[newCapacity]);
    size_t n = size();
    for (size_t i = 0; i < n; ++i)
      newBuf[i] = std::move((*this)[i]);
    buf_ = std::move(newBuf);
    capacity_ = newCapacity;
    mask_ = newCapacity - 1;
    head_ = 0;
    tail_ = n;
  }

  std::unique_ptr<T[]> buf_;
  size_t capacity_ = 0;
  size_t mask_ = 0;
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
};

}  // namespace plat
