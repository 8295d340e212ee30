// The operating-system library's catalogue: launching with a password or elevation, the syslog
// log destination and connection types, in five languages.

#pragma once

namespace os {

// Adds the catalogue on the first call; a unit that shows the library's texts calls it while
// its statics are initialised.
void registerTranslations();

}  // namespace os
