// Shared ownership without a count: all holders of one object form a ring, and the holder that
// leaves the ring last deletes the object. Copies cost two pointer writes and no atomic
// operation, so a ring belongs to one thread at a time.

#pragma once

#include <type_traits>
#include <utility>

namespace plat {

template <typename T>
struct DefaultDeleter {
  void operator()(T* p) const noexcept { delete p; }
};

// One holder's place in the ring; shared by every holder type, so holders of related types can
// share one ring.
class SharedRingLink {
 protected:
  SharedRingLink() noexcept : next_(this), prev_(this) {}
  SharedRingLink(const SharedRingLink&) = delete;
  SharedRingLink& operator=(const SharedRingLink&) = delete;

  bool alone() const { return next_ == this; }
  // Joins other's ring just before other.
  void join(const SharedRingLink& other) noexcept {
    SharedRingLink& o = const_cast<SharedRingLink&>(other);
    next_ = &o;
    prev_ = o.prev_;
    o.prev_->next_ = this;
    o.prev_ = this;
  }
  void leave() noexcept {
    prev_->next_ = next_;
    next_->prev_ = prev_;
    next_ = prev_ = this;
  }

 private:
  SharedRingLink* next_;
  SharedRingLink* prev_;
};

template <typename T, typename Deleter = DefaultDeleter<T>>
class SharedPtr : private SharedRingLink {
  template <typename U, typename D>
  friend class SharedPtr;

 public:
  SharedPtr() noexcept = default;
  explicit SharedPtr(T* p) noexcept : ptr_(p) {}
  SharedPtr(const SharedPtr& other) noexcept : ptr_(other.ptr_) { join(other); }
  template <typename U, typename D>
  requires std::is_convertible_v<U*, T*> SharedPtr(const SharedPtr<U, D>& other)
  noexcept : ptr_(other.ptr_) { join(other); }
  // Takes other's place in its ring; other is left empty. The object is never deleted between.
  SharedPtr(SharedPtr&& other) noexcept : ptr_(other.ptr_) { takePlaceOf(other); }
  template <typename U, typename D>
  requires std::is_convertible_v<U*, T*> SharedPtr(SharedPtr<U, D>&& other)
  noexcept : ptr_(other.ptr_) { takePlaceOf(other); }
  ~SharedPtr() { reset(); }

  SharedPtr& operator=(const SharedPtr& other) noexcept {
    if (this != &other && ptr_ != other.ptr_) {
      reset();
      ptr_ = other.ptr_;
      join(other);
    }
    return *this;
  }
  SharedPtr& operator=(SharedPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = other.ptr_;
      takePlaceOf(other);
    }
    return *this;
  }

  // A holder of the down-cast pointer that takes the source's place (asObjectPtr and the like);
  // the caller vouches for the cast.
  template <typename U, typename D>
  static SharedPtr staticCast(SharedPtr<U, D>&& other) noexcept {
    SharedPtr result;
    result.ptr_ = static_cast<T*>(other.ptr_);
    result.takePlaceOf(other);
    return result;
  }

  // Leaves the ring; the last holder deletes the object.
  void reset() noexcept {
    if (alone()) {
      if (ptr_) Deleter()(ptr_);
    } else {
      leave();
    }
    ptr_ = nullptr;
  }
  void resetTo(T* p) noexcept {
    reset();
    ptr_ = p;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Whether this is the only holder.
  bool unique() const { return alone(); }

  friend bool operator==(const SharedPtr& a, const SharedPtr& b) { return a.ptr_ == b.ptr_; }

 private:
  template <typename U, typename D>
  void takePlaceOf(SharedPtr<U, D>& other) noexcept {
    if (!other.alone()) {
      join(other);
      other.leave();
    }
    other.ptr_ = nullptr;
  }

  T* ptr_ = nullptr;
};

// The same scheme for an array with its length; the last holder releases it with delete[].
template <typename T = unsigned char>
class SharedArray : private SharedRingLink {
 public:
  SharedArray() noexcept = default;
  SharedArray(T* p, int length) noexcept : ptr_(p), length_(p ? length : 0) {}
  SharedArray(const SharedArray& other) noexcept : ptr_(other.ptr_), length_(other.length_) {
    join(other);
  }
  SharedArray(SharedArray&& other) noexcept : ptr_(other.ptr_), length_(other.length_) {
    takePlaceOf(other);
  }
  ~SharedArray() { reset(); }

  SharedArray& operator=(const SharedArray& other) noexcept {
    if (this != &other && ptr_ != other.ptr_) {
      reset();
      ptr_ = other.ptr_;
      length_ = other.length_;
      join(other);
    }
    return *this;
  }
  SharedArray& operator=(SharedArray&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = other.ptr_;
      length_ = other.length_;
      takePlaceOf(other);
    }
    return *this;
  }

  void reset() noexcept {
    if (alone()) {
      delete[] ptr_;
    } else {
      leave();
    }
    ptr_ = nullptr;
    length_ = 0;
  }
  void resetTo(T* p, int length) noexcept {
    reset();
    ptr_ = p;
    length_ = p ? length : 0;
  }

  T* get() const { return ptr_; }
  int length() const { return length_; }
  T& operator[](int i) const { return ptr_[i]; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool unique() const { return alone(); }

 private:
  void takePlaceOf(SharedArray& other) noexcept {
    if (!other.alone()) {
      join(other);
      other.leave();
    }
    other.ptr_ = nullptr;
    other.length_ = 0;
  }

  T* ptr_ = nullptr;
  int length_ = 0;
};

}  // namespace plat
