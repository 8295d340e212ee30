/*
 * Converts between POSIX access lists with their owner and group, and the SecurityDescriptor and
 * AccessControlList model of user and group Sids with grant entries. Named paths are opened with
 * O_PATH and O_NOFOLLOW and then reached through /proc/self/fd. This refuses a link at the path
 * and keeps reads and changes on the one object that was checked. A descriptor from the caller is
 * used directly. describe turns an access list, or plain mode bits on file systems without lists,
 * into grant entries limited by the mask. apply builds a list from AccessControlList::protection,
 * recomputes the mask, writes it and then changes ownership. grantFileAccess adds bits to one
 * entry, and for folders to their inherited list as well.
 */
#include <os/FileSecurity.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/Handle.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace os {

namespace {

struct AclFree {
  // The same deleter frees lists and the qualifiers from acl_get_qualifier, since both come from
  // the libacl allocator.
  void operator()(void* p) const { acl_free(p); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

// Where a change goes: the descriptor itself, or the object a descriptor opened with O_PATH
// names (through /proc, which works for sockets too).
struct Target {
  int fd;
  plat::String proc;  // empty: through the descriptor

  // An O_PATH descriptor cannot itself change attributes, so changes go through its /proc link.
  // For example, descriptor 7 becomes /proc/self/fd/7.
  static Target byPath(int fd) { return {fd, plat::strFormat("/proc/self/fd/%d", fd)}; }
};

// The object at path, not a link there.
plat::Handle openPath(const char* path, struct stat* st, const char* failure) {
  // O_PATH with O_NOFOLLOW opens a symbolic link itself instead of failing, so the type check on
  // the following lines is what refuses links.
  plat::Handle fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || fstat(fd.fd(), st) != 0) throw plat::SystemExceptionFmt(failure, errno, path);
  if (S_ISLNK(st->st_mode)) throw plat::SystemExceptionFmt(failure, ELOOP, path);
  return fd;
}

Acl readAcl(const Target& t, acl_type_t type, const struct stat& st) {
  // acl_get_fd has no type argument, so a default list can only be read through a /proc path.
  Acl acl(t.proc.empty() ? acl_get_fd(t.fd) : acl_get_file(t.proc.c_str(), type));
  // A file system without access lists has the mode bits only.
  if (!acl && errno == EOPNOTSUPP && type == ACL_TYPE_ACCESS) acl.reset(acl_from_mode(st.st_mode));
  return acl;
}

mode_t permsOf(acl_entry_t entry) {
  acl_permset_t set;
  if (acl_get_permset(entry, &set) != 0) return 0;
  // Packs the entry into an octal digit: read and execute give 5. An unreadable permission set
  // counts as no access.
  return (acl_get_perm(set, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(set, ACL_WRITE) == 1 ? 2 : 0) |
         (acl_get_perm(set, ACL_EXECUTE) == 1 ? 1 : 0);
}

uint32_t accessOf(mode_t bits) {
  // Maps an octal digit to generic rights: 6 gives read and write.
  return (bits & 4 ? kGenericRead : 0) | (bits & 2 ? kGenericWrite : 0) |
         (bits & 1 ? kGenericExecute : 0);
}

bool setPerms(acl_entry_t entry, mode_t bits) {
  acl_permset_t set;
  // Clears the set first, so the bits replace the entry's permissions instead of adding to them.
  if (acl_get_permset(entry, &set) != 0 || acl_clear_perms(set) != 0) return false;
  if ((bits & 4 && acl_add_perm(set, ACL_READ) != 0) ||
      (bits & 2 && acl_add_perm(set, ACL_WRITE) != 0) ||
      (bits & 1 && acl_add_perm(set, ACL_EXECUTE) != 0))
    return false;
  return acl_set_permset(entry, set) == 0;
}

// The entry of tag (and id, for named entries), made when missing; its bits or'ed with bits.
bool addPerms(Acl& acl, acl_tag_t tag, id_t id, mode_t bits) {
  acl_entry_t entry;
  // acl_get_entry returns 1 while entries remain; the first call needs ACL_FIRST_ENTRY and later
  // ones ACL_NEXT_ENTRY.
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t t;
    if (acl_get_tag_type(entry, &t) != 0 || t != tag) continue;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      std::unique_ptr<id_t, AclFree> q(static_cast<id_t*>(acl_get_qualifier(entry)));
      // Named entries must also match the id; the qualifier copy is freed on every path.
      if (!q || *q != id) continue;
    }
    // An existing entry keeps its bits: rw (6) plus x (1) gives rwx (7).
    return setPerms(entry, permsOf(entry) | bits);
  }
  // acl_create_entry may move the list, so ownership is handed over raw and taken back whatever
  // the result.
  acl_t raw = acl.release();
  int r = acl_create_entry(&raw, &entry);
  acl.reset(raw);
  if (r != 0 || acl_set_tag_type(entry, tag) != 0) return false;
  // Only named user and group entries carry a qualifier; owner, owning group and other entries do
  // not.
  if ((tag == ACL_USER || tag == ACL_GROUP) && acl_set_qualifier(entry, &id) != 0) return false;
  return setPerms(entry, bits);
}

// A list with named entries needs a mask, the union of the group class, as setfacl computes it.
bool calcMask(Acl& acl) {
  acl_entry_t entry;
  bool needed = false;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    // An existing mask also counts, so a mask that is already there is always recomputed to match
    // the entries.
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) == 0 &&
        (tag == ACL_USER || tag == ACL_GROUP || tag == ACL_MASK))
      needed = true;
  }
  // A list of only owner, group and other entries stays without a mask.
  if (!needed) return true;
  acl_t raw = acl.release();
  int r = acl_calc_mask(&raw);
  acl.reset(raw);
  return r == 0;
}

