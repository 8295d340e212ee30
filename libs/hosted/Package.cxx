/*
 * Reads and writes packages. The file reader first trusts a trailer at the end, then scans forward
 * for a magic whose head and tail both check out. It then reads section records from eight bytes
 * past the start, and the memory reader does the same from byte 8. Any failure while reading
 * sections clears them and rethrows. The writer emits the sections in map order, framed with
 * computed totals.
 */
#include <hosted/Package.h>
#include <hosted/UntrustedRead.h>

#include <crypto/Sha.h>
#include <plat/Assertion.h>
#include <plat/File.h>
#include <plat/StdioFile.h>
#include <rdr/BigEndian.h>
#include <rdr/FileInStream.h>
#include <rdr/FileOutStream.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <fcntl.h>

#include <cstring>

namespace hosted {

namespace {

constexpr uint8_t kMagic[4] = {0x2E, 0xBE, 0xDE, 0xE0};
constexpr uint8_t kTrailer[4] = {0xF1, 0x04, 0xEA, 0xCE};
constexpr int kMinPackage = 20;
constexpr uint32_t kMaxNameLength = 63;
// Windows start at 0, 1020, 2040 and so on, each sharing four bytes with the previous one.
constexpr int kScanWindow = 1024;
// Windows overlap by the magic's length so that one straddling an edge is still seen.
constexpr int kScanStep = kScanWindow - 4;

// Reads exactly len bytes at offset; false when the file ends first.
bool readAt(FILE* file, int64_t offset, uint8_t* buf, int len) {
  if (!plat::tryFileSeek(file, offset, SEEK_SET)) return false;
  return fread(buf, 1, len, file) == static_cast<size_t>(len);
}

// Whether a whole package starts at offset with available bytes up to the end of the file.
bool isPackageAt(FILE* file, int64_t offset, int64_t available) {
  // A package needs a matching magic and a length within both the minimum and the available bytes.
  // Its last eight bytes must repeat that length and hold the trailer.
  if (available < kMinPackage) return false;
  uint8_t head[8];
  if (!readAt(file, offset, head, 8)) return false;
  const uint32_t length = rdr::loadU32(head + 4);
  if (length < kMinPackage || available < length || memcmp(head, kMagic, 4) != 0) return false;
  uint8_t tail[8];
  if (!readAt(file, offset + length - 8, tail, 8)) return false;
  return rdr::loadU32(tail) == length && memcmp(tail + 4, kTrailer, 4) == 0;
}

// The offset of the package in the file.
int64_t locate(FILE* file) {
  // The fast path covers a package that ends exactly at the end of the file.
  plat::fileSeek(file, 0, SEEK_END);
  const int64_t size = plat::fileTell(file);
  if (size < kMinPackage) throw PackageException("Package is too small");
  uint8_t tail[8];
  if (readAt(file, size - 8, tail, 8) && memcmp(tail + 4, kTrailer, 4) == 0) {
    const int64_t length = rdr::loadU32(tail);
    // The length check keeps the start offset from going negative.
    if (length <= size && isPackageAt(file, size - length, length)) return size - length;
  }
  uint8_t window[kScanWindow];
  for (int64_t off = 0;; off += kScanStep) {
    const int n = static_cast<int>(std::min<int64_t>(kScanWindow, size - off));
    // The final window may be short; the scan stops once fewer bytes than the smallest package
    // remain.
    if (n < kMinPackage || !readAt(file, off, window, n)) break;
    for (int i = 0; i + 4 <= n; ++i)
      if (memcmp(window + i, kMagic, 4) == 0 && isPackageAt(file, off + i, size - off - i))
        return off + i;
  }
  throw PackageException("Malformed package file");
}

}  // namespace

PackageReader::PackageReader(const char* path) {
  plat::StdioFile file(path, plat::StdioFile::Read, 0);
  const int64_t offset = locate(file.get());
  // Skips the magic and the total length to reach the first section record.
  plat::fileSeek(file.get(), offset + 8, SEEK_SET);
  rdr::FileInStream in(file.get(), false);
  readSections(in);
}

PackageReader::PackageReader(const void* data, int length) {
  rdr::MemInStream in(data, length);
  in.skip(8);
  readSections(in);
}

void PackageReader::readSections(rdr::InStream& in) {
  try {
    // Lengths with the top bit set count as too large.
    for (uint32_t n = in.readU32(); n != 0; n = in.readU32()) {
      if (n > kMaxNameLength) throw PackageException("Invalid Section Name");
      char name[kMaxNameLength + 1];
      in.readBytes(name, static_cast<int>(n));
      name[n] = '\0';
      // A NUL inside the name makes it shorter than n and is rejected.
      if (strlen(name) != n) throw PackageException("Invalid Section Name");
      if (sections_.contains(name))
        throw PackageException("Duplicate section (%s) found in package", name);
      const uint32_t dataLength = in.readU32();
      // Beyond the format; no buffer is made for it.
      if (dataLength > 0x7fffffff) throw PackageException("Malformed package file");
      readUntrustedBytes(in, sections_[name], static_cast<int>(dataLength));
    }
  } catch (...) {
    // No partial set of sections survives a failed read.
    sections_.clear();
    throw;
  }
}

const plat::MBuf<unsigned char>& PackageReader::section(const char* name) const {
  auto it = sections_.find(name);
  if (it == sections_.end()) throw PackageException("%s package does not exist", name);
  return it->second;
}

bool PackageReader::hasSection(const char* name) const {
  return sections_.contains(name);
}

void PackageReader::checksum(plat::MBuf<unsigned char>& out) const {
  crypto::Sha sha(160, true);
  // Map iteration gives name order, the same order the writer uses.
  for (const auto& [name, data] : sections_) {
    sha.update(name.c_str(), name.length());
    sha.update(data.buf, data.size);
  }
  sha.finish(out);
}

void PackageReader::signedContent(plat::MBuf<unsigned char>& out) const {
  rdr::MemOutStream mem;
  for (const auto& [name, data] : sections_) {
    // Records use the package's own layout of name length, name, data length and data.
    if (name == kSignatureSection) continue;
    mem.writeU32(name.length());
    mem.writeBytes(name.c_str(), name.length());
    mem.writeU32(data.size);
    mem.writeBytes(data.buf, data.size);
  }
  out.assign(mem.length(), mem.data());
}

void PackageWriter::addSection(const char* packageName, const plat::MBuf<unsigned char>& data) {
  PLAT_ASSERT(packageName);
  sections_[packageName] = data;
}

void PackageWriter::addSection(const char* packageName, const void* data, int length) {
  PLAT_ASSERT(packageName);
  sections_[packageName].assign(length, static_cast<const unsigned char*>(data));
}

void PackageWriter::write(rdr::OutStream& out) const {
  // 20 covers the magic, total length, end marker, repeated length and trailer. Each section adds
  // 8 plus its name and data, so one section "a" with 3 bytes gives 32.
  uint32_t total = kMinPackage;
  for (const auto& [name, data] : sections_)
    total += 8 + name.length() + data.size;
  out.writeBytes(kMagic, 4);
  out.writeU32(total);
  for (const auto& [name, data] : sections_) {
    out.writeU32(name.length());
    out.writeBytes(name.c_str(), name.length());
    out.writeU32(data.size);
    out.writeBytes(data.buf, data.size);
  }
  // The zero name length that readSections stops at.
  out.writeU32(0);
  out.writeU32(total);
  out.writeBytes(kTrailer, 4);
  out.flush();
}

void PackageWriter::writeFile(const char* path) const {
  rdr::FileOutStream out(path);
  write(out);
}

}  // namespace hosted
