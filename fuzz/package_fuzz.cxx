// Packages found in arbitrary file contents (trailer or scan) and read from memory: malformed
// input may only raise exceptions; whatever reads must write back and read to the same sections.

#include <hosted/Package.h>

#include <plat/Exception.h>
#include <plat/tests/TempDir.h>
#include <rdr/OutStream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void checkRoundTrip(const hosted::PackageReader& read) {
  hosted::PackageWriter writer;
  for (const auto& [name, data] : read.sections())
    writer.addSection(name.c_str(), data);
  rdr::MemOutStream out;
  writer.write(out);
  hosted::PackageReader back(out.data(), out.length());
  if (back.sections().size() != read.sections().size()) abort();
  for (const auto& [name, data] : read.sections()) {
    const plat::MBuf<unsigned char>& other = back.section(name.c_str());
    // An empty section may have no buffer at all, which memcmp must not see.
    if (other.size != data.size || (data.size && memcmp(other.buf, data.buf, data.size) != 0))
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  try {
    checkRoundTrip(hosted::PackageReader(data, static_cast<int>(size)));
  } catch (plat::Exception&) {
  }
  static plat::test::TempDir dir;
  const std::string path =
      dir.write("package", std::string(reinterpret_cast<const char*>(data), size));
  try {
    checkRoundTrip(hosted::PackageReader(path.c_str()));
  } catch (plat::Exception&) {
  }
  return 0;
}
