// Clocks on Linux: CLOCK_REALTIME for wall-clock time and CLOCK_MONOTONIC (which stops while the
// machine is suspended) for the monotonic clock; the C library's zone and strftime for the
// default local-time and formatting seams.

#include <plat/timeSys.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/ManualClock.h>
#include <plat/time.h>

#include <locale.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace plat {

namespace {

// The monotonic counter counts nanoseconds.
constexpr int64_t kCounterFrequency = 1'000'000'000;
static_assert(kCounterFrequency % kTicksPerSecond == 0);

int64_t readCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kCounterFrequency + ts.tv_nsec;
}

// The test clock: while manual is set, monotonicNow() returns manualNow.
std::atomic<bool> gManual{false};
std::atomic<int64_t> gManualNow{0};

}  // namespace

int64_t monotonicMs() {
  return readCounter() / (kCounterFrequency / 1000);
}

int64_t getSystemTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<int64_t>(ts.tv_sec) + kSecondsTo1970) * kTicksPerSecond +
         ts.tv_nsec / (1'000'000'000 / kTicksPerSecond);
}

int64_t perfCountToTicks(int64_t count) {
  // count * ticks-per-second / frequency, exact because the frequency is a multiple of it.
  return count < 0 ? 0 : count / (kCounterFrequency / kTicksPerSecond);
}

int64_t monotonicNow(int64_t deadline, bool* passed) {
  int64_t now;
  if (gManual.load(std::memory_order_acquire)) {
    now = gManualNow.load(std::memory_order_acquire);
  } else {
    static const int64_t origin = readCounter();
    now = perfCountToTicks(readCounter() - origin);
  }
  if (passed) *passed = deadline >= 0 && deadline < now;
  return now;
}

void sleepMs(int ms) {
  if (ms <= 0) return;
  const int64_t deadline = monotonicNow() + ms * kTicksPerMs;
  int64_t remaining = ms;
  while (remaining > 0) {
    const timespec ts{static_cast<time_t>(remaining / 1000),
                      static_cast<long>(remaining % 1000) * 1'000'000};
    nanosleep(&ts, nullptr);  // an interruption only means another turn
    remaining = ticksToWaitMs(deadline - monotonicNow());
  }
}

ManualClock::ManualClock() : ManualClock(monotonicNow()) {}

ManualClock::ManualClock(int64_t start) {
  PLAT_ASSERT(!gManual.load());
  gManualNow.store(start);
  gManual.store(true);
}

ManualClock::~ManualClock() {
  gManual.store(false);
}

int64_t ManualClock::now() const {
  return gManualNow.load();
}
void ManualClock::set(int64_t ticks) {
  gManualNow.store(ticks);
}
void ManualClock::advance(int64_t ticks) {
  gManualNow.fetch_add(ticks);
}

namespace sys {

bool timeZoneToLocal(int64_t unixSeconds, tm& local) {
  const time_t t = static_cast<time_t>(unixSeconds);
  return localtime_r(&t, &local) != nullptr;
}

bool formatTm(DString& out, const char* format, const tm& time) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  if (!*format) return true;
  // strftime gives 0 both for output that does not fit and for empty output; a buffer far
  // larger than any directive can fill tells the two apart.
  const size_t limit = std::strlen(format) * 64 + 256;
  for (size_t size = 256;; size *= 2) {
    std::unique_ptr<char[]> buf(new char[size]);
    const size_t n = cLocale ? strftime_l(buf.get(), size, format, &time, cLocale)
                             : strftime(buf.get(), size, format, &time);
    if (n > 0) {
      out.append(buf.get(), static_cast<int>(n));
      return true;
    }
    if (size >= limit) return true;
  }
}

}  // namespace sys
}  // namespace plat
