/*
 * Builds the process-wide standard extension objects and returns them in a fixed order.
 */
#include <rfbext/StandardExtensions.h>

#include <rfbext/SEncoderConfigExtension.h>
#include <rfbext/SRelPtrExt.h>
#include <rfbext/UserAgentExt.h>

namespace rfbext {

// Function-local statics are built on the first call, so later `userAgentLog` arguments are
// ignored; the span points at a static array that lasts for the whole process.
std::span<rfb::Extension* const> standardExtensions(plat::LogSrc* userAgentLog) {
  static SRelPtrExt relPtr;
  static SEncoderConfigExtension encoderConfig;
  static SEncodingListExt encodingList;
  static rfb::UserAgentExt userAgent(userAgentLog);
  static rfb::Extension* const all[] = {&relPtr, &encoderConfig, &encodingList, &userAgent};
  return all;
}

}  // namespace rfbext
