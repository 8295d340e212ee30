// An owned array with an element count and a secure flag. Binary data travels as
// MBuf<unsigned char>, UTF-16 text (where a wire format carries it) as MBuf<char16_t>.
//
// A secure buffer is zeroed before its memory is released or reused, so secrets do not linger
// in freed memory; copies and assignments of a secure buffer stay secure, and a buffer once
// secure stays so whatever it is assigned. Secrets are held in a SecretBuf (SecretBytes), which
// is secure from the start.

#pragma once

#include <plat/String.h>

#include <concepts>
#include <cstring>
#include <new>
#include <type_traits>

namespace plat {

// Code pages of the text conversions. The system's own text is UTF-8; the ANSI code page is
// UTF-8 on this platform too.
inline constexpr unsigned CP_ACP = 0;
inline constexpr unsigned CP_UTF8 = 65001;

template <typename T>
class MBuf;

// The conversions behind MBuf<char16_t>::setMultiByte and the converting MBuf<char> constructor.
void convertToWide(MBuf<char16_t>& out, const char* s, unsigned codePage, int len, bool stopAtNul);
void convertFromWide(MBuf<char>& out, const char16_t* s, unsigned codePage, int len,
                     bool stopAtNul);

template <typename T>
class MBuf {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  int size = 0;
  T* buf = nullptr;
  bool secure = false;

  MBuf() noexcept = default;
  MBuf(const MBuf& other) : secure(other.secure) { assign(other); }
  MBuf(MBuf&& other) noexcept : size(other.size), buf(other.buf), secure(other.secure) {
    other.size = 0;
    other.buf = nullptr;
  }
  // UTF-16 to text of the code page (MBufFromWide): size counts the characters and the NUL.
  MBuf(const char16_t* s, unsigned codePage, int len = -1,
       bool stopAtNul = true) requires std::same_as<T, char> {
    try {
      convertFromWide(*this, s, codePage, len, stopAtNul);
    } catch (...) {
      clear();  // no destructor runs for a constructor that throws
      throw;
    }
  }
  ~MBuf() { clear(); }

  MBuf& operator=(const MBuf& other) {
    assign(other);
    return *this;
  }
  MBuf& operator=(MBuf&& other) noexcept {
    moveAssign(other);
    return *this;
  }

  // Releases the own array (wiping it if secure) and takes the other's array and size; stays
  // secure if either buffer is.
  void moveAssign(MBuf& other) noexcept {
    if (this == &other) return;
    clear();
    size = other.size;
    buf = other.buf;
    secure = secure || other.secure;
    other.size = 0;
    other.buf = nullptr;
  }

  // Copies other to the front of a buffer of at least minSize elements; stays secure if either
  // buffer is.
  void assign(const MBuf& other, int minSize = 0) {
    secure = secure || other.secure;
    assign(other.size, other.buf, minSize);
  }

  // Copies count elements of data to the front of a buffer of max(count, minSize) elements; the
  // rest is zero.
  void assign(int count, const T* data, int minSize = 0) {
    if (count < 0 || !data) count = 0;
    int n = count > minSize ? count : minSize;
    // data may live in our own array, which prepare can free.
    if (count > 0 && buf && data >= buf && data < buf + size) {
      MBuf copy;
      copy.secure = secure;
      copy.assign(count, data);
      assign(count, copy.buf, minSize);
      return;
    }
    prepare(n);
    if (count > 0) memmove(buf, data, sizeof(T) * count);
    if (n > count) memset(static_cast<void*>(buf + count), 0, sizeof(T) * (n - count));
  }

  // A buffer of n elements (none below 1), copied from src when given, else zero.
  void resize(int n, const T* src = nullptr) { assign(src ? n : 0, src, n); }

  void clear() noexcept {
    if (buf) {
      if (secure) secureZero(buf, sizeof(T) * size);
      delete[] buf;
    }
    buf = nullptr;
    size = 0;
  }

  // Hands the array (new[]) over to the caller, who then answers for wiping it.
  T* release() noexcept {
    T* p = buf;
    buf = nullptr;
    size = 0;
    return p;
  }

  // UTF-8 (or ANSI) text to UTF-16: size counts the characters and the NUL; null s clears.
  void setMultiByte(const char* s, unsigned codePage = CP_UTF8, int len = -1,
                    bool stopAtNul = true) requires std::same_as<T, char16_t> {
    convertToWide(*this, s, codePage, len, stopAtNul);
  }

  // Makes room for exactly n elements (n >= 1): a new array when the old one is too small, or
  // at least 128 elements and less than half used; otherwise the old array is reused and, if
  // secure, its unused tail wiped. Contents are unspecified afterwards.
  void prepare(int n) {
    if (n <= 0) {
      clear();
      return;
    }
    if (size < n || (n < size / 2 && size >= 128)) {
      T* p = new T[n];
      clear();
      buf = p;
    } else if (secure && n < size) {
      secureZero(buf + n, sizeof(T) * (size - n));
    }
    size = n;
  }
};

// A buffer for a secret (a key, a shared secret, a password, a nonce): secure from the start, so
// it wipes its elements whenever it lets them go, also where it travels as an MBuf.
template <typename T>
class SecretBuf : public MBuf<T> {
 public:
  SecretBuf() noexcept { this->secure = true; }
  // n zero elements.
  explicit SecretBuf(int n) : SecretBuf() { this->resize(n); }
  // Takes another buffer's contents, which are wiped with it from now on.
  explicit SecretBuf(MBuf<T>&& other) noexcept : SecretBuf() { this->moveAssign(other); }
  // Plain buffers are assigned as MBufs are; the copy stays secure.
  using MBuf<T>::operator=;
};

using SecretBytes = SecretBuf<unsigned char>;

}  // namespace plat
