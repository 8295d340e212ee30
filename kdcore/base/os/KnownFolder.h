// The user's and the machine's standard folders, after the XDG base-directory rules (read by
// the platform layer).

#pragma once

#include <plat/KnownFolder.h>

namespace os {

using plat::getKnownFolderPath;
using plat::getProfileDir;
using plat::kKnownFolderCreate;
using plat::KnownFolder;

}  // namespace os
