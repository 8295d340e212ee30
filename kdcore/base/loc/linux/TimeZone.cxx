// The time zone of the C library, which reads tzdata: TZ, else /etc/localtime. The C library
// takes a TZ naming a zone it cannot find as UTC under a made-up name; that case is detected
// here and reported as an unknown zone.

#include <loc/TimeZone.h>

#include <plat/File.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace loc {

namespace {

constexpr const char* kUnknown = "Unknown Timezone";

// Whether text starts as a POSIX zone rule: a name (three letters or more, or <...>) and an
// offset, as in "EST5EDT" or "<+03>-3".
bool isPosixRule(const char* text) {
  const char* p = text;
  if (*p == '<') {
    p = std::strchr(p, '>');
    if (!p) return false;
    ++p;
  } else {
    while (std::isalpha(static_cast<unsigned char>(*p)))
      ++p;
    if (p - text < 3) return false;
  }
  if (*p == '+' || *p == '-') ++p;
  return std::isdigit(static_cast<unsigned char>(*p));
}

// Whether the zone TZ names can be found.
bool zoneExists(const char* tz) {
  if (*tz == ':') ++tz;
  if (!*tz) return true;  // the C library's default zone
  if (*tz == '/') return plat::pathExists(tz);
  const char* dir = std::getenv("TZDIR");
  const std::string folder = dir && *dir ? dir : "/usr/share/zoneinfo";
  if (plat::pathExists((folder + "/" + tz).c_str())) return true;
  return isPosixRule(tz);
}

}  // namespace

TimeZone::TimeZone() {
  const char* tz = std::getenv("TZ");
  if (tz && !zoneExists(tz)) {
    invalid_ = true;
    standardName_ = kUnknown;
    daylightName_ = kUnknown;
    return;
  }
  tzset();
  standardName_ = tzname[0];
  daylightName_ = tzname[1];
}

const TimeZone& TimeZone::process() {
  static const TimeZone* zone = new TimeZone;  // used until the last thread ends
  return *zone;
}

bool TimeZone::toLocal(int64_t unixSeconds, tm& local) const {
  const time_t t = static_cast<time_t>(unixSeconds);
  if (invalid_) {
    if (!gmtime_r(&t, &local)) return false;
    local.tm_zone = kUnknown;
    return true;
  }
  return localtime_r(&t, &local) != nullptr;
}

}  // namespace loc
