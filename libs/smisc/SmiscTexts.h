// The smisc library's catalogue, its parameters and its log sources.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>

namespace smisc {

// Adds the catalogue once (and the score catalogue); returns its argument.
int registerTranslations(int passThrough = 0);

namespace params {
extern plat::StringParameter agentExe;
extern plat::BoolParameter audioEnable;
extern plat::BoolParameter autoLogonOverride;
extern plat::IntParameter autoLogonOverrideTimeout;
}  // namespace params

namespace logs {
extern plat::LogSrc serverAppBase;
extern plat::LogSrc serverApp;
extern plat::LogSrc ctrlCommsListen;
extern plat::LogSrc clipboard;
extern plat::LogSrc audio;
extern plat::LogSrc reboot;
extern plat::LogSrc autoLogonOverride;
}  // namespace logs

}  // namespace smisc
