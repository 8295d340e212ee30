/*
 * Tests for io::FdManager, the loop that watches handlers' sockets and calls fdReadable,
 * fdWritable and fdAddressChange on them. A handler is registered with registerHandler(h, true)
 * and picks its events with setEvents; notifications come when a loop step (getMessage) waits on
 * the sockets, or when processPending runs the queued ones. The Sockets fixture gives each test a
 * fresh manager, and step runs a single turn of it. The Handler type counts every notification and
 * can run a test's hook inside one, so tests can remove, destroy or re-queue handlers while a pass
 * is under way.
 */
#include <io/FdManager.h>
#include <plat/Exception.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using io::FdHandler;
using io::FdManager;

// Counts each kind of notification; onReadable and onWritable run after the count, so a hook sees
// it already raised.
struct Handler : FdHandler {
  int readable = 0, writable = 0, addressChanges = 0, managerGone = 0;
  std::function<void()> onReadable, onWritable;
  explicit Handler(int fd = -1) : FdHandler(fd, true) {}
  void fdReadable() override {
    ++readable;
    if (onReadable) onReadable();
  }
  void fdWritable() override {
    ++writable;
    if (onWritable) onWritable();
  }
  void fdAddressChange() override { ++addressChanges; }
  void fdManagerDestroyed() override { ++managerGone; }

  // Reads until read returns 0 at end of stream or -1 when nothing is left; this only ends
  // promptly on a non-blocking socket, as every caller here uses.
  std::string readAll() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = ::read(socket, buf, sizeof buf)) > 0)
      out.append(buf, n);
    return out;
  }
};

class Sockets : public ::testing::Test {
 protected:
  // One loop step; waits up to ms for something to happen.
  void step(int ms = 0) { manager.getMessage(nullptr, ms); }

  // The fixture's manager is the current one: once an inner manager is destroyed, current() points
  // back at this one.
  FdManager manager;
};

TEST_F(Sockets, SocketPairReadableWritableAndClosed) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  Handler h(sv[0]);
  Handler peer(sv[1]);
  std::string got;
  h.onReadable = [&] { got += h.readAll(); };
  manager.registerHandler(&h, true);
  manager.setEvents(&h, io::FdEvents::Read);

  // With no data yet, a zero-wait step delivers nothing.
  step();
  EXPECT_EQ(h.readable, 0);
  ASSERT_EQ(::write(peer.socket, "hello", 5), 5);
  step(5000);
  EXPECT_EQ(h.readable, 1);
  EXPECT_EQ(got, "hello");
  step();
  EXPECT_EQ(h.readable, 1);  // drained: level-triggered, nothing more

  // A fresh socket has buffer room, so adding Write gives one writable notification; after going
  // back to Read, two more steps add none.
  manager.setEvents(&h, io::FdEvents::Read | io::FdEvents::Write);
  step(5000);
  EXPECT_EQ(h.writable, 1);
  manager.setEvents(&h, io::FdEvents::Read);
  step();
  step();
  EXPECT_EQ(h.writable, 1);

  ::close(peer.socket);
  peer.socket = -1;
  // After the peer closes, the socket reads as readable and a zero-length read returns 0, the end
  // of the stream, which raises the count to 2.
  h.onReadable = [&] { EXPECT_EQ(::read(h.socket, nullptr, 0), 0); };
  step(5000);
  EXPECT_EQ(h.readable, 2);
}

TEST_F(Sockets, EmptySelectionStopsNotificationsUntilSelectedAgain) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
  Handler h(sv[0]), peer(sv[1]);
  manager.registerHandler(&h, true);
  manager.setEvents(&h, io::FdEvents::Read);
  // Choosing None right after Read means the byte written below produces no notification.
  manager.setEvents(&h, io::FdEvents::None);
  ASSERT_EQ(::write(peer.socket, "x", 1), 1);
  step();
  step();
  EXPECT_EQ(h.readable, 0);
  manager.setEvents(&h, io::FdEvents::Accept);  // accept also means readable
  step(5000);
  EXPECT_EQ(h.readable, 1);
}

