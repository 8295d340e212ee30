// Assertions: internal invariants that report the expression, the source file and the line.
//
// PLAT_ASSERT(cond) ends the process (exit status 1) after logging the failure with a stack
// trace; PLAT_ASSERT_WARN(cond) only logs it.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>

#include <typeinfo>
#include <vector>

namespace plat {

class AssertionFail : public Exception {
 public:
  AssertionFail(const char* expression, const char* file, int line) noexcept;

  // Appends ": " and printf output to the message; returns the assertion so it can be handed on.
  AssertionFail& appendFmt(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));

  const char* expression;
  const char* file;
  int line;
};

// Reports the failure (the first one in the process only: standard error, the "Assertion" log
// source, a stack trace) and ends the process with exit status 1. Callable from any thread.
[[noreturn]] void assertFailed(const AssertionFail& failure) noexcept;

// Logs "Warning: <message>" to the "Assertion" log source and returns.
void assertWarn(const AssertionFail& failure) noexcept;

// Appends one line per frame of the calling thread's stack: "%2d <module> 0x<offset>", plus
// " <symbol>+0x<displacement>" where the symbol is known.
void getStackTrace(std::vector<String>& lines);

// The readable name of a type ("io::TcpIo").
String typeName(const std::type_info& type);

[[noreturn]] void assertCastFailed(const std::type_info& target, const char* file,
                                   int line) noexcept;

// The asserting down-cast: a null source or an object of another type is a fatal assertion.
template <typename T, typename S>
T* assertCast(S* s, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  T* t = dynamic_cast<T*>(s);
  if (!t) assertCastFailed(typeid(T), file, line);
  return t;
}

}  // namespace plat

#define PLAT_ASSERT(cond)        \
  ((cond) ? static_cast<void>(0) \
          : ::plat::assertFailed(::plat::AssertionFail(#cond, __FILE__, __LINE__)))

// The same with a printf-formatted detail appended to the message.
#define PLAT_ASSERT_MSG(cond, ...) \
  ((cond) ? static_cast<void>(0)   \
          : ::plat::assertFailed(  \
                ::plat::AssertionFail(#cond, __FILE__, __LINE__).appendFmt(__VA_ARGS__)))

#define PLAT_ASSERT_WARN(cond)   \
  ((cond) ? static_cast<void>(0) \
          : ::plat::assertWarn(::plat::AssertionFail(#cond, __FILE__, __LINE__)))
