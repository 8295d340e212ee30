// A whole server connection after authentication with the fuzzer as the viewer: the greeting of
// a version it picks, a security phase that succeeds at once with full permissions, then
// arbitrary client and extension messages ("RelPtr", "UserAgent", "Elevate", "Reboot",
// "EncoderConfig", announcements) in chunks whose size the input chooses. Between chunks the
// desktop changes, so the updates of whatever encoding the input chose are written. Every
// failure must close the connection, never assert or touch memory it should not.

#include "testing/ServerFuzz.h"

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <io/testing/FeedIo.h>
#include <rfbext/SElevateExtensions.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kGreetings[] = {"RFB 003.008\n", "RFB 004.001\n", "RFB 005.000\n"};

class Owner : public rfbext::SElevateExtension::Callback,
              public rfbext::SRebootExtension::Callback {
 public:
  void elevateRequested(rfb::Connection*, const char*, const char*) override {}
  void elevateConnectionGone(rfb::Connection*) override {}
  void rebootRequested(rfb::Connection*) override {}
};

struct Setup : fuzz::ServerSetup {
  Owner owner;
  rfbext::SElevateExtension elevate{&owner};
  rfbext::SElevatedExtension elevated{false};
  rfbext::SRebootExtension reboot{&owner, true};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 2) return 0;
  const std::string greeting = kGreetings[data[0] % 3];
  const size_t chunk = 1 + data[1] % 97;
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  fuzz::Desktop desktop;
  io::testing::HeldFeedIo io;
  {
    svr::SServerRfb server("fuzz", &desktop);
    setup.registerFactories();
    for (rfb::Extension* ext :
         std::initializer_list<rfb::Extension*>{&setup.elevate, &setup.elevated, &setup.reboot})
      server.addRemoveExtension(ext, true);
    server.accept(&io);
    svr::SConn* conn = server.connections().front();
    io.feed(greeting);
    conn->ioReadable(&io);
    for (size_t pos = 0; pos < input.size() && conn->state != rfb::SConnection::stateClosed;
         pos += chunk) {
      io.feed(input.substr(pos, chunk));
      do
        conn->ioReadable(&io);
      while (io.takeMark());
      desktop.paint(static_cast<int>(pos));
      io.take();
    }
  }
  return 0;
}