// Both sockets get ready in the same wake; the one notified first unregisters the other, so only
// one notification in total is delivered.
TEST_F(Sockets, HandlerRemovedDuringDispatchIsNotCalled) {
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  Handler h1(a[0]), p1(a[1]), h2(b[0]), p2(b[1]);
  // Whichever comes first removes the other.
  h1.onReadable = [&] { manager.registerHandler(&h2, false); };
  h2.onReadable = [&] { manager.registerHandler(&h1, false); };
  for (Handler* h : {&h1, &h2}) {
    manager.registerHandler(h, true);
    manager.setEvents(h, io::FdEvents::Read);
  }
  ASSERT_EQ(::write(p1.socket, "1", 1), 1);
  ASSERT_EQ(::write(p2.socket, "2", 1), 1);
  step(5000);
  EXPECT_EQ(h1.readable + h2.readable, 1);
}

// The handler has no socket (fd -1), so everything here comes from queued notifications, delivered
// by processPending.
TEST_F(Sockets, NotificationOrderWithinAndAcrossPasses) {
  Handler h;
  manager.registerHandler(&h, true);
  std::vector<std::string> calls;
  // First pass: readable (count 1) queues readable again and queues writable; the timer queues the
  // address change; so the pass delivers readable, writable and the address change. Second pass:
  // only the re-queued readable, which queues nothing because the count is now 2.
  h.onReadable = [&] {
    calls.push_back("readable");
    if (h.readable == 1) {
      manager.queueReadable(&h);  // its kind is being delivered: next pass
      manager.queueWritable(&h);  // a later kind: this pass
    }
  };
  h.onWritable = [&] { calls.push_back("writable"); };
  struct Queuer : plat::Timer::Callback {
    FdManager* manager;
    Handler* h;
    bool timerFired(plat::Timer*) override {
      manager->queueAddressChange(h);  // queued by a timer: this pass
      return false;
    }
  } queuer;
  queuer.manager = &manager;
  queuer.h = &h;
  plat::Timer timer(&queuer);
  timer.start(0);
  manager.queueReadable(&h);

  manager.processPending();
  EXPECT_EQ(h.addressChanges, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"readable", "writable"}));
  manager.processPending();
  EXPECT_EQ(calls, (std::vector<std::string>{"readable", "writable", "readable"}));
}

// A handler that keeps work for the end of the pass is told once, after every notification of
// the pass; a pass or wait nested in a notification tells it first, and a removed handler is
// never told.
TEST_F(Sockets, PassEndIsToldAfterTheNotificationsAndBeforeANestedLoop) {
  // Records each pass-end call in the shared list, so its place among the notifications can be
  // checked.
  struct Keeper : Handler {
    std::vector<std::string>* calls;
    void fdPassEnded() override { calls->push_back("end"); }
  };
  std::vector<std::string> calls;
  Keeper keeper, removed;
  keeper.calls = removed.calls = &calls;
  Handler other;
  // The casts give the braced list a single element type, Handler*.
  for (Handler* h : {static_cast<Handler*>(&keeper), static_cast<Handler*>(&removed), &other})
    manager.registerHandler(h, true);
  keeper.onReadable = [&] {
    calls.push_back("keeper");
    // Asking twice in one pass still gives a single "end".
    manager.tellWhenPassEnds(&keeper);
    manager.tellWhenPassEnds(&keeper);
    // removed asks to be told, but other unregisters it later in the same pass, so it is never
    // told.
    manager.tellWhenPassEnds(&removed);
  };
  other.onReadable = [&] {
    calls.push_back("other");
    manager.registerHandler(&removed, false);
  };
  other.onWritable = [&] { calls.push_back("writable"); };
  manager.queueReadable(&keeper);
  manager.queueReadable(&other);
  manager.queueWritable(&other);
  EXPECT_FALSE(manager.inPass());
  manager.processPending();
  // The pass-end call follows all three notifications of the pass, including other's writable that
  // was queued after keeper's readable.
  EXPECT_EQ(calls, (std::vector<std::string>{"keeper", "other", "writable", "end"}));

  calls.clear();
  keeper.onReadable = [&] {
    calls.push_back("keeper");
    manager.tellWhenPassEnds(&keeper);
  };
  // A step nested in a notification tells keeper of the pass end before it runs, so "end" lands
  // before "after".
  keeper.onWritable = [&] {
    calls.push_back("nested");
    EXPECT_TRUE(manager.inPass());
    step();
    calls.push_back("after");
  };
  manager.queueReadable(&keeper);
  manager.queueWritable(&keeper);
  manager.processPending();
  EXPECT_EQ(calls, (std::vector<std::string>{"keeper", "nested", "end", "after"}));
}

