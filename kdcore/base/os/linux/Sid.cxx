/*
 * Maps Unix accounts onto Windows-style security identifiers. A user id becomes authority 22 with
 * subauthorities 1 and the uid, and a group id becomes authority 22 with 2 and the gid. Root is
 * folded into the single form S-1-5-18, so two spellings of root compare equal. Sids come from the
 * named constructors, from text, or from account names (the well-known table first, then the
 * passwd and group databases), and lookupAccount maps them back. AccessControlList gathers grant
 * and deny entries keyed by Sid, and protection() folds them into a POSIX owner, owning group,
 * mode bits and named entries, which allows() checks in POSIX order.
 */
#include <os/Sid.h>

#include <plat/DString.h>
#include <plat/Exception.h>

#include <grp.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace os {

namespace {

constexpr uint64_t kNtAuthority = 5;
// The authority of the synthetic Unix accounts: 1 users, 2 groups.
constexpr uint64_t kUnixAuthority = 22;

// A name that fromAccountName and lookupAccount match before asking the system databases; subs
// must match in full, not as a prefix.
struct WellKnown {
  uint64_t authority;
  std::initializer_list<uint32_t> subs;
  const char* name;
  const char* domain;
};

const WellKnown kWellKnown[] = {
    {kNtAuthority, {18}, "SYSTEM", "NT AUTHORITY"},
    {kNtAuthority, {2}, "NETWORK", "NT AUTHORITY"},
    {kNtAuthority, {32, 544}, "Administrators", "BUILTIN"},
    {kNtAuthority, {32, 545}, "Users", "BUILTIN"},
};

// Reads the decimal digits at p and leaves p on the first non-digit. It fails when there is no
// digit, or as soon as the running value passes max: with max 255, "256" fails at its third digit.
// Because v never exceeds max (at most 2^48) before the multiply, v * 10 + 9 cannot overflow 64
// bits.
bool parseNumber(const char*& p, uint64_t max, uint64_t* out) {
  if (*p < '0' || *p > '9') return false;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    if (v > max) return false;
  }
  *out = v;
  return true;
}

// The domain reported for local accounts; "LOCALHOST" when uname fails.
plat::String upperHostName() {
  struct utsname u;
  plat::String host(uname(&u) == 0 ? u.nodename : "LOCALHOST");
  plat::strToUpperAscii(host);
  return host;
}

}  // namespace

// At most 8 subauthorities and a 48-bit authority, otherwise EINVAL; this matches the limits
// fromString enforces.
Sid Sid::fromAuthority(uint64_t authority, std::span<const uint32_t> subAuthorities) {
  if (subAuthorities.size() > 8 || authority >= (uint64_t(1) << 48))
    throw plat::SystemException("AllocateAndInitializeSid", EINVAL);
  Sid sid;
  sid.authority_ = authority;
  sid.subs_.assign(subAuthorities.begin(), subAuthorities.end());
  // Root has one name only, so that comparing two forms of it never fails.
  if (authority == kUnixAuthority && sid.subs_.size() == 2 && sid.subs_[0] == 1 &&
      sid.subs_[1] == 0)
    return localSystem();
  return sid;
}

Sid Sid::forUid(uid_t uid) {
  return fromAuthority(kUnixAuthority, {1, static_cast<uint32_t>(uid)});
}

Sid Sid::forGid(gid_t gid) {
  return fromAuthority(kUnixAuthority, {2, static_cast<uint32_t>(gid)});
}

Sid Sid::everyone() {
  return fromAuthority(1, {0});
}

// Built directly rather than through fromAuthority; kind() calls this form a user and uid() maps
// it to 0.
Sid Sid::localSystem() {
  Sid sid;
  sid.authority_ = kNtAuthority;
  sid.subs_ = {18};
  return sid;
}

Sid Sid::network() {
  return fromAuthority(kNtAuthority, {2});
}

Sid Sid::administrators() {
  return fromAuthority(kNtAuthority, {32, 544});
}

Sid Sid::users() {
  return fromAuthority(kNtAuthority, {32, 545});
}

