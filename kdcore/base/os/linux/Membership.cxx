/*
 * Answers account questions for Sid values from the local passwd and group databases. Membership
 * resolves the user's uid to its passwd entry and gathers its primary and supplementary gids. The
 * administrators and users groups get fixed rules. Only groups of a local domain can have members,
 * and only local users have a full name, taken from the GECOS field.
 */
#include <os/Membership.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/String.h>
#include <plat/SystemInfo.h>

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace os {

namespace {

constexpr const char* kAdminGroups[] = {"sudo", "wheel", "admin"};

// The comparison is case-sensitive against the ASCII upper-cased host name, so a domain matches
// only when it is written in upper case; a null domain is never local.
bool isLocalDomain(const char* domain) {
  if (!domain) return false;
  if (strcmp(domain, "BUILTIN") == 0 || strcmp(domain, "NT AUTHORITY") == 0) return true;
  plat::String host = plat::getHostName();
  plat::strToUpperAscii(host);
  return host.c_str() && strcmp(domain, host.c_str()) == 0;
}

// Every group of the user, supplementary ones included.
std::vector<gid_t> groupsOf(const passwd& pw) {
  // When the buffer is too small, getgrouplist fails and sets n to the count it needs, and the
  // buffer then grows to twice that. Example: 100 groups fail at 64, n becomes 100 and the buffer
  // 200, and the retry succeeds and is trimmed to 100.
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n) * 2);
    n = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<size_t>(n));
  return groups;
}

bool hasGroup(const std::vector<gid_t>& groups, gid_t gid) {
  for (gid_t g : groups)
    if (g == gid) return true;
  return false;
}

}  // namespace

bool isMemberOf(const Sid& user, const Sid& group) {
  AccountName g = group.lookupAccount();
  if (!g.notUser) throw plat::Exception("isMemberOf: argument is not a group");
  PLAT_ASSERT(g.domain.c_str());
  AccountName u = user.lookupAccount();
  // Another domain's groups have no members here.
  if (!isLocalDomain(g.domain.c_str())) return false;
  char buf[4096];
  struct passwd pw, *pwp = nullptr;
  if (user.uid() < 0 ||
      getpwuid_r(static_cast<uid_t>(user.uid()), &pw, buf, sizeof buf, &pwp) != 0 || !pwp)
    throw plat::SystemException("NetUserGetLocalGroups", ENOENT);
  std::vector<gid_t> groups = groupsOf(pw);
  // Root is always an administrator; otherwise the user must be in one of the listed groups, and a
  // name that does not exist on this system is skipped.
  if (group.equals(Sid::administrators())) {
    if (pw.pw_uid == 0) return true;
    for (const char* name : kAdminGroups) {
      char gbuf[4096];
      struct group gr, *grp = nullptr;
      if (getgrnam_r(name, &gr, gbuf, sizeof gbuf, &grp) == 0 && grp &&
          hasGroup(groups, grp->gr_gid))
        return true;
    }
    return false;
  }
  // Every user whose passwd entry was found counts as a member of users.
  if (group.equals(Sid::users())) return true;
  return group.gid() >= 0 && hasGroup(groups, static_cast<gid_t>(group.gid()));
}

plat::String getLocalUserFullName(const Sid& sid, const char*) {
  AccountName a = sid.lookupAccount();
  if (!isLocalDomain(a.domain.c_str())) throw plat::Exception("SID is not a local entity");
  if (a.notUser || sid.uid() < 0) return plat::String();
  char buf[4096];
  struct passwd pw, *pwp = nullptr;
  if (getpwuid_r(static_cast<uid_t>(sid.uid()), &pw, buf, sizeof buf, &pwp) != 0 || !pwp)
    throw plat::SystemException("NetUserGetInfo", ENOENT);
  // Only the text before the first comma counts: "Build Server,Lab 2,," gives "Build Server"
  // (length 12), and an empty field or a leading comma gives an empty string.
  const char* gecos = pw.pw_gecos ? pw.pw_gecos : "";
  const char* comma = strchr(gecos, ',');
  int len = comma ? static_cast<int>(comma - gecos) : static_cast<int>(strlen(gecos));
  if (len == 0) return plat::String();
  return plat::String(gecos, len);
}

}  // namespace os
