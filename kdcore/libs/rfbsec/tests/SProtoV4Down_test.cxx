// The security handshake of versions 3.3 to 4, byte by byte: refusals with their texts, the
// versions served, the query phase and what a close writes.

#include <rfbsec/SProtoV5.h>
#include <rfbsec/tests/NoneSecType.h>
#include <rfbsec/tests/PskHarness.h>

#include <rfb/tests/TestHelpers.h>

#include <loc/Localize.h>

#include <gtest/gtest.h>

#include <string>

namespace rfbsec {
namespace {

// Catalogues registered after a locale is set are not seen through it.
const bool gTexts = (kdauth::registerTranslations(), true);

// Big-endian four-byte encoding of v, most significant byte first, as the handshake writes its
// lengths and the 3.3 security word; u32(5) gives the bytes 0, 0, 0, 5.
std::string u32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Lets a test choose the answer to the connection query: with accept set to false the connection
// stays in the query phase, which QueryPhaseAndCloses, CloseWhileQuerying and the rejection test
// rely on.
class HoldingCallback : public testing::SetupCallback {
 public:
  using testing::SetupCallback::SetupCallback;
  bool queryConnection(rfb::SConnection*) override { return accept; }
  bool accept = true;
};

class SProtoV4DownTest : public ::testing::Test {
 protected:
  SProtoV4DownTest() { rfb::registerProtoFactories(); }
  // The tests set ProtocolVersion through setParam; resetting it to nullptr here keeps one test's
  // offer from reaching the next.
  ~SProtoV4DownTest() override { rfb::testing::setParam("ProtocolVersion", nullptr); }

  // Greeting both ways; returns what the server wrote after its greeting, or the close text.
  std::string greet(const char* clientGreeting) {
    // Accept must come before sendVersion, and take discards the server's own greeting, so the
    // result holds only what answers the client's greeting.
    conn.accept(&io);
    conn.sendVersion();
    io.take();
    io.feed(clientGreeting);
    return drain();
  }
  // Pumps messages until processMsg returns false; a thrown plat::Exception becomes a close built
  // by the callback, so the returned bytes then include whatever that close wrote.
  std::string drain() {
    try {
      while (conn.processMsg()) {
      }
    } catch (plat::Exception& e) {
      conn.close(cb.makeConnClose(e));
    }
    return io.take();
  }

