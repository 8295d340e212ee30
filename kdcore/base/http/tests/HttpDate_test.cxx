/*
 * Tests HTTP date parsing and formatting and the status text table. parseDate must accept only the
 * canonical writing of the RFC 1123, RFC 850 and asctime forms, checking weekday, field ranges and
 * leap years, and returns ticks comparable with plat::makeTime. formatDate must write English
 * names whatever the locale. AgreesWithPython cross-checks both against Python's formatters for
 * 300 random moments.
 */
#include <http/HttpDate.h>
#include <http/HttpStatus.h>

#include <plat/DString.h>
#include <plat/tests/Peer.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(HttpDate, ThreeFormsOfOneMoment) {
  // All three forms name the same instant, so each must parse to this single value.
  const int64_t expected = plat::makeTime(1994, 11, 6, 8, 49, 37);
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    int64_t t = 0;
    EXPECT_TRUE(http::parseDate(text, &t)) << text;
    EXPECT_EQ(t, expected) << text;
  }
}

TEST(HttpDate, RefusesAnythingButTheCanonicalWriting) {
  for (const char* text : {
           "Mon, 06 Nov 1994 08:49:37 GMT",     // wrong weekday
           "Sun, 6 Nov 1994 08:49:37 GMT",      // no zero fill
           "Sun, 06 Nov 1994 08:49:37 gmt",     // zone case
           "Sun, 06 nov 1994 08:49:37 GMT",     // month case
           "Sun,  06 Nov 1994 08:49:37 GMT",    // extra blank
           "Sun, 06 Nov 1994 08:49:37 GMT ",    // trailing blank
           "Sun, 06 Nov 1994 08:49:37",         // no zone
           "Sun Nov 06 08:49:37 1994",          // asctime day is space filled
           "Sunday, 06-Nov-1994 08:49:37 GMT",  // RFC 850 year has two digits
           "Sun, 06 Nov 1994 24:00:00 GMT",     // hour range
           "Sun, 06 Nov +994 08:49:37 GMT",     // sign
           "Wed, 31 Dec 2014 23:59:60 GMT",     // second 60 formats as the next minute
           "Sun, 29 Feb 2015 00:00:00 GMT",     // not a leap year
           "Sun, 06 Nov 99999999999 08:49:37 GMT",
           "",
           ",",
           "-,",
           "Sun",
           "Sun, 06 Nov 1994 08:49",
           "Sun Nov  6 08:49:37",
       }) {
    int64_t t = 0;
    EXPECT_FALSE(http::parseDate(text, &t)) << text;
  }
  // A null text is refused as well.
  int64_t t = 0;
  EXPECT_FALSE(http::parseDate(nullptr, &t));
}

TEST(HttpDate, LeapDayAndTwoDigitYears) {
  int64_t t = 0;
  EXPECT_TRUE(http::parseDate("Thu, 29 Feb 2024 12:00:00 GMT", &t));
  EXPECT_EQ(t, plat::makeTime(2024, 2, 29, 12, 0, 0));
  // Two-digit years are read in the 1900s: 2024-02-29 was a Thursday, 1924-02-29 a Friday.
  EXPECT_FALSE(http::parseDate("Thursday, 29-Feb-24 12:00:00 GMT", &t));
  EXPECT_TRUE(http::parseDate("Friday, 29-Feb-24 12:00:00 GMT", &t));
  EXPECT_EQ(t, plat::makeTime(1924, 2, 29, 12, 0, 0));
}

