/*
 * Unit tests of the response readers. They cover error codes and their status-bound variants, the
 * strict JSON parsers, next-page link parameters, Retry-After waits and clock offsets, response
 * dates, the connection types allowed by configuration, and the text catalogue. Most tests are
 * tables of inputs and expected results run in a loop, and each failure prints its input. Small
 * helpers build byte bodies, sets and HTTP dates, and set or unset global parameters at preference
 * priority.
 */
#include <hostedremoteaccess/CapsResponse.h>

#include <hosted/HostedConnType.h>
#include <hosted/HostedException.h>

#include <http/HttpDate.h>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/DString.h>
#include <plat/time.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using namespace hostedremoteaccess;

namespace {

plat::SharedArray<> bytes(const std::string& text) {
  unsigned char* p = new unsigned char[text.size() + 1];
  memcpy(p, text.data(), text.size());
  // The array's length is the text's size, so an empty text gives a zero-length body.
  return plat::SharedArray<>(p, static_cast<int>(text.size()));
}

StringSet set(std::initializer_list<const char*> items) {
  StringSet s;
  for (const char* i : items)
    s.insert(i);
  return s;
}

std::string dateText(int64_t time) {
  plat::DString out;
  // formatDate writes the HTTP date text for a system time, which retryAfterMs, clockOffset and
  // the date readers then parse.
  http::formatDate(out, time);
  return out.c_str();
}

void setParam(const char* name, const char* value) {
  ASSERT_TRUE(plat::Configuration::global()->setParameter(name, value, plat::kPriorityPreference));
}

void unsetParam(const char* name) {
  // The value is removed at the same preference priority it was set at, so the defaults show again
  // afterwards.
  plat::Configuration::global()->get(name)->unset(plat::kPriorityPreference, false);
}

}  // namespace

