// The HTTP head parser on any bytes: delivered whole and one byte at a time, it must reach the
// same outcome, headers and status, and every value must survive the list-token reader.

#include <http/HttpHeaderParser.h>

#include <rdr/testing/FeedInStream.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
  std::string result;
  int status = -1;
  std::string headers;
};

Outcome run(const std::string& bytes, size_t chunk) {
  rdr::testing::FeedInStream in;
  http::HttpResponseHeaderParser parser(&in);
  Outcome out;
  size_t at = 0;
  try {
    for (;;) {
      if (at < bytes.size())
        in.feed(bytes.substr(at, chunk));
      else
        in.end();
      at += chunk;
      try {
        parser.parseHeaders();
        out.result = "ok";
        break;
      } catch (rdr::BlockException&) {
      }
    }
  } catch (plat::Exception& e) {
    out.result = e.str();
  }
  out.status = parser.getStatus();
  for (const auto& [name, value] : parser.getHeaders()) {
    out.headers += std::string(name.c_str()) + '\n' + value.c_str() + '\n';
    try {
      http::hasCloseToken(value.c_str());
    } catch (http::HttpParseException&) {
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Outcome whole = run(bytes, bytes.size() + 1);
  Outcome drip = run(bytes, 1);
  if (whole.result != drip.result || whole.status != drip.status || whole.headers != drip.headers)
    std::abort();
  return 0;
}
