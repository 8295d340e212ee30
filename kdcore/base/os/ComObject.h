// Reference-counted objects with queryable interfaces, in the shape the clipboard, drag-and-drop
// and auto-completion code is written against.
//
// There are no apartments, proxies or marshalling here: an object lives in the process and is
// reached directly from any thread; its count is changed under its lock. ComObjectImpl is the
// counted base, with every count change and interface query logged at verbose level to
// "ComObjectImpl"; ComObject<T> supplies the IUnknown methods of the one interface T implements.
#pragma once

#include <plat/Handle.h>

#include <cstdint>
#include <vector>

namespace com {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
  bool operator==(const GUID&) const = default;
};
using IID = GUID;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class ComObjectImpl {
 public:
  // One interface the object answers for.
  struct Entry {
    const IID* iid;
    IUnknown* itf;
  };

  ComObjectImpl() = default;
  virtual ~ComObjectImpl() = default;
  ComObjectImpl(const ComObjectImpl&) = delete;
  ComObjectImpl& operator=(const ComObjectImpl&) = delete;

  virtual void getInterfaces(std::vector<Entry>& list) = 0;
  // The first listed interface of that IID, referenced, into out (null when none):
  // S_OK or E_NOINTERFACE (also for a null out).
  virtual HRESULT queryInterface(const IID& iid, void** out);
  virtual uint32_t addRef();
  // The release from 1 to 0 deletes the object (deleteThis) unless told not to.
  virtual uint32_t release();
  virtual void deleteThis() { delete this; }

  int32_t refCount() const { return refCount_; }
  void setDeleteOnRelease(bool on) { deleteOnRelease_ = on; }

 private:
  int32_t refCount_ = 1;  // guarded by lock_
  plat::Mutex lock_;
  bool deleteOnRelease_ = true;
};

// T derives from ComObjectImpl and from one interface derived from IUnknown.
template <typename T>
class ComObject : public T {
 public:
  using T::T;
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return this->queryInterface(iid, out);
  }
  uint32_t AddRef() override { return this->addRef(); }
  uint32_t Release() override { return this->release(); }
};

}  // namespace com
