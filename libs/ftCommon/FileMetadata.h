// One entry of a share: its path below the share's root ("/"-separated), kind, size, the three
// times as Windows file times (100 ns since 1601, 0 when unknown) and system attributes, with
// the record form that listings carry on the wire.

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace ft {

class FileMetadata {
 public:
  static constexpr uint32_t kDirectory = 1;
  static constexpr uint32_t kHidden = 2;
  static constexpr uint32_t kReadOnly = 4;

  // Windows attribute bits that the flags mirror.
  static constexpr uint32_t kAttrReadOnly = 0x1;
  static constexpr uint32_t kAttrHidden = 0x2;
  static constexpr uint32_t kAttrDirectory = 0x10;
  static constexpr uint32_t kAttrNormal = 0x80;

  // The longest name a received record may carry.
  static constexpr unsigned kMaxNameLength = 1024;

  struct Attribute {
    plat::String name;
    std::vector<uint8_t> value;
  };

  // Decides which received attributes are kept.
  class AttributeFilter {
   public:
    virtual bool accept(const Attribute& attribute) = 0;

   protected:
    virtual ~AttributeFilter() = default;
  };

  explicit FileMetadata(const char* name = "", uint32_t flags = 0, uint64_t size = 0,
                        uint64_t time1 = 0, uint64_t time2 = 0, uint64_t time3 = 0);
  // Deep: the copy owns its own attributes.
  FileMetadata(const FileMetadata& other);
  FileMetadata& operator=(const FileMetadata&) = delete;
  virtual ~FileMetadata();

  // Throws on the first component that is not allowed (see the .cxx); plat::BadUtf8 for a name
  // that is not UTF-8.
  virtual void checkName() const;
  virtual void write(rdr::OutStream& os) const;
  // Replaces the name and the scalar fields; appends the attributes the filter keeps. A name
  // holding a zero byte changes nothing and throws plat::BadUtf8 "Invalid UTF-8 filename",
  // once the whole record is read.
  virtual void read(rdr::InStream& is);
  // Fills flags, size and times from a local file and appends a "WIN32" attribute; throws
  // plat::SystemException, changing nothing, when the file cannot be examined.
  virtual void stat(const char* path);

  bool isDirectory() const { return flags & kDirectory; }
  // Bytes that write produces.
  int wireSize() const;

  // The Windows attribute word for a file made from this entry: a "WIN32" attribute of four
  // bytes when there is one, else derived from the flags.
  static uint32_t windowsAttributes(const FileMetadata& entry);
  static uint32_t flagsFromWindows(uint32_t attributes);
  static uint32_t windowsFromFlags(uint32_t flags);
  // Process-wide; null removes it. Installed and removed by the owner that needs it.
  static void setAttributeFilter(AttributeFilter* filter);

  plat::String name;
  uint32_t flags = 0;
  uint64_t size = 0;
  uint64_t time1 = 0;  // creation
  uint64_t time2 = 0;  // last access
  uint64_t time3 = 0;  // last write
  std::vector<std::shared_ptr<Attribute>> attributes;
};

}  // namespace ft
