// The stand-in blocking library of the input-blocking tests: it blocks nothing and records each
// call of its entry point with the calling thread. The test loads the same file to read the
// record (one shared object per process), through fakeWmHooksState.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace svr::test {

struct FakeWmHooksCall {
  int keyboard, mouse;
  long thread;       // the kernel's thread id
  std::string name;  // the thread's name
};

struct FakeWmHooksState {
  std::mutex lock;
  std::vector<FakeWmHooksCall> calls;
  int blockAnswer = 1;  // what (0, 0) answers

  std::vector<FakeWmHooksCall> take() {
    std::lock_guard<std::mutex> g(lock);
    return std::move(calls);
  }
};

using FakeWmHooksStateFn = FakeWmHooksState* (*)();

}  // namespace svr::test
