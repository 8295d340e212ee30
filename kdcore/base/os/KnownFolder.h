// The user's and the machine's standard folders, after the XDG base-directory rules (read by
// the platform layer), and the user's own folders named in user-dirs.dirs.

#pragma once

#include <plat/KnownFolder.h>

namespace os {

using plat::getKnownFolderPath;
using plat::getProfileDir;
using plat::kKnownFolderCreate;
using plat::KnownFolder;

// The user's desktop, documents, downloads and videos folders from
// $XDG_CONFIG_HOME/user-dirs.dirs, made when missing. A folder the file does not name (or
// names as the home folder itself, which means "none") falls back: downloads and videos to
// documents, documents to the desktop, the desktop to the home folder.
plat::String getDesktopDir();
plat::String getDocumentsDir();
plat::String getDownloadsDir();
plat::String getVideosDir();

}  // namespace os
