// Session descriptions from the viewer: a description that parses prints to a text that parses
// to the same print, and the offer and answer checks never fail other than by exception.

#include <rtp/SdpSession.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the text ends at its first NUL, as the protocol's strings do
  rtp::SdpSession s;
  try {
    s = rtp::SdpSession::parse(text.c_str());
  } catch (const plat::Exception&) {
    return 0;
  }
  plat::String printed = s.toString();
  rtp::SdpSession again = rtp::SdpSession::parse(printed.c_str());
  PLAT_ASSERT(std::strcmp(again.toString().c_str(), printed.c_str()) == 0);
  try {
    s.checkBundle();
    s.checkOfferPorts();
    again.checkAnswer(s);
  } catch (const plat::Exception&) {
  }
  return 0;
}
