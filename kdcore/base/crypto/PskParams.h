// The pre-shared keys of a connection, handed by the cloud connection's offer to the RFB
// security: this end's key, the peer's and, when one was exchanged, the SHA-256 of the peer's
// serialised RSA public key. They are secrets: every buffer wipes itself, and a connection keeps
// them apart from its properties, so a connection's hand-over never writes them out.

#pragma once

#include <plat/MBuf.h>

namespace crypto {

struct PskParams {
  plat::SecretBytes myKey;
  plat::SecretBytes peerKey;
  plat::SecretBytes peerRsaHash;  // empty: none exchanged
};

}  // namespace crypto
