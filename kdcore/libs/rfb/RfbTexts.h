// The protocol library's catalogue: close reasons and security failures sent to a peer or shown
// to the user, two parameter descriptions and the labels of the encryption strengths.

#pragma once

namespace rfb {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerTranslations(int passThrough = 0);

}  // namespace rfb
