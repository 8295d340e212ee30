// Accounts and what may touch an object.
//
// An account is named by a security identifier in its text form: users are "S-1-22-1-<uid>",
// groups "S-1-22-2-<gid>", and root is LocalSystem "S-1-5-18". An access list of grants and
// denials comes down, on a file, folder or socket, to an owner, a group and mode bits, with a
// POSIX access list for the further users and groups it grants; Everyone (S-1-1-0) stands for
// the other bits. A denial takes its bits from the grants of the same account only; one for the
// network group needs nothing, since a local socket is never reached from the network.

#pragma once

#include <plat/Process.h>
#include <plat/String.h>

#include <sys/types.h>

#include <cstdint>
#include <span>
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
  static Sid fromAuthority(uint64_t authority, std::span<const uint32_t> subAuthorities);
  static Sid fromAuthority(uint64_t authority, std::initializer_list<uint32_t> subAuthorities) {
    return fromAuthority(authority, std::span(subAuthorities.begin(), subAuthorities.size()));
  }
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

  static Sid everyone();        // S-1-1-0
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
  uint64_t authority() const { return authority_; }
  const std::vector<uint32_t>& subAuthorities() const { return subs_; }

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

// The rwx bits (0-7) that generic rights come to; on a folder any right includes search (x).
mode_t permissionBits(uint32_t access, bool folder);

// Inheritance flags of an entry: what is created in a folder takes it.
inline constexpr uint8_t kObjectInherit = 0x1;
inline constexpr uint8_t kContainerInherit = 0x2;
inline constexpr uint8_t kSubContainersAndObjectsInherit = kObjectInherit | kContainerInherit;

class AccessControlList {
 public:
  enum class Mode { grant, deny };
  struct Entry {
    Sid sid;
    uint32_t access;
    Mode mode;
    uint8_t inheritance = 0;
  };

  // A user or group granted access beside the owner and the group.
  struct Named {
    bool group;
    uint32_t id;
    mode_t bits;  // rwx, 0-7
    bool operator==(const Named&) const = default;
  };

  // What the list allows, as a file sees it.
  struct Protection {
    uid_t owner = 0;
    gid_t group = static_cast<gid_t>(-1);  // -1 to leave the group
    mode_t mode = 0;                       // permission bits
    std::vector<Named> named;              // kept in a POSIX access list
    // Whether a process of this user and primary group passes the protection (root always).
    bool allows(uid_t uid, gid_t gid) const;
  };

  // Network denied, then the administrators and the process's user granted read and write.
  void initForPipe(bool administrators, bool processUser);
  // Merges into the entry of the same account, mode and inheritance, or adds one at the end.
  void addEntry(const Sid& sid, uint32_t accessMask, Mode mode, uint8_t inheritance = 0);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // The protection that gives exactly the granted accounts access: root always has it; the
  // owner given becomes the owner, else the first granted user (else the process's user, or
  // root when only root is granted); the first granted group becomes the group. Further users
  // and groups become named entries. plat::Exception for an account that no file permission
  // can stand for (a granted well-known group other than Everyone).
  Protection protection(bool folder, const Sid* owner = nullptr) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace os
