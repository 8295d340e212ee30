#include <io/FdManager.h>
#include <io/IoConnectorMulti.h>
#include <io/IpResolver.h>
#include <io/SocketUtil.h>
#include <io/TcpConnector.h>
#include <io/TcpIo.h>
#include <io/tests/NetNamespace.h>
#include <io/tests/RunLoop.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <plat/Translate.h>
#include <plat/tests/Skip.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace io {
namespace {

// Records what a connector reports, one line per report.
struct Result : IoConnected {
  std::vector<std::string> events;
  Io* io = nullptr;
  int code = 0;            // of a SystemException
  bool nameError = false;  // a GetAddrInfoException
  std::function<void(IoConnector*)> onConnected;

  ~Result() override {
    if (io) io->shutdown(false, false);
  }
  void connected(IoConnector* connector, Io* connection) override {
    events.push_back("connected");
    io = connection;
    if (onConnected) onConnected(connector);
  }
  void connectFailed(IoConnector*, plat::Exception& error) override {
    events.push_back(std::string("failed: ") + error.str());
    if (auto* system = dynamic_cast<plat::SystemException*>(&error)) code = system->errorCode;
    nameError = dynamic_cast<GetAddrInfoException*>(&error) != nullptr;
  }
  void connectProgress(IoConnector*) override { events.push_back("progress"); }
};

// The thread's loop with a resolver of its own in the thread's slot.
struct Loop {
  FdManager manager;
  IpResolverViaThread resolver;
  Loop() { setThreadIpResolver(&resolver); }
  ~Loop() { setThreadIpResolver(nullptr); }

  bool runUntil(const std::function<bool()>& done) { return test::runUntil(manager, done); }
  void runFor(int ms) { test::runFor(manager, ms); }
};

// A listening socket on a loopback address; closed with the object.
struct Listener {
  int fd;
  int port;
  explicit Listener(const char* address) {
    fd = os::openBoundSocket(IpInfo::fromNumericText(address, 0), SOCK_STREAM);
    EXPECT_EQ(listen(fd, 4), 0);
    port = IpInfo(fd, true).getPort();
  }
  ~Listener() { close(fd); }
};

TEST(TcpConnector, LoopbackConnectionsAreSecureTransport) {
  Loop loop;
  Listener v4("127.0.0.1"), v6("::1");

  // The connector may be deleted inside its own callback.
  auto* connector = new TcpConnector("127.0.0.1", v4.port);
  Result result;
  result.onConnected = [](IoConnector* c) { delete c; };
  connector->start(&result);
  EXPECT_TRUE(result.events.empty());
  ASSERT_TRUE(loop.runUntil([&] { return !result.events.empty(); }));
  EXPECT_EQ(result.events, std::vector<std::string>{"connected"});
  EXPECT_TRUE(result.io->hasProperty("secureTransport"));

  TcpConnector blocking(("[::1]::" + std::to_string(v6.port)).c_str(), -1, -1);
  EXPECT_STREQ(blocking.host(), "::1");
  IoPtr io(blocking.connect(), false);
  EXPECT_TRUE(io->hasProperty("secureTransport"));
  EXPECT_STREQ(blocking.getMethodName(false).c_str(), "Direct TCP");
}

TEST(TcpConnector, RefusedConnectGivesTheUserText) {
  Loop loop;
  int port;
  {
    Listener gone("127.0.0.1");
    port = gone.port;
  }
  TcpConnector connector("127.0.0.1", port);
  Result result;
  connector.start(&result);
  ASSERT_TRUE(loop.runUntil([&] { return !result.events.empty(); }));
  EXPECT_EQ(result.code, ECONNREFUSED);
  EXPECT_STREQ(TcpAddrConnector::errorText(plat::SystemException("connect", result.code)),
               plat::translate("io_error_tcp_connrefused"));
  EXPECT_THROW(connector.connect(), plat::SystemException);
}

// Connectors that report what the test tells them, from the loop.
class Scripted : public IoConnectorBase {
 public:
  Scripted(std::vector<std::string>& log, int n) : log(log), n(n) {}
  void fail() {
    plat::Exception error("no %d", n);
    reportFailure(error);
  }
  void progress() { callback->connectProgress(this); }

