// Accounts and what may touch an object.
//
// An account is named by a security identifier in its text form: users are "S-1-22-1-<uid>",
// groups "S-1-22-2-<gid>", and root is LocalSystem "S-1-5-18". An access list of grants and
// denials comes down, on a file, folder or socket, to an owner and mode bits; a deny entry for
// the network group needs nothing, since a local socket is never reached from the network.

#pragma once

#include <plat/Process.h>
#include <plat/String.h>

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace os {

using plat::isProcessAdmin;

struct AccountName {
  plat::String name;
  plat::String domain;   // upper case
  bool notUser = false;  // a group or a well-known group
};

class Sid {
 public:
  enum class Kind { none, user, group, other };

  Sid() = default;

  // Authority is the 48-bit identifier authority; at most 8 sub-authorities.
  static Sid fromAuthority(uint64_t authority, std::initializer_list<uint32_t> subAuthorities);
  static Sid forUid(uid_t uid);
  static Sid forGid(gid_t gid);
  // Throws plat::SystemException "ConvertStringSidToSid" (EINVAL) for a malformed text.
  static Sid fromString(const char* text);
  // The effective user of the process.
  static Sid processUser();
  // A user or group by name ("host\name" looks up name); throws plat::SystemException
  // "LookupAccountName" (ENOENT) when there is none.
  static Sid fromAccountName(const char* name, const char* systemName = nullptr,
                             bool* notUser = nullptr);
  // The named account, or the process's user without a name.
  static Sid forUserOrProcess(const char* accountName);

  static Sid localSystem();     // S-1-5-18, uid 0
  static Sid network();         // S-1-5-2
  static Sid administrators();  // S-1-5-32-544
  static Sid users();           // S-1-5-32-545

  bool empty() const { return subs_.empty() && authority_ == 0; }
  // False when either side is empty.
  bool equals(const Sid& other) const;
  plat::String toString() const;
  // Throws plat::SystemException "LookupAccountSid(names) failed" (ENOENT) for an unknown id.
  AccountName lookupAccount() const;
  const char* authorityName() const;

  Kind kind() const;
  // The uid of a user account (LocalSystem is 0); -1 otherwise.
  long long uid() const;
  long long gid() const;

  // The process belongs to this account: it is the process's user, a group it is a member of,
  // or the administrators when the process is root. onlyEnabled makes no difference here:
  // every group of a process is in force.
  bool isInTokenGroups(bool onlyEnabled) const;

 private:
  uint64_t authority_ = 0;
  std::vector<uint32_t> subs_;
};

// Access bits of entries (the generic rights).
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kGenericExecute = 0x20000000u;
inline constexpr uint32_t kGenericAll = 0x10000000u;

class AccessControlList {
 public:
  enum class Mode { grant, deny };
  struct Entry {
    Sid sid;
    uint32_t access;
    Mode mode;
  };

  // What the list allows, as a file sees it.
  struct Protection {
    uid_t owner;
    gid_t group;  // (gid_t)-1 to leave the group
    mode_t mode;  // permission bits
  };

  // Network denied, then the administrators and the process's user granted read and write.
  void initForPipe(bool administrators, bool processUser);
  void addEntry(const Sid& sid, uint32_t accessMask, Mode mode);
  const std::vector<Entry>& entries() const { return entries_; }

  // The owner and mode that give exactly the granted accounts access: root always has it; one
  // granted user becomes the owner (else the process's user), a granted group the group. A
  // second granted user cannot be expressed by owner and mode: plat::Exception.
  Protection protection(bool folder) const;

 private:
  std::vector<Entry> entries_;
};

// Applies a list's protection to a file, folder or socket. The path must lie in a folder that
// only the caller can change, so it cannot be swapped for a link in between; a link at the
// path itself is refused. Throws plat::SystemExceptionFmt "SetNamedSecurityInfo failed for %s".
void setFileSecurity(const char* path, const AccessControlList& dacl, bool folder);

}  // namespace os
