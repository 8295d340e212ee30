// Packages: the container of the cloud configuration and of the bootstrap cache, a small binary
// file of named byte sections between a magic and a trailer.
//
//   2E BE DE E0 | total length | sections in name order | 0 | total length | F1 04 EA CE
//   section: name length (1-63) | name | data length | data       (integers U32 big-endian)
//
// A package may sit inside a larger file: the file reader finds it by its trailer at the end or
// else by scanning for its magic. What the sections hold is their users' business.

#pragma once

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/String.h>

#include <map>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace hosted {

class PackageException : public plat::Exception {
 public:
  explicit PackageException(const char* message) noexcept : plat::Exception(message) {
    setTypeName("PackageException");
  }
  template <typename = void>
  PackageException(const char* fmt, const char* arg) noexcept : plat::Exception(fmt, arg) {
    setTypeName("PackageException");
  }
};

using PackageSections = std::map<plat::String, plat::MBuf<unsigned char>>;

class PackageReader {
 public:
  // The reserved section of a package signature; it sorts after every ordinary name.
  static constexpr const char* kSignatureSection = "zzz.package.signature";

  // Locates the package in the file (trailer first, else a scan) and reads its sections.
  explicit PackageReader(const char* path);
  // The package must start at the first byte; magic and length are not checked.
  PackageReader(const void* data, int length);
  explicit PackageReader(const plat::MBuf<unsigned char>& bytes)
      : PackageReader(bytes.buf, bytes.size) {}

  // Throws "%s package does not exist" naming a missing section.
  const plat::MBuf<unsigned char>& section(const char* name) const;
  bool hasSection(const char* name) const;
  // SHA-1 over each section's name and data in name order, without lengths: 20 bytes.
  void checksum(plat::MBuf<unsigned char>& out) const;
  // What a package signature covers: every section but the signature, as records.
  void signedContent(plat::MBuf<unsigned char>& out) const;
  const PackageSections& sections() const { return sections_; }

 private:
  void readSections(rdr::InStream& in);

  PackageSections sections_;
};

class PackageWriter {
 public:
  // Copies the data; a name already present gets the new data.
  void addSection(const char* packageName, const plat::MBuf<unsigned char>& data);
  void addSection(const char* packageName, const void* data, int length);
  // The whole package, flushed.
  void write(rdr::OutStream& out) const;
  void writeFile(const char* path) const;

 private:
  PackageSections sections_;
};

}  // namespace hosted
