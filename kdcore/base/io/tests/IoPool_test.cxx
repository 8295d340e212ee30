#include <io/FdManager.h>
#include <io/IoPool.h>
#include <io/IpResolver.h>
#include <io/TcpConnector.h>
#include <io/tests/PythonPeer.h>
#include <io/tests/RunLoop.h>

#include <plat/ManualClock.h>
#include <plat/time.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace io {
namespace {

// One request through the pool: its connector, what it reported and the exchange on the
// connection it got.
struct Request : IoConnected, IoHandler {
  Request(IoPool& pool, const std::string& destination, int waitMs)
      : connector(std::make_unique<IoPool::PoolConnector>(&pool, destination.c_str(), waitMs)) {
    connector->start(this);
  }
  void connected(IoConnector*, Io* connection) override {
    reports++;
    io = connection;
    io->setHandler(this, true);
  }
  void connectFailed(IoConnector*, plat::Exception& e) override {
    reports++;
    error = e.str();
  }
  // Reads one answer line and leaves whatever follows it unread.
  void ioReadable(Io* connection) override {
    rdr::InStream* in = connection->getInStream();
    while (!answered) {
      const char c = static_cast<char>(in->readU8());
      in->setCheckpoint();
      received += c;
      answered = c == '\n';
    }
  }
  void ioShutdown(Io*) override { io = nullptr; }
  void say(const char* line) {
    answered = false;
    received.clear();
    rdr::OutStream* out = io->getOutStream();
    out->writeBytes(line, static_cast<int>(std::strlen(line)));
    out->writeBytes("\n", 1);
    out->flush();
  }

  std::unique_ptr<IoPool::PoolConnector> connector;
  int reports = 0;
  Io* io = nullptr;
  std::string received;
  bool answered = true;
  std::string error;
};

class IoPoolTest : public ::testing::Test, public IoPool::Factory {
 protected:
  IoPoolTest() { setThreadIpResolver(&resolver); }
  ~IoPoolTest() override { setThreadIpResolver(nullptr); }

  std::unique_ptr<IoConnector> createConnector(const char* destination) override {
    made++;
    return std::make_unique<TcpConnector>(destination, -1, -1);
  }

  // In real time, also while a test's manual clock stands still.
  bool runUntil(const std::function<bool()>& done) { return test::runUntilReal(manager, done); }
  void turns(int n) {
    for (int i = 0; i < n; i++)
      manager.getMessage(nullptr, 5);
  }
  // A request that has its connection and got one answer on it.
  void exchange(Request& r, const char* line = "ping") {
    ASSERT_TRUE(runUntil([&] { return r.io != nullptr; }));
    r.say(line);
    ASSERT_TRUE(runUntil([&] { return r.answered; }));
    EXPECT_EQ(r.received, "pong\n");
  }

