// The display lock of a connection whose server has gone, in Xlib's own terms: kept apart because
// Xlib's private header defines macros (min, max) that break the standard library's headers.
#pragma once

struct _XDisplay;

namespace os {

// Called from a lost connection's exit handler. The libX11 this was checked against (the build
// defines NB_XLIB_LOCK_VERIFIED for it only) drops the display lock before calling the handler,
// yet the call that found the loss unlocks the display again as it ends: taking the lock back
// here keeps that unlock balanced. A connection belongs to one thread, so nobody else can hold
// it meanwhile.
//
// With any other libX11 this does nothing: its lock record may be laid out otherwise, and one
// that locks again after the handler would then wait for itself forever. Such a library's
// closing unlock may release an unlocked mutex, which glibc's default mutex bears.
void retakeDisplayLock(_XDisplay* dpy);

}  // namespace os
