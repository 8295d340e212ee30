// The SOCKS 5 and HTTP CONNECT tunnels on any reply bytes: the first input byte picks the
// tunnel and whether credentials are set; the reply arrives in pieces of the second byte's size.
// Every run must end in exactly one report.

#include <http/HttpConnectConnector.h>
#include <io/ProxyError.h>
#include <io/Socks5Connector.h>
#include <io/testing/MemIo.h>
#include <io/testing/PairConnector.h>

#include <os/AppInfo.h>
#include <plat/TimerManager.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using io::testing::MemIo;

// A tunnel that cannot open a new connection to its proxy (the fuzzer reaches no network).
template <class Tunnel>
class Offline : public Tunnel {
 public:
  using Tunnel::Tunnel;

 protected:
  std::unique_ptr<io::IoConnector> makeProxyConnector() override {
    return std::make_unique<io::FailedConnector>(plat::Exception("offline"));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4000) return 0;
  static bool named = (os::AppInfo::set("Nimbrel", "Kandrel"), true);
  (void)named;
  const bool socks = data[0] & 1;
  const bool credentials = data[0] & 2;
  const size_t piece = data[1] % 16 + 1;
  const std::string reply(reinterpret_cast<const char*>(data) + 2, size - 2);

  plat::TimerManager timers;
  io::testing::ReportCounter outcome;
  {
    auto pair = MemIo::makePair("proxy");
    std::unique_ptr<io::ProxyTcpConnector> connector;
    if (socks)
      connector =
          std::make_unique<Offline<io::Socks5Connector>>("example.com", 443, "p:1080", pair.a);
    else
      connector =
          std::make_unique<Offline<http::HttpConnectConnector>>("example.com", 443, "p:80", pair.a);
    if (credentials) connector->setCredentials("user", "password");
    connector->start(&outcome);
    for (size_t at = 0; at < reply.size() && !outcome.reports; at += piece) {
      MemIo::turn();
      io::testing::drainInput(pair.b);
      std::string bytes = reply.substr(at, piece);
      try {
        pair.b->getOutStream()->writeBytes(bytes.data(), static_cast<int>(bytes.size()));
        pair.b->getOutStream()->flush();
      } catch (plat::Exception&) {
        break;  // the connector has closed its end; its report may still be on its way
      }
      MemIo::turn();
    }
    // The end of the stream settles a handshake that still waits; a connector that asked for
    // a new connection to the proxy fails to get one here.
    pair.b->shutdown(false, false);
    for (int i = 0; i < 10 && !outcome.reports; ++i)
      MemIo::turn();
  }
  for (int i = 0; i < 5; ++i)
    MemIo::turn();
  if (outcome.reports != 1) std::abort();
  return 0;
}
