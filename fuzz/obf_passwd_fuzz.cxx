// Stored passwords as they come back from settings or transferred state: the byte form given to
// deobfuscatePasswd directly, and the same bytes read as the stream form.

#include <crypto/ObfPasswd.h>

#include <rdr/InStream.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    crypto::deobfuscatePasswd(rdr::Span{static_cast<int>(size), data});
  } catch (plat::Exception&) {
  }
  rdr::MemInStream in(data, static_cast<int>(size));
  try {
    while (!in.atEnd())
      crypto::readObfPasswd(in);
  } catch (plat::Exception&) {
  }
  return 0;
}
