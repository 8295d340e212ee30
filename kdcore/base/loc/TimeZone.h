// The system time zone, for the platform's conversion from UTC to local time.
//
// The zone is the one TZ names (a tzdata zone such as "Europe/Berlin", a path, or a POSIX zone
// rule), else /etc/localtime; it is read once per process. A TZ that names no zone makes the
// zone unknown: local time is then UTC and both names are "Unknown Timezone".

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <ctime>

namespace loc {

class TimeZone {
 public:
  TimeZone();
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  // The process-wide zone, created on first use.
  static const TimeZone& process();

  // The local fields, weekday, daylight flag, offset and zone name of a time in seconds since
  // 1970. False when the system cannot convert it.
  bool toLocal(int64_t unixSeconds, tm& local) const;

  bool invalid() const { return invalid_; }
  const char* standardName() const { return standardName_.c_str(); }
  const char* daylightName() const { return daylightName_.c_str(); }

 private:
  bool invalid_ = false;
  plat::String standardName_;
  plat::String daylightName_;
};

}  // namespace loc
