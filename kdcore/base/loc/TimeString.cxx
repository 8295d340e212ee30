/*
 * Turns byte counts, rates, durations and dates into texts for the current language. Counts pick a
 * unit by threshold, shift or divide the value down, and hand a key stem and the number to
 * countText for the plural text. Sizes of a kibibyte and up instead fill a non-plural key with a
 * float formatted to one or no decimals. Dates are compared with today by day number, and a failed
 * conversion gives "<date error>".
 */
#include <loc/TimeString.h>

#include <loc/Format.h>
#include <loc/LocaleData.h>
#include <loc/Localize.h>

#include <plat/DString.h>
#include <plat/time.h>

#include <cstdint>

namespace loc {

namespace {

constexpr const char* kDateError = "<date error>";

// The plural text of key for n, filled with n (a 32-bit argument: larger counts show as its
// largest value).
plat::String countText(const char* key, int64_t n) {
  // A rate near 2^62 shifted by 30 is 2^32, which would wrap as an int, so it shows as 2147483647.
  const int value = n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
  return Localize::instance()->translatePlural(key, static_cast<unsigned>(value));
}

// The day number of a date: midnight of it in days since 1601.
bool dayNumber(const tm& t, int64_t* day) {
  int64_t ticks;
  // Checked before adding 1900 so the sum cannot overflow int; the time of day is set to midnight
  // so every time on one date gives the same day.
  if (t.tm_year > INT32_MAX - 1900 ||
      !plat::tryMakeTime(&ticks, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, 0, 0, 0))
    return false;
  *day = ticks / plat::kTicksPerDay;
  return true;
}

plat::String dateTimeOrError(int dateStyle, int timeStyle, const tm& time) {
  plat::DString out;
  if (!formatDateTime(out, dateStyle, timeStyle, time)) return kDateError;
  return out.empty() ? plat::String("") : out.takeString();
}

}  // namespace

plat::String byteRateString(uint64_t rate) {
  const auto n = [rate](int shift) { return static_cast<int64_t>(rate >> shift); };
  // Units are tried from large to small, but bytes come before kibi so that the fall-through is
  // kibi: 1536 gives n(10) = 1.
  if (rate >= (uint64_t{1} << 30)) return countText("loc_byterate_gibi", n(30));
  if (rate >= (uint64_t{1} << 20)) return countText("loc_byterate_mebi", n(20));
  if (rate < 1024) return countText("loc_byterate_unit", n(0));
  return countText("loc_byterate_kibi", n(10));
}

plat::String byteSizeString(uint64_t size) {
  static constexpr struct {
    int shift;
    const char* key;
  } kUnits[] = {{40, "loc_bytesize_tebi_decimal"},
                {30, "loc_bytesize_gibi_decimal"},
                {20, "loc_bytesize_mebi_decimal"},
                {10, "loc_bytesize_kibi_decimal"}};
  for (const auto& unit : kUnits) {
    const uint64_t threshold = uint64_t{1} << unit.shift;
    if (size < threshold) continue;
    // For 1536 bytes, 1536 / 1024 = 1.5 is below 10, so it is formatted with one decimal as "1.5";
    // 10240 gives "10".
    const float v = static_cast<float>(size) / static_cast<float>(threshold);
    const plat::String number = formatDouble(v, v < 10 ? 1 : 0);
    return formatText(trRaw(unit.key), number.c_str());
  }
  return countText("loc_bytesize_unit", static_cast<int64_t>(size));
}

plat::String durationString(int32_t seconds) {
  // A unit starts at twice its size: 7199 seconds give 119 minutes and 7200 give 2 hours.
  if (seconds >= 172800) return countText("loc_period_day", seconds / 86400);
  if (seconds >= 7200) return countText("loc_period_hour", seconds / 3600);
  if (seconds < 120) return countText("loc_period_second", seconds);
  return countText("loc_period_minute", seconds / 60);
}

plat::String relativeDateString(const tm& local) {
  tm now;
  plat::localTime(now, plat::getSystemTime());
  int64_t today, day;
  if (!dayNumber(now, &today) || !dayNumber(local, &day)) return kDateError;
  if (day == today) return dateTimeOrError(3, 0, local);
  if (day == today - 1) return tr("loc_time_yesterday");
  if (day == today + 1) return tr("loc_time_tomorrow");
  return dateTimeOrError(0, 3, local);
}

plat::String dateTimeString(int dateStyle, int timeStyle, const tm& time) {
  return dateTimeOrError(dateStyle, timeStyle, time);
}

}  // namespace loc