 private:
  void startAttempt() override { log.push_back("start " + std::to_string(n)); }
  void cancel() override {}
  std::vector<std::string>& log;
  const int n;
};

TEST(IoConnectorMulti, StaggerAndOrder) {
  Loop loop;
  std::vector<std::string> log;
  struct Case {
    int stagger;
    std::vector<std::string> started;  // with nobody reporting
  };
  // With a stagger every connector starts in turn; without, only the first.
  for (const Case& c : {Case{10, {"start 0", "start 1", "start 2"}}, Case{-1, {"start 0"}}}) {
    log.clear();
    IoConnectorMulti multi(c.stagger);
    std::vector<Scripted*> parts;
    for (int i = 0; i < 3; i++) {
      auto part = std::make_unique<Scripted>(log, i);
      parts.push_back(part.get());
      multi.add(std::move(part));
    }
    Result result;
    multi.start(&result);
    // A loaded machine may run the loop late, so wait for the starts rather than for a time;
    // then a few staggers more, in which nothing else may start.
    EXPECT_TRUE(loop.runUntil([&] { return log.size() >= c.started.size(); })) << c.stagger;
    loop.runFor(3 * TcpConnector::kStaggerMs);
    EXPECT_EQ(log, c.started) << c.stagger;

    // Failures start the next one at once; only the last failure is reported, once every
    // started connector has failed; progress is passed on once.
    parts[0]->progress();
    parts[0]->progress();
    parts[0]->fail();
    ASSERT_TRUE(loop.runUntil([&] { return log.size() >= 2; }));
    parts[1]->fail();
    ASSERT_TRUE(loop.runUntil([&] { return log.size() >= 3; }));
    EXPECT_EQ(result.events, std::vector<std::string>{"progress"});
    parts[2]->fail();
    EXPECT_EQ(result.events, (std::vector<std::string>{"progress", "failed: no 2"}));
    EXPECT_EQ(log, (std::vector<std::string>{"start 0", "start 1", "start 2"}));
  }
}

TEST(IoConnectorMultiDeathTest, StartWithoutConnectorsOrTwice) {
  Loop loop;
  Result result;
  EXPECT_DEATH(IoConnectorMulti(10).start(&result), "empty");
  std::vector<std::string> log;
  IoConnectorMulti multi(10);
  multi.add(std::make_unique<Scripted>(log, 0));
  multi.start(&result);
  EXPECT_DEATH(multi.start(&result), "callback_");
}

// Names from a hosts file, in a namespace of the test's own: lo, and a veth pair whose far end
// answers nothing, so that an address routed to it never answers a connect.
class NamedHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ns.ok()) GTEST_SKIP() << plat::test::needsRoot("for network namespaces");
    ASSERT_TRUE(ns.ip("link set lo up"));
    ASSERT_TRUE(ns.ip("link add v0 type veth peer name v1"));
    ASSERT_TRUE(ns.ip("addr add 2001:db8::1/64 dev v0 nodad"));
    ASSERT_TRUE(ns.ip("link set v1 up"));
    ASSERT_TRUE(ns.ip("link set v0 up"));
  }
  void run(const std::string& hosts, const std::function<void()>& body) {
    ns.run(body, hosts + "\n");
  }
  test::NetNamespace ns;
};

TEST_F(NamedHost, SecondAddressWinsAfterTheStagger) {
  run("2001:db8::2 svc.test\n127.0.0.1 svc.test", [] {
    Loop loop;
    Listener listener("127.0.0.1");
    std::vector<IpInfo> addresses;
    resolveHost(addresses, "svc.test", listener.port, 0);
    ASSERT_EQ(addresses.size(), 2u);
    ASSERT_STREQ(addresses[0].getHostText(), "[2001:db8::2]") << "the system's address order";

    TcpConnector connector("svc.test", listener.port);
    Result result;
    const int64_t start = plat::monotonicNow();
    connector.start(&result);
    ASSERT_TRUE(loop.runUntil([&] { return !result.events.empty(); }));
    EXPECT_EQ(result.events, std::vector<std::string>{"connected"});
    EXPECT_GE(plat::monotonicNow() - start, TcpConnector::kStaggerMs * plat::kTicksPerMs);
    EXPECT_STREQ(result.io->getPeerAddress(), "127.0.0.1");
    EXPECT_EQ(std::string(result.io->getPeerName()), "svc.test::" + std::to_string(listener.port));
  });
}

TEST_F(NamedHost, AllRefusedIsOneFailure) {
  run("127.0.0.1 svc.test\n::1 svc.test", [] {
    Loop loop;
    TcpConnector connector("svc.test", 4000);  // nothing listens in the new namespace
    Result result;
    connector.start(&result);
    ASSERT_TRUE(loop.runUntil([&] { return !result.events.empty(); }));
    loop.runFor(50);
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.code, ECONNREFUSED);
    // The blocking path tries both addresses in turn and throws the last refusal.
    try {
      IoPtr io(connector.connect(), false);
      ADD_FAILURE() << "connected";
    } catch (const plat::SystemException& e) {
      EXPECT_EQ(e.errorCode, ECONNREFUSED);
    }
  });
}

TEST_F(NamedHost, UnknownNameAndCancelledLookup) {
  run("127.0.0.1 svc.test", [] {
    Loop loop;
    TcpConnector unknown("nosuch.test", 4000);
    Result result;
    unknown.start(&result);
    ASSERT_TRUE(loop.runUntil([&] { return !result.events.empty(); }));
    EXPECT_TRUE(result.nameError) << result.events[0];

    // Deleted while its look-up runs: nothing is reported.
    Result none;
    auto connector = std::make_unique<TcpConnector>("svc.test", 4000);
    connector->start(&none);
    connector.reset();
    loop.runFor(100);
    EXPECT_TRUE(none.events.empty());
  });
}

// The network library registers its own catalogue, in every language the program ships.
TEST(IoTexts, EveryLanguage) {
  const std::pair<const char*, const char*> cases[] = {{"en", "Direct TCP"},
                                                       {"de", "Direct TCP"},
                                                       {"es", "TCP directo"},
                                                       {"fr", "TCP direct"},
                                                       {"pt", "TCP direto"}};
  for (const auto& [locale, text] : cases) {
    loc::LocaleSetter setter(locale);
    EXPECT_STREQ(loc::tr("io_tcp_connection_type"), text) << locale;
  }
}

}  // namespace
}  // namespace io
