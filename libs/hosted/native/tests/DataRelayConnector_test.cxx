// The data-relay session protocol, first against a relay played by the test over an in-memory
// connection (every frame, split frames, timers on a manual clock), then against the cloud
// stand-in's relay with a session its broker allocated.

#include <hosted/native/DataRelayConnector.h>

#include <hosted/native/ConnectionBrokerRequest.h>
#include <hosted/tests/CloudStandin.h>

#include <io/TcpConnector.h>
#include <io/testing/MemIo.h>
#include <io/testing/PairConnector.h>
#include <io/tests/Loopback.h>
#include <io/tests/PythonPeer.h>
#include <io/tests/RunLoop.h>

#include <plat/ManualClock.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/Peer.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace hosted;
using io::test::Outcome;
using io::testing::MemIo;

namespace {

// Copies the string's bytes into an MBuf, the form in which the connector takes its session id and
// secret.
plat::MBuf<unsigned char> bytesOf(const std::string& s) {
  plat::MBuf<unsigned char> b;
  b.assign(int(s.size()), reinterpret_cast<const unsigned char*>(s.data()));
  return b;
}

// Builds one relay frame: a type byte, a version byte, a one-byte payload length, then the
// payload. frame(129, "0123456789") is 13 bytes, 3 of header and 10 of payload; because the length
// is a single byte, payloads here stay at 255 bytes or fewer.
std::string frame(int type, const std::string& payload = {}, int version = 0) {
  return std::string{char(type), char(version), char(payload.size())} + payload;
}

const std::string kSession = "session-1";
const std::string kSecret = "secret-of-relay!";

// Plays the relay over an in-memory pair: the connector dials through a PairConnector, the test
// reads the connector's bytes with sent() and answers with send(), and each step runs loop turns
// so the connector has reacted before the next check.
class DataRelayScriptTest : public ::testing::Test {
 protected:
  // Routes the DataRelay log source to the collecting destination, so logged() can compare the
  // connector's log lines.
  DataRelayScriptTest() : log("relay-collect") {
    plat::applyLogParameter("DataRelay:relay-collect:100");
  }
  // The destructor body runs before any member is destroyed, so the connector, the relay end and
  // the tunnel are all released while the loop and the clock still exist; the turns then let the
  // in-memory ends finish closing, and the log routing is cleared for the next test.
  ~DataRelayScriptTest() override {
    connector.reset();
    closeRelay();
    out.tunnel.reset();
    turns();  // in-memory ends go on a later turn
    plat::applyLogParameter("");
  }
  void closeRelay() {
    if (relay) relay->shutdown(false, false);
    relay = nullptr;
  }
  // The PairConnector stores the test's end of the connection in relay and counts each dial in
  // starts; peerJoinMs reaches setPeerJoinTimeout before start, so the join timer exists from the
  // beginning of the attempt.
  void start(const std::string& session = kSession, int peerJoinMs = -1) {
    connector = std::make_unique<DataRelayConnector>(
        std::make_unique<io::testing::PairConnector>(&relay, &starts), bytesOf(session),
        bytesOf(kSecret));
    connector->setPeerJoinTimeout(peerJoinMs);
    connector->start(&out);
    turns();
  }
  // Runs n turns of the in-memory transport, five by default, so that a write on one end has
  // reached the other end before the caller checks.
  void turns(int n = 5) {
    for (int i = 0; i < n; ++i)
      MemIo::turn();
  }
  // Everything the connector has sent so far.
  std::string sent() {
    std::string bytes;
    rdr::InStream& in = *relay->getInStream();
    try {
      // check(false, 1) does not wait, so the loop ends as soon as no byte is buffered; a
      // plat::Exception from the stream also ends it, and the bytes read so far are kept.
      while (in.check(false, 1))
        bytes += char(in.readU8());
    } catch (plat::Exception&) {
    }
    return bytes;
  }
  // Flushes before turning, so the connector has handled these bytes by the time send returns.
  void send(const std::string& bytes) {
    relay->getOutStream()->writeBytes(bytes.data(), int(bytes.size()));
    relay->getOutStream()->flush();
    turns();
  }
  // takeTexts drains the destination, so each call returns only the lines logged since the
  // previous call.
  std::vector<std::string> logged() { return log.takeTexts(); }

