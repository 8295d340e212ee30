// The network library's catalogue: name lookup, endpoint and connection errors, connection
// types and the parameters of the connection blacklist, in five languages.

#pragma once

namespace io {

// Adds the catalogue on the first call; a unit that shows the library's texts calls it while
// its statics are initialised.
void registerTranslations();

}  // namespace io
