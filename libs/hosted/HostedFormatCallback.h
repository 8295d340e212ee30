// Turns a request or response body into text for the request log. One shared instance of each
// formatter exists for the process; requests keep a pointer to one of them.

#pragma once

#include <plat/MBuf.h>
#include <plat/String.h>

namespace hosted {

class HostedFormatCallback {
 public:
  virtual ~HostedFormatCallback() = default;
  // contentType may be null.
  virtual plat::String format(const char* contentType,
                              const plat::MBuf<unsigned char>& bytes) const = 0;
};

// The BED text form, or "<not BED-encoded data: %s>".
class BedFormatCallback : public HostedFormatCallback {
 public:
  plat::String format(const char* contentType,
                      const plat::MBuf<unsigned char>& bytes) const override;
  static const BedFormatCallback instance;
};

// JSON text when the content type is null or names JSON, else the BED form.
class JsonFormatCallback : public HostedFormatCallback {
 public:
  plat::String format(const char* contentType,
                      const plat::MBuf<unsigned char>& bytes) const override;
  static const JsonFormatCallback instance;
};

// The body with the values of secret fields (names holding "secret", "password", "token" or
// "psk", also inside BED application data) replaced by "<redacted>", for the request log. A body
// that is neither BED nor JSON comes back unchanged: the formatters do not show its bytes.
plat::MBuf<unsigned char> redactSecrets(const char* contentType,
                                        const plat::MBuf<unsigned char>& bytes);

}  // namespace hosted
