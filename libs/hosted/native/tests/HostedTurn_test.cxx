// The reservation comes from the cloud stand-in (a fault rule answers its "turn" resource with
// the reply under test); the allocation from fake_turn.py.

#include <hosted/native/HostedTurn.h>
#include <hosted/native/tests/FakeTurn.h>
#include <hosted/tests/CloudStandin.h>

#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <io/tests/RunLoop.h>

#include <plat/ManualClock.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace hosted;
using namespace hosted::test;

namespace {

// Success and failure both count as a call; a failure keeps its error id and text.
struct Result : HostedTurnCallback {
  void turnComplete(const std::vector<UdpDgramPtr>& h, const TurnReflexiveList& r,
                    const TurnDgramPtr& t) override {
    ++calls;
    hosts = h;
    reflexive = r;
    relay = t;
  }
  void turnFailed(const HostedTurnException& e) override {
    ++calls;
    errorId = e.errorId();
    message = e.str();
  }
  int calls = 0;
  std::vector<UdpDgramPtr> hosts;
  TurnReflexiveList reflexive;
  TurnDgramPtr relay;
  std::string errorId;
  std::string message;
};

// Reservation replies carry byte fields as base64 under "$bytes".
std::string base64(const std::string& bytes) {
  return rdr::base64Encode(bytes.data(), int(bytes.size())).c_str();
}

// The reservation reply in the stand-in's JSON form of BED.
std::string reservation(int port, const std::string& address = std::string("\x7f\0\0\x01", 4),
                        const char* extra = "") {
  // Holds the token, user, MAC key, port and address bytes inside "rns/turn-params", plus a
  // bandwidth of 100000. extra is appended inside turn-params. The default address is four
  // loopback bytes; a five-byte address or port 70000 yields the invalid-field failures.
  return R"({"rns/turn-params": {"stn/att-access-token": {"$bytes": ")" + base64(kTurnToken) +
         R"("}, "stn/att-username": ")" + kTurnUser + R"(", "stn/mac-key": {"$bytes": ")" +
         base64(kTurnKey) + R"("}, "any/port": )" + std::to_string(port) +
         R"(, "any/ip-address": {"$bytes": ")" + base64(address) + R"("})" + extra +
         R"(}, "stn/transfer-bandwidth": 100000})";
}

class HostedTurnTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    if (HasFatalFailure()) return;
    turn = std::make_unique<HostedTurn>(config, context);
  }
  ~HostedTurnTest() override {
    // The client goes first, then the maximum time lowered by AllocationFailures is restored.
    turn.reset();
    hostedTurnMaxTime.setValue(5000, 10);
  }

  // The stand-in answers the next reservation with status and body (JSON form of BED).
  void answer(int status, const std::string& body = {}) {
    // Matches POST requests to any path ending in /turn. A body is added only when given, so plain
    // error statuses answer without one.
    std::string rule =
        R"({"method": "POST", "path": "*/turn", "status": )" + std::to_string(status);
    if (!body.empty())
      rule += R"(, "content_type": "application/vnd.kandrel.bed", "body": )" + body;
    standin.addFault(rule + "}");
  }
  // Correlation id 42, region "eu" and bandwidth 250000 are what ReservesAndAllocates finds in the
  // logged request.
  void request(Result& r) { turn->request(standin.baseUrl().c_str(), 42, "eu", 250000, &r); }
  bool run(Result& r) {
    return io::test::runUntil(loop, [&] { return r.calls > 0; });
  }

  // Collects the lines of these three log sources.
  LogLines log{"HostedTurn,TurnDgram,TurnMux"};
  std::unique_ptr<HostedTurn> turn;
};

TEST_F(HostedTurnTest, ReservesAndAllocates) {
  FakeTurn server;
  answer(200, reservation(server.port));
  Result r;
  request(r);
  request(r);  // one attempt per callback
  EXPECT_EQ(r.calls, 0);
  ASSERT_TRUE(run(r));
  // An extra 50 ms would catch a second, late report for r.
  io::test::runFor(loop, 50);
  ASSERT_EQ(r.calls, 1) << r.message;
  ASSERT_TRUE(r.relay);
  EXPECT_EQ(server.event(), "allocate " + std::to_string(r.relay->relayedAddress().getPort()));
  EXPECT_TRUE(r.relay->serverAddress().equals(server.address()));
  EXPECT_EQ(r.relay->serverName(), nullptr);
  EXPECT_EQ(r.relay->getBandwidth(), io::Dgram::scaleForOverhead(100000, 968, 4));
  // Loopback is never a local address: the mapped address counts as external.
  ASSERT_EQ(r.reflexive.size(), 1u);
  EXPECT_STREQ(r.reflexive[0].second.getHostText(), "127.0.0.1");
  // The mapped port equals the local port of the socket it was learned on.
  EXPECT_EQ(r.reflexive[0].second.getPort(),
            io::IpInfo(r.reflexive[0].first->socket().socket, true).getPort());
  EXPECT_EQ(r.hosts.size(), collectLocalAddresses().size());
  EXPECT_TRUE(log.has("TURN reservation succeeded: token of 15 bytes"));
  EXPECT_TRUE(log.has("TURN bandwidth: 100000B/s"));
  EXPECT_TRUE(log.has(std::string("Using TURN server at ") + server.address().getEndpointText()));
  EXPECT_TRUE(log.has("Detected NAT. Local address 127.0.0.1::"));

  // What was asked for.
  auto entries = standin.log();
  bool found = false;
  for (const plat::JsonPtr& e : *entries) {
    plat::JsonObject* o = e->asObject();
    if (std::string(o->getString("method")->c_str()) != "POST") continue;
    found = true;
    plat::JsonObject* body = o->get("body")->asObject();
    EXPECT_EQ(body->get("rns/complete-correlation-id")->asNumber()->value, 42);
    EXPECT_STREQ(body->getString("rns/region-name")->c_str(), "eu");
    EXPECT_EQ(body->get("stn/transfer-bandwidth")->asNumber()->value, 250000);
  }
  EXPECT_TRUE(found);

  // Dropping the last references to the relay and its sockets makes the client send a Refresh with
  // lifetime 0, which in TURN ends the allocation.
  r.relay = TurnDgramPtr();
  r.reflexive.clear();
  EXPECT_EQ(server.event(), "refresh 0");
  log.expectNoSecrets();
}

