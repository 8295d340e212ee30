// The operating system's side of time, used by the portable time code (implemented in linux/).

#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

class DString;

namespace sys {

// Local time through the C library's zone (TZ or /etc/localtime, read on first use).
bool timeZoneToLocal(int64_t unixSeconds, tm& local);
// strftime in the "C" locale.
bool formatTm(DString& out, const char* format, const tm& time);

}  // namespace sys
}  // namespace plat
