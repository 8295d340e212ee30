/*
 * Helpers that read capabilities responses. They parse a body as JSON by its content type, collect
 * codes or fields from an "errors" array, take the next-page parameter from a Link header, and
 * read the Date header both as a time and as a clock offset. They also turn Retry-After into
 * milliseconds and give the connection types left after AllowCloudRelay. The only state is the two
 * configuration parameters defined here. CapsRequest calls clockOffset and retryAfterMs, and its
 * response accessors call nextLinkParameter and the date functions.
 */
#include <hostedremoteaccess/CapsResponse.h>

#include <hosted/HostedConnType.h>
#include <hosted/HostedException.h>

#include <http/HttpDate.h>

#include <io/Endpoint.h>

#include <plat/ConfigParameter.h>
#include <plat/JsonReader.h>
#include <plat/Number.h>
#include <plat/time.h>

#include <climits>
#include <cstring>

namespace hostedremoteaccess {

namespace {

// Runs registerTranslations once, during static initialization.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

// Member "code" or "field" of every element of the "errors" array; any deviation gives nothing.
StringSet errorMembers(const plat::SharedArray<>& body, const char* contentType,
                       const char* member) {
  StringSet result;
  try {
    plat::SharedPtr<plat::JsonObject> doc = parseJsonObject(body, contentType);
    plat::JsonArray* errors = doc->get("errors")->asArray();
    for (const plat::JsonPtr& element : *errors) {
      // An element without the member is skipped and is not treated as an error.
      plat::JsonPtr value = element->asObject()->getOptional(member);
      if (value) result.insert(*value->asString());
    }
  } catch (plat::Exception&) {
    result.clear();
  }
  return result;
}

}  // namespace

plat::BoolParameter allowCloudRelay("AllowCloudRelay",
                                    plat::LocKey{"hostedremoteaccess_param_allowcloudrelay"}, true);
// Seconds that responseDateLessFudge subtracts; the default is 10.
plat::IntParameter capsResponseFudgeSecs("_CapsResponseFudgeSecs", "", 10, false, nullptr, 0,
                                         INT_MAX);

plat::JsonPtr parseJsonValue(const plat::SharedArray<>& body, const char* contentType) {
  plat::JsonTextReader reader(reinterpret_cast<const char*>(body.get()), body.length());
  return reader.readDocument(contentType);
}

plat::SharedPtr<plat::JsonObject> parseJsonObject(const plat::SharedArray<>& body,
                                                  const char* contentType) {
  return plat::JsonValue::asObjectPtr(parseJsonValue(body, contentType));
}

StringSet errorCodes(const plat::SharedArray<>& body, const char* contentType) {
  return errorMembers(body, contentType, "code");
}

StringSet conflictCodes(const hosted::HostedException& error, const plat::SharedArray<>& body,
                        const char* contentType) {
  // Only a Conflict response's codes count; any other error gives an empty set.
  if (strcmp(error.errorId(), "HTTPConflict") != 0) return {};
  return errorCodes(body, contentType);
}

StringSet badRequestFields(const hosted::HostedException& error, const plat::SharedArray<>& body,
                           const char* contentType) {
  if (strcmp(error.errorId(), "HTTPBadRequest") != 0) return {};
  // Only a Bad Request response's fields count.
  return errorMembers(body, contentType, "field");
}

plat::String nextLinkParameter(const char* linkHeader, const char* name) {
  if (!linkHeader) return {};
  const char* open = strchr(linkHeader, '<');
  if (!open) return {};
  const char* close = strchr(open + 1, '>');
  if (!close) return {};
  // Any rel=next after the first URL counts, also one that belongs to a later link.
  const char* rest = close + 1;
  if (!strstr(rest, "rel=\"next\"") && !strstr(rest, "rel=next")) return {};
  plat::String url(open + 1, static_cast<int>(close - open - 1));
  io::EndpointUri uri(url.c_str());
  // A URL without a query has no parameter to give.
  if (uri.query.isNull()) return {};
  io::QueryMap query = io::parseQuery(uri.query.c_str(), false);
  auto i = query.find(plat::String(name));
  return i == query.end() ? plat::String() : i->second;
}

int64_t clockOffset(const char* dateHeader) {
  int64_t now = plat::getSystemTime();
  int64_t date = 0;
  // A missing or unparsable Date gives 0, so the local clock is taken as is.
  if (!dateHeader || !http::parseDate(dateHeader, &date)) return 0;
  // Now is cut to whole seconds, as HTTP dates carry, before the difference is taken. A positive
  // result means the local clock is ahead; a local time of :05.7 against a Date of :02 gives 3
  // seconds in ticks.
  return now / plat::kTicksPerSecond * plat::kTicksPerSecond - date;
}

int retryAfterMs(const char* header, int64_t clockOffset) {
  if (!header) return -1;
  const char* cursor = header;
  int n = 0;
  // The delay-seconds form: "120" gives 120000. A negative value or trailing text falls through to
  // the date form.
  if (plat::tryParseInt(&n, &cursor, 10) && *cursor == '\0' && n >= 0) return plat::secondsToMs(n);
  int64_t t = 0;
  if (!http::parseDate(header, &t)) return -1;
  // Moves the server's date onto the local clock.
  t += clockOffset;
  int64_t now = plat::getSystemTime();
  if (t <= now) return 0;
  // Rounds up to whole milliseconds, and clamps at INT_MAX instead of overflowing the int.
  int64_t ticks = t - now + plat::kTicksPerMs - 1;
  if (ticks >= int64_t{INT_MAX} * plat::kTicksPerMs) return INT_MAX;
  return static_cast<int>(ticks / plat::kTicksPerMs);
}

int64_t responseDate(const char* dateHeader) {
  int64_t date = 0;
  if (!dateHeader || !http::parseDate(dateHeader, &date)) return 0;
  return date;
}

int64_t responseDateLessFudge(const char* dateHeader) {
  int64_t date = responseDate(dateHeader);
  int64_t fudge = capsResponseFudgeSecs.getValue() * plat::kTicksPerSecond;
  // A date not above the fudge stays as it is, so a zero date stays zero.
  return date > fudge ? date - fudge : date;
}

int allowedConnectionTypes() {
  int bits = hosted::parseConnTypes(hosted::cloudConnTypes.getValue());
  // Turning AllowCloudRelay off removes both relay kinds from the configured set.
  if (!allowCloudRelay.getValue()) bits &= ~(hosted::kConnUdpRelay | hosted::kConnTcpRelay);
  return bits;
}

}  // namespace hostedremoteaccess
