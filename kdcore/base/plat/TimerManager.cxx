/*
 * Schedules a thread's timers in a binary min-heap ordered by earlier, and each Timer holds its
 * own heap index so removal is direct. A thread-local pointer names the thread's current manager;
 * nested managers stack through previous_ and must be destroyed in reverse order. Timer::start and
 * stop go through add and remove. processTimers moves due timers from the heap into the firing_
 * queue, calls each callback and reinserts the timers that ask to repeat. checkClock runs before
 * each scheduling decision and rebases every timer when the clock jumps.
 */
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>
#include <plat/time.h>

#include <algorithm>
#include <climits>

namespace plat {

namespace {

LogSrc vlog("TimerManager");

thread_local TimerManager* thrInst = nullptr;

}  // namespace

bool TimerManager::earlier(const Timer* a, const Timer* b) {
  return a->due_ < b->due_ || (a->due_ == b->due_ && a->seq_ < b->seq_);
}

void Timer::start(int ms) {
  // Stopping first takes the timer out of the heap or the firing queue, so a timer is never listed
  // twice.
  stop();
  TimerManager::current().add(this, ms < 0 ? 0 : ms);
}

void Timer::stop() {
  if (manager_) manager_->remove(this);
}

int64_t Timer::timeLeft() const {
  return due_ - monotonicNow(-1, nullptr);
}

TimerManager::TimerManager(bool nested) : firing_(8), previous_(thrInst) {
  PLAT_ASSERT(nested || !thrInst);
  thrInst = this;
}

TimerManager::~TimerManager() {
  owner_.check("TimerManager");
  // Removing from the back keeps each unlink trivial, because the removed entry is always the last
  // one.
  while (!heap_.empty())
    remove(heap_.back());
  while (!firing_.empty())
    remove(firing_.front());
  PLAT_ASSERT(thrInst == this);
  thrInst = previous_;
}

TimerManager& TimerManager::current() {
  PLAT_ASSERT(thrInst);
  return *thrInst;
}

TimerManager* TimerManager::threadInstance() {
  return thrInst;
}

bool TimerManager::checkClock(int64_t* now) {
  bool passed = false;
  *now = monotonicNow(heap_.empty() ? -1 : heap_[0]->due_ + kClockJumpLimit, &passed);
  // monotonicNow is given the earliest due time plus kClockJumpLimit, or -1 when nothing is
  // pending, and sets passed when now lies beyond that limit.
  if (!passed) return true;

  vlog.info("Time has jumped forwards - restarting timers");
  std::vector<Timer*> pending;
  pending.swap(heap_);
  // Sorting before reinserting hands out fresh sequence numbers in the old firing order, so ties
  // still break the same way.
  std::sort(pending.begin(), pending.end(), earlier);
  for (Timer* t : pending) {
    t->due_ = *now + t->intervalMs_ * kTicksPerMs;
    insert(t);
  }
  // Queued timers get due_ = now so that, if their callbacks re-arm them, the normal path in
  // processTimers computes now plus the interval.
  for (size_t i = 0; i < firing_.size(); ++i)
    firing_[i]->due_ = *now;
  return false;
}

void TimerManager::add(Timer* timer, int ms) {
  owner_.check("TimerManager");
  int64_t now;
  checkClock(&now);
  timer->intervalMs_ = ms;
  // E.g. 50 ms becomes 50 * kTicksPerMs ticks after now, which is 500000 in 100-ns ticks.
  timer->due_ = now + ms * kTicksPerMs;
  timer->manager_ = this;
  insert(timer);
}

void TimerManager::remove(Timer* timer) {
  owner_.check("TimerManager");
  // A timer that is not in the heap may be waiting in firing_, which is searched linearly.
  if (timer->heapIndex_ != Timer::kNotPending) {
    unlink(timer);
  } else {
    for (size_t i = 0; i < firing_.size(); ++i) {
      if (firing_[i] == timer) {
        firing_.erase(i);
        break;
      }
    }
  }
  timer->manager_ = nullptr;
}

void TimerManager::insert(Timer* timer) {
  timer->seq_ = nextSeq_++;
  heap_.push_back(timer);
  place(timer, heap_.size() - 1);
  siftUp(heap_.size() - 1);
}

void TimerManager::unlink(Timer* timer) {
  size_t i = timer->heapIndex_;
  Timer* last = heap_.back();
  heap_.pop_back();
  timer->heapIndex_ = Timer::kNotPending;
  if (last == timer) return;
  place(last, i);
  // The last entry, moved into the hole, may be earlier than its new parent or later than its
  // children, so it is sifted in whichever direction applies.
  if (i > 0 && earlier(last, heap_[(i - 1) / 2])) {
    siftUp(i);
  } else {
    siftDown(i);
  }
}

void TimerManager::place(Timer* timer, size_t i) {
  heap_[i] = timer;
  timer->heapIndex_ = i;
}

void TimerManager::siftUp(size_t i) {
  // Moves a hole instead of swapping: parents slide down one level each and t is placed once, at
  // the end.
  Timer* t = heap_[i];
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!earlier(t, heap_[parent])) break;
    place(heap_[parent], i);
    i = parent;
  }
  place(t, i);
}

void TimerManager::siftDown(size_t i) {
  Timer* t = heap_[i];
  const size_t n = heap_.size();
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    // Picks the earlier of the two children so that heap order holds after the move.
    if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], t)) break;
    place(heap_[child], i);
    i = child;
  }
  place(t, i);
}

int TimerManager::msToNextTimer() {
  owner_.check("TimerManager");
  if (heap_.empty()) return -1;
  int64_t now;
  checkClock(&now);
  return ticksToWaitMs(heap_[0]->due_ - now);
}

int TimerManager::processTimers() {
  owner_.check("TimerManager");
  if (heap_.empty()) return -1;
  int64_t now;
  checkClock(&now);
  int ms = ticksToWaitMs(heap_[0]->due_ - now);
  if (ms > 0) return ms;

  // Appended rather than replaced: a nested loop run from a callback may fire here while the
  // outer pass still holds queued timers, which are due as well.
  while (!heap_.empty() && heap_[0]->due_ <= now) {
    Timer* t = heap_[0];
    unlink(t);
    firing_.pushBack(t);
  }
  while (!firing_.empty()) {
    Timer* t = firing_.popFront();
    // manager_ is cleared before the callback. A start() made from inside the callback then shows
    // as a set manager_, that schedule stands, and the timer is not re-armed here.
    t->manager_ = nullptr;
    // A callback that destroys its own timer returns false, so t is not read after that.
    if (t->callback_->timerFired(t) && !t->manager_) {
      bool normal = checkClock(&now);
      int64_t interval = t->intervalMs_ * kTicksPerMs;
      if (normal) {
        // Adding the interval to the old due time keeps the cadence; if the result is already
        // past, the timer restarts from now. E.g. due 1000, interval 100, now 1250: 1100 is past,
        // so the new due time is 1350.
        t->due_ += interval;
        if (t->due_ <= now) t->due_ = now + interval;
      } else {
        t->due_ = now + interval;
      }
      t->manager_ = this;
      insert(t);
    }
  }
  return 0;
}

}  // namespace plat