SecurityDescriptor describe(const Target& t, const struct stat& st, const char* failure,
                            const char* path) {
  Acl acl = readAcl(t, ACL_TYPE_ACCESS, st);
  if (!acl) throw plat::SystemExceptionFmt(failure, errno, path);
  // Mask starts at 7 for lists without one, so group and named bits pass unchanged.
  mode_t mask = 7, ownerBits = 0, groupBits = 0, otherBits = 0;
  std::vector<AccessControlList::Named> named;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    mode_t bits = permsOf(entry);
    switch (tag) {
      case ACL_USER_OBJ:
        ownerBits = bits;
        break;
      case ACL_GROUP_OBJ:
        groupBits = bits;
        break;
      case ACL_OTHER:
        otherBits = bits;
        break;
      case ACL_MASK:
        mask = bits;
        break;
      case ACL_USER:
      case ACL_GROUP: {
        std::unique_ptr<id_t, AclFree> q(static_cast<id_t*>(acl_get_qualifier(entry)));
        // A named entry whose qualifier cannot be read is left out.
        if (q) named.push_back({tag == ACL_GROUP, *q, bits});
        break;
      }
      default:
        break;
    }
  }
  using Mode = AccessControlList::Mode;
  AccessControlList dacl;
  Sid owner = Sid::forUid(st.st_uid), group = Sid::forGid(st.st_gid);
  // The mask never limits the owner entry: it bounds only the group class.
  dacl.addEntry(owner, accessOf(ownerBits), Mode::grant);
  // Example: owning group rwx (7) under mask r-x (5) gives read and execute.
  dacl.addEntry(group, accessOf(groupBits & mask), Mode::grant);
  // Named users come before named groups. An entry whose bits are all masked away is left out.
  for (bool groups : {false, true})
    for (const AccessControlList::Named& n : named)
      if (n.group == groups && (n.bits & mask) != 0)
        dacl.addEntry(groups ? Sid::forGid(n.id) : Sid::forUid(n.id), accessOf(n.bits & mask),
                      Mode::grant);
  // Other access appears as Everyone only when it grants something.
  if (otherBits) dacl.addEntry(Sid::everyone(), accessOf(otherBits), Mode::grant);

  SecurityDescriptor sd;
  sd.setOwner(owner, false);
  sd.setGroup(group, false);
  sd.setDacl(&dacl, true, false);
  sd.setInheritDacl(false);
  return sd;
}

// Applies dacl and owner; 0 or the errno of the step that failed.
int apply(const Target& t, const struct stat& st, const AccessControlList* dacl, const Sid* owner) {
  // -1 tells chown to leave that id unchanged.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  // An owner Sid that is no user has a negative uid and is rejected with EINVAL.
  if (owner && owner->uid() < 0) return EINVAL;
  if (owner) uid = static_cast<uid_t>(owner->uid());
  if (dacl) {
    // protection yields the mode bits, owner, group and named entries. Its owner replaces the one
    // taken from the owner argument.
    AccessControlList::Protection p = dacl->protection(S_ISDIR(st.st_mode), owner);
    uid = p.owner;
    gid = p.group;
    // Mode first, so the new owner never holds an object with wider bits than meant.
    Acl acl(acl_from_mode(p.mode));
    if (!acl) return errno;
    for (const AccessControlList::Named& n : p.named)
      if (!addPerms(acl, n.group ? ACL_GROUP : ACL_USER, n.id, n.bits)) return errno;
    if (!calcMask(acl)) return errno;
    int r = t.proc.empty() ? acl_set_fd(t.fd, acl.get())
                           : acl_set_file(t.proc.c_str(), ACL_TYPE_ACCESS, acl.get());
    // Without list support the mode bits alone are written, but only when no named entry would be
    // lost.
    if (r != 0 && errno == EOPNOTSUPP && p.named.empty())
      r = t.proc.empty() ? fchmod(t.fd, p.mode) : chmod(t.proc.c_str(), p.mode);
    if (r != 0) return errno;
  }
  // chown runs only when there is an id to change.
  if (uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) {
    int r = t.proc.empty() ? fchown(t.fd, uid, gid) : chown(t.proc.c_str(), uid, gid);
    if (r != 0) return errno;
  }
  return 0;
}

}  // namespace