// A server given by name keeps its name, for the relayed candidate.
TEST_F(HostedTurnTest, ServerGivenByName) {
  FakeTurn server;
  // The DNS name is appended inside turn-params, next to the numeric address.
  answer(200, reservation(server.port, std::string("\x7f\0\0\x01", 4),
                          R"(, "any/dns-name": "127.0.0.1")"));
  Result r;
  request(r);
  ASSERT_TRUE(run(r));
  ASSERT_TRUE(r.relay) << r.message;
  EXPECT_STREQ(r.relay->serverName(), "127.0.0.1");
  EXPECT_TRUE(r.relay->serverAddress().equals(server.address()));
}

TEST_F(HostedTurnTest, UnusableReservations) {
  FakeTurn server;
  struct Case {
    int status;
    std::string body;
    const char* errorId;
    const char* logLine;
  } cases[] = {
      {409, "", "TRNNoCompletionTask", "Reservation failed: "},
      {500, "", "TRNReservationFailed", "Reservation failed: "},
      {200, "{}", "TRNReservationFailed",
       "TURN reservation failed: BED key 'rns/turn-params' not found"},
      {200, reservation(server.port, std::string("\x7f\0\0\x01\x01", 5)), "TRNReservationFailed",
       "TURN reservation failed: Invalid any/ip-address"},
      {200, reservation(70000), "TRNReservationFailed",
       "TURN reservation failed: Invalid any/port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorId + std::string(" ") + c.logLine);
    answer(c.status, c.body);
    Result r;
    request(r);
    ASSERT_TRUE(run(r));
    EXPECT_EQ(r.errorId, c.errorId);
    EXPECT_TRUE(log.has(c.logLine));
    EXPECT_FALSE(turn->serviceDown());
  }
  // Waits up to 200 for a server event and finds none: no failed reservation led to an Allocate.
  EXPECT_EQ(server.event(200), "");  // no Allocate went out
  log.expectNoSecrets();
}

// An Allocate success without LIFETIME holds the allocation for the default 300 s: its first
// Refresh goes out at half of that, not before.
TEST_F(HostedTurnTest, AllocationWithoutLifetimeLastsThreeHundredSeconds) {
  FakeTurn server(R"({"allocate_lifetime": null})");
  answer(200, reservation(server.port));
  Result r;
  request(r);
  ASSERT_TRUE(run(r));
  ASSERT_TRUE(r.relay) << r.message;
  EXPECT_EQ(server.event().rfind("allocate ", 0), 0u);
  // The first Refresh is due at 150000 ms, half of 300 s. 149000 ms is still short of it; 2000 ms
  // more passes it.
  plat::ManualClock clock;
  clock.advanceMs(149000);
  io::test::runUntilReal(
      loop, [] { return false; }, 100);
  EXPECT_EQ(server.event(200), "");
  clock.advanceMs(2000);
  io::test::runUntilReal(
      loop, [] { return false; }, 100);
  EXPECT_EQ(server.event(), "refresh 600");
}

TEST_F(HostedTurnTest, AllocationFailures) {
  {
    // Refused: no rest for the service.
    FakeTurn server(R"({"allocate_error": 486})");
    answer(200, reservation(server.port));
    Result r;
    request(r);
    ASSERT_TRUE(run(r));
    EXPECT_EQ(r.errorId, "TRNAllocationFailed");
    EXPECT_TRUE(log.has("Received Allocate error (code=486)"));
    EXPECT_FALSE(turn->serviceDown());
  }
  // An answer without the mapped address does not count: the attempt times out, and TURN then
  // rests for half an hour.
  FakeTurn server(R"({"omit_mapped": true})");
  answer(200, reservation(server.port));
  // 400 ms makes the attempt time out quickly, and the timeout line quotes this value.
  hostedTurnMaxTime.setValue(400, 10);
  Result r;
  request(r);
  ASSERT_TRUE(run(r));
  EXPECT_EQ(r.errorId, "TRNAllocationFailed");
  EXPECT_TRUE(log.has("Invalid Allocate success response"));
  EXPECT_TRUE(log.has("TURN timed out after 400ms"));
  EXPECT_TRUE(turn->serviceDown());

  Result again;
  request(again);
  EXPECT_EQ(again.calls, 0);  // never from inside request
  // While TURN rests, the attempt is skipped and reported as a reservation failure, after request
  // has returned.
  ASSERT_TRUE(run(again));
  EXPECT_EQ(again.errorId, "TRNReservationFailed");
  EXPECT_TRUE(log.has("Skipping TURN while service down"));

  // A cancelled attempt never reports.
  turn = std::make_unique<HostedTurn>(config, context);
  Result cancelled;
  request(cancelled);
  turn->cancel(&cancelled);
  io::test::runFor(loop, 300);
  EXPECT_EQ(cancelled.calls, 0);
}

}  // namespace
