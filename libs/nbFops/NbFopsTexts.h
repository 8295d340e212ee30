// The file browser's catalogue and its log sources.

#pragma once

#include <plat/LogSrc.h>

namespace nbFops {

// Adds the catalogue once; returns its argument.
int registerTranslations(int passThrough = 0);

// "SModuleFops" and "MountedDrives" are the fops library's sources, shared with its relay.
namespace logs {
extern plat::LogSrc localDirScanner;
extern plat::LogSrc sFopsExtension;
extern plat::LogSrc ftCallbacks;
extern plat::LogSrc ftOps;
extern plat::LogSrc sUiModuleFops;
}  // namespace logs

}  // namespace nbFops
