// The file-transfer library's catalogue: the texts its code shows, in five languages.

#pragma once

namespace ft {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerTranslations(int passThrough = 0);

}  // namespace ft