// Accepts "S-1-<authority>-<sub>...", where the S may be either case and the revision must be
// exactly 1. The string needs 1 to 8 subauthorities, each at most UINT32_MAX, and nothing may
// follow them. For example, "S-1-22-1-1000" gives the Unix user 1000.
Sid Sid::fromString(const char* text) {
  const char* p = text;
  uint64_t authority, rev;
  if (!p || (p[0] != 'S' && p[0] != 's') || p[1] != '-') goto bad;
  p += 2;
  if (!parseNumber(p, 255, &rev) || rev != 1 || *p++ != '-') goto bad;
  if (!parseNumber(p, (uint64_t(1) << 48) - 1, &authority)) goto bad;
  {
    Sid sid;
    sid.authority_ = authority;
    while (*p == '-') {
      ++p;
      uint64_t sub;
      // A ninth subauthority fails here, before it is parsed.
      if (sid.subs_.size() == 8 || !parseNumber(p, UINT32_MAX, &sub)) goto bad;
      sid.subs_.push_back(static_cast<uint32_t>(sub));
    }
    if (*p || sid.subs_.empty()) goto bad;
    // Both "S-1-22-1-0" and "S-1-5-18" have uid 0, so either text yields the one root form.
    if (sid.uid() == 0) return localSystem();
    return sid;
  }
bad:
  throw plat::SystemException("ConvertStringSidToSid", EINVAL);
}

Sid Sid::processUser() {
  return forUid(geteuid());
}

// Everything up to the last backslash is dropped. Well-known names match case-insensitively before
// passwd, and passwd comes before group, so a name that is both a user and a group resolves to the
// user. Nothing found throws ENOENT.
Sid Sid::fromAccountName(const char* name, const char* systemName, bool* notUser) {
  if (!name) throw plat::SystemException("LookupAccountName", EINVAL);
  // A machine name in front ("host\user") names this machine: the part after it counts.
  if (const char* slash = strrchr(name, '\\')) name = slash + 1;
  for (const WellKnown& w : kWellKnown) {
    if (strcasecmp(name, w.name) == 0) {
      // Among the well-known names, only SYSTEM (the lone subauthority 18) counts as a user.
      if (notUser) *notUser = w.subs.size() != 1 || *w.subs.begin() != 18;
      Sid sid = fromAuthority(w.authority, w.subs);
      return sid;
    }
  }
  char buf[4096];
  struct passwd pw, *pwp = nullptr;
  if (getpwnam_r(name, &pw, buf, sizeof buf, &pwp) == 0 && pwp) {
    if (notUser) *notUser = false;
    return forUid(pwp->pw_uid);
  }
  struct group gr, *grp = nullptr;
  if (getgrnam_r(name, &gr, buf, sizeof buf, &grp) == 0 && grp) {
    if (notUser) *notUser = true;
    return forGid(grp->gr_gid);
  }
  throw plat::SystemException("LookupAccountName", ENOENT);
}

// A null name stands for the effective user.
Sid Sid::forUserOrProcess(const char* accountName) {
  return accountName ? fromAccountName(accountName) : processUser();
}

// An empty Sid equals nothing, not even another empty Sid.
bool Sid::equals(const Sid& other) const {
  return !empty() && !other.empty() && authority_ == other.authority_ && subs_ == other.subs_;
}

// The revision is always written as 1; forGid(100), for example, gives "S-1-22-2-100".
plat::String Sid::toString() const {
  if (empty()) throw plat::SystemException("ConvertSidToStringSid", EINVAL);
  plat::DString s;
  s.appendFmt("S-1-%llu", static_cast<unsigned long long>(authority_));
  for (uint32_t sub : subs_)
    s.appendFmt("-%u", sub);
  return plat::String(s.c_str());
}

// Unix sids count as users or groups only with exactly two subauthorities; every other sid is
// Kind::other.
Sid::Kind Sid::kind() const {
  if (empty()) return Kind::none;
  if (authority_ == kNtAuthority && subs_.size() == 1 && subs_[0] == 18) return Kind::user;
  if (authority_ == kUnixAuthority && subs_.size() == 2 && subs_[0] == 1) return Kind::user;
  if (authority_ == kUnixAuthority && subs_.size() == 2 && subs_[0] == 2) return Kind::group;
  return Kind::other;
}

long long Sid::uid() const {
  if (kind() != Kind::user) return -1;
  // The NT form of root has only one subauthority, so it maps to 0 instead of reading subs_[1].
  return authority_ == kNtAuthority ? 0 : subs_[1];
}

long long Sid::gid() const {
  return kind() == Kind::group ? subs_[1] : -1;
}