SecurityDescriptor getFileSecurity(const char* path) {
  const char* failure = "GetNamedSecurityInfo failed for %s";
  struct stat st;
  plat::Handle fd = openPath(path, &st, failure);
  // The O_PATH descriptor closes when this returns, after describe has read through it.
  return describe(Target::byPath(fd.fd()), st, failure, path);
}

SecurityDescriptor getHandleSecurity(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemException("GetSecurityInfo", errno);
  // No path exists for a bare descriptor, so messages carry an empty one.
  return describe(Target{fd, {}}, st, "GetSecurityInfo", "");
}

void setFileSecurity(const char* path, const AccessControlList* dacl, const Sid* owner) {
  const char* failure = "SetNamedSecurityInfo failed for %s";
  struct stat st;
  plat::Handle fd = openPath(path, &st, failure);
  // apply returns 0 on success, otherwise the errno of the failed step.
  if (int e = apply(Target::byPath(fd.fd()), st, dacl, owner))
    throw plat::SystemExceptionFmt(failure, e, path);
}

bool setHandleSecurity(int fd, const AccessControlList* dacl, const Sid* owner) {
  // A negative descriptor returns false without a call; any other failure throws.
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemException("ReOpenFile", errno);
  if (int e = apply(Target{fd, {}}, st, dacl, owner))
    throw plat::SystemException("SetSecurityInfo", e);
  return true;
}

void setFileOrHandleSecurity(int fd, const char* path, const AccessControlList* dacl,
                             const Sid* owner) {
  // With no descriptor the path must be given.
  if (fd < 0) return setFileSecurity(path, dacl, owner);
  try {
    setHandleSecurity(fd, dacl, owner);
  } catch (const plat::SystemException&) {
    // Only SystemException failures through the descriptor are retried by path, and only when a
    // path is given.
    if (!path) throw;
    setFileSecurity(path, dacl, owner);
  }
}

void grantFileAccess(const char* path, const Sid& sid, uint32_t accessMask) {
  struct stat st;
  plat::Handle fd = openPath(path, &st, "GetNamedSecurityInfo failed for %s");
  bool folder = S_ISDIR(st.st_mode);
  // The access mask becomes mode bits according to whether the target is a folder.
  mode_t bits = permissionBits(accessMask, folder);
  // Root passes every permission check; only as the owner has it bits of its own.
  if ((sid.uid() == 0 && st.st_uid != 0) || sid.equals(Sid::administrators()) || bits == 0) return;
  acl_tag_t tag;
  id_t id = 0;
  if (sid.kind() == Sid::Kind::user) {
    id = static_cast<id_t>(sid.uid());
    // A Sid that is the owner edits the owner entry; any other user gets a named entry.
    tag = id == st.st_uid ? ACL_USER_OBJ : ACL_USER;
  } else if (sid.kind() == Sid::Kind::group) {
    id = static_cast<id_t>(sid.gid());
    tag = id == st.st_gid ? ACL_GROUP_OBJ : ACL_GROUP;
  } else if (sid.equals(Sid::everyone())) {
    tag = ACL_OTHER;
  } else {
    throw plat::Exception("grantFileAccess: no file permission stands for %s",
                          sid.toString().c_str());
  }

  Target t = Target::byPath(fd.fd());
  const char* failure = "SetNamedSecurityInfo failed for %s";
  Acl access = readAcl(t, ACL_TYPE_ACCESS, st);
  if (!access) throw plat::SystemExceptionFmt("GetNamedSecurityInfo failed for %s", errno, path);
  Acl inherited;
  if (folder) {
    inherited = readAcl(t, ACL_TYPE_DEFAULT, st);
    if (!inherited)
      throw plat::SystemExceptionFmt("GetNamedSecurityInfo failed for %s", errno, path);
    // A folder without one starts from the owner, group and other entries of its own list.
    if (acl_entries(inherited.get()) == 0) {
      acl_entry_t from, to;
      for (int which = ACL_FIRST_ENTRY; acl_get_entry(access.get(), which, &from) == 1;
           which = ACL_NEXT_ENTRY) {
        acl_tag_t ft;
        if (acl_get_tag_type(from, &ft) != 0 ||
            (ft != ACL_USER_OBJ && ft != ACL_GROUP_OBJ && ft != ACL_OTHER))
          continue;
        acl_t raw = inherited.release();
        int r = acl_create_entry(&raw, &to);
        inherited.reset(raw);
        if (r != 0 || acl_copy_entry(to, from) != 0)
          throw plat::SystemExceptionFmt(failure, errno, path);
      }
    }
  }
  // inherited is null for files, so only folders get a second, default list written.
  for (Acl* acl : {&access, &inherited}) {
    if (!*acl) continue;
    if (!addPerms(*acl, tag, id, bits) || !calcMask(*acl) ||
        acl_set_file(t.proc.c_str(), acl == &access ? ACL_TYPE_ACCESS : ACL_TYPE_DEFAULT,
                     acl->get()) != 0)
      throw plat::SystemExceptionFmt(failure, errno, path);
  }
}

}  // namespace os
