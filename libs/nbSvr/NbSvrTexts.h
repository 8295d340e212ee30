// The application's catalogue, its parameters and its log sources.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>

namespace nbSvr {

// Adds the catalogue once, with those of the libraries the application's texts come from;
// returns its argument.
int registerTranslations(int passThrough = 0);

namespace params {
// Keeps the stored module states at a user-mode start.
extern plat::BoolParameter resume;
}  // namespace params

namespace logs {
extern plat::LogSrc nbserver;
extern plat::LogSrc singleInstance;
extern plat::LogSrc statePersist;
}  // namespace logs

}  // namespace nbSvr
