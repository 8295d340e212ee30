// The security type None (1) for tests only: it authenticates at once with the anonymous
// session, so that stock 3.x viewers (libvncclient, vncviewer) can reach a test server. The
// program itself registers no security type.

#pragma once

#include <rfbsec/SecFactoryMgr.h>

#include <kdauth/SSession.h>
#include <rfb/SConnection.h>

#include <memory>

namespace rfbsec::testing {

class NoneSecType : public rfb::SSecType {
 public:
  explicit NoneSecType(rfb::SConnection* conn) : conn(conn) {}

  std::uint32_t number() const override { return 1; }
  bool isEncrypted() const override { return false; }
  int keyBits() const override { return 0; }
  plat::String name() const override { return plat::String("None"); }
  const char* description() const override { return "None"; }
  bool processMsg() override {
    conn->setSession(kdauth::SSessionAnonFactory().create("None"));
    return true;
  }

 private:
  rfb::SConnection* conn;
};

class NoneSecTypeFactory : public SSecTypeFactory {
 public:
  explicit NoneSecTypeFactory(SSecTypeFactoryMgr* mgr) : SSecTypeFactory(mgr, 1) {}
  std::unique_ptr<rfb::SSecType> create(std::uint32_t, rfb::SConnection* conn) override {
    return std::make_unique<NoneSecType>(conn);
  }
};

}  // namespace rfbsec::testing
