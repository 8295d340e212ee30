// The server library's catalogue: parameter descriptions, close reasons, status texts and the
// labels of the security settings, in five languages.

#pragma once

namespace svr {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerTranslations(int passThrough = 0);
// The number of keys of the catalogue.
int translationKeyCount();

}  // namespace svr
