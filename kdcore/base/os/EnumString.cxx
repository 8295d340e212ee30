/*
 * Implements the string enumerator as a cursor over an owned vector of strings: Next copies
 * strings from the cursor into taskMemAlloc memory and advances it, Skip and Reset only move it,
 * and Clone builds a fresh enumerator over copies of the strings and moves it to the same place.
 * The cursor stays between 0 and the number of strings.
 */
#include <os/EnumString.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace com {

void* taskMemAlloc(size_t size) {
  return malloc(size);
}

void taskMemFree(void* p) {
  free(p);
}

void EnumStringImpl::getInterfaces(std::vector<Entry>& list) {
  IEnumString* itf = this;
  list.push_back({&IID_IUnknown, itf});
  list.push_back({&IID_IEnumString, itf});
}

HRESULT EnumStringImpl::Next(uint32_t count, char** out, uint32_t* fetched) {
  // A null out is allowed only when nothing is asked for.
  if (count && !out) return E_POINTER;
  uint32_t n = 0;
  for (; n < count && cursor_ < strings_.size(); ++n) {
    const plat::String& s = strings_[cursor_];
    size_t len = strlen(s.c_str());
    auto* copy = static_cast<char*>(taskMemAlloc(len + 1));
    // Copies already in out stay the caller's; the cursor has already moved past them.
    if (!copy) return E_OUTOFMEMORY;
    memcpy(copy, s.c_str(), len + 1);
    out[n] = copy;
    ++cursor_;
  }
  if (fetched) *fetched = n;
  // Example: count 3 with 2 strings left gives n = 2 and S_FALSE.
  return n == count ? S_OK : S_FALSE;
}

HRESULT EnumStringImpl::Skip(uint32_t count) {
  size_t left = strings_.size() - cursor_;
  if (count > left) {
    cursor_ = strings_.size();
    return S_FALSE;
  }
  cursor_ += count;
  return S_OK;
}

HRESULT EnumStringImpl::Reset() {
  cursor_ = 0;
  return S_OK;
}

HRESULT EnumStringImpl::Clone(IEnumString** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  EnumString* clone;
  try {
    clone = new EnumString(strings_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The clone starts at 0; Skip brings it to this cursor.
  clone->Skip(static_cast<uint32_t>(cursor_));
  *out = clone;
  return S_OK;
}

}  // namespace com
