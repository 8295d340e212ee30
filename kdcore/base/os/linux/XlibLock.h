// The display lock of a connection whose server has gone, in Xlib's own terms: kept apart because
// Xlib's private header defines macros (min, max) that break the standard library's headers.
#pragma once

struct _XDisplay;

namespace os {

// Called from a lost connection's exit handler: Xlib has dropped the display lock before calling
// it, yet the call that found the loss unlocks the display again as it ends. Taking the lock back
// here keeps that unlock balanced; a library that kept the lock itself finds it held and is left
// alone. A connection belongs to one thread, so nobody else can hold it meanwhile.
void retakeDisplayLock(_XDisplay* dpy);

}  // namespace os