// A queued notification makes getMessage return at once, even with a 60 s timeout, and timedOut is
// cleared.
TEST_F(Sockets, QueuedNotificationEndsTheWaitAtOnce) {
  Handler h;
  manager.registerHandler(&h, true);
  manager.queueWritable(&h);
  bool timedOut = true;
  manager.getMessage(nullptr, 60000, &timedOut);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(h.writable, 1);
}

TEST_F(Sockets, DeselectingDropsQueuedNotifications) {
  Handler h;
  manager.registerHandler(&h, true);
  manager.queueReadable(&h);
  manager.queueWritable(&h);
  manager.queueAddressChange(&h);
  // Selecting only Read drops the queued writable and address change but keeps the queued
  // readable.
  manager.setEvents(&h, io::FdEvents::Read);
  manager.processPending();
  EXPECT_EQ(h.readable, 1);
  EXPECT_EQ(h.writable, 0);
  EXPECT_EQ(h.addressChanges, 0);

  manager.queueReadable(&h);
  manager.queueWritable(&h);
  // With None selected, both queued notifications are dropped; readable was already 1, so the sum
  // stays 1.
  manager.setEvents(&h, io::FdEvents::None);
  manager.processPending();
  EXPECT_EQ(h.readable + h.writable, 1);
  manager.queueWritable(&h);
  // dropWritable removes the queued writable even though Write was never selected.
  manager.dropWritable(&h);
  manager.processPending();
  EXPECT_EQ(h.writable, 0);
}

TEST_F(Sockets, DestroyingAManagerTellsItsHandlers) {
  Handler registered, removed;
  {
    // The inner manager becomes current while it lives and brings its own event and timer
    // managers.
    FdManager inner(true);
    EXPECT_EQ(FdManager::current(), &inner);
    EXPECT_EQ(&plat::EventManager::current(), &inner.eventManager());
    inner.registerHandler(&registered, true);
    inner.registerHandler(&removed, true);
    inner.registerHandler(&removed, false);
    inner.queueReadable(&registered);
  }
  // Destruction tells only handlers still registered, and it does not deliver the readable that
  // was still queued.
  EXPECT_EQ(registered.managerGone, 1);
  EXPECT_EQ(removed.managerGone, 0);
  EXPECT_EQ(registered.readable, 0);
  EXPECT_EQ(FdManager::current(), &manager);
  EXPECT_EQ(&plat::TimerManager::current(), &manager.timerManager());
}

