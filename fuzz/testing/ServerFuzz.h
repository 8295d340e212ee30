// What the fuzz targets of whole server connections share: a security phase that succeeds at
// once with full permissions, a factory of it for each major version, and a small desktop whose
// pixels the target changes.

#pragma once

#include <svr/SServerRfb.h>

#include <kdauth/SSession.h>
#include <os/AppInfo.h>
#include <plat/TimerManager.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/UpdateTracker.h>
#include <rfb/tests/TestProto.h>

#include <cstdint>
#include <memory>

namespace fuzz {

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

// The protocol factories of every major version, registered after each server is made (which
// registers the real protocols).
struct ServerSetup {
  ServerSetup() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  void registerFactories() {
    for (int major : {3, 4, 5})
      rfb::SConnection::registerProtoFactory(major, &factories[major - 3]);
  }
  plat::TimerManager timers;
  FuzzProtoFactory factories[3] = {FuzzProtoFactory(rfb::Version(3, 8)),
                                   FuzzProtoFactory(rfb::Version(4, 1)),
                                   FuzzProtoFactory(rfb::Version(5, 0))};
};

}  // namespace fuzz
