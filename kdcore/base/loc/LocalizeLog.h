// The log source of the localisation library.

#pragma once

#include <plat/LogSrc.h>

namespace loc {

// "Localize"; safe to use from static initialisers of any unit.
plat::LogSrc& localizeLog();

}  // namespace loc
