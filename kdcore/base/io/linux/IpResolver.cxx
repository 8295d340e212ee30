/*
 * Resolves host names for callbacks on the calling thread's event loop. Numeric addresses and
 * over-long names are answered without the worker, through a zero-delay delivery timer. Other
 * names go into a mutex-guarded request queue that one worker thread reads; the worker calls
 * getaddrinfo and signals back through an eventfd that this handler watches. Answers come back in
 * request order and are matched to waiting callbacks first in, first out, so waiting_ and the
 * worker's queues must stay in step; a cancelled callback stays as a null entry. Each thread keeps
 * a pool of resolvers, and getIpResolver hands out the least busy one.
 */
#include <io/FdManager.h>
#include <io/IpResolver.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace io {

namespace {

plat::LogSrc resolverLog("IpResolver");
plat::LogSrc ipcLog("IpResolverIpc");

int makeEventFd() {
  // Non-blocking so that fdReadable's read never stalls the loop; the counter starts at zero.
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) throw plat::SystemException("eventfd", errno);
  return fd;
}

}  // namespace

IpResolver::IpResolveException::IpResolveException(const char* message) noexcept
    : plat::Exception(message) {
  setTypeName("IpResolve");
}

void resolveHost(std::vector<IpInfo>& out, const char* host, int port, int family) {
  resolverLog.debug("Resolve host=%s, port=%d, family=%d", host, port, family);
  out.clear();
  // Longer names are not valid DNS names; refusing them keeps a cut-down name from being
  // looked up in their place.
  if (std::strlen(host) > IpResolver::kMaxHostLength)
    throw IpResolver::IpResolveException("Host name too long");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // SOCK_STREAM keeps getaddrinfo from listing each address once per socket type; AF_UNSPEC asks
  // for every family, and the wanted one is filtered below.
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  AddrInfo* list = nullptr;
  const int code = getAddrInfo(host, service.c_str(), &hints, &list);
  if (code != 0) throw GetAddrInfoException("getaddrinfo", code);
  try {
    for (const AddrInfo* e = list; e; e = e->next) {
      // Family 0 takes IPv4 and IPv6 entries only; any other value takes just that family.
      const bool wanted =
          family == 0 ? (e->family == AF_INET || e->family == AF_INET6) : e->family == family;
      if (!wanted) continue;
      out.emplace_back(e->addr, static_cast<int>(e->addrlen));
      resolverLog.debug("Resolved %s for %s", out.back().getEndpointText(), host);
    }
  } catch (...) {
    freeAddrInfo(list);
    throw;
  }
  freeAddrInfo(list);
}

// Registering with the current manager and selecting Read is how the worker's eventfd signals
// reach fdReadable; a thread without an FdManager fails the assertion.
IpResolverViaThread::IpResolverViaThread() : FdHandler(makeEventFd(), true) {
  FdManager* manager = FdManager::current();
  PLAT_ASSERT(manager);
  manager->registerHandler(this, true);
  manager->setEvents(this, FdEvents::Read);
}

IpResolverViaThread::~IpResolverViaThread() {
  owner_.check("IpResolverViaThread");
  // Swapped out first so that callbacks which call back into this resolver see an empty queue;
  // each non-null waiter is told resolveDone, not resolveFailed.
  std::deque<IpResolver::Callback*> waiting;
  waiting.swap(waiting_);
  for (IpResolver::Callback* cb : waiting)
    if (cb) cb->resolveDone(this);
  failureTimer_.stop();
  deliveryTimer_.stop();
  stopWorker();
}

void IpResolverViaThread::stopWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ makes the worker return before it takes another request or publishes an answer;
    // queued requests are dropped.
    stopping_ = true;
    requests_.clear();
  }
  wake_.notify_all();
  thread_.reset();  // joins: a lookup in progress is waited for
  std::lock_guard<std::mutex> lock(mutex_);
  // After the join, stopping_ is cleared and leftover answers are discarded, so a later resolve
  // can launch a fresh worker.
  stopping_ = false;
  answers_.clear();
}

void IpResolverViaThread::launch() {
  thread_ =
      std::make_unique<plat::Thread>("IpResolveThread", static_cast<plat::ThreadRunner*>(this));
  thread_->start();
}

