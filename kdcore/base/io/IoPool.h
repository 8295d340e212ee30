// Keeps finished connections open for re-use, keyed by a destination text, and hands them to
// later requests for the same destination. It also serialises requests per destination: while
// a connection to a destination is in use, a new request waits a short time for it to come
// back before it opens another one.
//
// A user connects through a PoolConnector; after a complete exchange it hands the connection
// back with release, otherwise it shuts it down itself and tells the pool with discard. The
// pool, its connectors and its connections belong to one thread's loop.

#pragma once

#include <io/Io.h>
#include <io/IoConnector.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace io {

class IoPool : private IoHandler, private plat::Timer::Callback {
 public:
  class Factory {
   public:
    virtual ~Factory() = default;
    // A new connector to destination, or throws.
    virtual std::unique_ptr<IoConnector> createConnector(const char* destination) = 0;
  };

  // One request's connector: re-uses an idle connection, waits for an active one or makes a
  // new one through the factory.
  class PoolConnector : public IoConnectorBase, private IoConnected {
   public:
    // waitMs: how long an active connection may hold the destination before the request
    // gives up waiting; the request itself waits at most twice that.
    PoolConnector(IoPool* pool, const char* destination, int waitMs);
    ~PoolConnector() override;

    // When a new connection was started (monotonic 100-ns ticks), -1 when one was re-used.
    int64_t connectStartTime() const { return connectStartTime_; }

   protected:
    void startAttempt() override;
    void cancel() override;

   private:
    friend class IoPool;
    struct WaitTimer : plat::Timer::Callback {
      explicit WaitTimer(PoolConnector* owner) : owner(owner) {}
      bool timerFired(plat::Timer*) override;
      PoolConnector* owner;
    };

    void connected(IoConnector* connector, Io* io) override;
    void connectFailed(IoConnector* connector, plat::Exception& error) override;
    void makeNew();
    void waitTimedOut();
    void restart() { IoConnectorBase::start(callback); }

    IoPool* pool_;
    std::string destination_;
    int waitMs_;
    WaitTimer waitCallback_{this};
    plat::Timer waitTimer_{&waitCallback_};
    std::unique_ptr<IoConnector> connector_;
    int64_t connectStartTime_ = -1;
  };

  // idleTimeoutMs: how long an idle connection is kept (negative counts as 0).
  IoPool(Factory* factory, int maxIdle, int idleTimeoutMs);
  // Every connection must have been released or discarded and every PoolConnector gone (fatal
  // assertion otherwise); idle connections are shut down.
  ~IoPool() override;

  // Hands a connection back after a complete exchange (the user's handler is replaced):
  // pooled, passed to a waiting request, or shut down (stray input, end of stream, too many
  // idle). A connection handed out, new or re-used, has no handler.
  void release(const char* destination, Io* io);
  // The user gives up a connection it got from the pool (and shuts it down itself).
  void discard(Io* io, const char* reason);
  // Shuts down every idle connection at once (without flushing); those in use stay.
  void closeIdle();

  // A PoolConnector's connectStartTime; -1 for any other connector.
  static int64_t connectStartTime(IoConnector* connector);
  int countIdle(const char* destination) const;

 private:
  struct Idle {
    std::string destination;
    IoPtr iop;
    int64_t since;
  };
  struct Active {
    std::string destination;
    Io* io;                  // null while the connection is being made
    IoConnector* connector;  // null once the connection exists
    int64_t deadline;
  };
  using IdleList = std::list<Idle>;
  using ActiveList = std::list<Active>;

  void ioReadable(Io* io) override;
  void ioShutdown(Io* io) override;
  bool timerFired(plat::Timer* timer) override;

  IdleList::iterator getIdle(const Io* io);
  ActiveList::iterator getActive(const Io* io, const IoConnector* connector);
  std::vector<PoolConnector*>::iterator getWaiting(const PoolConnector* pc);
  // Takes an idle connection out; the pool stops being its handler.
  Io* takeIdle(IdleList::iterator i);
  void addActive(const std::string& destination, Io* io, IoConnector* connector, int waitMs);
  // Unlinks the entry (end() is ignored); removeActive then wakes the waiters.
  void eraseActive(ActiveList::iterator i);
  void removeActive(ActiveList::iterator i);
  bool hasActive(const std::string& destination) const;
  void putIdle(const std::string& destination, Io* io);
  void leaveWaiting(PoolConnector* pc);
  void wakeWaiters();
  void armIdleTimer();
  void armActiveTimer();
  // Whether input waits, without waiting; the end of the stream and read errors throw.
  static bool hasInput(Io* io);

  Factory* factory_;
  const int maxIdle_;
  const int idleTimeoutMs_;
  plat::Timer idleTimer_{this};
  IdleList idleConns_;
  plat::Timer activeTimer_{this};
  ActiveList activeConns_;
  std::vector<PoolConnector*> waitingConns_;
};

}  // namespace io