// Tries the well-known table by exact authority and subauthorities, then passwd or group by id,
// giving the upper-cased host name as domain. A sid of Kind::other outside the table, or an id
// without an entry, throws ENOENT.
AccountName Sid::lookupAccount() const {
  AccountName out;
  for (const WellKnown& w : kWellKnown) {
    if (authority_ == w.authority &&
        std::equal(subs_.begin(), subs_.end(), w.subs.begin(), w.subs.end())) {
      out.name = plat::String(w.name);
      out.domain = plat::String(w.domain);
      out.notUser = !(subs_.size() == 1 && subs_[0] == 18);
      return out;
    }
  }
  char buf[4096];
  if (kind() == Kind::user) {
    struct passwd pw, *pwp = nullptr;
    if (getpwuid_r(static_cast<uid_t>(uid()), &pw, buf, sizeof buf, &pwp) == 0 && pwp) {
      out.name = plat::String(pwp->pw_name);
      out.domain = upperHostName();
      return out;
    }
  } else if (kind() == Kind::group) {
    struct group gr, *grp = nullptr;
    if (getgrgid_r(static_cast<gid_t>(gid()), &gr, buf, sizeof buf, &grp) == 0 && grp) {
      out.name = plat::String(grp->gr_name);
      out.domain = upperHostName();
      out.notUser = true;
      return out;
    }
  }
  throw plat::SystemException("LookupAccountSid(names) failed", ENOENT);
}

// Authority 22 of the Unix accounts has no name here and reports "UNKNOWN AUTHORITY".
const char* Sid::authorityName() const {
  switch (authority_) {
    case 0:
      return "NULL SID AUTHORITY";
    case 1:
      return "WORLD SID AUTHORITY";
    case 2:
      return "LOCAL SID AUTHORITY";
    case 3:
      return "CREATOR SID AUTHORITY";
    case kNtAuthority:
      return "NT AUTHORITY";
    default:
      return "UNKNOWN AUTHORITY";
  }
}

// Administrators counts only for an effective uid of root. A user sid matches only the effective
// uid, and a group matches the effective gid or any supplementary group.
bool Sid::isInTokenGroups(bool) const {
  if (equals(administrators())) return geteuid() == 0;
  if (kind() == Kind::user) return static_cast<uid_t>(uid()) == geteuid();
  if (kind() != Kind::group) return false;
  gid_t g = static_cast<gid_t>(gid());
  if (g == getegid()) return true;
  // The first call returns the count and the second fills the vector; a failing call leaves n at
  // or below 0, so nothing matches.
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? n : 0);
  n = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int i = 0; i < n; ++i)
    if (groups[i] == g) return true;
  return false;
}

void AccessControlList::initForPipe(bool administrators, bool processUser) {
  constexpr uint32_t rw = kGenericRead | kGenericWrite;
  // The deny for the network is added before the grants.
  addEntry(Sid::network(), rw, Mode::deny);
  if (administrators) addEntry(Sid::administrators(), rw, Mode::grant);
  if (processUser) addEntry(Sid::processUser(), rw, Mode::grant);
}

// Entries with the same sid, mode and inheritance merge by OR-ing their masks, so each such triple
// appears once, at the place it was first added.
void AccessControlList::addEntry(const Sid& sid, uint32_t accessMask, Mode mode,
                                 uint8_t inheritance) {
  for (Entry& e : entries_) {
    if (e.sid.equals(sid) && e.mode == mode && e.inheritance == inheritance) {
      e.access |= accessMask;
      return;
    }
  }
  entries_.push_back({sid, accessMask, mode, inheritance});
}

namespace {

// What one account is granted and denied, in the order the list first names it.
struct AccountBits {
  Sid sid;
  mode_t grant = 0;
  mode_t deny = 0;
  // Set by any grant, even one whose bits are 0; only granted accounts can become the owner or the
  // owning group.
  bool granted = false;
  // A denial wins whatever its order in the list: grant 6 and deny 2 give 4.
  mode_t bits() const { return grant & ~deny; }
};

// The returned reference is valid only until the next append to the same vector.
AccountBits& accountOf(std::vector<AccountBits>& accounts, const Sid& sid) {
  for (AccountBits& a : accounts)
    if (a.sid.equals(sid)) return a;
  return accounts.emplace_back(AccountBits{sid});
}

}  // namespace