  io::FdManager loop;
  plat::ManualClock clock;
  plat::test::CollectDest log;
  // Stays null until the connector dials through the PairConnector.
  MemIo* relay = nullptr;
  int starts = 0;
  Outcome out;
  std::unique_ptr<DataRelayConnector> connector;
};

// The handshake with frames cut into single bytes; the response is SHA-1 over secret, session
// id and challenge; bytes after START_TRANSFER stay for the new owner.
TEST_F(DataRelayScriptTest, JoinsWithAShortestChallengeSentByteByByte) {
  start();
  ASSERT_TRUE(relay);
  // The connector opens with the fixed greeting and a type-0 frame carrying the session id, before
  // the relay has sent anything.
  EXPECT_EQ(sent(), "KANDREL DATA-RLY" + frame(0, kSession));
  const std::string challenge = frame(129, "0123456789");
  // One byte per send: nothing may be answered before the last of the challenge frame's 13 bytes
  // arrives, so the connector must buffer partial frames.
  for (char c : challenge) {
    EXPECT_EQ(sent(), "");
    send(std::string(1, c));
  }
  const std::string response = sent();
  // 23 bytes: a 3-byte header of type 1, version 0 and length 20, then the 20-byte SHA-1 digest.
  ASSERT_EQ(response.size(), 23u);
  EXPECT_EQ(response.substr(0, 3), std::string("\x01\x00\x14", 3));
  EXPECT_EQ(plat::test::hex(response.substr(3)), "8817b9a2ccab2e96176cd7226cca8c8cf3351cf7");
  // The acknowledgement, START_TRANSFER and 12 bytes of the next protocol arrive in a single
  // write; the connector has to stop parsing at START_TRANSFER and leave those 12 bytes readable
  // from the tunnel.
  send(frame(130) + frame(131) + "RFB 005.000\n");
  ASSERT_EQ(out.reports, 1);
  ASSERT_TRUE(out.tunnel) << out.message;
  // The connector's last frame is an empty type-3 frame, sent after START_TRANSFER.
  EXPECT_EQ(sent(), frame(3));
  rdr::InStream& in = *out.tunnel->getInStream();
  std::string rest(12, '\0');
  in.readBytes(rest.data(), 12);
  EXPECT_EQ(rest, "RFB 005.000\n");
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"Underlying TCP connection established", "received CHALLENGE",
                                      "received KEEP_ALIVE_ACK", "received START_TRANSFER"}));
  EXPECT_EQ(connector->state(), DataRelayConnector::State::Transferred);
}

// Keep-alives every 5 s until START_TRANSFER, acknowledged or not; the join time-out after it
// has no effect.
TEST_F(DataRelayScriptTest, KeepAlivesUntilTransfer) {
  start(kSession, 12000);
  // Discards the greeting and the session frame, so the checks below see only keep-alives.
  sent();
  for (int i = 0; i < 2; ++i) {
    // At 4999 ms nothing is sent, and at 5000 ms an empty type-2 frame is sent; a second round
    // with no acknowledgement between them shows that the timer restarts after each keep-alive.
    clock.advanceMs(4999);
    turns();
    EXPECT_EQ(sent(), "");
    clock.advanceMs(1);
    turns();
    EXPECT_EQ(sent(), frame(2));
  }
  // A challenge followed directly by START_TRANSFER, with no acknowledgement frame, still hands
  // over the tunnel.
  send(frame(129, std::string(16, 'c')) + frame(131));
  ASSERT_TRUE(out.tunnel) << out.message;
  sent();
  // 20000 ms passes both the 5-s keep-alive period and the 12000-ms join limit, yet no frame and
  // no second report follow.
  clock.advanceMs(20000);
  turns();
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(out.reports, 1);
}

TEST_F(DataRelayScriptTest, PeerJoinTimeout) {
  start(kSession, 12000);
  send(frame(129, std::string(16, 'c')));
  // The clock has not moved since start, so at 11999 ms there is no report yet, and at 12000 ms
  // the attempt fails and the relay end sees the connection closed.
  clock.advanceMs(11999);
  turns();
  EXPECT_EQ(out.reports, 0);
  clock.advanceMs(1);
  turns();
  EXPECT_EQ(out.message, "Peer did not join Data-Relay session");
  EXPECT_TRUE(relay->peerClosed());
}