TEST(HttpDate, FormatsEnglishNamesInAnyLocale) {
  // A locale with other day names, when the machine has one; the C locale otherwise.
  const char* old = setlocale(LC_TIME, nullptr);
  const std::string saved = old ? old : "C";
  // If this locale is not installed the call fails and the current one stays, so the test still
  // runs.
  setlocale(LC_TIME, "de_DE.UTF-8");
  const int64_t t = plat::makeTime(2026, 3, 1, 7, 5, 9);
  plat::DString a, b, c;
  http::formatDate(a, t);
  http::formatDate(b, t, http::DateForm::Rfc850);
  http::formatDate(c, t, http::DateForm::Asctime);
  // Restored once all three forms are written, before any expectation, so later tests see the
  // original locale.
  setlocale(LC_TIME, saved.c_str());
  EXPECT_STREQ(a.c_str(), "Sun, 01 Mar 2026 07:05:09 GMT");
  // RFC 850 writes two year digits, so 2026 becomes 26, which parseDate reads as 1926; that is why
  // only a and c are parsed back.
  EXPECT_STREQ(b.c_str(), "Sunday, 01-Mar-26 07:05:09 GMT");
  EXPECT_STREQ(c.c_str(), "Sun Mar  1 07:05:09 2026");
  int64_t back = 0;
  EXPECT_TRUE(http::parseDate(a.c_str(), &back));
  EXPECT_EQ(back, t);
  EXPECT_TRUE(http::parseDate(c.c_str(), &back));
  EXPECT_EQ(back, t);
}

TEST(HttpStatus, TextsAndError) {
  struct Case {
    unsigned code;
    const char* text;
  } cases[] = {{0, "Unknown Error"},
               {100, "Continue"},
               {206, "Partial Content"},
               {207, "Unknown Error"},
               {306, "Unknown Error"},
               {308, "Permanent Redirect"},
               {417, "Expectation Failed"},
               {418, "Unknown Error"},
               {429, "Too Many Requests"},
               {430, "Unknown Error"},
               {431, "Request Header Fields Too Large"},
               {505, "HTTP Version Not Supported"},
               {506, "Unknown Error"}};
  // Codes with no text, whether between known codes or past the end, all give "Unknown Error", as
  // 207, 306, 418, 430 and 506 show.
  for (const Case& c : cases)
    EXPECT_STREQ(http::statusText(c.code), c.text) << c.code;

  // The message joins the code and its status text; typeName embeds the code.
  http::HttpError e(404);
  EXPECT_STREQ(e.str(), "HTTP status 404 (Not Found)");
  EXPECT_STREQ(e.typeName(), "HttpStatus404");
  EXPECT_EQ(e.status, 404u);
}

// Python's email.utils and time.asctime write the RFC 1123 and asctime forms; both must match
// ours byte for byte and parse back to the same moment.
TEST(HttpDate, AgreesWithPython) {
  std::mt19937_64 random(26);
  // Bounds are Unix seconds; each value goes through unixToTicks below, since formatDate and
  // parseDate work in ticks.
  std::uniform_int_distribution<int64_t> seconds(-2208988800LL, 7258118400LL);  // 1900 to 2200
  std::vector<std::string> input;
  std::vector<int64_t> times;
  for (int i = 0; i < 300; ++i) {
    times.push_back(seconds(random));
    input.push_back(std::to_string(times.back()));
  }
  // Each input line is one Unix time, and Python prints both forms joined by '|' on one line per
  // input, so lines[i] belongs to times[i].
  const auto lines = plat::test::runPython(
      "import sys, time, email.utils\n"
      "for line in sys.stdin:\n"
      "    t = int(line)\n"
      "    print(email.utils.formatdate(t, usegmt=True) + '|' + time.asctime(time.gmtime(t)))\n",
      input);
  // A different count would misalign lines with times, so the loop must not run.
  ASSERT_EQ(lines.size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    const int64_t ticks = plat::unixToTicks(times[i]);
    plat::DString rfc1123, asctime;
    http::formatDate(rfc1123, ticks);
    http::formatDate(asctime, ticks, http::DateForm::Asctime);
    EXPECT_EQ(lines[i], std::string(rfc1123.c_str()) + "|" + asctime.c_str());
    // Neither form contains '|', so the first one splits the line into its two parts.
    const size_t bar = lines[i].find('|');
    int64_t back = 0;
    EXPECT_TRUE(http::parseDate(lines[i].substr(0, bar).c_str(), &back)) << lines[i];
    EXPECT_EQ(back, ticks);
    EXPECT_TRUE(http::parseDate(lines[i].substr(bar + 1).c_str(), &back)) << lines[i];
    EXPECT_EQ(back, ticks);
  }
}

}  // namespace
