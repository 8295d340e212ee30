// The request a logon session keeper reads from its caller: never reads out of bounds, and an
// accepted request encodes back to exactly the bytes it was read from.

#include <os/LogonSession.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  os::LogonRequest request;
  if (!request.decode(data, size)) return 0;
  const plat::SecretBytes back = request.encode();
  if (static_cast<size_t>(back.size) != size || memcmp(back.buf, data, size) != 0) abort();
  return 0;
}