// Every frame out of place fails the attempt and closes the connection.
TEST_F(DataRelayScriptTest, RefusedFrames) {
  const std::string challenge = frame(129, std::string(16, 'c'));
  // Reason bytes 0 to 3 map to fixed texts, and any other reason, such as 7 or 255, is reported by
  // its number; a version byte of 1 has its own message, and every other case here, including a
  // 9-byte challenge, gives Server protocol error.
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  } cases[] = {
      {"short challenge", frame(129, std::string(9, 'c')), "Server protocol error"},
      {"second challenge", challenge + challenge, "Server protocol error"},
      {"start before the challenge", frame(131), "Server protocol error"},
      {"start with a payload", challenge + frame(131, "x"), "Server protocol error"},
      {"acknowledgement with a payload", frame(130, "x"), "Server protocol error"},
      {"failed without a reason", frame(128), "Server protocol error"},
      {"failed with two bytes", frame(128, "\x01\x02"), "Server protocol error"},
      {"a client's frame type", frame(2), "Server protocol error"},
      {"unknown type", frame(200), "Server protocol error"},
      {"version 1", frame(129, std::string(16, 'c'), 1), "Unsupported protocol version"},
      {"failed 0", frame(128, std::string(1, '\0')), "Session rejected: Invalid message"},
      {"failed 1", frame(128, "\x01"), "Session rejected: Unknown session Id"},
      {"failed 2", frame(128, "\x02"), "Session rejected: Invalid response to challenge"},
      {"failed 3", frame(128, "\x03"), "Session rejected: Timeout waiting for peer"},
      {"failed 7", frame(128, "\x07"), "Session rejected: unknown reason 7"},
      {"failed 255", frame(128, "\xff"), "Session rejected: unknown reason 255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a fresh outcome, connector and relay end, so reports counts only the
    // reports of this case.
    out = Outcome();
    start();
    send(c.input);
    EXPECT_EQ(out.reports, 1);
    EXPECT_EQ(out.message, c.message);
    EXPECT_TRUE(relay->peerClosed());
    EXPECT_EQ(connector->state(), DataRelayConnector::State::Failed);
    // The same teardown as the destructor, so the next case's start gets a new relay end.
    connector.reset();
    closeRelay();
    turns();
  }
}

TEST_F(DataRelayScriptTest, RelayClosingFailsTheAttempt) {
  start();
  send(frame(129, std::string(16, 'c')));
  // The relay closes after the challenge, while the connector still waits for START_TRANSFER.
  closeRelay();
  turns();
  EXPECT_EQ(out.message, "The data relay closed the connection");
}

// A session id that no frame can carry fails the attempt before any connection is made.
TEST_F(DataRelayScriptTest, OverlongSessionIdFails) {
  // 255 bytes is the most a single length byte can hold, so this id still goes out whole in the
  // session frame.
  start(std::string(255, 's'));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(sent(), "KANDREL DATA-RLY" + frame(0, std::string(255, 's')));
  connector.reset();
  closeRelay();

  // One byte more fails the attempt with the length in its message, and starts stays at 1, so the
  // PairConnector is not dialled a second time.
  start(std::string(256, 's'));
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(out.message, "Data-Relay session id of 256 bytes is too long");
}

// --- against the stand-in's relay -----------------------------------------------------------

struct BrokerAnswer : ConnectionBrokerRequestCallback {
  void brokerRequestComplete(ConnectionBrokerRequest*, const plat::SharedArray<>& body,
                             const char* type) override {
    // Decodes the reply body according to its content type; allocate waits until either reply or
    // message is set.
    BedReader reader(body.get(), body.length());
    reply = reader.read(type, true);
  }
  void brokerRequestFailed(ConnectionBrokerRequest*, const HostedException& e) override {
    message = e.str();
  }
  BedPtr reply;
  std::string message;
};

class DataRelayStandinTest : public test::CloudDiscoveryTest {
 protected:
  void SetUp() override {
    CloudDiscoveryTest::SetUp();
    // Skips the post when the base class setup has already failed fatally.
    if (HasFatalFailure()) return;
    standin.callJson("POST", "/_test/broker/123456789/viewer",
                     R"({"offer": {"rns/peer-addresses": [], "rns/shared-secret": )"
                     R"({"$bytes": "AAAAAAAAAAAAAAAAAAAAAA=="}, )"
                     R"("any/application-data": {"$bytes": "4AEA"}}, "p2p": false})");
  }
  // A relay session from the broker: port, session id and shared secret.
  void allocate() {
    HostedUri path(nullptr, "data-relay");
    path.appendPath(standin.session("viewer_principal").c_str());
    BedMap body;
    body.set("any/application-data", BedPtr(new BedOpaque("\xe0\x01\x00", 3)));
    plat::MBuf<unsigned char> bytes;
    bedEncode(body, bytes);
    BrokerAnswer answer;
    ConnectionBrokerRequest request(*config, *discovery, *context, &answer, path.str(), "POST",
                                    bytes);
    request.start();
    // An ASSERT inside a void helper returns only from allocate, which is why callers wrap
    // allocate in ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_TRUE(io::test::runUntil(loop, [&] { return answer.reply || !answer.message.empty(); }))
        << answer.message;
    ASSERT_TRUE(answer.reply) << answer.message;
    // The relay's port, session id and shared secret come from the reply's cnn/address map and are
    // stored in the members that connector() reads.
    const BedMap& address = answer.reply->asMap().get("cnn/address").asMap();
    port = int(address.get("any/port").asInt().value);
    sessionId = address.get("rly/session-id").asOpaque().bytes;
    secret = address.get("rly/shared-secret").asOpaque().bytes;
  }
  // Every call makes a new connector into the same allocated session, with a 10000-ms join timeout
  // unless told otherwise.
  std::unique_ptr<DataRelayConnector> connector(int peerJoinMs = 10000) {
    auto c = std::make_unique<DataRelayConnector>(io::makeTcpConnector("127.0.0.1", port),
                                                  sessionId, secret);
    c->setPeerJoinTimeout(peerJoinMs);
    return c;
  }

