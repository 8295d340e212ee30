/*
 * The 64-bit FNV-1a hash that seeds the stable per-client shuffle of cloud address lists.
 */
#include <hosted/HostedShuffle.h>

namespace hosted {

uint64_t fnv1a64(const char* text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char* p = text ? text : ""; *p; ++p) {
    hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace hosted
