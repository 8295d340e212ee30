/*
 * Turns a SecurityDescriptor into its self-relative byte block and parses such a block back.
 * makeSelfRelativeSD writes a 20-byte header, then appends owner, group, SACL and DACL in that
 * order, patching each part's offset into the header as it lands; a missing part keeps offset 0.
 * fromDescriptor reads through Reader, whose every byte access is bounds-checked and which throws
 * SystemException "MakeAbsoluteSD" with EINVAL on any malformed field. All integers are
 * little-endian except the 48-bit SID authority.
 */
#include <os/SecurityDescriptor.h>

#include <plat/Exception.h>

#include <algorithm>
#include <cerrno>

namespace os {

namespace {

// Revision, one zero byte, the 16-bit control word and four 32-bit offsets (owner, group, SACL,
// DACL): 1+1+2+16 = 20.
constexpr size_t kHeaderSize = 20;
// Revision, a zero byte, 16-bit total size, 16-bit entry count and a 16-bit zero.
constexpr size_t kAclHeaderSize = 8;
constexpr uint8_t kAclRevision = 2;
constexpr uint8_t kAllowedAce = 0, kDeniedAce = 1;
// Inheritance flags an entry may carry (object, container, no-propagate, inherit-only,
// inherited).
constexpr uint8_t kAceFlagsKnown = 0x1f;

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(v & 0xff);
  out.push_back(v >> 8);
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 32; i += 8)
    out.push_back((v >> i) & 0xff);
}

// Overwrites four bytes already in out; fills a header offset once that part's position is known.
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = (v >> (8 * i)) & 0xff;
}

// Revision, count and six authority bytes make 8, and each sub-authority adds 4, so two
// sub-authorities give 16.
size_t sidSize(const Sid& sid) {
  return 8 + 4 * sid.subAuthorities().size();
}

void putSid(std::vector<uint8_t>& out, const Sid& sid) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(sid.subAuthorities().size()));
  // The 48-bit authority becomes 6 bytes, most significant first.
  for (int i = 40; i >= 0; i -= 8)  // the authority is big-endian
    out.push_back((sid.authority() >> i) & 0xff);
  for (uint32_t sub : sid.subAuthorities())
    put32(out, sub);
}

void putAcl(std::vector<uint8_t>& out, const AccessControlList& acl) {
  // The size goes into the header before the entries, so it is summed first; each entry is 8 bytes
  // (type, flags, size, access) plus its SID, so one entry with a two-sub-authority SID gives 8 +
  // 8 + 16 = 32.
  size_t size = kAclHeaderSize;
  for (const AccessControlList::Entry& e : acl.entries())
    size += 8 + sidSize(e.sid);
  // Size and count are 16-bit fields; a larger list throws E2BIG rather than being written.
  if (size > 0xffff || acl.entries().size() > 0xffff)
    throw plat::SystemException("MakeSelfRelativeSD", E2BIG);
  out.push_back(kAclRevision);
  out.push_back(0);
  put16(out, static_cast<uint16_t>(size));
  put16(out, static_cast<uint16_t>(acl.entries().size()));
  put16(out, 0);
  for (const AccessControlList::Entry& e : acl.entries()) {
    out.push_back(e.mode == AccessControlList::Mode::grant ? kAllowedAce : kDeniedAce);
    out.push_back(e.inheritance);
    put16(out, static_cast<uint16_t>(8 + sidSize(e.sid)));
    put32(out, e.access);
    putSid(out, e.sid);
  }
}

// Reads the block with every offset and length checked against its end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  // fail is declared to return uint32_t so it fits the conditional; it always throws.
  uint32_t u8(size_t at) const { return at < length_ ? data_[at] : fail(); }
  // Built from u8 calls, so every byte is checked and a read straddling the end fails.
  uint32_t u16(size_t at) const { return u8(at) | u8(at + 1) << 8; }
  uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }

  // The SID at offset at, of at most limit bytes; its size in *size.
  Sid sid(size_t at, size_t limit, size_t* size) const {
    // At most 8 sub-authorities are accepted, and the whole SID must fit in limit.
    size_t count = u8(at + 1);
    if (u8(at) != 1 || count > 8 || 8 + 4 * count > limit) fail();
    uint64_t authority = 0;
    for (size_t i = 0; i < 6; ++i)
      authority = authority << 8 | u8(at + 2 + i);
    std::vector<uint32_t> subs(count);
    for (size_t i = 0; i < count; ++i)
      subs[i] = u32(at + 8 + 4 * i);
    *size = 8 + 4 * count;
    return Sid::fromAuthority(authority, subs);
  }

  AccessControlList acl(size_t at) const {
    size_t size = u16(at + 2), count = u16(at + 4);
    // Revisions 2 and 4 are both read; writing always uses 2.
    if (u8(at) != kAclRevision && u8(at) != 4) fail();
    // The list's own size must cover its header and stay inside the block; entries are then
    // checked against the list's end.
    if (size < kAclHeaderSize || at + size > length_) fail();
    AccessControlList acl;
    size_t p = at + kAclHeaderSize, end = at + size;
    for (size_t i = 0; i < count; ++i) {
      if (p + 8 > end) fail();
      uint32_t type = u8(p), flags = u8(p + 1), aceSize = u16(p + 2), access = u32(p + 4);
      // Entries shorter than the fixed 8 bytes, running past the list, or with unknown inheritance
      // bits are rejected.
      if (aceSize < 8 || p + aceSize > end || (flags & ~kAceFlagsKnown) != 0) fail();
      if (type != kAllowedAce && type != kDeniedAce) fail();
      size_t used;
      // The SID must fit in the rest of the entry; the walk advances by aceSize, so bytes after
      // the SID are skipped.
      Sid sid = this->sid(p + 8, aceSize - 8, &used);
      acl.addEntry(
          sid, access,
          type == kAllowedAce ? AccessControlList::Mode::grant : AccessControlList::Mode::deny,
          static_cast<uint8_t>(flags));
      p += aceSize;
    }
    return acl;
  }

  [[noreturn]] static uint32_t fail() { throw plat::SystemException("MakeAbsoluteSD", EINVAL); }

 private:
  const uint8_t* data_;
  size_t length_;
};

}  // namespace