  int port = 0;
  plat::MBuf<unsigned char> sessionId, secret;
};

// Both ends of a session join through the relay and then reach each other.
TEST_F(DataRelayStandinTest, BothSidesJoin) {
  ASSERT_NO_FATAL_FAILURE(allocate());
  Outcome a, b;
  auto first = connector();
  auto second = connector();
  first->start(&a);
  second->start(&b);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return a.reports && b.reports; }));
  ASSERT_TRUE(a.tunnel && b.tunnel) << a.message << " / " << b.message;
  a.tunnel->getOutStream()->writeBytes("hello", 5);
  a.tunnel->getOutStream()->flush();
  char got[5] = {};
  ASSERT_TRUE(io::test::runUntil(loop, [&] {
    try {
      // check(false, 5) does not wait; an exception while the tunnel settles counts as not yet
      // ready.
      return b.tunnel->getInStream()->check(false, 5) && b.tunnel->getInStream()->nUnread() >= 5;
    } catch (plat::Exception&) {
      return false;
    }
  }));
  b.tunnel->getInStream()->readBytes(got, 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  plat::SharedPtr<plat::JsonArray> connections =
      plat::JsonValue::asObjectPtr(standin.callJson("GET", "/_test/relay/log"))
          ->getArray("connections");
  ASSERT_EQ(connections->size(), 2u);
  for (const plat::JsonPtr& c : *connections)
    EXPECT_TRUE(c->asObject()->get("response_ok")->asBool()->value);
}

// The relay's refusals, each reported once with its text.
TEST_F(DataRelayStandinTest, Refusals) {
  struct Case {
    const char* name;
    const char* settings;
    const char* wrongSecret;
    const char* message;
  } cases[] = {
      {"wrong secret", nullptr, "not the secret!!",
       "Session rejected: Invalid response to challenge"},
      {"no peer", R"({"relay": {"peer_wait_secs": 0.3}})", nullptr,
       "Session rejected: Timeout waiting for peer"},
      {"invalid message", R"({"relay": {"fail_reason": 0}})", nullptr,
       "Session rejected: Invalid message"},
      {"short challenge", R"({"relay": {"challenge_len": 9}})", nullptr, "Server protocol error"},
      {"never started", R"({"relay": {"no_start": true}})", nullptr,
       "Peer did not join Data-Relay session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets every relay setting back to one base set before each case, so that one case's setting
    // does not carry into the next.
    standin.callJson("PUT", "/_test/config",
                     R"({"relay": {"peer_wait_secs": 10, "fail_reason": null, )"
                     R"("challenge_len": 16, "no_start": false}})");
    if (c.settings) standin.configure(c.settings);
    ASSERT_NO_FATAL_FAILURE(allocate());
    // The secret is replaced after the allocation, so the challenge response no longer matches
    // what the relay expects.
    if (c.wrongSecret) secret = bytesOf(c.wrongSecret);
    // A joining peer for the case that needs one to reach START_TRANSFER's absence.
    Outcome peerOutcome;
    std::unique_ptr<DataRelayConnector> peer;
    if (strstr(c.name, "never")) {
      peer = connector(1000);
      peer->start(&peerOutcome);
    }
    Outcome result;
    // With a 1000-ms join timeout, the case without START_TRANSFER reports well inside runUntil's
    // 8000-ms cap.
    auto attempt = connector(1000);
    attempt->start(&result);
    ASSERT_TRUE(io::test::runUntil(
        loop, [&] { return result.reports > 0; }, 8000));
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.reports, 1);
  }
}

TEST_F(DataRelayStandinTest, UnknownSessionAndClosedConnection) {
  ASSERT_NO_FATAL_FAILURE(allocate());
  // The id is replaced after the allocation, so the relay receives a session id it never issued.
  sessionId = bytesOf("no such session");
  Outcome unknown;
  auto attempt = connector();
  attempt->start(&unknown);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return unknown.reports > 0; }));
  EXPECT_EQ(unknown.message, "Session rejected: Unknown session Id");

  // A server that closes without a word.
  io::test::PythonPeer closing("send 0");
  Outcome closed;
  // Dials the PythonPeer's port using the same id and secret.
  DataRelayConnector silent(io::makeTcpConnector("127.0.0.1", closing.address.getPort()), sessionId,
                            secret);
  silent.start(&closed);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return closed.reports > 0; }));
  EXPECT_EQ(closed.message, "The data relay closed the connection");
}

}  // namespace