TEST_F(Sockets, TcpConnectAcceptAndData) {
  Handler listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // The zeroed address has port 0, so bind picks a free loopback port, and getsockname reads it
  // back for connect.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.socket, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.socket, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  std::unique_ptr<Handler> server;
  listener.onReadable = [&] {
    int fd = ::accept4(listener.socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    server = std::make_unique<Handler>(fd);
  };
  manager.registerHandler(&listener, true);
  manager.setEvents(&listener, io::FdEvents::Accept);

  Handler client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int r = ::connect(client.socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // A non-blocking connect may finish at once or report EINPROGRESS.
  ASSERT_TRUE(r == 0 || errno == EINPROGRESS);
  client.connecting = true;
  // Writable means the connect attempt is over; SO_ERROR of 0 means it succeeded, and the client
  // then switches to Read.
  client.onWritable = [&] {
    int err = -1;
    socklen_t l = sizeof err;
    ASSERT_EQ(getsockopt(client.socket, SOL_SOCKET, SO_ERROR, &err, &l), 0);
    EXPECT_EQ(err, 0);
    client.connecting = false;
    manager.setEvents(&client, io::FdEvents::Read);
  };
  manager.registerHandler(&client, true);
  manager.setEvents(&client, io::FdEvents::Write);

  // Steps until the listener has accepted and the client's connect has finished, capped at 100
  // steps.
  for (int i = 0; i < 100 && (!server || client.connecting); ++i)
    step(5000);
  ASSERT_TRUE(server);
  EXPECT_EQ(client.writable, 1);

  std::string got;
  client.onReadable = [&] { got += client.readAll(); };
  ASSERT_EQ(::send(server->socket, "over tcp", 8, MSG_NOSIGNAL), 8);
  for (int i = 0; i < 100 && got.size() < 8; ++i)
    step(5000);
  EXPECT_EQ(got, "over tcp");

  // The peer goes away: a readable notification, and the read sees the end.
  server.reset();
  bool ended = false;
  client.onReadable = [&] { ended = ::read(client.socket, nullptr, 0) == 0; };
  for (int i = 0; i < 100 && !ended; ++i)
    step(5000);
  EXPECT_TRUE(ended);
}

// The sockets are deselected before they close, so nothing is left selected behind them.
TEST_F(Sockets, CloseAllExcept) {
  // Log output from FdManager is collected here, so the test can assert that nothing was logged.
  plat::test::CollectDest dest("closeall-collect");
  plat::applyLogParameter("FdManager:closeall-collect:0");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Handler keep(sv[0]), drop(sv[1]);
  for (Handler* h : {&keep, &drop}) {
    manager.registerHandler(h, true);
    manager.setEvents(h, io::FdEvents::Read);
  }
  manager.closeAllExcept(keep.socket);
  // closeAllExcept closes drop's socket and sets it to -1, but drop stays registered with the
  // manager.
  EXPECT_EQ(drop.socket, -1);
  EXPECT_EQ(drop.fdManager(), &manager);
  EXPECT_EQ(fcntl(sv[1], F_GETFD), -1);
  EXPECT_NE(fcntl(keep.socket, F_GETFD), -1);

  // The closed number comes back for another handler, unharmed by drop's later departure.
  int again[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, again), 0);
  auto next = std::make_unique<Handler>(again[0]);
  Handler peer(again[1]);
  next->onReadable = [&] { next->readAll(); };
  manager.registerHandler(next.get(), true);
  manager.setEvents(next.get(), io::FdEvents::Read);
  // Unregistering drop only now must not deselect next's socket, which may reuse the closed
  // number.
  manager.registerHandler(&drop, false);
  ASSERT_EQ(::write(peer.socket, "x", 1), 1);
  step(5000);
  EXPECT_EQ(next->readable, 1);
  EXPECT_TRUE(dest.takeTexts().empty());
  plat::applyLogParameter("");
}

// More ready sockets than one epoll batch used to hold, made ready in an order unrelated to the
// handlers' addresses or registration: one wake serves them all, in the order they got ready.
TEST_F(Sockets, ManyReadySocketsAreServedInOneWakeInArrivalOrder) {
  // 100 pairs are registered in reverse order and written in another order, so the expected order
  // can only be the order in which they got ready.
  constexpr int kCount = 100;
  std::vector<std::unique_ptr<Handler>> handlers, peers;
  std::vector<int> served;
  for (int i = 0; i < kCount; ++i) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    handlers.push_back(std::make_unique<Handler>(sv[0]));
    peers.push_back(std::make_unique<Handler>(sv[1]));
    Handler* h = handlers.back().get();
    h->onReadable = [h, i, &served] {
      h->readAll();
      served.push_back(i);
    };
  }
  for (int i = kCount; i-- > 0;) {
    manager.registerHandler(handlers[i].get(), true);
    manager.setEvents(handlers[i].get(), io::FdEvents::Read);
  }
  std::vector<int> order;
  // Since 37 and 100 share no factor, i*37%100 is a permutation: 0, 37, 74, 11, 48, and so on.
  for (int i = 0; i < kCount; ++i)
    order.push_back(i * 37 % kCount);
  for (int i : order)
    ASSERT_EQ(::write(peers[i]->socket, "x", 1), 1);
  // A single step must serve all 100 sockets.
  step(5000);
  EXPECT_EQ(served, order);
}

