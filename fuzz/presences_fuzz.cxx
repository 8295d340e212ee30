// The connection broker's presence answers on any bytes: an answer reads whole or fails with a
// BED error, and every entry it gives has a name, a known state and, when it has options, a
// sequence of them.

#include <hosted/native/HostedPresences.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  plat::SharedArray<> body(new unsigned char[size ? size : 1], static_cast<int>(size));
  if (size) memcpy(body.get(), data, size);
  try {
    bool presenceInfo = false;
    for (const hosted::PresenceUpdate& u :
         hosted::readPresencesAnswer(body, hosted::kBedMediaType, &presenceInfo)) {
      if (u.name.isNull() || u.state > hosted::kPresenceUnannounced) abort();
      if (u.hasOptions != static_cast<bool>(u.options)) abort();
      if (u.state != hosted::kPresenceUnannounced && !presenceInfo) abort();
    }
  } catch (const hosted::BedException&) {
  }
  return 0;
}
