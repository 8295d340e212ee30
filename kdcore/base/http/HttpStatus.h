// Reason phrases of HTTP status codes, and the exception for a status that its caller refuses.

#pragma once

#include <plat/Exception.h>

namespace http {

// The reason phrase of code, or "Unknown Error".
const char* statusText(unsigned code);

class HttpError : public plat::Exception {
 public:
  explicit HttpError(unsigned status);

  unsigned status;
};

}  // namespace http
