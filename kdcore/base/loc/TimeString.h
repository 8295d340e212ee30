// Byte counts, transfer rates, elapsed times and dates as texts in the person's language. Units
// and their plural forms are translations; numbers and dates follow the locale. Every function
// returns a new text and never fails for a number.

#pragma once

#include <plat/String.h>

#include <cstdint>
#include <ctime>

namespace loc {

// "1 KB/s" for 1536: binary multiples, truncated, up to GB/s.
plat::String byteRateString(uint64_t bytesPerSecond);
// "1.5 KB" for 1536: one decimal below 10 units, up to TB.
plat::String byteSizeString(uint64_t bytes);
// "2 minutes" for 120: the unit changes at twice its size.
plat::String durationString(int32_t seconds);
// The time of day for today, "yesterday" or "tomorrow", else the short date.
plat::String relativeDateString(const tm& local);
// formatDateTime, or "<date error>" when both parts are left out.
plat::String dateTimeString(int dateStyle, int timeStyle, const tm& time);

}  // namespace loc
