// The authentication sub-protocol over its registry: flows, offers, choices, methods that
// succeed or fail, and the sessions it produces.

#include <kdauth/SAuthFactory.h>
#include <kdauth/SAuthProtoImpl.h>
#include <kdauth/SSession.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <rdr/InStream.h>
#include <rdr/MemIoStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kdauth {
namespace {

// A method whose exchange is one U8: 1 succeeds as user "name-<method>", 0 fails.
class ByteAuth : public SAuth {
 public:
  // Each success yields a session named "name-<method>" with permissions "f" and the first name
  // from flowNames().
  ByteAuth(int method, SConn* conn) : method(method), conn(conn) {}
  int methodNumber() const override { return method; }
  void start() override {}
  bool processMsg(int) override {
    const bool ok = conn->inStream()->readU8() == 1;
    finished = true;
    succeeded = ok;
    if (ok) {
      auto session = std::make_unique<SSessionWithPerms>();
      session->setUserName(("name-" + std::to_string(method)).c_str());
      // This gives "m<method>" from the test flows, the name advance has to match for the flow to
      // go on.
      session->methodNames().push_back(conn->flowNames().at(0));
      session->setPermissions(Permissions("f"));
      // Called inside processMsg, so SAuthProtoImpl runs methodDone only after this call returns.
      conn->authSucceeded(std::move(session));
    }
    // Always reports the message as handled; finished is set either way.
    return true;
  }

  int method;
  SConn* conn;
};

class ByteAuthFactory : public SAuthFactory {
 public:
  // A test constructs one of these per method it wants offered; in NoMethodsToOffer none is built
  // and nothing is offered.
  ByteAuthFactory(SAuthFactoryMgr* mgr, int method) : SAuthFactory(mgr, method) {}
  std::unique_ptr<SAuth> createAuth(int method, SConn* conn, rdr::Span) override {
    return std::make_unique<ByteAuth>(method, conn);
  }
};

class Protocol : public SAuthProtoCallback {
 public:
  rdr::InStream* inStream() override { return in.get(); }
  rdr::OutStream* startMsg(int type) override {
    // The U16 type goes into the same buffer as the body, so takeWritten shows e.g. "\0\6" ahead
    // of an offer.
    written.writeU16(static_cast<uint16_t>(type));
    return &written;
  }
  void endMsg(bool) override {}
  const io::PropertySet& ioOptions() override { return options; }
  io::Io* io() override { return nullptr; }
  void authenticated(std::unique_ptr<SSession> s) override { session = std::move(s); }
  // Records the close text instead of throwing; authenticated likewise just keeps the session.
  void authClose(const rfb::ConnClose& reason) override { closed = reason.text(); }

  // Feeds one message body and hands it to the sub-protocol.
  void send(SAuthProto& proto, int type, const std::string& body) {
    // The body is kept in a member because the stream reads from its buffer.
    bytes = body;
    in = std::make_unique<rdr::MemInStream>(bytes.data(), static_cast<int>(bytes.size()));
    // Exceptions from the sub-protocol reach the caller, where closeText turns them into strings.
    proto.processMsg(type);
  }
  std::string takeWritten() {
    std::string s(reinterpret_cast<const char*>(written.data()), written.length());
    // Cleared so each check sees only what was written since the last one.
    written.clear();
    return s;
  }

