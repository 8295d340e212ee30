// The cloud's answers around the bootstrap configuration, on any bytes after a byte that picks
// the reader: a discovery answer (its service URI), a target's connectivity answer (the roads it
// offers), or a bootstrap answer as the client keeps it (the configuration, how long it may be
// kept and when it becomes valid). Failures are exceptions of the cloud client, never faults.

#include <hosted/Bed.h>
#include <hosted/BootstrapConfig.h>
#include <hosted/HostedDiscovery.h>
#include <hosted/HostedException.h>
#include <hosted/native/HostedConnectivity.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const int n = static_cast<int>(size - 1);
  plat::SharedArray<> body(new unsigned char[n ? n : 1], n);
  if (n) memcpy(body.get(), data + 1, n);
  try {
    switch (data[0] % 3) {
      case 0: {
        const plat::String uri = hosted::readDiscoveryAnswer(body, hosted::kBedMediaType);
        if (strncmp(uri.c_str(), "https://", 8) != 0) abort();
        break;
      }
      case 1: {
        hosted::BedReader reader(body.get(), body.length());
        const hosted::BedPtr reply = reader.read(hosted::kBedMediaType, true);
        const hosted::ConnectivityOffer offer =
            hosted::readConnectivityOptions(reply->asMap().get("cnn/connectivity-options").asSeq());
        if ((offer.peerToPeer || offer.dataRelay) == offer.rendezvousUri.isNull()) abort();
        break;
      }
      default: {
        plat::MBuf<unsigned char> bytes;
        bytes.assign(n, data + 1);
        hosted::BootstrapConfig config(bytes, nullptr, nullptr, false);
        const int64_t now = plat::getSystemTime();
        if ((config.maxAge() >= 0) != (config.keptUntil(now) >= now)) abort();
        config.isValidNow();
        plat::DString from;
        from.formatIsoUtc(config.validFrom(), false);
        break;
      }
    }
  } catch (const plat::Exception&) {
  }
  return 0;
}
