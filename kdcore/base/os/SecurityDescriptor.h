// An owner, a group and two access lists that travel together, and their one-block form.
//
// The block is the self-relative layout of the other system's security descriptors
// (little-endian: revision 1, control word, offsets of owner, group, SACL and DACL, then binary
// SIDs and lists of allow, deny and audit entries), so that a descriptor can be kept or handed on
// as one piece of memory that points at nothing outside itself.

#pragma once

#include <os/Sid.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace os {

// Control word bits.
inline constexpr uint16_t kSdOwnerDefaulted = 0x0001;
inline constexpr uint16_t kSdGroupDefaulted = 0x0002;
inline constexpr uint16_t kSdDaclPresent = 0x0004;
inline constexpr uint16_t kSdDaclDefaulted = 0x0008;
inline constexpr uint16_t kSdSaclPresent = 0x0010;
inline constexpr uint16_t kSdSaclDefaulted = 0x0020;
inline constexpr uint16_t kSdDaclProtected = 0x1000;
inline constexpr uint16_t kSdSelfRelative = 0x8000;

class SecurityDescriptor {
 public:
  // No owner, no group, no lists.
  SecurityDescriptor() = default;

  // The descriptor held in a one-block form; plat::SystemException "MakeAbsoluteSD" (EINVAL)
  // when the block is not a well-formed descriptor.
  static SecurityDescriptor fromDescriptor(const uint8_t* data, size_t length);

  // Each setter keeps its own copy. A list that is not present, or null, protects nothing,
  // unlike a present empty list (no one may).
  void setDacl(const AccessControlList* dacl, bool present, bool defaulted);
  void setSacl(const AccessControlList* sacl, bool present, bool defaulted);
  // False protects the DACL: the object stops taking entries from its parent.
  void setInheritDacl(bool inherit);
  void setOwner(const Sid& owner, bool defaulted);
  void setGroup(const Sid& group, bool defaulted);

  uint16_t control() const { return control_; }
  const Sid& owner() const { return owner_; }
  const Sid& group() const { return group_; }
  // Null when not present.
  const AccessControlList* dacl() const { return control_ & kSdDaclPresent ? &dacl_ : nullptr; }
  const AccessControlList* sacl() const { return control_ & kSdSaclPresent ? &sacl_ : nullptr; }

 private:
  void setFlag(uint16_t flag, bool on);

  uint16_t control_ = 0;
  Sid owner_;
  Sid group_;
  AccessControlList dacl_;
  AccessControlList sacl_;
};

// The one-block form of a descriptor.
std::vector<uint8_t> makeSelfRelativeSD(const SecurityDescriptor& sd);

}  // namespace os
