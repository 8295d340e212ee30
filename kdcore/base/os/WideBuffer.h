// A plain growable UTF-16 work buffer for text whose length is known only at run time. It
// grows in powers of two (at least 8 characters), never shrinks and is never wiped.

#pragma once

#include <cstring>
#include <new>

namespace os {

class WideBuffer {
 public:
  WideBuffer() noexcept = default;
  explicit WideBuffer(int n) { reserve(n); }
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;
  ~WideBuffer() { delete[] buf; }

  // Grows to room for at least n characters, keeping the text.
  void reserve(int n) {
    if (n <= 0 || (buf && n <= capacity)) return;
    if (n > (1 << 30)) throw std::bad_alloc();
    int cap = 8;
    while (cap < n)
      cap <<= 1;
    char16_t* p = new char16_t[cap];
    p[0] = 0;
    if (buf) {
      int len = 0;
      while (len < cap - 1 && buf[len])
        ++len;
      memcpy(p, buf, len * sizeof(char16_t));
      p[len] = 0;
    }
    delete[] buf;
    buf = p;
    capacity = cap;
  }

  char16_t* buf = nullptr;
  int capacity = 0;
};

}  // namespace os
