/*
 * Encodes and decodes a DirEntry in the protocol's wire form and converts between the Windows
 * attribute word and the entry's flags. write and read handle the fields in the same order (name,
 * size, three times, flags, then the counted OS attributes), so the two must change together.
 * writeDirEntries puts a U32 count before the list. getWin32Attrs reads back the word that
 * makeWin32OsAttr stores, and falls back to the flags when no such attribute is present.
 */
#include <fops/DirEntry.h>

#include <fops/Path.h>

#include <loc/Util.h>
#include <plat/Assertion.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace fops {

namespace {
constexpr unsigned kMaxNameLength = 1024;
constexpr const char* kWin32 = "WIN32";
}  // namespace

DirEntry::DirEntry(const char* name, uint32_t flags) : name(name), flags(flags) {
  checkPathElement(name, 0);
}

void DirEntry::write(rdr::OutStream& out) const {
  out.writeString(name.c_str() ? name.c_str() : "");
  out.writeU64(size);
  out.writeU64(creationTime);
  out.writeU64(lastAccessTime);
  out.writeU64(lastWriteTime);
  out.writeU32(flags);
  // The count goes out as a single byte, so an entry with 256 or more attributes cannot be encoded
  // at all.
  if (osAttrs.size() >= 256) throw plat::AssertionFail("osAttrs.size() < 256", __FILE__, __LINE__);
  out.writeU8(static_cast<uint8_t>(osAttrs.size()));
  for (const OsAttr& attr : osAttrs) {
    out.writeShortString(attr.name.c_str() ? attr.name.c_str() : "");
    // The length field is a U16: data past 65535 bytes is silently dropped rather than refused.
    size_t len = std::min<size_t>(attr.data.size(), 65535);
    out.writeU16(static_cast<uint16_t>(len));
    out.writeBytes(attr.data.data(), static_cast<int>(len));
  }
}

void DirEntry::read(rdr::InStream& in) {
  bool hadNul = false;
  name = in.readString(kMaxNameLength, true, &hadNul);
  size = in.readU64();
  creationTime = in.readU64();
  lastAccessTime = in.readU64();
  lastWriteTime = in.readU64();
  flags = in.readU32();
  osAttrs.clear();
  for (int n = in.readU8(); n > 0; --n) {
    OsAttr attr;
    attr.name = in.readShortString();
    attr.data.resize(in.readU16());
    if (!attr.data.empty()) in.readBytes(attr.data.data(), static_cast<int>(attr.data.size()));
    osAttrs.push_back(std::move(attr));
  }
  // The name is checked only after every field has been read, so a BadPath throw leaves the stream
  // positioned past this entry.
  checkPathElement(name.c_str(), 0, hadNul);
}

void writeDirEntries(const DirEntries& entries, rdr::OutStream& out) {
  out.writeU32(static_cast<uint32_t>(entries.size()));
  for (const DirEntry& entry : entries)
    entry.write(out);
}

uint32_t win32AttrsToFlags(uint32_t attrs) {
  uint32_t flags = 0;
  if (attrs & kAttrDirectory) flags |= DirEntry::Directory;
  if (attrs & kAttrHidden) flags |= DirEntry::Hidden;
  if (attrs & kAttrReadOnly) flags |= DirEntry::ReadOnly;
  return flags;
}

DirEntry::OsAttr makeWin32OsAttr(uint32_t attrs) {
  DirEntry::OsAttr attr;
  attr.name = kWin32;
  // Most significant byte first: 0x21 is stored as {0, 0, 0, 0x21}, the order getWin32Attrs
  // reassembles.
  attr.data = {uint8_t(attrs >> 24), uint8_t(attrs >> 16), uint8_t(attrs >> 8), uint8_t(attrs)};
  return attr;
}

uint32_t getWin32Attrs(const DirEntry& entry) {
  constexpr uint32_t kMeaningful = kAttrReadOnly | kAttrHidden | kAttrArchive | kAttrNormal;
  for (const DirEntry::OsAttr& attr : entry.osAttrs) {
    if (attr.name == kWin32 && attr.data.size() == 4) {
      const uint8_t* d = attr.data.data();
      uint32_t word = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
      // Masking drops the directory bit and every other unlisted bit: a stored word of 0x10 alone
      // masks to 0 and is reported as kAttrNormal.
      word &= kMeaningful;
      return word ? word : kAttrNormal;
    }
  }
  // Without the attribute, an entry whose only flag is Directory also yields kAttrNormal, since
  // Directory maps to no bit here.
  if (entry.flags == 0) return kAttrNormal;
  uint32_t word = 0;
  if (entry.flags & DirEntry::ReadOnly) word |= kAttrReadOnly;
  if (entry.flags & DirEntry::Hidden) word |= kAttrHidden;
  return word ? word : kAttrNormal;
}

bool compareDirEntries(const DirEntry& a, const DirEntry& b) {
  const bool aDir = a.flags & DirEntry::Directory;
  const bool bDir = b.flags & DirEntry::Directory;
  // Directories sort first: when exactly one is a directory, a precedes b only if a is that one.
  if (aDir != bDir) return aDir;
  return loc::compareStrings(a.name.c_str(), b.name.c_str()) < 0;
}

}  // namespace fops
