// The user's and the machine's standard folders, after the XDG base-directory rules.

#pragma once

#include <plat/String.h>

namespace plat {

enum class KnownFolder {
  RoamingAppData,  // $XDG_CONFIG_HOME, else ~/.config
  LocalAppData,    // $XDG_DATA_HOME, else ~/.local/share
  ProgramData,     // /var/lib
  Profile,         // the home folder
};

// Flags of getKnownFolderPath.
constexpr int kKnownFolderCreate = 0x1;  // make a missing folder (private to the user)

// The folder's path; throws SystemException "SHGetKnownFolderPath" when it cannot be found or
// made. Relative values of the XDG variables are ignored, as the rules say.
String getKnownFolderPath(KnownFolder folder, int flags = 0);

// The user's home folder: $HOME when it names a folder, else the password database entry;
// throws "Cannot find user profile known folder".
String getProfileDir();

}  // namespace plat