// Generic rights become rwx as 4, 2 and 1, and kGenericAll gives all three. On a folder any read
// or write also gives search, so read alone gives 5.
mode_t permissionBits(uint32_t access, bool folder) {
  mode_t m = 0;
  if (access & (kGenericRead | kGenericAll)) m |= 4;
  if (access & (kGenericWrite | kGenericAll)) m |= 2;
  if (access & (kGenericExecute | kGenericAll) || (folder && m)) m |= 1;
  return m;
}

// Administrators entries are skipped, users and groups are gathered by kind, and Everyone becomes
// the other class. Any other sid throws if it grants and is ignored if it only denies. For
// example, a grant of read and write to uid 1000, a grant of read to gid 100 and a deny of write
// to Everyone give owner 1000, group 100 and mode 0640.
AccessControlList::Protection AccessControlList::protection(bool folder, const Sid* owner) const {
  auto bits = [folder](uint32_t access) { return permissionBits(access, folder); };
  std::vector<AccountBits> users, groups;
  AccountBits others{Sid::everyone()};
  for (const Entry& e : entries_) {
    // Root passes every permission check.
    if (e.sid.equals(Sid::administrators())) continue;
    AccountBits* a;
    if (e.sid.kind() == Sid::Kind::user) {
      a = &accountOf(users, e.sid);
    } else if (e.sid.kind() == Sid::Kind::group) {
      a = &accountOf(groups, e.sid);
    } else if (e.sid.equals(others.sid)) {
      a = &others;
    } else if (e.mode == Mode::grant) {
      throw plat::Exception("AccessControlList: no file permission stands for %s",
                            e.sid.toString().c_str());
    } else {
      continue;
    }
    if (e.mode == Mode::grant) {
      a->grant |= bits(e.access);
      a->granted = true;
    } else {
      a->deny |= permissionBits(e.access, false);  // a denial never adds search
    }
  }

  // A given owner must be a user. Otherwise the first granted non-root user owns the file; failing
  // that, root if root was granted, else the effective uid.
  long long ownerUid = -1;
  if (owner) {
    ownerUid = owner->uid();
    if (ownerUid < 0)
      throw plat::Exception("AccessControlList: %s cannot own a file", owner->toString().c_str());
  } else {
    for (const AccountBits& u : users)
      if (u.granted && u.sid.uid() != 0) {
        ownerUid = u.sid.uid();
        break;
      }
    if (ownerUid < 0) {
      bool root = std::any_of(users.begin(), users.end(),
                              [](const AccountBits& u) { return u.granted && u.sid.uid() == 0; });
      ownerUid = root ? 0 : geteuid();
    }
  }

  // A group of -1 means there is no owning group yet; the mode starts with the bits of the other
  // class.
  Protection p{static_cast<uid_t>(ownerUid), static_cast<gid_t>(-1), others.bits(), {}};
  for (const AccountBits& u : users) {
    // Root's own bits count only when root is the owner.
    if (u.sid.uid() == ownerUid)
      p.mode |= u.bits() << 6;
    else if (u.sid.uid() != 0)  // root needs no entry of its own
      p.named.push_back({false, static_cast<uint32_t>(u.sid.uid()), u.bits()});
  }
  for (const AccountBits& g : groups) {
    // The first granted group becomes the owning group. Groups that were only denied, like later
    // groups, become named entries, possibly with bits 0.
    if (p.group == static_cast<gid_t>(-1) && g.granted) {
      p.group = static_cast<gid_t>(g.sid.gid());
      p.mode |= g.bits() << 3;
    } else {
      p.named.push_back({true, static_cast<uint32_t>(g.sid.gid()), g.bits()});
    }
  }
  return p;
}

// In the order a POSIX access check takes: the first class that names the process decides.
bool AccessControlList::Protection::allows(uid_t uid, gid_t gid) const {
  // Root and the owner pass whatever their bits.
  if (uid == 0 || uid == owner) return true;
  // A named user entry decides alone, even when its bits are 0.
  for (const Named& n : named)
    if (!n.group && n.id == uid) return n.bits != 0;
  // The owning group and the named groups are matched against the one gid given, and their bits
  // are united; the other-class bits apply only when none matches.
  bool inGroupClass = false;
  mode_t groupBits = 0;
  if (group != static_cast<gid_t>(-1) && gid == group) {
    inGroupClass = true;
    groupBits |= (mode >> 3) & 07;
  }
  for (const Named& n : named)
    if (n.group && n.id == gid) {
      inGroupClass = true;
      groupBits |= n.bits;
    }
  return inGroupClass ? groupBits != 0 : (mode & 07) != 0;
}

}  // namespace os
