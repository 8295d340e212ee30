// The directory's answers on any bytes: after a byte that picks the content type, three header
// lines ("Link", "Date", "Retry-After") and the body. The error-body readers return sets of texts
// or nothing, the next-page link gives a parameter or null (or io's EndpointInvalid), and the
// date readers give waits within their ranges.

#include <hostedremoteaccess/CapsResponse.h>

#include <hosted/HostedException.h>
#include <plat/Exception.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace hostedremoteaccess;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const char* const kTypes[] = {nullptr, "application/json", "application/json; charset=utf-8",
                                "text/html"};
  const char* type = kTypes[data[0] % 4];
  std::vector<std::string> parts(1);
  size_t at = 1;
  for (; at < size && parts.size() < 4; ++at) {
    if (data[at] == '\n')
      parts.emplace_back();
    else
      parts.back() += static_cast<char>(data[at] ? data[at] : ' ');
  }
  parts.resize(3);
  const int n = static_cast<int>(size - at);
  plat::SharedArray<> body(new unsigned char[n > 0 ? n : 1], n);
  if (n > 0) memcpy(body.get(), data + at, n);

  errorCodes(body, type);
  conflictCodes(hosted::HostedException(0, "HTTPConflict"), body, type);
  badRequestFields(hosted::HostedException(0, "HTTPBadRequest"), body, type);
  try {
    parseJsonObject(body, type);
  } catch (const plat::Exception&) {
  }
  try {
    nextLinkParameter(parts[0].c_str(), "cursor");
  } catch (const plat::Exception&) {
  }
  const int64_t offset = clockOffset(parts[1].c_str());
  responseDateLessFudge(parts[1].c_str());
  if (retryAfterMs(parts[2].c_str(), offset) < -1) abort();
  return 0;
}
