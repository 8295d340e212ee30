// The fixed HKDF salts that both ends of a cloud connection derive keys with. The viewer's
// transport and the broker must be configured with the same texts, so they live here only.

#pragma once

#include <cstddef>

namespace hosted {

// Salt of the 64-byte MAC keys of the connectivity-check packets.
inline constexpr char kIceCheckLabel[] = "nbIceC";
inline constexpr std::size_t kIceCheckLabelLength = sizeof(kIceCheckLabel) - 1;
static_assert(kIceCheckLabelLength == 6);

// Salt of the 16-byte secret hash that a data-relay request carries instead of the key.
inline constexpr char kSecretHashLabel[] = "nbRelayHsh";
inline constexpr std::size_t kSecretHashLabelLength = sizeof(kSecretHashLabel) - 1;
static_assert(kSecretHashLabelLength == 10);

}  // namespace hosted