  std::string bytes;
  std::unique_ptr<rdr::MemInStream> in;
  rdr::MemOutStream written;
  io::PropertySet options;
  std::unique_ptr<SSession> session;
  std::string closed;
};

// flow({1,2}) gives [(1,"m1"),(2,"m2")].
SAuthFlow flow(std::initializer_list<int> methods) {
  SAuthFlow f;
  for (int m : methods)
    f.push_back({static_cast<std::uint16_t>(m), plat::String(("m" + std::to_string(m)).c_str())});
  return f;
}

// A close becomes "reason: text", any other platform exception its message, and no exception
// yields "".
std::string closeText(const std::function<void()>& f) {
  try {
    f();
  } catch (rfb::ConnClose& e) {
    return std::string(e.reason()) + ": " + e.text();
  } catch (plat::Exception& e) {
    return e.str();
  }
  return "";
}

// Catalogues registered after a locale is set are not seen through it.
const bool gTexts = (registerTranslations(), true);

// Members are built in declaration order, so the locale is set before the sessions exist and mgr
// and protocol before proto; proto is destroyed first.
class SAuthProtoTest : public ::testing::Test {
 protected:
  loc::LocaleSetter english{"en"};
  SSessionAnonFactory anon;
  SAuthFactoryMgr mgr{&anon};
  Protocol protocol;
  SAuthProtoImpl proto{&protocol, &mgr};
};

TEST_F(SAuthProtoTest, EmptyFlowAuthenticatesWithoutAMessage) {
  // The empty flow lets start finish at once with the anonymous session: no bytes written, name
  // "(anonymous)" and permissions "d".
  mgr.forwardFlows = {{}, flow({1})};
  proto.start();
  ASSERT_TRUE(protocol.session);
  EXPECT_EQ(protocol.takeWritten(), "");
  EXPECT_STREQ(protocol.session->userName(), "(anonymous)");
  EXPECT_EQ(protocol.session->methodNames().at(0), plat::String("None"));
  EXPECT_TRUE(protocol.session->hasPermissions());
  EXPECT_STREQ(static_cast<SSessionWithPerms&>(*protocol.session).permissions().toString(), "d");
}

TEST_F(SAuthProtoTest, Flows) {
  mgr.forwardFlows = {{}, flow({1})};
  struct Case {
    bool noneFactory;
    const char* option;
    size_t flows;
  } cases[] = {{true, nullptr, 1}, {false, nullptr, 0}, {true, "requiresAuth", 0}};
  for (const Case& c : cases) {
    SAuthFactoryMgr m(c.noneFactory ? &anon : nullptr);
    m.forwardFlows = mgr.forwardFlows;
    io::PropertySet options;
    if (c.option) options.insert(plat::SecureString(c.option));
    SAuthFlows out;
    m.getFlows(out, options);
    EXPECT_EQ(out.size(), c.flows);
  }
}

TEST_F(SAuthProtoTest, NoMethodsToOffer) {
  loc::Localize::instance()->setProductName("Helpdesk by Example");
  // No factory exists for UserPasswd, so the only flow is erased while offering and failed_ is
  // still empty: the "initial" text.
  mgr.forwardFlows = {flow({UserPasswd})};
  EXPECT_EQ(closeText([&] { proto.start(); }),
            "NoAuthMethods: Helpdesk by Example has no authentication schemes configured.  Please "
            "check Helpdesk by Example configuration and try again.");
}

TEST_F(SAuthProtoTest, OfferChoiceAndPeerErrors) {
  ByteAuthFactory f1(&mgr, 1), f3(&mgr, 3);
  mgr.forwardFlows = {flow({1})};
  proto.start();
  EXPECT_EQ(protocol.takeWritten(), std::string("\0\6\1\0\1\0\1\0\0", 9));
  // No choice has been made, so an exchange message is the wrong type; method 3 has a factory but
  // heads no flow, so it was never offered.
  EXPECT_EQ(closeText([&] { protocol.send(proto, 24, "\1"); }), "invalid auth msg type 24");
  EXPECT_EQ(closeText([&] { protocol.send(proto, 7, std::string("\0\3", 2)); }),
            "selected method was not offered");
}

TEST_F(SAuthProtoTest, FlowsFollowSuccessAndFailure) {
  ByteAuthFactory f1(&mgr, 1), f2(&mgr, 2), f3(&mgr, 3);
  mgr.forwardFlows = {flow({1, 2}), flow({3})};
  proto.start();
  protocol.takeWritten();
  // Method 1 succeeds: the first flow goes on with method 2, the second is dropped.
  protocol.send(proto, 7, std::string("\0\1", 2));
  protocol.send(proto, 24, "\1");
  EXPECT_EQ(protocol.takeWritten(), std::string("\0\6\1\0\1\0\2\0\0", 9));
  protocol.send(proto, 7, std::string("\0\2", 2));
  // The flow is now empty, so the protocol authenticates; the name stays "name-1" because merge
  // keeps the first name, and both method names are kept.
  protocol.send(proto, 24, "\1");
  ASSERT_TRUE(protocol.session);
  EXPECT_STREQ(protocol.session->userName(), "name-1");
  ASSERT_EQ(protocol.session->methodNames().size(), 2u);
}

TEST_F(SAuthProtoTest, FailedMethodRemovesItsFlows) {
  ByteAuthFactory f1(&mgr, 1), f3(&mgr, 3);
  mgr.forwardFlows = {flow({1}), flow({3})};
  proto.start();
  protocol.takeWritten();
  protocol.send(proto, 7, std::string("\0\1", 2));
  // A zero byte fails method 1, and the flow holding it is removed.
  protocol.send(proto, 24, std::string(1, '\0'));
  // Only method 3 is offered now.
  EXPECT_EQ(protocol.takeWritten(), std::string("\0\6\1\0\1\0\3\0\0", 9));
  protocol.send(proto, 7, std::string("\0\3", 2));
  // Method 3 fails too, leaving no flows after a failure, hence the "left" text rather than the
  // initial one.
  EXPECT_EQ(closeText([&] { protocol.send(proto, 24, std::string(1, '\0')); }),
            "NoAuthMethods: There are no usable authentication schemes.");
}

TEST(SSession, MergeAndState) {
  loc::LocaleSetter english("en");
  SSessionWithPerms anonymous, alice, bob;
  alice.setUserName("alice");
  bob.setUserName("bob");
  anonymous.setPermissions(Permissions("f"));
  alice.setPermissions(Permissions("v"));
  // anonymous takes alice's name and "f" narrowed by "v" gives "v"; alice is flagged as merged
  // away.
  anonymous.merge(alice);
  EXPECT_STREQ(anonymous.userName(), "alice");
  EXPECT_TRUE(alice.mergedAway());
  EXPECT_STREQ(anonymous.permissions().toString(), "v");
  // bob's name is ignored because a name is already set.
  anonymous.merge(bob);
  EXPECT_STREQ(anonymous.userName(), "alice");

  alice.methodNames() = {plat::String("UserPasswd")};
  alice.setSticky(true);
  rdr::MemOutStream out;
  // Round trip through writeState and readState keeps the name, permissions, sticky flag and
  // method names.
  alice.writeState(out);
  SSessionWithPerms restored;
  rdr::MemInStream in(out.data(), out.length());
  restored.readState(in);
  EXPECT_STREQ(restored.userName(), "alice");
  EXPECT_STREQ(restored.permissions().toString(), "v");
  EXPECT_TRUE(restored.sticky());
  EXPECT_EQ(restored.methodNames().at(0), plat::String("UserPasswd"));
}

}  // namespace
}  // namespace kdauth
