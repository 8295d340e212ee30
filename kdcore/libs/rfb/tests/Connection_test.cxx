/*
 * Tests a server connection's handshake, closing and keep-alive behaviour against scripted input.
 * Covered here are the version greeting, refusal before the greeting, keep-alive timing (including
 * holds and a real slow TCP link), sync messages, wire-string conversion, state serialisation and
 * the extension lifecycle. Most tests use the ConnTest fixture: bytes go in with io.feed, the
 * connection processes them through drain(), and what it wrote comes back from io.take().
 * SlowLinkTest instead runs an FdManager loop over a TCP pair, with a SlowViewer that reads at a
 * fixed rate.
 */
#include <rfb/Extension.h>
#include <rfb/SMsgWriter.h>
#include <rfb/tests/ConnTestBase.h>
#include <rfb/tests/SlowViewer.h>

#include <rdr/testing/Bytes.h>
#include <rdr/testing/TcpPair.h>

#include <io/FdIo.h>
#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <plat/ManualClock.h>

#include <sys/socket.h>

using rdr::testing::bytes;

namespace rfb {
namespace {

using testing::ConnTest;
using testing::framed;

// One row of the greeting table: an optional ProtocolVersion setting, the bytes the client sends,
// and the expected outcome.
struct GreetingCase {
  const char* setting;  // ProtocolVersion
  std::string client;   // the client's greeting
  const char* offered;  // the server's greeting
  // The exact ProtocolError text that drain() must throw.
  const char* error;    // null: accepted
  // Checked only when error is null, against both version and peerVersion.
  Version result;       // the version in force afterwards
};

class Greeting : public ConnTest, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(Greeting, OfferAndAnswer) {
  const GreetingCase& c = GetParam();
  // An empty setting keeps the default, which the cases show offering 5.0; the "6.0" row shows a
  // higher setting is still offered as 5.0.
  if (*c.setting) setParam("ProtocolVersion", c.setting);
  conn.sendVersion();
  // The server's greeting is written before any client input, and the connection then waits in
  // stateReadingVersion.
  EXPECT_EQ(io.take(), c.offered);
  EXPECT_EQ(conn.state, SConnection::stateReadingVersion);
  io.feed(c.client);
  try {
    drain();
    EXPECT_FALSE(c.error) << c.error;
    EXPECT_EQ(conn.version, c.result);
    EXPECT_EQ(conn.peerVersion, c.result);
    // EXPECT_GE depends on the state enum being ordered by progress through the handshake.
    EXPECT_GE(conn.state, SConnection::stateSecurity);
  } catch (plat::ProtocolError& e) {
    ASSERT_TRUE(c.error) << e.str();
    EXPECT_STREQ(e.str(), c.error);
  }
}

// The client may answer with any version from 3.3 up to the one offered. A major version above the
// offer is refused: with setting 3.8, an answer of 4.0 gives "bad major version 4". Twelve bytes
// that do not match the "RFB ddd.ddd" shape are refused as not an RFB client.
INSTANTIATE_TEST_SUITE_P(
    Cases, Greeting,
    ::testing::Values(
        GreetingCase{"", "RFB 003.008\n", "RFB 005.000\n", nullptr, Version(3, 8)},
        GreetingCase{"", "RFB 005.000\n", "RFB 005.000\n", nullptr, Version(5, 0)},
        GreetingCase{"3.8", "RFB 003.003\n", "RFB 003.008\n", nullptr, Version(3, 3)},
        GreetingCase{"6.0", "RFB 004.001\n", "RFB 005.000\n", nullptr, Version(4, 1)},
        // The twelfth byte only has to end the number.
        GreetingCase{"", "RFB 003.008x", "RFB 005.000\n", nullptr, Version(3, 8)},
        GreetingCase{"", "RFB 006.000\n", "RFB 005.000\n", "bad major version 6 requested"},
        GreetingCase{"3.8", "RFB 004.000\n", "RFB 003.008\n", "bad major version 4 requested"},
        GreetingCase{"", "RFB 002.000\n", "RFB 005.000\n", "bad protocol version 2.0"},
        GreetingCase{"", "RFB 03.0008\n", "RFB 005.000\n",
                     "reading version failed: not an RFB client?"},
        GreetingCase{"", "XFB 003.008\n", "RFB 005.000\n",
                     "reading version failed: not an RFB client?"},
        GreetingCase{"", "RFB 003.0081", "RFB 005.000\n",
                     "reading version failed: not an RFB client?"},
        GreetingCase{"", "RFB 0x3.008\n", "RFB 005.000\n",
                     "reading version failed: not an RFB client?"}));

// With eleven bytes available, processMsg returns false and the state stays unchanged; only the
// twelfth byte completes the greeting.
TEST_F(ConnTest, ElevenBytesAndAPauseIsNoError) {
  conn.sendVersion();
  io.feed("RFB 003.008");
  EXPECT_FALSE(conn.processMsg());
  EXPECT_EQ(conn.state, SConnection::stateReadingVersion);
  io.feed("\n");
  drain();
  EXPECT_EQ(conn.version, Version(3, 8));
  EXPECT_EQ(conn.state, SConnection::stateWaitingForInit);
}

// Closing before any greeting writes a 3.3 greeting, four zero bytes, a 32-bit length of 7 and
// then the 7 bytes of "Not now". A second close after stateClosed writes nothing.
TEST_F(ConnTest, RefusalBeforeTheGreetingInTheFormOf33) {
  conn.close(ConnClose("Not now", "ConnFailed", 13));
  EXPECT_EQ(io.take(), "RFB 003.003\n" + bytes({0, 0, 0, 0, 0, 0, 0, 7}) + "Not now");
  EXPECT_EQ(conn.state, SConnection::stateClosed);
  conn.close(ConnClose("Again", "ConnFailed", 13));
  EXPECT_EQ(io.take(), "");

  testing::Recorder rec2;
  io::testing::HeldFeedIo io2;
  // A separate connection, accepted on a HeldFeedIo and closed with code 3, writes nothing at all.
  SConnection silent(&rec2);
  silent.accept(&io2);
  silent.close(ConnClose("Not now", "ConnFailed", 3));
  EXPECT_EQ(io2.take(), "");
}

// Intervals are in seconds and keepAliveMs is in milliseconds. With requiresKeepAlive set, 0 and
// 300 both give 60000. Without it, 300 gives 300000, and 0 gives -1, meaning no keep-alive.
TEST_F(ConnTest, KeepAliveIntervals) {
  struct Case {
    int interval;
    bool required;
    int ms;
  } cases[] = {{0, true, 60000}, {300, true, 60000}, {300, false, 300000}, {0, false, -1}};
  // A 4.1 client, because versions below 4 get no keep-alive at all.
  connect("RFB 004.001\n");
  for (const Case& c : cases) {
    if (c.required)
      io.addProperty("requiresKeepAlive");
    else
      io.properties().clear();
    conn.setKeepAliveInterval(c.interval);
    EXPECT_EQ(conn.keepAliveMs(), c.ms) << c.interval << " " << c.required;
  }
}

TEST_F(ConnTest, KeepAliveSyncAndItsResponseTime) {
  plat::ManualClock clock;
  // The English locale fixes the close text that is checked at the end.
  loc::LocaleSetter english("en");
  connect("RFB 005.000\n");
  io.take();
  // A 3-second response timeout and a 10-second interval, both in seconds.
  conn.setKeepAliveResponseTimeout(3);
  conn.setKeepAliveInterval(10);
  // The sync as it appears on the wire: a last-frame header of length 7, type 20, a 4-byte id, and
  // a trailing flag of 0 for a request.
  const std::string sync = bytes({0x80, 7, 0, 20, 0xce, 0xeb, 0xa1, 0x17, 0});
  clock.advanceMs(10000);
  timers.processTimers();
  EXPECT_EQ(io.take(), sync);
  EXPECT_TRUE(conn.responseTimerRunning());
  // Other input keeps the peer alive: each message restarts the wait.
  for (int i = 0; i < 3; ++i) {
    // Three rounds of 2000 ms add up to 6 s, twice the response timeout. The connection survives
    // only because each type-4 message restarts the wait.
    clock.advanceMs(2000);
    timers.processTimers();
    io.feed(framed(4, bytes({1, 0, 0, 0, 0, 0, 0x61})));
    drain();
  }
  EXPECT_NE(conn.state, SConnection::stateClosed);
  // The answer stops the wait.
  io.feed(framed(20, bytes({0xce, 0xeb, 0xa1, 0x17, 1})));
  drain();
  EXPECT_FALSE(conn.responseTimerRunning());
  // The next sync goes unanswered: the connection closes.
  clock.advanceMs(10000);
  timers.processTimers();
  clock.advanceMs(3000);
  timers.processTimers();
  EXPECT_EQ(conn.state, SConnection::stateClosed);
  EXPECT_STREQ(conn.closeReason.reason(), "NoKeepAliveResponse");
  EXPECT_STREQ(conn.closeReason.text(), "Timed out waiting for response to \"keep alive\" message");
}

// While the owner keeps the peer's input unread, an unanswered sync closes nothing; once the hold
// ends the answer has the whole response time again.
TEST_F(ConnTest, KeepAliveWaitsWhileThePeersInputIsHeld) {
  plat::ManualClock clock;
  connect("RFB 005.000\n");
  io.take();
  conn.setKeepAliveResponseTimeout(3);
  conn.setKeepAliveInterval(10);
  const std::string sync = bytes({0x80, 7, 0, 20, 0xce, 0xeb, 0xa1, 0x17, 0});
  auto advance = [&](int ms) {
    clock.advanceMs(ms);
    timers.processTimers();
  };
  // The first sync, sent at 10 s, starts the response timer.
  advance(10000);
  ASSERT_TRUE(conn.responseTimerRunning());
  // Holding stops the response timer; 13 more intervals (130 s) then pass without a close.
  conn.holdKeepAlive(true);
  for (int i = 0; i < 13; ++i)
    advance(10000);
  EXPECT_NE(conn.state, SConnection::stateClosed);
  EXPECT_FALSE(conn.responseTimerRunning());
  // Syncs still go, to keep the path alive.
  EXPECT_EQ(io.take().size(), 14 * sync.size());
  conn.holdKeepAlive(false);
  // After the hold ends, 2999 ms is still inside the full 3000 ms wait, so this answer is in time.
  advance(2999);
  io.feed(framed(20, bytes({0xce, 0xeb, 0xa1, 0x17, 1})));
  drain();
  EXPECT_FALSE(conn.responseTimerRunning());
  EXPECT_NE(conn.state, SConnection::stateClosed);

  // A sync sent during a hold is waited for from the hold's end.
  conn.holdKeepAlive(true);
  // The timer stays off while the hold lasts and starts only on release; exactly 3000 ms after
  // that, the connection closes.
  advance(10000);
  EXPECT_FALSE(conn.responseTimerRunning());
  conn.holdKeepAlive(false);
  EXPECT_TRUE(conn.responseTimerRunning());
  advance(3000);
  EXPECT_EQ(conn.state, SConnection::stateClosed);
  EXPECT_STREQ(conn.closeReason.reason(), "NoKeepAliveResponse");
}

// A viewer on a slow TCP link with seconds of output queued in the kernel in front of each
// keep-alive sync, while the server keeps writing as it would screen updates.
class SlowLinkTest : public ::testing::Test {
 protected:
  SlowLinkTest() {
    // Version 5 greetings are handled by f5. The destructor unregisters it before f5 is destroyed.
    SConnection::registerProtoFactory(5, &f5);
    // The kernel holds about four seconds of output at the viewer's pace, against a one-second
    // response time.
    int queued = 64 << 10;
    setsockopt(tcp.server.fd(), SOL_SOCKET, SO_SNDBUF, &queued, sizeof queued);
    int small = 4096;
    setsockopt(tcp.client.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The viewer owns the client end of the pair and reads 64 KiB per second.
    viewer = std::make_unique<testing::SlowViewer>(tcp.client.release(), 64 << 10);
    driver.conn = &slow;
    auto* transport = new io::FdIo(tcp.server.release(), true, false);
    slow.accept(transport);
    // Readable and writable events from the manager go to driver, which feeds them to slow.
    transport->setHandler(&driver, true);
  }
  ~SlowLinkTest() override {
    // The transport is dropped first, then the factory pointer to the member f5 is cleared from
    // the registry.
    slow.transport.reset();
    SConnection::registerProtoFactory(5, nullptr);
  }

  void connectViewer() {
    slow.sendVersion();
    viewer->sendRaw("RFB 005.000\n");
    // Type 16 carries the client's initialisation, after which the connection reaches
    // stateInitialised.
    viewer->sendMsg(16, "\x01");
    ASSERT_TRUE(run([&] { return slow.state == SConnection::stateInitialised; }));
    // A one-second timeout and a one-second interval, so a sync queued behind seconds of output
    // outlasts the timeout unless the wait is extended.
    slow.setKeepAliveResponseTimeout(1);
    slow.setKeepAliveInterval(1);
  }
  // Runs the loop, the viewer's reading (while reading) and the screen's output until done().
  bool run(const std::function<bool()>& done) {
    // On each pass, the viewer reads (while reading is set) and framebuffer updates are appended
    // until 64 KiB is pending. The queue therefore never drains, and every sync sits behind screen
    // data. The loop stops once done() holds or the connection has closed.
    return io::test::runUntil(manager, [&] {
      if (reading) viewer->poll();
      rdr::OutStream* out = slow.transport ? slow.transport->getOutStream() : nullptr;
      while (slow.state == SConnection::stateInitialised && out && out->bytesPending() < 65536) {
        rdr::OutStream& os = slow.msgWriter()->startMsg(msgTypeFramebufferUpdate);
        os.writeBytes(screen.data(), int(screen.size()));
        slow.msgWriter()->endMsg(true);
      }
      return done() || slow.state == SConnection::stateClosed;
    });
  }

  struct Driver : io::IoHandler {
    void ioReadable(io::Io*) override {
      // Both exceptions are swallowed so that the loop keeps running; run() notices a close
      // through the state check.
      try {
        while (conn->processMsg()) {
        }
      } catch (const ConnClose&) {
      } catch (const rdr::BlockException&) {
      }
    }
    // Lets the connection push pending output once the socket accepts more.
    void ioWritable(io::Io*) override { conn->notifyWritable(); }
    SConnection* conn = nullptr;
  } driver;
  io::FdManager manager;
  testing::TestProtoFactory f5{Version(5, 0)};
  rdr::testing::TcpPair tcp;
  testing::Recorder slowRec;
  testing::TestSConnection slow{&slowRec};
  std::unique_ptr<testing::SlowViewer> viewer;
  // Cleared to stop the viewer from reading, so syncs are never seen and never answered.
  bool reading = true;
  const std::string screen = std::string(65536, '\x5a');
};

TEST_F(SlowLinkTest, AViewerStillTakingDataIsKeptUntilItStopsAnswering) {
  connectViewer();
  // The sync waits seconds behind the queued output; answered once read, it keeps the viewer.
  EXPECT_TRUE(run([&] { return viewer->syncsRead() >= 1; }));
  EXPECT_TRUE(run([&] { return !slow.responseTimerRunning(); }));
  EXPECT_NE(slow.state, SConnection::stateClosed) << slow.closeReason.reason();
  EXPECT_FALSE(viewer->closed());

  // Reading on but answering nothing ends the connection.
  viewer->answerSyncs(false);
  // With a predicate that is always false, run returns only when the connection closes. It reads
  // more syncs before that happens.
  EXPECT_TRUE(run([&] { return false; }));
  EXPECT_EQ(slow.state, SConnection::stateClosed);
  EXPECT_STREQ(slow.closeReason.reason(), "NoKeepAliveResponse");
  EXPECT_GT(viewer->syncsRead(), 1);
}

TEST_F(SlowLinkTest, AViewerThatStopsReadingIsClosed) {
  connectViewer();
  EXPECT_TRUE(run([&] { return viewer->syncsRead() >= 1; }));
  reading = false;
  // Output piles up unread, so the next sync is never answered.
  EXPECT_TRUE(run([&] { return false; }));
  EXPECT_EQ(slow.state, SConnection::stateClosed);
  EXPECT_STREQ(slow.closeReason.reason(), "NoKeepAliveResponse");
}

TEST_F(ConnTest, NoKeepAliveBelowVersion4) {
  connect("RFB 003.008\n");
  // A 3.8 client keeps keepAliveMs at -1 even after an interval is set.
  conn.setKeepAliveInterval(10);
  EXPECT_EQ(conn.keepAliveMs(), -1);
}

TEST_F(ConnTest, SyncRequestsAreAnsweredAndResponsesRecorded) {
  connect("RFB 005.000\n");
  io.take();
  // Two syncs with id 7: the first is a request (flag 0), the second a response (flag 1). Only the
  // request gets an answer, with flag 1, but both reach the callback.
  io.feed(framed(20, bytes({0, 0, 0, 7, 0})) + framed(20, bytes({0, 0, 0, 7, 1})));
  EXPECT_EQ(drain(), bytes({0x80, 7, 0, 20, 0, 0, 0, 7, 1}));
  EXPECT_EQ(rec.syncs, (std::vector<std::pair<uint32_t, bool>>{{7, false}, {7, true}}));
}

TEST_F(ConnTest, WireStringsBelow41UseTheAnsiCodePage) {
  // With the UTF-8 override off, a 4.0 connection converts to a single-byte code page: € becomes
  // 0x80, and characters it lacks become '?'.
  setParam("Utf8WireAlways", "0");
  conn.version = Version(4, 0);
  EXPECT_STREQ(conn.toWireString("Grüße €"),
               "Gr\xfc\xdf"
               "e \x80");
  EXPECT_STREQ(conn.fromWireString("Gr\xfc\xdf"
                                   "e \x80"),
               "Grüße €");
  EXPECT_STREQ(conn.toWireString("日本"), "??");
  conn.version = Version(4, 1);
  EXPECT_STREQ(conn.toWireString("Grüße"), "Grüße");
  // Resetting the parameter to its default makes 4.0 send UTF-8 unchanged as well.
  setParam("Utf8WireAlways", nullptr);
  conn.version = Version(4, 0);
  EXPECT_STREQ(conn.toWireString("Grüße"), "Grüße");

  // Clipboard text: Utf8CutTextAlways is off by default.
  std::string latin = "caf\xe9";
  // At 4.0, clipboard bytes are read as the code page: 0xe9 becomes UTF-8 é.
  WireText t = conn.cutTextFromWire(WireText{latin.data(), 4});
  EXPECT_EQ(std::string(t.data, t.length), "café");
  conn.version = Version(5, 0);
  // At 5.0, the invalid byte is replaced with U+FFFD.
  std::string bad = std::string("a\xff") + '\0' + "b";
  t = conn.cutTextFromWire(WireText{bad.data(), 4});
  EXPECT_EQ(std::string(t.data, t.length), "a\xef\xbf\xbd");  // repaired: ends at the NUL
  std::string good = std::string("a") + '\0' + "b";
  t = conn.cutTextFromWire(WireText{good.data(), 3});
  EXPECT_EQ(std::string(t.data, t.length), good);  // unchanged, NUL kept
}

TEST_F(ConnTest, StateRoundTrip) {
  connect("RFB 004.001\n");
  conn.peerEncs = {16, -314, 1};
  conn.peerExts = {plat::String("B"), plat::String("A")};
  conn.fbRect = Rect(-5, 10, 1920, 1080);
  conn.name = "desk";
  conn.currentEncoding = 5;
  rdr::MemOutStream saved;
  // Restores into a fresh connection, which must consume every saved byte. It must also match
  // field for field; peerUserAgent was never set, so it stays null.
  conn.serializeOut(saved);

  testing::Recorder rec2;
  SConnection restored(&rec2);
  rdr::MemInStream in(saved.data(), saved.length());
  restored.serializeIn(in);
  EXPECT_TRUE(in.atEnd());
  EXPECT_EQ(restored.peerEncs, (std::vector<int32_t>{16, -314, 1}));
  EXPECT_EQ(restored.peerExts, conn.peerExts);
  EXPECT_EQ(restored.fbRect, conn.fbRect);
  EXPECT_STREQ(restored.name.c_str(), "desk");
  EXPECT_FALSE(restored.peerUserAgent.c_str());
  EXPECT_EQ(restored.version, Version(4, 1));
  EXPECT_EQ(restored.state, SConnection::stateInitialised);
  EXPECT_EQ(restored.currentEncoding, 5);
  EXPECT_TRUE(restored.pf.equal(conn.pf));
  EXPECT_TRUE(restored.sproto());
}

// Records the calls a connection makes on an extension.
class TestExtension : public SExtension {
 public:
  // With readyAtOnce false, init skips the base call, so the connection waits until extensionReady
  // is called.
  explicit TestExtension(const char* name, bool readyAtOnce = true)
      : extName(name), readyAtOnce(readyAtOnce) {}
  const char* name() override { return extName; }
  void init(Connection* conn, bool enabled) override {
    calls.push_back(std::string("init ") + (enabled ? "1" : "0"));
    if (readyAtOnce) SExtension::init(conn, enabled);
  }
  void setActive(Connection*, bool active) override {
    calls.push_back(std::string("active ") + (active ? "1" : "0"));
  }
  void peerExtensionEnabled(Connection*, const char* n, bool enabled) override {
    calls.push_back(std::string("peer ") + n + (enabled ? " 1" : " 0"));
  }
  // Reads one byte of the message and records it; anything after that byte is left to the
  // connection.
  bool processMsg(rdr::InStream& is, Connection*) override {
    calls.push_back("msg " + std::to_string(is.readU8()));
    return true;
  }
  void initComplete(Connection*) override { calls.push_back("initComplete"); }

