// A whole server connection after authentication with the fuzzer as the viewer: the greeting of
// a version it picks, a security phase that succeeds at once with full permissions, then
// arbitrary client and extension messages ("RelPtr", "UserAgent", "Elevate", "Reboot",
// "EncoderConfig", announcements) in chunks whose size the input chooses. Between chunks the
// desktop changes, so the updates of whatever encoding the input chose are written. Every
// failure must close the connection, never assert or touch memory it should not.

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <io/testing/FeedIo.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/UpdateTracker.h>
#include <rfb/tests/TestProto.h>
#include <rfbext/SElevateExtensions.h>

#include <kdauth/SSession.h>
#include <os/AppInfo.h>
#include <plat/TimerManager.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

const char* const kGreetings[] = {"RFB 003.008\n", "RFB 004.001\n", "RFB 005.000\n"};

class FuzzProto : public rfb::testing::TestProto {
 public:
  using TestProto::TestProto;
  bool processSecurityMsg() override {
    conn->setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions("f")));
    return TestProto::processSecurityMsg();
  }
};

class FuzzProtoFactory : public rfb::SProtoFactory {
 public:
  explicit FuzzProtoFactory(rfb::Version v) : v(v) {}
  std::unique_ptr<rfb::SProto> create(rfb::SConnection* conn) override {
    return std::make_unique<FuzzProto>(conn);
  }
  rfb::Version supportedVersion(rfb::SConnection*) override { return v; }
  rfb::Version v;
};

class Desktop : public svr::SDesktop {
 public:
  void start(svr::SServer* s) override {
    server = s;
    s->setPixelBuffer(&pb);
  }
  void stop() override { server = nullptr; }
  void fbUpdateRequest() override {}
  rfb::Rect getRect() override { return pb.getRect(); }
  void paint(int seed) {
    const rfb::Rect r(seed % 40, seed % 30, seed % 40 + 1 + seed % 23, seed % 30 + 1 + seed % 17);
    pb.fillRect(r, static_cast<uint32_t>(seed) * 2654435761u);
    if (!server) return;
    rfb::UpdateInfo u;
    u.changed = rfb::Region(r);
    server->updateChanged(u);
  }

  rfb::ManagedPixelBuffer pb{rfb::PixelFormat::rgb888Native(), rfb::Rect(0, 0, 64, 48)};
  svr::SServer* server = nullptr;
};

class Owner : public rfbext::SElevateExtension::Callback,
              public rfbext::SRebootExtension::Callback {
 public:
  void elevateRequested(rfb::Connection*, const char*, const char*) override {}
  void elevateConnectionGone(rfb::Connection*) override {}
  void rebootRequested(rfb::Connection*) override {}
};

struct Setup {
  Setup() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  // After each server is made, which registers the real protocols.
  void registerFactories() {
    for (int major : {3, 4, 5})
      rfb::SConnection::registerProtoFactory(major, &factories[major - 3]);
  }
  plat::TimerManager timers;
  FuzzProtoFactory factories[3] = {FuzzProtoFactory(rfb::Version(3, 8)),
                                   FuzzProtoFactory(rfb::Version(4, 1)),
                                   FuzzProtoFactory(rfb::Version(5, 0))};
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

  Desktop desktop;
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
      conn->ioReadable(&io);
      desktop.paint(static_cast<int>(pos));
      io.take();
    }
  }
  return 0;
}
