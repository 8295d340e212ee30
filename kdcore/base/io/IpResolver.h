// Host name resolution that never blocks the asking thread.
//
// A caller takes a resolver from its thread's pool (getIpResolver), calls resolve with a
// callback and is told the result later, from its own thread's loop. Each resolver performs
// its lookups on a worker thread of its own ("IpResolveThread") and answers in request order;
// numeric addresses are answered without the worker. Owner thread only: a resolver is used
// from the thread that built it (the one running an io::FdManager).

#pragma once

#include <io/FdHandler.h>
#include <io/IpInfo.h>
#include <plat/Exception.h>
#include <plat/OwnerThread.h>
#include <plat/Threading.h>
#include <plat/TimerManager.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace io {

class IpResolver {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void resolved(IpResolver* resolver, const std::vector<IpInfo>& addresses) = 0;
    virtual void resolveFailed(IpResolver* resolver, const plat::Exception& error) = 0;
    // Called instead of an answer when the resolver goes away while the request waits.
    virtual void resolveDone(IpResolver* resolver) {}
  };

  class IpResolveException : public plat::Exception {
   public:
    explicit IpResolveException(const char* message) noexcept;
  };

  // The longest host name the system resolves.
  static constexpr size_t kMaxHostLength = 253;

  virtual ~IpResolver() = default;

  // host is UTF-8; family 0 (IPv4 and IPv6), AF_INET or AF_INET6. The answer never comes from
  // inside this call.
  virtual void resolve(Callback* cb, const char* host, int port, int family) = 0;
  // Drops every answer still due to cb.
  virtual void cancel(Callback* cb) = 0;
  // Requests waiting for the worker.
  virtual int pendingCount() const = 0;
};

// Blocking: the addresses of host in the system's order, filtered by family (0: both). An empty
// result is not an error. Throws GetAddrInfoException ("getaddrinfo", code), and
// IpResolver::IpResolveException for a name longer than IpResolver::kMaxHostLength.
void resolveHost(std::vector<IpInfo>& out, const char* host, int port, int family);

// A resolver with one worker thread, started on the first name. The worker hands its answers
// back through an eventfd that the owner thread's FdManager watches.
class IpResolverViaThread : public IpResolver,
                            private FdHandler,
                            private plat::Timer::Callback,
                            private plat::ThreadRunner {
 public:
  IpResolverViaThread();
  // Waiting requests get resolveDone, in order; then the worker is stopped and joined.
  ~IpResolverViaThread() override;

  void resolve(IpResolver::Callback* cb, const char* host, int port, int family) override;
  void cancel(IpResolver::Callback* cb) override;
  int pendingCount() const override { return static_cast<int>(waiting_.size()); }

 protected:
  // Starts the worker; throws plat::Exception when it cannot. Virtual so tests can make it fail.
  virtual void launch();

 private:
  struct Request {
    std::string host;
    int port;
    int family;
  };
  // An answer: addresses, or an error (code != 0: the lookup's EAI_* code).
  struct Answer {
    bool ok = false;
    std::vector<IpInfo> addresses;
    int code = 0;
    std::string message;
  };
  struct Immediate {
    IpResolver::Callback* cb;
    Answer answer;
  };

  void fdReadable() override;
  bool timerFired(plat::Timer* timer) override;
  void run(plat::Thread* thread) override;
  void deliver(IpResolver::Callback* cb, const Answer& answer);
  void failWaiting(const char* message);
  void stopWorker();

  plat::OwnerThread owner_;
  std::deque<Immediate> immediate_;
  std::deque<IpResolver::Callback*> waiting_;  // in request order; null once cancelled
  plat::Timer failureTimer_{this};
  plat::Timer deliveryTimer_{this};

  // Shared with the worker, under mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> requests_;
  std::deque<Answer> answers_;
  bool stopping_ = false;

  std::unique_ptr<plat::Thread> thread_;
};

// The process's resolvers: up to three, the least busy handed out; idle ones retired after a
// minute down to one.
class IpResolverMgr : private plat::Timer::Callback {
 public:
  static constexpr int kMaxResolvers = 3;
  static constexpr int kIdleMs = 60000;

  IpResolverMgr() = default;
  ~IpResolverMgr() override = default;

  IpResolverViaThread* getResolver();
  int size() const { return static_cast<int>(pool_.size()); }
  // Retires idle resolvers (the idle timer's work); public for tests.
  bool retireIdle();

 private:
  bool timerFired(plat::Timer*) override { return retireIdle(); }

  std::vector<std::unique_ptr<IpResolverViaThread>> pool_;
  plat::Timer idleTimer_{this};
};

// A resolver of the calling thread's pool, made on the thread's first call and ended with the
// thread (the main thread's at exit). The thread must run an io::FdManager.
IpResolverViaThread* getIpResolver();

// The resolver of the calling thread's slot, else one of its pool (getIpResolver).
IpResolver* getThreadIpResolver();
// Fills (null empties) the calling thread's slot; the resolver must outlive its installation.
void setThreadIpResolver(IpResolver* resolver);

}  // namespace io
