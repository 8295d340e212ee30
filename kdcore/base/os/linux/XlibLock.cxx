#include <os/linux/XlibLock.h>

#ifdef NB_XLIB_LOCK_VERIFIED

#include <X11/Xlibint.h>

#include <pthread.h>

namespace os {

void retakeDisplayLock(_XDisplay* dpy) {
  if (!dpy->lock || !dpy->lock_fns) return;  // Xlib without threads: no lock at all
  // The lock's first member is its mutex. Xlib's LockDisplay would also send requests of its own
  // (resource ids, sequence sync) on the dead connection; the bare mutex is what the closing
  // unlock releases.
  pthread_mutex_t* mutex = *reinterpret_cast<pthread_mutex_t**>(dpy->lock);
  pthread_mutex_trylock(mutex);
}

}  // namespace os

#else

namespace os {

void retakeDisplayLock(_XDisplay*) {}

}  // namespace os

#endif
