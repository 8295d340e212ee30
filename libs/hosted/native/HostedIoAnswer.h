// Reading the parts of the connection broker's answers that a cloud connection acts on: the
// peer's offer (its shared secret and candidates) and the data relay's address and session.
// Both come from outside, so every value is checked before use; a bad answer raises a
// BedException, which the connector reports as an invalid broker response.

#pragma once

#include <hosted/Bed.h>
#include <hosted/native/IceCandidate.h>

#include <plat/MBuf.h>
#include <plat/String.h>

#include <vector>

namespace hosted {

// Length of each side's peer-to-peer shared secret.
inline constexpr int kSharedSecretLength = 16;
// The most remote candidates one answer may make the checks try.
inline constexpr int kMaxRemoteCandidates = 20;

struct PeerToPeerAnswer {
  // The peer's "rns/shared-secret"; wiping.
  plat::SecretBytes secret;
  // The complete candidates, in answer order, at most kMaxRemoteCandidates.
  std::vector<IceCandidate> candidates;
  // Complete candidates beyond the limit, left out.
  int dropped = 0;
};

// An "rns/offer" map. Without a 16-byte "rns/shared-secret" the answer is invalid: the check
// keys would derive from a secret anyone can compute.
PeerToPeerAnswer readPeerToPeerAnswer(const BedMap& offer);

struct DataRelayAnswer {
  // "any/dns-name", else the numeric text of "any/ip-address".
  plat::String host;
  int port = -1;
  // "rly/shared-secret" and "rly/session-id"; wiping.
  plat::SecretBytes sharedSecret;
  plat::SecretBytes sessionId;
};

// A "cnn/address" map.
DataRelayAnswer readDataRelayAnswer(const BedMap& address);

// The peer's application data (its first bytes for the RFB layer) in a map of a broker answer:
// the opaque "any/application-data" is copied into out and true returned; false and out
// unchanged when the map has none.
bool readApplicationData(const BedMap& map, plat::SecretBytes& out);

}  // namespace hosted
