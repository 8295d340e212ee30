// The peer's application data of a cloud connection, arbitrary bytes: the offer callback either
// refuses it, leaving the connection with "requiresPsk" alone, or gives it both 16-byte keys.

#include <hosted/native/RfbOfferCallback.h>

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

bool hasKey(io::Io& io, const char* prefix) {
  for (const plat::SecureString& p : io.properties()) {
    const size_t n = strlen(prefix);
    if (strncmp(p.c_str(), prefix, n) == 0) return strlen(p.c_str() + n) == 32;
  }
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
  if (accepted != (hasKey(io, "myPsk=") && hasKey(io, "peerPsk="))) abort();
  if (!accepted && io.properties().size() != 1) abort();
  callback.offerRemoved(&offer);
  return 0;
}
