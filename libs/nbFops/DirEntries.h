// The lists that the file browser's messages carry: directory listings, lists of paths and maps
// from one path to another. Each writes itself whole and is filled by a ContainerReader, which
// reads a counted list an item at a time and resumes after the last whole item when its stream
// runs dry, so a list longer than what has arrived is read over several calls.
//
// Wire forms (big-endian; a string is a u32 length and the bytes, a short string one length
// byte and at most 255 bytes):
//   DirEntry    the ft::FileMetadata record, then string fullPath
//   DirEntries  short string error; string path; u32 count; count entries
//   Paths       u32 id; u32 count; count strings
//   PathMap     u32 id; u32 count; count (string key, string value), in key order

#pragma once

#include <ftCommon/FileMetadata.h>

#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <cstdint>
#include <map>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace nbFops {

// Every string of these lists but an entry's name.
constexpr unsigned kMaxStringLength = 10240;

// The answer to a request whose path holds a zero byte.
constexpr const char* kBadPathText = "Invalid path: bad UTF-8";

// A path from a peer, at most kMaxStringLength bytes, read whole. No path holds a zero byte:
// such a field sets refused (the request is answered with kBadPathText), and what it returns
// must never stand for the path (the part before the zero would be another file or folder).
plat::String readPath(rdr::InStream& is, bool& refused);

// One file, folder or drive: the file-transfer entry and its complete path, "/"-separated.
class DirEntry : public ft::FileMetadata {
 public:
  static constexpr uint32_t kHasSubdirs = 0x08;
  static constexpr uint32_t kUnreadable = 0x10;

  DirEntry() = default;
  ~DirEntry() override;

  void write(rdr::OutStream& os) const override;
  void read(rdr::InStream& is) override;
  // fullPath = path, name = name, the rest from the file system; throws plat::SystemException.
  virtual void stat(const char* path, const char* name);
  // kHasSubdirs when the folder at fullPath holds a folder, kUnreadable when it cannot be read.
  virtual void checkSubdirs();

  plat::String fullPath;

 private:
  using ft::FileMetadata::stat;
};

class ContainerReader {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Reads what comes before the items and stores their number in count.
    virtual bool readHeader(ContainerReader& reader, rdr::InStream& is, uint32_t& count) = 0;
    virtual bool readItem(ContainerReader& reader, rdr::InStream& is) = 0;
    virtual void clear() = 0;
  };

  explicit ContainerReader(Callback* callback) : callback(callback) {}

  // True when the whole list has been read. Running out of input throws the stream's
  // rdr::BlockException with the stream back at the last whole item; the next call goes on
  // from there. Any other failure leaves the reader ready for a new list.
  bool read(rdr::InStream& is);
  // Forgets a list that was being read (its connection went).
  void reset() { inProgress = false; }

  bool isInProgress() const { return inProgress; }
  uint32_t getTotal() const { return total; }
  uint32_t getDone() const { return done; }

 private:
  Callback* callback;
  uint32_t total = 0;
  uint32_t done = 0;
  bool inProgress = false;
};

class DirEntries : public ContainerReader::Callback, public std::vector<plat::SharedPtr<DirEntry>> {
 public:
  DirEntries() = default;
  // The listing of a local folder (see DirScanner.cxx); "/" is the drive list.
  DirEntries(const char* path, bool includeDirs, bool includeFiles);

  // The top level of the computer: the drives (see DirScanner.cxx).
  static void driveList(DirEntries& list);

  void write(rdr::OutStream& os) const;
  bool read(rdr::InStream& is) { return reader.read(is); }

  bool readHeader(ContainerReader& r, rdr::InStream& is, uint32_t& count) override;
  bool readItem(ContainerReader& r, rdr::InStream& is) override;
  void clear() override { std::vector<plat::SharedPtr<DirEntry>>::clear(); }

  ContainerReader reader{this};
  plat::String path;
  // Empty on success, else the name of what went wrong; the entries read before it stay.
  plat::String error;
};

class Paths : public ContainerReader::Callback, public std::vector<plat::String> {
 public:
  void write(rdr::OutStream& os) const;
  bool read(rdr::InStream& is) { return reader.read(is); }

  bool readHeader(ContainerReader& r, rdr::InStream& is, uint32_t& count) override;
  bool readItem(ContainerReader& r, rdr::InStream& is) override;
  void clear() override { std::vector<plat::String>::clear(); }

  ContainerReader reader{this};
  uint32_t id = 0;
  // A path held a zero byte (see readPath): the list is read to its end but stands for nothing.
  bool refused = false;
};

// A received item's path as first reported -> the path it was saved under.
class PathMap : public ContainerReader::Callback, public std::map<plat::String, plat::String> {
 public:
  void write(rdr::OutStream& os) const;
  bool read(rdr::InStream& is) { return reader.read(is); }

  bool readHeader(ContainerReader& r, rdr::InStream& is, uint32_t& count) override;
  // The first pair of a key wins.
  bool readItem(ContainerReader& r, rdr::InStream& is) override;
  void clear() override { std::map<plat::String, plat::String>::clear(); }

  ContainerReader reader{this};
  uint32_t id = 0;
};

}  // namespace nbFops