void SecurityDescriptor::setFlag(uint16_t flag, bool on) {
  control_ = on ? control_ | flag : control_ & ~flag;
}

void SecurityDescriptor::setDacl(const AccessControlList* dacl, bool present, bool defaulted) {
  // A null list stores an empty one and clears the present bit even when present is true;
  // defaulted is set either way.
  dacl_ = dacl ? *dacl : AccessControlList();
  setFlag(kSdDaclPresent, present && dacl);
  setFlag(kSdDaclDefaulted, defaulted);
}

void SecurityDescriptor::setSacl(const AccessControlList* sacl, bool present, bool defaulted) {
  sacl_ = sacl ? *sacl : AccessControlList();
  setFlag(kSdSaclPresent, present && sacl);
  setFlag(kSdSaclDefaulted, defaulted);
}

void SecurityDescriptor::setInheritDacl(bool inherit) {
  // The protected bit is the inverse of inherit.
  setFlag(kSdDaclProtected, !inherit);
}

void SecurityDescriptor::setOwner(const Sid& owner, bool defaulted) {
  owner_ = owner;
  setFlag(kSdOwnerDefaulted, defaulted);
}

void SecurityDescriptor::setGroup(const Sid& group, bool defaulted) {
  group_ = group;
  setFlag(kSdGroupDefaulted, defaulted);
}

std::vector<uint8_t> makeSelfRelativeSD(const SecurityDescriptor& sd) {
  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 1;
  // The self-relative bit is added only in the block; fromDescriptor removes it again.
  uint16_t control = sd.control() | kSdSelfRelative;
  out[2] = control & 0xff;
  out[3] = control >> 8;
  // An empty SID is left out and its offset stays 0, which fromDescriptor reads as no owner.
  if (!sd.owner().empty()) {
    set32(out, 4, static_cast<uint32_t>(out.size()));
    putSid(out, sd.owner());
  }
  if (!sd.group().empty()) {
    set32(out, 8, static_cast<uint32_t>(out.size()));
    putSid(out, sd.group());
  }
  // sacl() is null unless the present bit is set, so the bit and a non-zero offset agree in the
  // block.
  if (const AccessControlList* sacl = sd.sacl()) {
    set32(out, 12, static_cast<uint32_t>(out.size()));
    putAcl(out, *sacl);
  }
  if (const AccessControlList* dacl = sd.dacl()) {
    set32(out, 16, static_cast<uint32_t>(out.size()));
    putAcl(out, *dacl);
  }
  return out;
}

SecurityDescriptor SecurityDescriptor::fromDescriptor(const uint8_t* data, size_t length) {
  Reader r(data, length);
  // Reading the control word first makes a block shorter than 4 bytes fail.
  uint32_t control = r.u16(2);
  if (r.u8(0) != 1 || !(control & kSdSelfRelative)) Reader::fail();
  SecurityDescriptor sd;
  sd.control_ = static_cast<uint16_t>(control & ~kSdSelfRelative);
  size_t size;
  // Offset 0 means no owner; the limit is the bytes after the offset, so an offset at or past the
  // end gives 0, which sid rejects.
  if (uint32_t at = r.u32(4)) sd.owner_ = r.sid(at, length - std::min<size_t>(at, length), &size);
  if (uint32_t at = r.u32(8)) sd.group_ = r.sid(at, length - std::min<size_t>(at, length), &size);
  // A present list without an offset is a null list, which protects nothing: as if absent.
  if (uint32_t at = r.u32(12); at && (control & kSdSaclPresent))
    sd.sacl_ = r.acl(at);
  else
    sd.control_ &= ~kSdSaclPresent;
  if (uint32_t at = r.u32(16); at && (control & kSdDaclPresent))
    sd.dacl_ = r.acl(at);
  else
    sd.control_ &= ~kSdDaclPresent;
  return sd;
}

}  // namespace os
