// The catalogue of what both ends of file transfer share: audit lines and the settings' texts,
// in five languages.

#pragma once

namespace ftCommon {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerTranslations(int passThrough = 0);

}  // namespace ftCommon