  // Members are built in declaration order and destroyed in reverse: the English locale is in
  // force before any text is made, and conn, declared last, is destroyed before the cb and io it
  // uses.
  loc::LocaleSetter english{"en"};
  plat::TimerManager timers;
  testing::SecuritySetup setup;
  HoldingCallback cb{&setup};
  io::testing::HeldFeedIo io;
  testing::PumpConnection conn{&cb};
};

// Each case expects a security failure on the wire: for the 3.8 form a zero count byte, then a
// length-prefixed reason; for 3.3 a zero 32-bit security word, then the reason. With an empty
// offer and a transport marked requiresPsk the reason asks for version 5, while offering 4.1 to
// the same greeting gives the no-types text.
TEST_F(SProtoV4DownTest, RefusalTexts) {
  const std::string none38 =
      "This device has no security types configured.  Please check the configuration and try "
      "again.";
  const std::string none33 = "No configured security type is supported for RFB protocol 3.3";
  const std::string psk =
      "Protocol version 5.0 or higher is required for this connection type. Please check the "
      "connecting device's configuration and try again.";
  struct Case {
    const char* offer;  // ProtocolVersion
    const char* greeting;
    bool requiresPsk;
    std::string written;
  } cases[] = {
      {"3.8", "RFB 003.008\n", false, std::string(1, '\0') + u32(none38.size()) + none38},
      {"3.3", "RFB 003.003\n", false, u32(0) + u32(none33.size()) + none33},
      {"", "RFB 004.001\n", true, std::string(1, '\0') + u32(psk.size()) + psk},
      {"4.1", "RFB 004.001\n", true, std::string(1, '\0') + u32(none38.size()) + none38},
  };
  for (const Case& c : cases) {
    // The first 11 characters leave out the greeting's newline.
    SCOPED_TRACE(std::string(c.greeting, 11));
    // A fresh transport and connection per case keep one refusal's state out of the next; only the
    // callback is shared.
    io::testing::HeldFeedIo on;
    testing::PumpConnection other{&cb};
    rfb::testing::setParam("ProtocolVersion", c.offer);
    on.setPsk(testing::pskParams());
    // PSK parameters are set in every case; only the requiresPsk property tells the PSK cases
    // apart.
    if (c.requiresPsk) on.addProperty("requiresPsk");
    other.accept(&on);
    other.sendVersion();
    on.take();
    on.feed(c.greeting);
    try {
      while (other.processMsg()) {
      }
    } catch (plat::Exception& e) {
      other.close(cb.makeConnClose(e));
    }
    EXPECT_EQ(on.take(), c.written);
    // Every refusal here ends with close code 13 and the connection in the closed state.
    EXPECT_EQ(other.closeReason.code, 13);
    EXPECT_EQ(other.state, rfb::SConnection::stateClosed);
  }
}

TEST_F(SProtoV4DownTest, VersionsServed) {
  // The None factory together with its configuration lets the handshake get past the security
  // offer.
  testing::NoneSecTypeFactory none(&setup.secTypes);
  setup.secTypes.configured = {1};
  struct Case {
    const char* greeting;
    rfb::Version served;
    bool invalid;
  } cases[] = {{"RFB 003.005\n", {3, 3}, true},
               {"RFB 003.009\n", {3, 8}, true},
               {"RFB 003.007\n", {3, 7}, false}};
  for (const Case& c : cases) {
    io::testing::HeldFeedIo on;
    testing::PumpConnection other{&cb};
    rfb::testing::setParam("ProtocolVersion", "3.8");
    other.accept(&on);
    other.sendVersion();
    // The server greeting is left in the transport; only the served version and the flag are
    // checked, and no exception is expected.
    on.feed(c.greeting);
    while (other.processMsg()) {
    }
    EXPECT_EQ(other.version, c.served) << c.greeting;
    EXPECT_EQ(other.invalidVersionAsked, c.invalid) << c.greeting;
  }
  rfb::testing::setParam("ProtocolVersion", "4.1");
  EXPECT_EQ(greet("RFB 004.002\n"), "");
  EXPECT_STREQ(conn.closeReason.text(), "bad protocol version");
}

// A server without a cipher registry offers no version 5, not even before the version is known.
TEST_F(SProtoV4DownTest, NoVersion5WithoutACipherRegistry) {
  struct NoCiphers : HoldingCallback {
    using HoldingCallback::HoldingCallback;
    rfb::SCipherFactoryMgr* getCipherFactory(rfb::SConnection*) override { return nullptr; }
  } bare{&setup};
  // Made first: it outlives the connection that holds it.
  io::testing::HeldFeedIo on;
  testing::PumpConnection other{&bare};
  rfb::SProtoV5Factory v5;
  // Without a cipher registry the factory reports an empty Version, while the fixture's
  // connection, which has one, gets 5.0.
  EXPECT_EQ(v5.supportedVersion(&other), rfb::Version());
  EXPECT_EQ(v5.supportedVersion(&conn), rfb::Version(5, 0));
  other.accept(&on);
  other.sendVersion();
  // With ProtocolVersion unset and version 5 unavailable, the server greets as 4.1.
  EXPECT_EQ(on.take(), "RFB 004.001\n");
}

// The server offers one type, type 1, as the bytes 1 and 1; while queryConnection answers false
// the connection then stays in the query phase.
TEST_F(SProtoV4DownTest, QueryPhaseAndCloses) {
  testing::NoneSecTypeFactory none(&setup.secTypes);
  setup.secTypes.configured = {1};
  cb.accept = false;
  rfb::testing::setParam("ProtocolVersion", "3.8");
  // 3.7: the offer, the choice, then the query; one early initialisation byte is tolerated.
  EXPECT_EQ(greet("RFB 003.007\n"), std::string("\1\1", 2));
  // The client's choice of type 1; nothing is written after it.
  io.feed(std::string(1, '\1'));
  EXPECT_EQ(drain(), "");
  EXPECT_EQ(conn.state, rfb::SConnection::stateQuerying);
  // A second byte, taken as an early initialisation message, is still accepted.
  io.feed(std::string(1, '\1'));
  EXPECT_EQ(drain(), "");
  EXPECT_EQ(conn.state, rfb::SConnection::stateQuerying);
  // A third byte goes past what is tolerated and closes the connection.
  io.feed(std::string(1, '\1'));
  drain();
  EXPECT_STREQ(conn.closeReason.text(), "Bogus data from client while querying");
}

// A support engineer reads in the log where the handshake broke off.
TEST_F(SProtoV4DownTest, ProtocolErrorsNameTheStateAndStep) {
  testing::NoneSecTypeFactory none(&setup.secTypes);
  setup.secTypes.configured = {1};
  rfb::testing::setParam("ProtocolVersion", "3.8");
  // Choosing 7 when only 1 was offered closes with a text naming both the state and the step.
  EXPECT_EQ(greet("RFB 003.008\n"), std::string("\1\1", 2));
  io.feed(std::string(1, '\7'));
  drain();
  EXPECT_STREQ(conn.closeReason.text(),
               "Requested security type 7 not offered (in state security, the client's choice of "
               "security type)");
}

TEST_F(SProtoV4DownTest, CloseWhileQuerying) {
  testing::NoneSecTypeFactory none(&setup.secTypes);
  setup.secTypes.configured = {1};
  cb.accept = false;
  rfb::testing::setParam("ProtocolVersion", "3.8");
  EXPECT_EQ(greet("RFB 003.008\n"), std::string("\1\1", 2));
  io.feed(std::string(1, '\1'));
  drain();
  // ASSERT rather than EXPECT, since the silent close is only meaningful from the query phase.
  ASSERT_EQ(conn.state, rfb::SConnection::stateQuerying);
  // The value-2 bit keeps the server silent.
  conn.close(rfb::ConnClose("desktop gone", "DesktopFailure", 7));
  EXPECT_EQ(io.take(), "");
}

// Closing from the query phase after a type was chosen writes the 3.8 failure word 1 and a generic
// length-prefixed text built from the product name, and the close's own detail never reaches the
// wire.
TEST_F(SProtoV4DownTest, RejectionAfterChoiceHidesTheReason) {
  // The product name set here is the one that appears in the expected generic text below.
  loc::Localize::instance()->setProductName("Helpdesk by Example");
  testing::NoneSecTypeFactory none(&setup.secTypes);
  setup.secTypes.configured = {1};
  cb.accept = false;
  rfb::testing::setParam("ProtocolVersion", "3.8");
  greet("RFB 003.008\n");
  io.feed(std::string(1, '\1'));
  drain();
  conn.close(rfb::ConnClose("secret detail", "Rejected", 5));
  const std::string generic =
      "An authentication error occurred.  See the Helpdesk by Example error log for details.";
  EXPECT_EQ(io.take(), u32(1) + u32(generic.size()) + generic);
}

}  // namespace
}  // namespace rfbsec
