// The score library's catalogue, its parameters and its log sources.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>

namespace score {

// Adds the catalogue (and those of the libraries whose texts the core uses) once; returns its
// argument so a unit can call it while its statics are initialised.
int registerTranslations(int passThrough = 0);

namespace params {
// The desktop name shown to viewers, with $NAME references expanded.
extern plat::StringParameter desktopName;
}  // namespace params

namespace logs {
extern plat::LogSrc serverManager;
extern plat::LogSrc kivServerCore;
extern plat::LogSrc uiComms;
extern plat::LogSrc userHelper;
extern plat::LogSrc agentApp;
}  // namespace logs

}  // namespace score
