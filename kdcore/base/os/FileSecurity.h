// Who owns and who may touch a file, folder or socket.
//
// An access list becomes the owner, group and mode bits of the object and, for further users and
// groups, its POSIX access list (see os/Sid.h). Folders keep a default access list for what is
// created in them, which only grantFileAccess changes. Paths are opened without following a link
// at their end and changed through that descriptor, so the object changed is the one looked at.

#pragma once

#include <os/SecurityDescriptor.h>
#include <os/Sid.h>

#include <cstdint>

namespace os {

// Owner, group and access list of the object (a present, protected DACL: nothing on Linux takes
// entries from a parent after creation). The list grants the owner first, then the group, the
// named users and groups of the POSIX list, and Everyone the other bits; only accounts with
// rights appear after the owner and group. Throw plat::SystemExceptionFmt
// "GetNamedSecurityInfo failed for %s", plat::SystemException "GetSecurityInfo".
SecurityDescriptor getFileSecurity(const char* path);
SecurityDescriptor getHandleSecurity(int fd);

// Replaces the object's access list with dacl, when given, so that exactly its accounts have
// access, and makes owner the owner, when given; without an owner, the list's protection picks
// it (os::AccessControlList::protection). Only an owner leaves the access alone. Throws
// plat::SystemExceptionFmt "SetNamedSecurityInfo failed for %s".
void setFileSecurity(const char* path, const AccessControlList* dacl, const Sid* owner);
// The same through an open descriptor: false at once for a negative one; plat::SystemException
// "ReOpenFile" when it is not an open descriptor, "SetSecurityInfo" when the change fails (as on
// a descriptor opened with O_PATH).
bool setHandleSecurity(int fd, const AccessControlList* dacl, const Sid* owner);
// By descriptor when there is one; when that fails, by path when one is given.
void setFileOrHandleSecurity(int fd, const char* path, const AccessControlList* dacl,
                             const Sid* owner);

// Adds accessMask (the generic rights) to what the account may do with the object, as
// `setfacl -m` does, keeping every other entry; on a folder also for everything created in it
// from now on (the default access list). Root needs no grant. Throws plat::SystemExceptionFmt
// "GetNamedSecurityInfo failed for %s" or "SetNamedSecurityInfo failed for %s"; plat::Exception
// for an account that no file permission can stand for.
void grantFileAccess(const char* path, const Sid& sid, uint32_t accessMask);

}  // namespace os
