/*
 * Exceptions for mbed TLS failures: the message is the failing function's name followed by the
 * library's text for the error code, or a printf-style formatted text.
 */
#include <crypto/MbedTlsException.h>

#include <plat/String.h>

#include <mbedtls/error.h>

#include <cstdarg>

namespace crypto {

MbedTlsException::MbedTlsException() noexcept {
  setTypeName("MbedTls");
}

MbedTlsException::MbedTlsException(const char* function, int code) noexcept
    : plat::Exception(function), code(code) {
  setTypeName("MbedTls");
  appendErrorText();
}

MbedTlsException MbedTlsException::format(const char* fmt, ...) noexcept {
  MbedTlsException e;
  va_list args;
  va_start(args, fmt);
  e.setMessageV(fmt, args);
  va_end(args);
  return e;
}

void MbedTlsException::appendErrorText() noexcept {
  // Code 0 adds no library text, so a message such as an unsupported key length stays as given.
  if (code == 0) return;
  char* msg = messageBuf();
  if (*msg) plat::strAppend(msg, kMessageSize, ": ");
  int len = plat::strLen(msg);
  if (len < kMessageSize - 1) mbedtls_strerror(code, msg + len, kMessageSize - len);
}

}  // namespace crypto