void IpResolverViaThread::resolve(IpResolver::Callback* cb, const char* host, int port,
                                  int family) {
  owner_.check("IpResolverViaThread::resolve");
  const size_t length = std::strlen(host);
  // An over-long name fails without the worker, delivered through the timer so the callback is
  // never called from inside resolve.
  if (length > kMaxHostLength) {
    Answer answer;
    answer.message = "Host name too long";
    immediate_.push_back({cb, std::move(answer)});
    deliveryTimer_.start(0);
    return;
  }
  try {
    // A numeric address of the wanted family needs no lookup; one of another family, or text that
    // does not parse, goes to the worker.
    IpInfo address = IpInfo::fromNumericText(host, port);
    if (family == 0 || family == address.getFamily()) {
      Answer answer;
      answer.ok = true;
      answer.addresses.push_back(std::move(address));
      immediate_.push_back({cb, std::move(answer)});
      deliveryTimer_.start(0);
      return;
    }
  } catch (const plat::Exception&) {
    // A name: the worker looks it up.
  }

  waiting_.push_back(cb);
  // While the failure timer runs, a new waiter is failed together with the others when it fires.
  if (failureTimer_.isRunning()) return;
  if (!thread_) {
    try {
      launch();
    } catch (const plat::Exception& e) {
      ipcLog.error("Failed to launch IpResolveServer: %s", e.str());
      thread_.reset();
      // The waiter stays queued and is failed from the timer, again outside resolve.
      failureTimer_.start(0);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The host is copied, because the worker thread reads it after resolve has returned.
    requests_.push_back({std::string(host, length), port, family});
  }
  wake_.notify_one();
}

void IpResolverViaThread::cancel(IpResolver::Callback* cb) {
  owner_.check("IpResolverViaThread::cancel");
  // Entries are nulled, not erased: their place in waiting_ must still line up with an answer on
  // its way.
  for (IpResolver::Callback*& waiting : waiting_)
    if (waiting == cb) waiting = nullptr;
  for (Immediate& result : immediate_)
    if (result.cb == cb) result.cb = nullptr;
}

void IpResolverViaThread::deliver(IpResolver::Callback* cb, const Answer& answer) {
  if (!cb) return;
  if (answer.ok) {
    cb->resolved(this, answer.addresses);
  } else if (answer.code != 0) {
    cb->resolveFailed(this, GetAddrInfoException("getaddrinfo", answer.code));
  } else {
    cb->resolveFailed(this, IpResolveException(answer.message.c_str()));
  }
}

void IpResolverViaThread::failWaiting(const char* message) {
  IpResolveException error(message);
  ipcLog.debug("%s", error.str());
  while (!waiting_.empty()) {
    IpResolver::Callback* cb = waiting_.front();
    waiting_.pop_front();
    if (cb) cb->resolveFailed(this, error);
  }
}

bool IpResolverViaThread::timerFired(plat::Timer* timer) {
  if (timer == &failureTimer_) {
    failWaiting("Comms failure to IpResolveServer");
    return false;
  }
  // Results added by the callbacks below wait for the next firing.
  for (size_t n = immediate_.size(); n > 0 && !immediate_.empty(); n--) {
    // Moved out and popped before deliver, since a callback may push onto or cancel entries in
    // immediate_.
    Immediate result = std::move(immediate_.front());
    immediate_.pop_front();
    deliver(result.cb, result.answer);
  }
  return false;
}

void IpResolverViaThread::fdReadable() {
  uint64_t count;
  // Reading resets the eventfd counter to zero however many answers were signalled, so every
  // queued answer is taken at once below.
  while (::read(socket, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::deque<Answer> answers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    answers.swap(answers_);
  }
  for (Answer& answer : answers) {
    // An answer with no waiter left is dropped rather than given to a later request.
    if (waiting_.empty()) {
      ipcLog.debug("Dropped an answer that no request waits for");
      continue;
    }
    IpResolver::Callback* cb = waiting_.front();
    waiting_.pop_front();
    if (answer.ok) {
      for (const IpInfo& address : answer.addresses)
        ipcLog.verbose("Resolved %s", address.getEndpointText());
    } else {
      ipcLog.debug("%s", answer.message.c_str());
    }
    deliver(cb, answer);
  }
}

void IpResolverViaThread::run(plat::Thread*) {
  for (;;) {
    Request request;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate covers spurious wakeups and a notify sent before the wait began.
      wake_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
      if (stopping_) return;
      request = std::move(requests_.front());
      requests_.pop_front();
    }
    Answer answer;
    try {
      // The lookup runs without the lock, so resolve can queue more requests meanwhile.
      resolveHost(answer.addresses, request.host.c_str(), request.port, request.family);
      answer.ok = true;
    } catch (const GetAddrInfoException& e) {
      answer.code = e.code;
      answer.message = e.str();
    } catch (const plat::Exception& e) {
      answer.message = e.str();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked again after the lookup: a stop that came during it drops the answer.
      if (stopping_) return;
      answers_.push_back(std::move(answer));
    }
    const uint64_t one = 1;
    // Adds one to the eventfd counter, which makes the socket readable and wakes fdReadable on the
    // loop.
    while (::write(socket, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

IpResolverViaThread* IpResolverMgr::getResolver() {
  IpResolverViaThread* best = nullptr;
  for (const auto& resolver : pool_)
    if (!best || resolver->pendingCount() < best->pendingCount()) best = resolver.get();
  // A new resolver is made when the pool is empty, or when even the least busy one has pending
  // work and the pool is below kMaxResolvers; for example, two resolvers with 1 and 3 pending and
  // room left give a third.
  if (!best || (best->pendingCount() > 0 && size() < kMaxResolvers)) {
    pool_.push_back(std::make_unique<IpResolverViaThread>());
    best = pool_.back().get();
  }
  // Each hand-out restarts the idle timer with kIdleMs.
  idleTimer_.start(kIdleMs);
  return best;
}

bool IpResolverMgr::retireIdle() {
  // At least one resolver is kept; the result is true while more than one remains.
  if (size() < 2) return false;
  for (auto it = pool_.begin(); it != pool_.end() && size() > 1;) {
    if ((*it)->pendingCount() == 0)
      it = pool_.erase(it);
    else
      ++it;
  }
  return size() > 1;
}

IpResolverViaThread* getIpResolver() {
  // A resolver answers on the loop of the thread that uses it, so each thread has a pool.
  thread_local IpResolverMgr manager;
  return manager.getResolver();
}

namespace {
// Set per thread by setThreadIpResolver; null means the pooled resolver is used.
thread_local IpResolver* threadResolver = nullptr;
}

IpResolver* getThreadIpResolver() {
  return threadResolver ? threadResolver : getIpResolver();
}

void setThreadIpResolver(IpResolver* resolver) {
  threadResolver = resolver;
}

}  // namespace io
