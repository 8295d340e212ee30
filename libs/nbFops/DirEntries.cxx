/*
 * Writes and reads the file-transfer wire records for directory listings and path lists. A
 * DirEntry is file metadata plus its full path, DirEntries is a listing with an error text, a path
 * and its entries, Paths is an id and a list of paths, and PathMap is an id and key-value pairs.
 * Reading goes through ContainerReader, which calls the container's readHeader once and readItem
 * per element. It sets a stream checkpoint after each one, so a read cut short can continue where
 * it stopped. Null strings are written as empty ones.
 */
#include <nbFops/DirEntries.h>

#include <fops/Path.h>
#include <fops/linux/LocalFs.h>

#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/Exception.h>
#include <plat/path.h>

#include <fcntl.h>

#include <algorithm>

namespace nbFops {

namespace {

const char* orEmpty(const plat::String& s) {
  // A null String is written as "", so the stream writers are never handed null.
  return s.c_str() ? s.c_str() : "";
}

}  // namespace

plat::String readPath(rdr::InStream& is, bool& refused) {
  bool hadNul = false;
  plat::String path = is.readString(kMaxStringLength, true, &hadNul);
  // A path with an embedded NUL sets refused but is still returned. refused is only ever set here,
  // never cleared, so one flag can cover a whole list.
  if (hadNul) refused = true;
  return path;
}

// --- DirEntry --------------------------------------------------------------------------------

DirEntry::~DirEntry() = default;

void DirEntry::write(rdr::OutStream& os) const {
  ft::FileMetadata::write(os);
  os.writeString(orEmpty(fullPath));
}

void DirEntry::read(rdr::InStream& is) {
  ft::FileMetadata::read(is);
  fullPath = is.readString(kMaxStringLength);
}

void DirEntry::stat(const char* path, const char* entryName) {
  fullPath = plat::String(path);
  name = plat::String(entryName);
  // The metadata is read from path as given, before the slash rewrite below.
  ft::FileMetadata::stat(path);
  // Windows paths come with backslashes; ours never do, but the wire wants '/' either way.
  std::string p(orEmpty(fullPath));
  std::replace(p.begin(), p.end(), '\\', '/');
  fullPath = plat::String(p.c_str());
}

void DirEntry::checkSubdirs() {
  plat::String path = plat::normalisePath(orEmpty(fullPath));
  // Opening with O_DIRECTORY tells folders apart. ENOTDIR or ENOENT leave flags as they are, any
  // other error marks the entry unreadable, and an opened folder gets fops::subdirFlag's bits.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Not a folder at all is nothing to mark; one that cannot be opened is unreadable.
    if (errno != ENOTDIR && errno != ENOENT) flags |= kUnreadable;
    return;
  }
  flags |= fops::subdirFlag(fd);
}

// --- ContainerReader -------------------------------------------------------------------------

bool ContainerReader::read(rdr::InStream& is) {
  try {
    // A fresh list clears the container and reads the header. If the header returns false,
    // inProgress stays false and the next call starts over.
    if (!inProgress) {
      callback->clear();
      total = 0;
      done = 0;
      if (!callback->readHeader(*this, is, total)) return false;
      is.setCheckpoint();
      inProgress = true;
    }
    // done counts the items already read across calls, so after a false return the loop resumes at
    // the next item.
    while (done != total) {
      if (!callback->readItem(*this, is)) return false;
      is.setCheckpoint();
      ++done;
    }
  } catch (rdr::BlockException&) {
    // A BlockException keeps inProgress set, so the next call continues the same list.
    throw;
  } catch (...) {
    // A list that failed is over: the next message on the channel starts a new one.
    inProgress = false;
    throw;
  }
  inProgress = false;
  return true;
}

// --- DirEntries ------------------------------------------------------------------------------

void DirEntries::write(rdr::OutStream& os) const {
  os.writeShortString(orEmpty(error));
  os.writeString(orEmpty(path));
  // The 32-bit count goes ahead of the entries, as readHeader expects.
  os.writeU32(uint32_t(size()));
  for (const auto& entry : *this)
    entry->write(os);
}

bool DirEntries::readHeader(ContainerReader&, rdr::InStream& is, uint32_t& count) {
  plat::String e = is.readShortString();
  plat::String p = is.readString(kMaxStringLength);
  count = is.readU32();
  // Error and path are stored only after the count is read, so a read cut short leaves them
  // unchanged.
  error = e;
  path = p;
  return true;
}

bool DirEntries::readItem(ContainerReader&, rdr::InStream& is) {
  plat::SharedPtr<DirEntry> entry(new DirEntry);
  entry->read(is);
  entry->checkName();
  push_back(entry);
  return true;
}

// --- Paths -----------------------------------------------------------------------------------

void Paths::write(rdr::OutStream& os) const {
  os.writeU32(id);
  os.writeU32(uint32_t(size()));
  for (const auto& p : *this)
    os.writeString(orEmpty(p));
}

bool Paths::readHeader(ContainerReader&, rdr::InStream& is, uint32_t& count) {
  uint32_t newId = is.readU32();
  count = is.readU32();
  // refused is reset per list. readItem sets it for any path that had a NUL and leaves that path
  // out.
  id = newId;
  refused = false;
  return true;
}

bool Paths::readItem(ContainerReader&, rdr::InStream& is) {
  bool bad = false;
  plat::String path = readPath(is, bad);
  if (bad)
    refused = true;
  else
    push_back(path);
  return true;
}

// --- PathMap ---------------------------------------------------------------------------------

void PathMap::write(rdr::OutStream& os) const {
  os.writeU32(id);
  os.writeU32(uint32_t(size()));
  for (const auto& [key, value] : *this) {
    os.writeString(orEmpty(key));
    os.writeString(orEmpty(value));
  }
}

bool PathMap::readHeader(ContainerReader&, rdr::InStream& is, uint32_t& count) {
  uint32_t newId = is.readU32();
  count = is.readU32();
  id = newId;
  return true;
}

bool PathMap::readItem(ContainerReader&, rdr::InStream& is) {
  plat::String key = is.readString(kMaxStringLength);
  plat::String value = is.readString(kMaxStringLength);
  emplace(std::move(key), std::move(value));
  return true;
}

}  // namespace nbFops
