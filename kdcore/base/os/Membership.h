// Account questions: whether a user belongs to a group, and a local user's full name.
//
// Groups are the machine's own (getgrouplist, with every supplementary group); the
// administrators are root and the members of "sudo", "wheel" or "admin". There are no domains
// here: a group of another domain has no members on this machine.

#pragma once

#include <os/Sid.h>

#include <plat/String.h>

namespace os {

// plat::Exception "isMemberOf: argument is not a group" when group names a user; the look-up
// errors of Sid::lookupAccount.
bool isMemberOf(const Sid& user, const Sid& group);
// The full name from the account's GECOS field; null when it is empty or for a group.
// plat::Exception "SID is not a local entity" for an account of another machine.
plat::String getLocalUserFullName(const Sid& sid, const char* serverName = nullptr);

}  // namespace os