// A handler destroyed while registered, selected and queued is forgotten at once: it is never
// called, not even by a pass under way, and its socket number serves the next owner.
TEST_F(Sockets, DestroyedHandlerIsUnregistered) {
  int a[2], b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  auto h1 = std::make_unique<Handler>(a[0]);
  auto h2 = std::make_unique<Handler>(b[0]);
  Handler p1(a[1]), p2(b[1]);
  // Whichever comes first destroys the other.
  h1->onReadable = [&] { h2.reset(); };
  h2->onReadable = [&] { h1.reset(); };
  for (Handler* h : {h1.get(), h2.get()}) {
    manager.registerHandler(h, true);
    // Each handler also selects Write and has a writable notification queued, so the survivor must
    // get both kinds.
    manager.setEvents(h, io::FdEvents::Read | io::FdEvents::Write);
    manager.queueWritable(h);
  }
  ASSERT_EQ(::write(p1.socket, "1", 1), 1);
  ASSERT_EQ(::write(p2.socket, "2", 1), 1);
  step(5000);
  // Exactly one of the two was destroyed.
  ASSERT_NE(!h1, !h2);
  Handler& survivor = h1 ? *h1 : *h2;
  EXPECT_EQ(survivor.readable, 1);
  EXPECT_EQ(survivor.writable, 1);
  // The destroyed handler no longer counts as registered.
  EXPECT_EQ(manager.handlerCount(), 1u);

  h1.reset();
  h2.reset();
  EXPECT_EQ(manager.handlerCount(), 0u);
  // Further steps must not call into either destroyed handler.
  step();
  step();
}

// A socket closed behind the manager's back whose number comes back for another handler: the
// new owner is served, and the careless handler's later deselection leaves it alone.
TEST_F(Sockets, SocketClosedWhileSelectedDoesNotHurtTheNextOwnerOfItsNumber) {
  plat::test::CollectDest dest("fdmanager-collect");
  plat::applyLogParameter("FdManager:fdmanager-collect:0");
  int a[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
  auto careless = std::make_unique<Handler>(a[0]);
  Handler peer(a[1]);
  manager.registerHandler(careless.get(), true);
  manager.setEvents(careless.get(), io::FdEvents::Read);
  // The number is closed directly, without the manager knowing; the next socketpair gets the same
  // lowest free number, as the ASSERT below checks.
  const int number = careless->socket;
  ::close(careless->socket);
  careless->socket = -1;

  int b[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
  ASSERT_EQ(b[0], number);
  Handler next(b[0]), nextPeer(b[1]);
  next.onReadable = [&] { next.readAll(); };
  manager.registerHandler(&next, true);
  manager.setEvents(&next, io::FdEvents::Read);
  // Destroying careless after next has taken the number must leave next's selection in place.
  careless.reset();

  ASSERT_EQ(::write(nextPeer.socket, "x", 1), 1);
  step(5000);
  EXPECT_EQ(next.readable, 1);
  std::vector<std::string> texts = dest.takeTexts();
  // Exactly one message is logged, naming the socket that was closed while selected.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_NE(texts[0].find("was closed while selected"), std::string::npos) << texts[0];
  plat::applyLogParameter("");
}

}  // namespace
