// State transfer of the mbed TLS contexts behind Gcm. The layouts are those of mbed TLS 2.28,
// pinned by static assertions where the code relies on them.

#pragma once

#include <mbedtls/gcm.h>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// The cipher context held inside the GCM context, with its AES context.
void cipherContextSerializeOut(rdr::OutStream& out, const mbedtls_cipher_context_t& ctx);
// Builds a fresh cipher context (set up, AES context allocated) from the stream into ctx, which
// must be initialised and empty; throws on any value out of range.
void cipherContextSerializeIn(rdr::InStream& in, mbedtls_cipher_context_t& ctx);

}  // namespace crypto
