// The agent's catalogue: the descriptions of its capture, cursor and keyboard parameters and the
// texts it shows or sends, in five languages.

#pragma once

namespace svr {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerAgentTranslations(int passThrough = 0);

}  // namespace svr
