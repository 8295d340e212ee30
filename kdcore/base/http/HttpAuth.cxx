/*
 * Builds Authorization header values while limiting the copies that hold secrets. Basic joins user
 * and password in a SecretBytes, Base64-encodes the result, copies it with its prefix into a
 * SecureString, and then zeroes the plain encoded text.
 */
#include <http/HttpAuth.h>

#include <plat/MBuf.h>
#include <rdr/OutStream.h>

#include <cstring>

namespace http {

namespace {

// prefix followed by text, built at its exact size so no partial copy is left behind.
plat::SecureString prefixed(const char* prefix, const char* text) {
  const size_t np = strlen(prefix), nt = strlen(text);
  // The buffer holds the prefix, the text and one NUL, and is filled before it reaches the
  // SecureString.
  char* buf = new char[np + nt + 1];
  memcpy(buf, prefix, np);
  memcpy(buf + np, text, nt + 1);
  plat::SecureString result;
  result.replaceBuf(buf);
  return result;
}

}  // namespace

plat::SecureString basicAuthorization(const char* user, const char* password) {
  const char* u = user ? user : "";
  const char* p = password ? password : "";
  const size_t nu = strlen(u), np = strlen(p);
  plat::SecretBytes joined;
  // The joined bytes have no terminating NUL. For example, "a" and "b" give the 3 bytes "a:b", and
  // null arguments give ":".
  joined.resize(static_cast<int>(nu + 1 + np));
  memcpy(joined.buf, u, nu);
  joined.buf[nu] = ':';
  memcpy(joined.buf + nu + 1, p, np);
  plat::String encoded = rdr::base64Encode(joined);
  plat::SecureString result = prefixed("Basic ", encoded.c_str());
  // prefixed has already copied the Base64 text, so the plain String is wiped before it is
  // released.
  plat::secureZero(encoded.data(), encoded.length());
  return result;
}

plat::SecureString bearerAuthorization(const char* credentials) {
  return prefixed("Bearer ", credentials ? credentials : "");
}

}  // namespace http
