#include <hosted/HostedFormatCallback.h>

#include <hosted/Bed.h>

#include <plat/JsonReader.h>

#include <cstring>

namespace hosted {

const BedFormatCallback BedFormatCallback::instance;
const JsonFormatCallback JsonFormatCallback::instance;

plat::String BedFormatCallback::format(const char* contentType,
                                       const plat::MBuf<unsigned char>& bytes) const {
  return bedToText(bytes.buf, bytes.size, contentType);
}

plat::String JsonFormatCallback::format(const char* contentType,
                                        const plat::MBuf<unsigned char>& bytes) const {
  if (contentType && !strstr(contentType, "json"))
    return BedFormatCallback::instance.format(contentType, bytes);
  return plat::jsonFormatForLog(bytes, contentType, false);
}

}  // namespace hosted
