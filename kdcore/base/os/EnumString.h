// An enumerator over UTF-8 strings (auto-completion's source of candidates).
//
// Next hands out copies that the caller frees with taskMemFree. Texts stay UTF-8: nothing on
// this platform wants them in UTF-16.
#pragma once

#include <os/ComObject.h>

#include <plat/String.h>

#include <vector>

namespace com {

// {00000101-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumString = {0x101, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IEnumString : public IUnknown {
 public:
  // Up to count strings from the cursor into out: S_OK when count came, else S_FALSE;
  // E_OUTOFMEMORY at once when a copy cannot be made (those handed out stay the caller's,
  // fetched is not written).
  virtual HRESULT Next(uint32_t count, char** out, uint32_t* fetched) = 0;
  // S_FALSE when the end came first (the cursor stays there).
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  // A new enumerator (count 1) with copies of the strings, at the same position.
  virtual HRESULT Clone(IEnumString** out) = 0;

 protected:
  ~IEnumString() = default;
};

void* taskMemAlloc(size_t size);
void taskMemFree(void* p);

class EnumStringImpl : public ComObjectImpl, public IEnumString {
 public:
  explicit EnumStringImpl(std::vector<plat::String> strings) : strings_(std::move(strings)) {}

  void getInterfaces(std::vector<Entry>& list) override;
  HRESULT Next(uint32_t count, char** out, uint32_t* fetched) override;
  HRESULT Skip(uint32_t count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumString** out) override;

 private:
  std::vector<plat::String> strings_;
  size_t cursor_ = 0;
};

using EnumString = ComObject<EnumStringImpl>;

}  // namespace com
