// The server's connections over in-memory links: life, desktop start and stop, the acceptance
// query, the sharing rules, the time limits, keep-alive settings and the blacklist.

#include <svr/tests/ServerFixture.h>

#include <loc/LocaleSetter.h>
#include <plat/ManualClock.h>

namespace svr::testing {
namespace {

// U16 width, U16 height, the 16-byte format and the U32-length name.
void expectServerInit(const std::string& init, int w, int h, const std::string& name) {
  // The fixed part is 2 bytes width, 2 height, 16 of pixel format and 4 of name length, so 24
  // bytes. "test desktop" (12 bytes) gives a 36-byte message. The length field itself is not
  // compared.
  ASSERT_EQ(init.size(), 24 + name.size());
  EXPECT_EQ(uint8_t(init[0]) << 8 | uint8_t(init[1]), w);
  EXPECT_EQ(uint8_t(init[2]) << 8 | uint8_t(init[3]), h);
  EXPECT_EQ(init.substr(24), name);
}

TEST_F(ServerTest, DesktopRunsWhileAnyoneIsAuthenticated) {
  {
    Viewer first(server);
    EXPECT_EQ(desktop.starts, 0);
    expectServerInit(first.handshake(), 64, 48, "test desktop");
    EXPECT_EQ(desktop.starts, 1);
    // newest() is the front of the server's list; with one viewer that is the first connection.
    // Four stage changes were recorded by the end of its handshake.
    EXPECT_EQ(listener.records[newest()].stages, (std::vector<int>{1, 2, 3, 4}));
    Viewer second(server);
    second.handshake();
    EXPECT_EQ(server.countActiveConns(), 2);
    EXPECT_EQ(desktop.starts, 1);
  }
  // Leaving the block destroyed both viewers, which shut their ends. Pumping lets the server read
  // the end of each stream, remove both, and stop the desktop exactly once.
  Viewer::pump();
  EXPECT_EQ(listener.removedReasons.size(), 2u);
  EXPECT_EQ(desktop.stops, 1);
  EXPECT_TRUE(server.connections().empty());
  Viewer again(server);
  again.handshake();
  // A new viewer after the last one left starts the desktop again, so starts goes from 1 to 2.
  EXPECT_EQ(desktop.starts, 2);
}

TEST_F(ServerTest, ClosesOnServerDestructionAndViewerLeaving) {
  loc::LocaleSetter en("en");
  {
    Viewer v(server);
    v.handshake();
  }
  Viewer::pump();
  ASSERT_EQ(listener.removedReasons.size(), 1u);
  // The listener joins text, reason name and code with bars, so this is a client-side end of
  // stream with code 3.
  EXPECT_EQ(listener.removedReasons[0], "Disconnection by client|EndOfStream|3");
  Viewer w(server);
  w.handshake();
  // The server is destroyed with w still connected and the listener still registered. Its removal
  // is reported with the shutdown reason that names kProductName.
  serverPtr.reset();
  EXPECT_EQ(listener.removedReasons.back(), "Helpdesk by Example exited|ServerShutdown|12");
}

TEST_F(ServerTest, DesktopNameChangesReachInitialisedViewers) {
  Viewer v(server);
  v.handshake();
  server.setDesktopName("test desktop");
  // Setting the name the server already has sends the viewer nothing.
  EXPECT_EQ(v.take(), "");
  server.setDesktopName("renamed");
  // Version 3 carries no extension messages: the name is kept for the next ServerInit only.
  EXPECT_STREQ(newest()->name.c_str(), "renamed");
  Viewer w(server);
  expectServerInit(w.handshake(), 64, 48, "renamed");
}

// Records each connection the server asks about and each it reports gone. alwaysQuery() returns
// whatever the test sets in always.
class QueryHandler : public QueryConnHandler {
 public:
  void queryConnection(SConn* conn) override { asked.push_back(conn); }
  void connectionGone(SConn* conn) override { gone.push_back(conn); }
  bool alwaysQuery() override { return always; }
  std::vector<SConn*> asked, gone;
  bool always = false;
};

TEST_F(ServerTest, TheLocalUserAcceptsOrRejects) {
  loc::LocaleSetter en("en");
  QueryHandler query;
  server.setQueryHandler(&query);
  Viewer v(server);
  // The security result is held back while the question is open, so handshake() returns the empty
  // reply it got at that step.
  EXPECT_EQ(v.handshake(), "");  // waiting for the user
  ASSERT_EQ(query.asked.size(), 1u);
  // At this point only the first stage has been recorded.
  EXPECT_EQ(listener.records[query.asked[0]].stages, std::vector<int>{1});
  query.asked[0]->queryResult(kdauth::Permissions("f"), false);
  Viewer::pump();
  // Once accepted, the four zero bytes of a successful security result arrive. The connection then
  // waits for the viewer's ClientInit.
  EXPECT_EQ(v.take(), std::string(4, '\0'));
  EXPECT_EQ(query.asked[0]->state, rfb::SConnection::stateWaitingForInit);

  struct Case {
    bool timedOut;
    const char* expected;
  } cases[] = {
      {false,
       "Connection rejected by the user of the computer running Helpdesk by Example.|"
       "ServerInUse|13"},
      {true,
       "The user of the computer running Helpdesk by Example did not respond to the connection "
       "request.|ServerInUse|13"},
  };
  for (const Case& c : cases) {
    Viewer w(server);
    w.handshake();
    // Empty permissions refuse the connection. timedOut alone chooses which of the two texts the
    // closure carries; both use ServerInUse with code 13.
    query.asked.back()->queryResult(kdauth::Permissions(""), c.timedOut);
    Viewer::pump();
    EXPECT_TRUE(w.closed);
    EXPECT_EQ(listener.removedReasons.back(), c.expected);
    // The refused connection is reported gone to the handler too, not only to the listener.
    EXPECT_EQ(query.gone.back(), query.asked.back());
  }
  // The handler is a local of the test body and is destroyed before the fixture's destructor runs.
  server.setQueryHandler(nullptr);
}

TEST_F(ServerTest, SkipQueryOptionAndTheQLetterSkipTheQuestion) {
  QueryHandler query;
  server.setQueryHandler(&query);
  {
    Viewer v(server, "skip", {"skipQuery"});
    v.handshake();
    EXPECT_TRUE(query.asked.empty());
    EXPECT_EQ(newest()->state, rfb::SConnection::stateInitialised);
  }
  protocol.permissions = "f";  // the full set grants q
  {
    Viewer v(server);
    v.handshake();
    EXPECT_TRUE(query.asked.empty());
  }
  // With always set, even a connection carrying skipQuery is asked about.
  query.always = true;
  Viewer v(server, "always", {"skipQuery"});
  v.handshake();
  EXPECT_EQ(query.asked.size(), 1u);
  server.setQueryHandler(nullptr);
}

TEST_F(ServerTest, UserNameFromTheLastUserOption) {
  // The option set's order puts "user=zed" after "user=amy".
  Viewer v(server, "users", {"user=zed", "user=amy"});
  v.handshake();
  EXPECT_STREQ(newest()->sessionWithPerms()->userName(), "zed");
}

// Sharing: (AlwaysShared, NeverShared, DisconnectClients, second viewer's shared flag) ->
// which viewers stay.
TEST_F(ServerTest, SharingPolicy) {
  // Example row: with DisconnectClients=1 and an unshared second viewer, the first viewer is
  // closed with NonShared and the second stays. With DisconnectClients=0 the newcomer is refused
  // instead. AlwaysShared overrides an unshared request, and NeverShared treats a shared request
  // as unshared.
  loc::LocaleSetter en("en");
  struct Case {
    const char* alwaysShared;
    const char* neverShared;
    const char* disconnectClients;
    bool shared;
    bool firstStays, secondStays;
    const char* reason;
  } cases[] = {
      {"0", "0", "1", true, true, true, nullptr},
      {"0", "0", "1", false, false, true, "Non-shared connection requested|NonShared|4"},
      {"1", "0", "1", false, true, true, nullptr},
      {"0", "1", "1", true, false, true, "Non-shared connection requested|NonShared|4"},
      {"0", "0", "0", false, true, false, "Helpdesk by Example is already in use|ServerInUse|13"},
      {"0", "1", "0", true, true, false, "Helpdesk by Example is already in use|ServerInUse|13"},
  };
  for (const Case& c : cases) {
    // The settings last for this iteration. The viewers declared after them are destroyed first,
    // so the parameters hold until both have gone.
    ParamSetting a("AlwaysShared", c.alwaysShared), n("NeverShared", c.neverShared),
        d("DisconnectClients", c.disconnectClients);
    // Pumping lets the previous iteration's connections finish closing before the clear, so their
    // removals are not counted here.
    Viewer::pump();
    listener.removedReasons.clear();
    Viewer first(server, "first");
    first.handshake(true);
    Viewer second(server, "second");
    second.handshake(c.shared);
    Viewer::pump();
    // The trace prints the four inputs run together, e.g. "0010", to identify the failing row.
    SCOPED_TRACE(::testing::Message()
                 << c.alwaysShared << c.neverShared << c.disconnectClients << c.shared);
    EXPECT_EQ(!first.closed, c.firstStays);
    EXPECT_EQ(!second.closed, c.secondStays);
    if (c.reason) {
      ASSERT_EQ(listener.removedReasons.size(), 1u);
      EXPECT_EQ(listener.removedReasons[0], c.reason);
    } else {
      EXPECT_TRUE(listener.removedReasons.empty());
    }
  }
}

// Under the same defaults as the sharing test, skipAuth lets an unshared second viewer in without
// closing the first.
TEST_F(ServerTest, SkipAuthOptionSharesAnyway) {
  Viewer first(server, "first");
  first.handshake();
  Viewer second(server, "second", {"skipAuth"});
  second.handshake(false);
  EXPECT_FALSE(first.closed);
}

// Parameters are in seconds and the clock in milliseconds, so "5" means a closure at 5000 ms.
// AuthTimeout applies before the handshake, IdleTimeout and ConnTimeout after it, and 0 disables a
// limit.
TEST_F(ServerTest, TimeLimits) {
  loc::LocaleSetter en("en");
  plat::ManualClock clock;
  struct Case {
    const char* param;
    const char* value;
    bool authenticate;
    int64_t waitMs;
    const char* reason;  // null: still open
  } cases[] = {
      {"AuthTimeout", "5", false, 5000, "The authentication period has timed out.|IdleTimeout|13"},
      {"AuthTimeout", "0", false, 1000000, nullptr},
      {"IdleTimeout", "7", true, 7000,
       "This connection has timed out through inactivity.|IdleTimeout|4"},
      {"IdleTimeout", "0", true, 100000000, nullptr},
      {"ConnTimeout", "3", true, 3000, "This connection has timed out.|ConnTimeout|5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.param << "=" << c.value);
    ParamSetting p(c.param, c.value);
    Viewer::pump();
    listener.removedReasons.clear();
    Viewer v(server);
    if (c.authenticate) v.handshake();
    // One millisecond short of the limit the connection must still be open. The final millisecond
    // then decides the case.
    clock.advanceMs(c.waitMs - 1);
    Viewer::pump();
    EXPECT_FALSE(v.closed);
    clock.advanceMs(1);
    Viewer::pump();
    EXPECT_EQ(v.closed, c.reason != nullptr);
    if (c.reason) {
      ASSERT_EQ(listener.removedReasons.size(), 1u);
      EXPECT_EQ(listener.removedReasons[0], c.reason);
    }
  }
}

TEST_F(ServerTest, InputKeepsAnIdleConnectionAlive) {
  plat::ManualClock clock;
  ParamSetting p("IdleTimeout", "10");
  Viewer v(server);
  v.handshake();
  // Each 6000 ms step stays under the 10 s limit, and the pointer event restarts it. So 18 s pass
  // with the connection open, and then 10 s without input close it.
  for (int i = 0; i < 3; ++i) {
    clock.advanceMs(6000);
    v.pointer(0, 1, 1);
  }
  EXPECT_FALSE(v.closed);
  clock.advanceMs(10000);
  Viewer::pump();
  EXPECT_TRUE(v.closed);
}

TEST_F(ServerTest, KeepAliveSettingsReachEveryConnection) {
  ParamSetting interval("KeepAliveInterval", "17");
  Viewer v(server);
  // The second value is what the connection gets while KeepAliveResponseTimeout is left unset.
  EXPECT_EQ(newest()->keepAliveInterval, 17);
  EXPECT_EQ(newest()->keepAliveResponseTimeout, 60);
  ParamSetting response("KeepAliveResponseTimeout", "9");
  ParamSetting again("KeepAliveInterval", "23");
  // Settings changed after the connection exists reach it too, without a reconnect.
  EXPECT_EQ(newest()->keepAliveInterval, 23);
  EXPECT_EQ(newest()->keepAliveResponseTimeout, 9);
}

TEST_F(ServerTest, BlacklistedPeersGetTheRefusalBeforeAnyGreeting) {
  loc::LocaleSetter en("en");
  ParamSetting threshold("BlacklistThreshold", "2");
  // Viewers that answer the greeting and go away count as failures.
  for (int i = 0; i < 2; ++i) {
    Viewer v(server);
    v.take();
    v.send("RFB 003.008\n");
  }
  Viewer::pump();
  Viewer blocked(server);
  const std::string text = "Too many security failures";
  // The refusal is the 3.3 greeting, security type 0 as four zero bytes, then the reason with its
  // length. The text here is 26 bytes long.
  EXPECT_EQ(blocked.take(), "RFB 003.003\n" + std::string(4, '\0') +
                                Viewer::be32(static_cast<uint32_t>(text.size())) + text);
  EXPECT_TRUE(blocked.closed);
  EXPECT_EQ(listener.removedReasons.back(), text + "|TooManySecFail|13");
}

// One failure followed by a successful authentication resets the count, so the third viewer is
// still greeted.
TEST_F(ServerTest, AuthenticationClearsTheFailures) {
  ParamSetting threshold("BlacklistThreshold", "2");
  {
    Viewer v(server);
    v.take();
    v.send("RFB 003.008\n");
  }
  {
    Viewer v(server);
    v.handshake();
  }
  Viewer::pump();
  Viewer next(server);
  EXPECT_EQ(next.take().substr(0, 4), "RFB ");  // the greeting, not the refusal of 3.3
}

TEST_F(ServerTest, DisconnectClientByEndpointsOrAll) {
  loc::LocaleSetter en("en");
  Viewer a(server, "a"), b(server, "b");
  a.handshake();
  b.handshake();
  rfb::ConnClose reason("Session terminated by user", "SessionClosed", 4);
  // Endpoints that match no connection close nothing. Empty strings on the next call close every
  // connection.
  server.disconnectClient("nobody", "nowhere", reason);
  Viewer::pump();
  EXPECT_FALSE(a.closed || b.closed);
  server.disconnectClient("", "", reason);
  Viewer::pump();
  EXPECT_TRUE(a.closed && b.closed);
  EXPECT_EQ(listener.removedReasons.back(), "Session terminated by user|SessionClosed|4");
}

TEST_F(ServerTest, ConnTransferIsNeitherStartedNorGreeted) {
  // The connection is created but never started, so it stays in stateCreated and the viewer
  // receives no greeting.
  Viewer v(server, "moved", {"connTransfer"});
  EXPECT_EQ(v.take(), "");
  EXPECT_EQ(newest()->state, rfb::SConnection::stateCreated);
}

TEST_F(ServerTest, DesktopFailureClosesEveryConnection) {
  Viewer a(server, "a"), b(server, "b");
  a.handshake();
  b.handshake();
  plat::Exception failure("capture broke");
  // The exception's message and type name become the close reason's text and name, with code 7 for
  // every connection.
  server.desktopFailure(failure.setTypeName("CaptureError"));
  Viewer::pump();
  EXPECT_TRUE(a.closed && b.closed);
  EXPECT_EQ(listener.removedReasons.back(), "capture broke|CaptureError|7");
}

}  // namespace
}  // namespace svr::testing