  FdManager manager;
  IpResolverViaThread resolver;
  test::PythonPeer peer{"serve"};
  std::string destination = peer.address.getEndpointText();
  int made = 0;
};

TEST_F(IoPoolTest, ReleasedConnectionIsReused) {
  IoPool pool(this, 2, 60000);
  Request first(pool, destination, 2000);
  exchange(first);
  EXPECT_GE(IoPool::connectStartTime(first.connector.get()), 0);
  Io* io = first.io;
  io->setHandler(nullptr, false);  // a blocking stream: release must not wait on it
  pool.release(destination.c_str(), io);
  EXPECT_EQ(pool.countIdle(destination.c_str()), 1);

  Request second(pool, destination, 2000);
  exchange(second);
  EXPECT_EQ(second.io, io);
  EXPECT_EQ(IoPool::connectStartTime(second.connector.get()), -1);
  EXPECT_EQ(pool.countIdle(destination.c_str()), 0);
  EXPECT_EQ(made, 1);
  pool.release(destination.c_str(), io);
}

// The second request waits for the first's connection and gets it straight from release; its
// wait then ends, so it never makes a connection of its own later.
TEST_F(IoPoolTest, WaitingRequestTakesTheReleasedConnection) {
  plat::ManualClock clock;  // the wait must not run out while a loaded machine dawdles
  IoPool pool(this, 2, 60000);
  Request first(pool, destination, 100);
  exchange(first);
  Request second(pool, destination, 100);
  turns(3);
  EXPECT_EQ(second.reports, 0);
  pool.release(destination.c_str(), first.io);
  EXPECT_EQ(second.reports, 1);
  EXPECT_EQ(second.io, first.io);
  EXPECT_EQ(pool.countIdle(destination.c_str()), 0);
  exchange(second);

  clock.advanceMs(250);  // past the waiting request's 2 x 100 ms
  turns(5);
  EXPECT_EQ(second.reports, 1);
  EXPECT_EQ(made, 1);
  pool.release(destination.c_str(), second.io);
}

// A connection in use longer than the wait time lets the waiting request make its own; of three
// connections released, maxIdle 2 keeps two.
TEST_F(IoPoolTest, ExpiredWaitMakesANewConnectionAndMaxIdleHolds) {
  IoPool pool(this, 2, 60000);
  std::vector<std::unique_ptr<Request>> requests;
  for (int i = 0; i < 3; i++) {
    requests.push_back(std::make_unique<Request>(pool, destination, 20));
    exchange(*requests.back());
  }
  EXPECT_EQ(made, 3);
  for (auto& r : requests)
    pool.release(destination.c_str(), r->io);
  EXPECT_EQ(pool.countIdle(destination.c_str()), 2);
}

TEST_F(IoPoolTest, IdleConnectionsExpire) {
  plat::ManualClock clock;
  IoPool pool(this, 2, 60000);
  Request first(pool, destination, 2000);
  exchange(first);
  pool.release(destination.c_str(), first.io);

  clock.advanceMs(59000);
  turns(2);
  ASSERT_EQ(pool.countIdle(destination.c_str()), 1);
  {
    Request again(pool, destination, 2000);  // re-used before the time: kept, idle time anew
    exchange(again);
    pool.release(destination.c_str(), again.io);
  }
  clock.advanceMs(2000);
  turns(2);
  EXPECT_EQ(pool.countIdle(destination.c_str()), 1);
  clock.advanceMs(58500);
  turns(2);
  EXPECT_EQ(pool.countIdle(destination.c_str()), 0);
  EXPECT_EQ(made, 1);
}

// Closing the idle connections leaves the one in use alone; the next request makes a new one.
TEST_F(IoPoolTest, CloseIdleShutsOnlyIdleConnections) {
  IoPool pool(this, 2, 60000);
  Request idle(pool, destination, 0);
  exchange(idle);
  Request busy(pool, destination, 0);
  exchange(busy);
  Io* idleIo = idle.io;
  pool.release(destination.c_str(), idleIo);
  ASSERT_EQ(pool.countIdle(destination.c_str()), 1);

  pool.closeIdle();
  EXPECT_EQ(pool.countIdle(destination.c_str()), 0);
  exchange(busy, "still there");
  Request next(pool, destination, 0);
  exchange(next);
  EXPECT_EQ(made, 3);
  pool.release(destination.c_str(), busy.io);
  pool.release(destination.c_str(), next.io);
}

// Stray input or a closed stream keep a connection out of the pool, at release or while idle.
TEST_F(IoPoolTest, ConnectionsWithInputOrClosedAreNotPooled) {
  IoPool pool(this, 2, 60000);
  Request stray(pool, destination, 0);
  exchange(stray, "junk");  // "pong" and stray bytes after it
  pool.release(destination.c_str(), stray.io);
  EXPECT_EQ(pool.countIdle(destination.c_str()), 0);

  Request closed(pool, destination, 0);
  exchange(closed);
  closed.say("bye");
  Io* io = closed.io;
  pool.release(destination.c_str(), io);  // pooled unless the close already arrived
  ASSERT_TRUE(runUntil([&] { return pool.countIdle(destination.c_str()) == 0; }));

  Request discarded(pool, destination, 0);
  exchange(discarded);
  discarded.io->shutdown(false, false);
  pool.discard(discarded.io, "connection closed");
  discarded.io = nullptr;
  EXPECT_EQ(made, 3);
}

}  // namespace
}  // namespace io
