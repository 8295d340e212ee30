// The security library's catalogue: the security handshakes' failures sent to a peer or shown to
// the user, and the labels of the encryption strengths.

#pragma once

namespace rfbsec {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerTranslations(int passThrough = 0);

}  // namespace rfbsec
