// The pre-shared-key parameters of a connection: "myPsk=<hex>", "peerPsk=<hex>" and, optionally,
// "peerRsaHash=<hex>" (the SHA-256 of the peer's serialised RSA public key), kept among the
// connection's properties. The keys are secrets, so the set holds wiping strings and every
// buffer the keys pass through is wiped.

#pragma once

#include <plat/MBuf.h>
#include <plat/String.h>
#include <rdr/Span.h>

#include <set>

namespace crypto {

using PskParamSet = std::set<plat::SecureString>;

// Inserts the entries; "peerRsaHash=" only for a non-empty digest.
void addPskParams(PskParamSet& params, rdr::Span myKey, rdr::Span peerKey, rdr::Span peerRsaHash);

// Decodes the first "myPsk=" and "peerPsk=" entries (and "peerRsaHash=" when peerRsaHash is
// given) into secure buffers. Throws "PSK not available for connection" unless both keys decode
// and the digest decodes exactly when it was asked for.
void getPskParams(const PskParamSet& params, plat::MBuf<unsigned char>& myKey,
                  plat::MBuf<unsigned char>& peerKey, plat::MBuf<unsigned char>* peerRsaHash);

}  // namespace crypto
