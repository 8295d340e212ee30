// What the PAC worker prints, on any bytes: the worker runs downloaded code, so its output is
// read as outside input. A reply reads as one of its three kinds; a found answer then goes
// through the reading of a script's answer and ends in exactly one report.

#include "testing/ProxyAnswer.h"

#include <http/PacResolver.h>
#include <http/SystemProxySettings.h>

#include <plat/Exception.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const http::PacReply reply =
      http::readPacReply(std::string(reinterpret_cast<const char*>(data), size));
  if (reply.text.find('\0') != std::string::npos || reply.text.find('\n') != std::string::npos)
    abort();
  if (reply.kind != http::PacReply::Found) return 0;
  fuzz::ProxyAnswer answer;
  try {
    http::SystemProxySettings("h", 443).fromProxyResult(reply.text.c_str(), {})->fetch(&answer);
  } catch (plat::Exception&) {
    return 0;
  }
  if (answer.reports != 1) abort();
  return 0;
}
