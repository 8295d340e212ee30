// Credentials that the user keeps for other systems (proxy servers), each under a target name
// (a host name). Here an owner-only file, "<config folder>/<company>/credentials/generic.conf"
// (the config folder is $XDG_CONFIG_HOME, ~/.config when unset), which the user writes:
//
//   # comment; blank lines are ignored
//   <target> <user name> <password>
//
// The target and the user name contain no blanks; the password is the rest of the line after
// the blanks that follow the user name. Targets match ignoring case; the first line wins. The
// file is believed only while it is a regular file owned by the user and neither readable nor
// writable by anyone else. Its contents are never logged.

#pragma once

#include <plat/String.h>

#include <optional>

namespace os {

struct StoredCredential {
  plat::String user;
  plat::SecureString password;
};

class CredentialStore {
 public:
  explicit CredentialStore(const char* path) : path(path) {}
  // The store of the current user (the path only; nothing is created). Throws when the
  // application's identity is not set.
  static CredentialStore forUser();

  // The credential kept for target; nothing when the file or the entry is missing. Throws
  // plat::Exception when the file cannot be read or may not be believed.
  std::optional<StoredCredential> read(const char* target) const;

  const char* getPath() const { return path.c_str(); }

 private:
  plat::String path;
};

}  // namespace os