  const char* extName;
  bool readyAtOnce;
  std::vector<std::string> calls;
};

TEST_F(ConnTest, ExtensionsStartAnnounceAndRoute) {
  // Enabling a twice registers it once; b delays initialisation.
  TestExtension a("A"), b("B", false);
  conn.setExtensionEnabled(&a, true);
  conn.setExtensionEnabled(&a, true);  // once only
  conn.setExtensionEnabled(&b, true);
  conn.sendVersion();
  io.take();
  io.feed("RFB 004.001\n");
  drain();
  // b is not ready: the connection waits in state 5 after the client's initialisation.
  EXPECT_EQ(conn.extensionState, 1);
  // The client's initialisation arrives, but nothing is written while b is not ready.
  io.feed(framed(16, bytes({1})));
  drain();
  EXPECT_EQ(conn.state, SConnection::stateInitialisingExtensions);
  EXPECT_EQ(io.take(), "");
  conn.extensionReady(&b);
  EXPECT_EQ(conn.extensionState, 2);
  EXPECT_EQ(conn.state, SConnection::stateInitialised);
  // Announcements in list order, then the server initialisation.
  std::string out = io.take();
  // Each announcement is type 17, carrying a name length, the name and a flag of 1. A comes first,
  // then the following frame.
  EXPECT_EQ(out.substr(0, 10), bytes({0x80, 5, 0, 17, 1, 'A', 1, 0x80, 5, 0}));

  // In order: the peer enables P, a type-18 message for A carries 42 then 99, a type-18 message
  // names an unregistered Z, and the peer disables P. A records only the first byte.
  io.feed(framed(17, bytes({1, 'P', 1})) + framed(18, bytes({1, 'A', 42, 99})) +
          framed(18, bytes({1, 'Z', 1, 2, 3})) + framed(17, bytes({1, 'P', 0})));
  drain();
  EXPECT_FALSE(conn.hasExtension("P"));
  EXPECT_EQ(a.calls, (std::vector<std::string>{"init 1", "initComplete", "active 1", "peer P 1",
                                               "msg 42", "peer P 0"}));
  // Disabling b twice sends a single type-17 message with flag 0.
  conn.setExtensionEnabled(&b, false);
  conn.setExtensionEnabled(&b, false);
  EXPECT_EQ(io.take(), bytes({0x80, 5, 0, 17, 1, 'B', 0}));
  EXPECT_EQ(b.calls.back(), "active 0");

  // An extension enabled after the peer announced a name hears of it at once.
  io.feed(framed(17, bytes({1, 'Q', 1})));
  drain();
  TestExtension c("C");
  conn.setExtensionEnabled(&c, true);
  EXPECT_EQ(c.calls, (std::vector<std::string>{"active 1", "peer Q 1"}));
  conn.removeAllExtensions();
}

TEST_F(ConnTest, WithoutExtensionsTheyRunAtOnce) {
  connect("RFB 003.008\n");
  // With no extensions registered, extensionState reaches 2 without waiting.
  EXPECT_EQ(conn.extensionState, 2);
}

TEST_F(ConnTest, Version3ActivatesExtensionsSilently) {
  TestExtension a("A");
  conn.setExtensionEnabled(&a, true);
  connect("RFB 003.008\n");
  io.take();
  // At 3.8 no announcements are sent; initComplete follows activation, whereas at 4.1 it comes
  // first.
  EXPECT_EQ(a.calls, (std::vector<std::string>{"init 1", "active 1", "initComplete"}));
  conn.setExtensionEnabled(&a, false);
  EXPECT_EQ(io.take(), "");
  EXPECT_EQ(a.calls.back(), "active 0");
}

}  // namespace
}  // namespace rfb
