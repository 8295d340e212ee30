// SIGTERM as an event: while held, the signal sets a process-wide event instead of ending the
// process; the last release puts the previous disposition back.
#pragma once

namespace os {

// The event's descriptor (readable once SIGTERM came; read it to reset). Throws
// plat::SystemException "eventfd" or "sigaction".
int acquireTermSignalEvent();
void releaseTermSignalEvent();
// Resets the event; true when SIGTERM came since the last reset.
bool takeTermSignal(int fd);

}  // namespace os
