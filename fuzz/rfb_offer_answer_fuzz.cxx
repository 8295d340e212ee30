// The peer's application data of a cloud connection, arbitrary bytes: the offer callback either
// refuses it, leaving the connection with "requiresPsk" alone and no keys, or gives it both
// 16-byte keys, typed and never among its properties.

#include <hosted/native/RfbOfferCallback.h>

#include <crypto/PskParams.h>
#include <io/testing/FeedIo.h>

#include <plat/Exception.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct Offer : hosted::HostedAppDataCallback {
  void applicationData(rdr::Span) override {}
  void applicationDataFailed(const plat::Exception&) override {}
  void offerCallbackGone() override {}
};

bool hasKeys(const io::Io& io) {
  const crypto::PskParams* psk = io.psk();
  return psk && psk->myKey.size == 16 && psk->peerKey.size == 16;
}

bool keyInProperties(io::Io& io) {
  for (const plat::SecureString& p : io.properties())
    if (strncmp(p.c_str(), "myPsk=", 6) == 0 || strncmp(p.c_str(), "peerPsk=", 8) == 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Offer offer;
  hosted::RfbOfferCallback callback;
  callback.offerCreated(&offer);
  io::testing::FeedIo io(16);
  bool accepted = true;
  try {
    callback.offerAnswered(&offer, &io, rdr::Span{static_cast<int>(size), data});
  } catch (plat::Exception&) {
    accepted = false;
  }
  if (!io.hasProperty("requiresPsk")) abort();
  if (accepted != hasKeys(io) || keyInProperties(io)) abort();
  if (!accepted && io.properties().size() != 1) abort();
  callback.offerRemoved(&offer);
  return 0;
}
