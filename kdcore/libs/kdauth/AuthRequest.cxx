/*
 * Names authentication methods and writes a method offer list to a stream.
 */
#include <kdauth/AuthRequest.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <rdr/OutStream.h>

namespace kdauth {

plat::String methodName(int method) {
  static const char* const names[] = {"UserPasswd",   "InteractiveText", "PublicKey",
                                      "SingleSignOn", "PeerToken",       "CloudSso"};
  // The enum starts at 1, so method 3 maps to names[2], "PublicKey"; 0 or 7 gets the formatted
  // unknown text.
  if (method >= UserPasswd && method <= CloudSso) return plat::String(names[method - 1]);
  return plat::strFormat("[unknown authMethod %d]", method);
}

void AuthOfferList::write(rdr::OutStream& os) const {
  // The count is written as U16, so a list of 65536 or more entries cannot be encoded.
  PLAT_ASSERT_MSG(size() < 65536, "size() < 65536");
  os.writeU16(static_cast<uint16_t>(size()));
  for (const AuthOffer& offer : *this) {
    os.writeU16(static_cast<uint16_t>(offer.method));
    os.writeU16(static_cast<uint16_t>(offer.data.size));
    if (offer.data.size > 0) os.writeBytes(offer.data.buf, offer.data.size);
  }
}

const AuthOffer* AuthOfferList::find(int method) const {
  for (const AuthOffer& offer : *this)
    if (offer.method == method) return &offer;
  return nullptr;
}

}  // namespace kdauth
