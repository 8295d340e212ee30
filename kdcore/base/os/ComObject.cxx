/*
 * Implements the counted base: interfaces are looked up in the list the subclass gives, and the
 * count is changed under the object's lock.
 */
#include <os/ComObject.h>

#include <plat/LogSrc.h>

namespace com {

namespace {

plat::LogSrc vlog("ComObjectImpl");

}  // namespace

HRESULT ComObjectImpl::queryInterface(const IID& iid, void** out) {
  if (!out) return E_NOINTERFACE;
  *out = nullptr;
  std::vector<Entry> entries;
  // The list is asked for again on every query. The first entry with a matching IID wins and gains
  // a reference for the caller.
  getInterfaces(entries);
  for (const Entry& e : entries) {
    if (*e.iid == iid) {
      e.itf->AddRef();
      *out = e.itf;
      break;
    }
  }
  vlog.verbose("%p->QI(%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x) = %p",
               static_cast<void*>(this), iid.Data1, iid.Data2, iid.Data3, iid.Data4[0],
               iid.Data4[1], iid.Data4[2], iid.Data4[3], iid.Data4[4], iid.Data4[5], iid.Data4[6],
               iid.Data4[7], *out);
  return *out ? S_OK : E_NOINTERFACE;
}

uint32_t ComObjectImpl::addRef() {
  plat::Lock l(lock_);
  vlog.verbose("%p->AddRef() -> %lu", static_cast<void*>(this),
               static_cast<unsigned long>(refCount_ + 1));
  return static_cast<uint32_t>(++refCount_);
}

uint32_t ComObjectImpl::release() {
  bool last;
  int32_t now;
  {
    plat::Lock l(lock_);
    now = --refCount_;
    vlog.verbose("%p->Release() -> %lu", static_cast<void*>(this), static_cast<unsigned long>(now));
    // Only the drop to exactly 0 deletes, and only while deleteOnRelease_ is set.
    last = now == 0 && deleteOnRelease_;
  }
  // Outside the lock, which goes with the object.
  if (last) deleteThis();
  // now is read from the local, because the object may already be gone.
  return static_cast<uint32_t>(now);
}

}  // namespace com
