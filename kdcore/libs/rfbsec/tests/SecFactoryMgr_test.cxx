// Which suites and security types a connection may be offered and created.

#include <rfbsec/tests/NoneSecType.h>
#include <rfbsec/tests/PskHarness.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace rfbsec {
namespace {

std::string createError(const std::function<void()>& create) {
  try {
    create();
  } catch (plat::Exception& e) {
    return e.str();
  }
  return "(created)";
}

class SecFactoryMgrTest : public ::testing::Test {
 protected:
  SecFactoryMgrTest() { conn.accept(&io); }

  SecNums offered(io::testing::HeldFeedIo& on) {
    SecNums out;
    setup.ciphers.supportedSuites(out, on.properties());
    return out;
  }

  plat::TimerManager timers;
  testing::SecuritySetup setup;
  testing::SetupCallback cb{&setup};
  io::testing::HeldFeedIo io;
  testing::PumpConnection conn{&cb};
};

TEST_F(SecFactoryMgrTest, CipherSuites) {
  setup.ciphers.configured = {0x0403, 0x0402, 0x0C03, 0x0202};
  setup.ciphers.allowAbove128 = false;
  EXPECT_EQ(offered(io), (SecNums{0x0402}));
  EXPECT_EQ(createError([&] { setup.ciphers.create(0x0403, &conn); }),
            "Cipher suite 1027 not supported");
  setup.ciphers.allowAbove128 = true;
  EXPECT_EQ(offered(io), (SecNums{0x0403, 0x0402, 0x0C03}));
  // Configured but not registered.
  EXPECT_EQ(createError([&] { setup.ciphers.create(0x0202, &conn); }),
            "Cipher suite 514 not supported");
  // Registered but not configured.
  setup.ciphers.configured = {0x0402};
  EXPECT_EQ(createError([&] { setup.ciphers.create(0x0403, &conn); }),
            "Cipher suite RA4-PSK-Only_256 not configured");
  EXPECT_TRUE(setup.ciphers.anySuiteOverSecureTransport());
  // Every PSK-only suite encrypts and uses a PSK.
  io.addProperty("requiresPsk");
  io.addProperty("requiresEnc");
  EXPECT_EQ(offered(io), (SecNums{0x0402}));
}

TEST_F(SecFactoryMgrTest, PskUsability) {
  // Without both keys, or with an RSA hash of the peer, the suites are unusable.
  EXPECT_FALSE(setup.ciphers.isUsable(0x0402, {}, &conn));
  auto psk = testing::pskParams();
  io.setPsk(psk);
  EXPECT_TRUE(setup.ciphers.isUsable(0x0402, {}, &conn));
  psk->peerRsaHash.resize(2);
  EXPECT_FALSE(setup.ciphers.isUsable(0x0402, {}, &conn));
}

TEST_F(SecFactoryMgrTest, DestroyedFactoryLeavesNothing) {
  SCipherFactoryMgr mgr;
  {
    SCipherRA4PskOnlyFactory psk(&mgr);
    EXPECT_FALSE(mgr.empty());
  }
  EXPECT_TRUE(mgr.empty());
}

TEST_F(SecFactoryMgrTest, SecurityTypes) {
  testing::NoneSecTypeFactory none(&setup.secTypes);
  setup.secTypes.configured = {1, 2};
  setup.secTypes.configuredSkipAuth = {1};
  setup.secTypes.authNames = {plat::String("a")};
  struct Case {
    const char* option;
    SecNums expected;
  } cases[] = {
      {nullptr, {1}},        // 2 has no factory
      {"requiresAuth", {}},  // None is not offered
      {"requiresPsk", {}},   // no type at all
      {"requiresEnc", {}},   // None does not encrypt
      {"skipAuth", {1}},
  };
  for (const Case& c : cases) {
    io::testing::HeldFeedIo on;
    if (c.option) on.addProperty(c.option);
    SecNums out;
    std::vector<plat::String> names;
    setup.secTypes.supportedTypes(out, &names, on.properties());
    EXPECT_EQ(out, c.expected) << (c.option ? c.option : "");
  }
  // A hand-over accepts a type of the same strength as a configured one.
  setup.secTypes.configured = {2};
  EXPECT_EQ(createError([&] { setup.secTypes.create(1, &conn); }),
            "Security type None not configured");
  io.addProperty("connTransfer");
  EXPECT_EQ(createError([&] { setup.secTypes.create(1, &conn); }), "(created)");
  EXPECT_EQ(createError([&] { setup.secTypes.create(5, &conn); }), "Security type 5 not supported");
}

}  // namespace
}  // namespace rfbsec
