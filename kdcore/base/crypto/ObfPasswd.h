// The stored form of passwords kept in settings and transferred state: the password's bytes,
// zero-filled to whole 8-byte blocks (at least one), each block enciphered with DES (ECB), and
// the 4 bytes "UTF8" appended when the text has a byte of 0x80 or above. On a stream: U16 n (at
// most 512), then the n bytes.
//
// This is an encoding, not protection: the key is the setting "PasswordObfuscationKey", whose
// default every installation shares. Whatever holds such values must be readable by its owner
// only.

#pragma once

#include <plat/MBuf.h>
#include <plat/String.h>
#include <rdr/Span.h>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// Null gives an empty buffer. The result is a secure buffer.
plat::MBuf<unsigned char> obfuscatePasswd(const char* passwd);
// The password in UTF-8, or null for an empty form; a length that is not whole blocks (after
// the marker) throws "bad obfuscated password length".
plat::SecureString deobfuscatePasswd(rdr::Span form);
inline plat::SecureString deobfuscatePasswd(const plat::MBuf<unsigned char>& form) {
  return deobfuscatePasswd(rdr::Span{form.size, form.buf});
}

plat::SecureString readObfPasswd(rdr::InStream& in);
void writeObfPasswd(rdr::OutStream& out, const char* passwd);

}  // namespace crypto
