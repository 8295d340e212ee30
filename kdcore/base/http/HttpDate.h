// HTTP dates in the three forms that HTTP/1.1 allows. Names of days and months are always the
// English ones, whatever the process locale: these are wire texts, not display texts.

#pragma once

#include <cstdint>

namespace plat {
class DString;
}

namespace http {

enum class DateForm {
  Rfc1123,  // "Sun, 06 Nov 1994 08:49:37 GMT", the form to send
  Rfc850,   // "Sunday, 06-Nov-94 08:49:37 GMT"
  Asctime,  // "Sun Nov  6 08:49:37 1994"
};

// True and the time (ticks since 1601, UTC) when text is exactly the canonical writing of a
// date in one of the forms: right weekday, zero or space fill, "GMT", no extra blanks.
bool parseDate(const char* text, int64_t* out);

// Appends time (ticks since 1601, UTC) in the given form; whole seconds.
void formatDate(plat::DString& out, int64_t time, DateForm form = DateForm::Rfc1123);

}  // namespace http
