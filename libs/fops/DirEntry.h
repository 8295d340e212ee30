// The one description of a file, folder or drive that the file-operations protocol carries,
// its wire form, the "WIN32" attribute word the viewer knows, and the functions that fill
// entries from the local file system.

#pragma once

#include <fops/LocalFsRoot.h>

#include <plat/MBuf.h>
#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace fops {

struct DirEntry {
  enum Flags : uint32_t {
    Directory = 0x01,
    Hidden = 0x02,
    ReadOnly = 0x04,
    HasSubdirs = 0x08,
    Unreadable = 0x10,
  };

  struct OsAttr {
    plat::String name;          // at most 255 bytes
    std::vector<uint8_t> data;  // at most 65535 bytes
  };

  DirEntry() = default;
  // The name must pass checkPathElement without flags (BadPath otherwise).
  DirEntry(const char* name, uint32_t flags);

  void write(rdr::OutStream& out) const;
  // Reads an entry; its name must be one path element (BadPath otherwise).
  void read(rdr::InStream& in);

  plat::String name;  // UTF-8 as on the wire (see nameToWire)
  uint32_t flags = 0;
  uint64_t size = 0;
  uint64_t creationTime = 0;  // 100-ns ticks since 1601 UTC; 0 when unknown
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  std::vector<OsAttr> osAttrs;
};

using DirEntries = std::vector<DirEntry>;

void writeDirEntries(const DirEntries& entries, rdr::OutStream& out);

// Windows file attribute words, the form the viewer understands.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;

uint32_t win32AttrsToFlags(uint32_t attrs);
DirEntry::OsAttr makeWin32OsAttr(uint32_t attrs);
// The word for a file made from this entry, from its "WIN32" attribute or its flags, limited to
// read-only, hidden, archive and normal: nothing else from a viewer means anything here.
uint32_t getWin32Attrs(const DirEntry& entry);

// Directory before file, then loc::compareStrings of the names.
bool compareDirEntries(const DirEntry& a, const DirEntry& b);

// The local file system (linux/LocalFs.cxx). Paths resolve beneath their served folder.
// Fills flags, size, times and the "WIN32" attribute; "open(%s)" or "statx(%s)" on failure.
void readFileAttributes(DirEntry& entry, const OsPath& path);
// HasSubdirs when the folder holds a folder (links are not followed), Unreadable when it
// cannot be listed.
void markSubdirs(DirEntry& entry, const OsPath& path);
// Named name, or the path's last element when null.
DirEntry getDirEntry(const OsPath& path, const char* name);
// The folder's members, unsorted; "opendir" when the folder cannot be listed.
DirEntries getDirEntries(const OsPath& path, bool dirs, bool files);
// The total size of the regular files below the folder, links not followed, depth capped.
uint64_t getDirSize(const OsPath& path);

}  // namespace fops