// Elements without a code are skipped, repeated codes collapse in the set, and a JSON content type
// may carry parameters. Any element that is not an object, or any code that is not text, empties
// the whole result.
TEST(CapsResponse, ErrorCodesOfWellFormedBodiesOnly) {
  const char* kJson = "application/json";
  const struct {
    const char* body;
    const char* type;
    StringSet codes;
  } kCases[] = {
      {R"({"errors":[{"code":"WrongTeam"},{"code":"WrongTeam"},{"code":"Other"}]})", kJson,
       set({"Other", "WrongTeam"})},
      {R"({"errors":[{"field":"code"},{"code":"X"}]})", "application/json; charset=utf-8",
       set({"X"})},
      {R"({"errors":[{"code":"X"},5]})", kJson, {}},           // an element not an object
      {R"({"errors":[{"code":"X"},{"code":7}]})", kJson, {}},  // a code not a text
      {R"({"errors":{"code":"X"}})", kJson, {}},
      {R"({"other":[]})", kJson, {}},
      {R"({"errors":[{"code":"X"}]})", "text/html", {}},
      {"<html>", nullptr, {}},
      {"", kJson, {}},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(errorCodes(bytes(c.body), c.type), c.codes) << c.body;
}

TEST(CapsResponse, ConflictCodesAndBadRequestFieldsFollowTheStatus) {
  auto body = bytes(R"({"errors":[{"code":"WrongTeam","field":"teamId"},{"code":"Gone"}]})");
  // Only the status decides: conflictCodes needs 409 and badRequestFields needs 400, while
  // errorCodes ignores the status.
  hosted::HostedException conflict = hosted::HostedException::fromHttpStatus(8, 409, "Conflict");
  hosted::HostedException notFound = hosted::HostedException::fromHttpStatus(8, 404, "Not Found");
  hosted::HostedException bad = hosted::HostedException::fromHttpStatus(8, 400, "Bad Request");
  EXPECT_EQ(conflictCodes(conflict, body, nullptr), set({"Gone", "WrongTeam"}));
  EXPECT_EQ(conflictCodes(notFound, body, nullptr), StringSet{});
  EXPECT_EQ(errorCodes(body, nullptr), set({"Gone", "WrongTeam"}));
  EXPECT_EQ(badRequestFields(bad, body, nullptr), set({"teamId"}));
  EXPECT_EQ(badRequestFields(conflict, body, nullptr), StringSet{});
}

TEST(CapsResponse, ParseJsonRefusesOtherDocuments) {
  // Refused inputs: an array where an object is needed, a non-JSON content type, and text trailing
  // the document.
  EXPECT_THROW(parseJsonObject(bytes("[1]"), nullptr), plat::Exception);
  EXPECT_THROW(parseJsonValue(bytes("{}"), "text/plain"), plat::Exception);
  EXPECT_THROW(parseJsonValue(bytes("{} x"), nullptr), plat::Exception);
  EXPECT_TRUE(parseJsonValue(bytes("[1]"), nullptr)->asArray());
}

TEST(CapsResponse, NextLinkParameter) {
  const struct {
    const char* header;
    const char* name;
    const char* value;  // null: none
  } kCases[] = {
      {"<https://h/x?p=v&q=2>; rel=\"next\"", "p", "v"},
      {"<https://h/x?p=v&q=2>; rel=next", "q", "2"},
      {"<https://h/x?p=v>; rel=\"next\"", "z", nullptr},
      {"<https://h/x?p=v>; rel=\"prev\"", "p", nullptr},
      // The rest of the header after the first URL counts.
      {"<https://h/a?p=first>; rel=\"prev\", <https://h/b?p=second>; rel=\"next\"", "p", "first"},
      {"https://h/x?p=v; rel=next", "p", nullptr},
      {"<https://h/x?p=v; rel=next", "p", nullptr},
      {"<https://h/x>; rel=next", "p", nullptr},
  };
  for (const auto& c : kCases) {
    // A null expected value means the result must be a null String, not an empty one.
    plat::String v = nextLinkParameter(c.header, c.name);
    if (c.value)
      EXPECT_STREQ(v.c_str(), c.value) << c.header;
    else
      EXPECT_TRUE(v.isNull()) << c.header;
  }
  EXPECT_TRUE(nextLinkParameter(nullptr, "p").isNull());
  // A parameter repeated in the query is an error, not a choice of one of its values.
  EXPECT_THROW(nextLinkParameter("<https://h/x?p=1&p=2>; rel=next", "p"), plat::Exception);
}

TEST(CapsResponse, RetryAfterWaits) {
  int64_t now = plat::getSystemTime();
  EXPECT_EQ(retryAfterMs(nullptr, 0), -1);
  // Whole seconds become ms: 2147483 s is 2147483000 ms, which still fits an int, while 9999999 s
  // is capped at INT_MAX. Negative or non-numeric texts give -1, and a date in the past gives 0.
  EXPECT_EQ(retryAfterMs("2", 0), 2000);
  EXPECT_EQ(retryAfterMs("0", 0), 0);
  EXPECT_EQ(retryAfterMs("2147483", 0), 2147483000);
  EXPECT_EQ(retryAfterMs("9999999", 0), INT_MAX);
  EXPECT_EQ(retryAfterMs("-1", 0), -1);
  EXPECT_EQ(retryAfterMs("2s", 0), -1);
  EXPECT_EQ(retryAfterMs("soon", 0), -1);
  EXPECT_EQ(retryAfterMs(dateText(now - 10 * plat::kTicksPerSecond).c_str(), 0), 0);

  // The server's clock is three hours behind: its "Date" and its "Retry-After" date are
  // moved onto the local clock, so the wait is the 30 s between them.
  int64_t serverNow = now - 3 * 3600 * plat::kTicksPerSecond;
  // offset is about three hours. Adding it to serverNow plus 30 s gives now plus 30 s, so the wait
  // lands near 30000 ms, with slack for whole seconds and elapsed time.
  int64_t offset = clockOffset(dateText(serverNow).c_str());
  int ms = retryAfterMs(dateText(serverNow + 30 * plat::kTicksPerSecond).c_str(), offset);
  EXPECT_GE(ms, 28000);
  EXPECT_LE(ms, 31000);
  EXPECT_EQ(clockOffset(nullptr), 0);
  EXPECT_EQ(clockOffset("yesterday"), 0);
}

TEST(CapsResponse, ResponseDateLessFudge) {
  int64_t ten = 0;
  ASSERT_TRUE(http::parseDate("Sun, 06 Nov 1994 10:00:00 GMT", &ten));
  EXPECT_EQ(responseDate("Sun, 06 Nov 1994 10:00:00 GMT"), ten);
  // The fudge is 10 s, taken off in ticks. An absent or unparsable date gives 0 from both
  // functions.
  EXPECT_EQ(responseDateLessFudge("Sun, 06 Nov 1994 10:00:00 GMT"),
            ten - 10 * plat::kTicksPerSecond);
  EXPECT_EQ(responseDate(nullptr), 0);
  EXPECT_EQ(responseDateLessFudge(nullptr), 0);
  EXPECT_EQ(responseDateLessFudge("not a date"), 0);
}

TEST(CapsResponse, AllowedConnectionTypes) {
  const struct {
    const char* types;
    const char* relay;
    int bits;
  } kCases[] = {
      {"PeerToPeer,UdpRelay,TcpRelay", "0", 1},
      {"PeerToPeer,UdpRelay,TcpRelay", "1", 7},
      {"TcpRelay", "0", 0},
      {"TcpRelay,Bogus", "1", 4},
  };
  for (const auto& c : kCases) {
    setParam("_CloudConnTypes", c.types);
    setParam("AllowCloudRelay", c.relay);
    EXPECT_EQ(allowedConnectionTypes(), c.bits) << c.types << " " << c.relay;
  }
  unsetParam("_CloudConnTypes");
  unsetParam("AllowCloudRelay");
  // With both parameters unset, all three types are allowed.
  EXPECT_EQ(allowedConnectionTypes(), 7);
}

TEST(CapsResponse, CatalogueDescribesAllowCloudRelay) {
  // Each LocaleSetter switches the language that loc::tr reads the same key in.
  registerTranslations();  // later calls do nothing
  loc::LocaleSetter en("en");
  EXPECT_TRUE(std::string(loc::tr("hostedremoteaccess_param_allowcloudrelay"))
                  .starts_with("Allow cloud connections to relay data via Kandrel services,"));
  loc::LocaleSetter de("de");
  EXPECT_TRUE(std::string(loc::tr("hostedremoteaccess_param_allowcloudrelay"))
                  .starts_with("Cloud-Verbindungen"));
}
