// The protocol library's catalogue: close reasons sent to a peer or shown to the user, and two
// parameter descriptions (the security handshakes have their own in rfbsec).

#pragma once

namespace rfb {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerTranslations(int passThrough = 0);

}  // namespace rfb
