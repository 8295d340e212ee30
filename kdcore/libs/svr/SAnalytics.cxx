/*
 * Returns the registered analytics hook when there is one, otherwise a built-in hook that does
 * nothing.
 */
#include <svr/SAnalytics.h>

#include <plat/Assertion.h>

namespace svr {

namespace {
SAnalytics* sAnlImpl = nullptr;
}  // namespace

SAnalytics& SAnalytics::get() {
  static SAnalytics builtIn;
  return sAnlImpl ? *sAnlImpl : builtIn;
}

void SAnalytics::set(SAnalytics* impl) {
  if (impl) PLAT_ASSERT(!sAnlImpl);
  sAnlImpl = impl;
}

}  // namespace svr
