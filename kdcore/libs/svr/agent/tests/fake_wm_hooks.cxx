// Built as the test programs' libwm_hooks.so (see FakeWmHooks.h).
#include <svr/agent/tests/FakeWmHooks.h>

#include <pthread.h>
#include <unistd.h>

// One state per process, built on the first call, so every caller shares the same record.
extern "C" __attribute__((visibility("default"))) svr::test::FakeWmHooksState* fakeWmHooksState() {
  static svr::test::FakeWmHooksState state;
  return &state;
}

extern "C" __attribute__((visibility("default"))) int WM_Hooks_EnableRealInputs(int keyboard,
                                                                                int mouse) {
  svr::test::FakeWmHooksState& s = *fakeWmHooksState();
  char name[16] = {};
  // Sixteen bytes is the Linux limit for a thread name, terminator included; zeroed so the name
  // stays empty if the lookup fails.
  pthread_getname_np(pthread_self(), name, sizeof(name));
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.push_back({keyboard, mouse, static_cast<long>(gettid()), name});
  // (0, 0), the blocking call, answers blockAnswer; any nonzero argument answers 1.
  return keyboard || mouse ? 1 : s.blockAnswer;
}
