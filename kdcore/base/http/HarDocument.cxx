/*
 * Builds an HTTP Archive as an in-memory JSON tree and writes it out as text. The constructor
 * makes the "log" object with its version, creator and two arrays; the members `pages` and
 * `entries` are the pointers set there, and addPage and addEntry append to them. addPage returns a
 * "client_N" id that callers pass to addEntry as the entry's pageref. save turns the whole object
 * into text with toText and stores it under kFileName. Page times arrive as system times, while
 * request times are monotonic and are shifted to system time in addEntry.
 */
#include <http/HarDocument.h>
#include <http/HttpRequest.h>
#include <http/HttpStatus.h>

#include <os/AppInfo.h>
#include <os/PersistentStore.h>
#include <os/UserAgent.h>
#include <plat/ConfigParameter.h>
#include <plat/time.h>

#include <climits>
#include <memory>

namespace http {

namespace {

constexpr const char* kFileName = "httpRequests.har";

// A null value becomes an empty JSON string, not a JSON null.
plat::JsonPtr text(const char* value) {
  return plat::JsonPtr(new plat::JsonString(value ? value : ""));
}
plat::JsonPtr number(int64_t value) {
  return plat::JsonPtr(new plat::JsonNumber(value));
}
plat::JsonPtr emptyArray() {
  return plat::JsonPtr(new plat::JsonArray);
}
plat::SharedPtr<plat::JsonObject> object() {
  return plat::SharedPtr<plat::JsonObject>(new plat::JsonObject);
}

// Milliseconds between two monotonic times, truncated, at most INT_MAX.
int64_t ms(int64_t from, int64_t to) {
  // Division truncates toward zero. A `from` later than `to` gives a negative count, which the min
  // leaves as it is; only large spans are capped.
  return std::min<int64_t>((to - from) / plat::kTicksPerMs, INT_MAX);
}

}  // namespace

// The two arrays exist before the body runs, so the constructor can set them under "log" and later
// calls can append through the members.
HarDocument::HarDocument() : pages(new plat::JsonArray), entries(new plat::JsonArray) {
  auto log = object();
  log->set("version", text("1.2"));
  auto creator = object();
  creator->set("name", text(os::AppInfo::productNamePlain(true)));
  creator->set("version", text(product::versionText()));
  log->set("creator", creator);
  log->set("pages", pages);
  log->set("entries", entries);
  set("log", log);
}

// A function-local static is built on the first call, and C++ makes that first construction
// thread-safe. Every call returns the same object.
HarDocument& HarDocument::instance() {
  static HarDocument document;
  return document;
}

plat::String HarDocument::formatTime(int64_t systemTime) {
  tm t{};
  plat::gmTime(t, systemTime);
  // The double modulo keeps the remainder non-negative for times before the epoch. A remainder of
  // -1 tick becomes kTicksPerSecond - 1, which falls in the last millisecond of the previous
  // second and matches what gmTime gives for the seconds.
  int millis = static_cast<int>((systemTime % plat::kTicksPerSecond + plat::kTicksPerSecond) %
                                plat::kTicksPerSecond / plat::kTicksPerMs);
  char buf[64];
  snprintf(buf, sizeof(buf), "%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, millis);
  return plat::String(buf);
}

plat::String HarDocument::addPage(int64_t startTime) {
  // The page's index in the array is its number: the first page is client_0 and the next is
  // client_1. Nothing here removes pages, so ids stay distinct.
  const int number_ = pages->size();
  char id[32];
  snprintf(id, sizeof(id), "client_%d", number_);
  plat::DString title;
  title.appendFmt("%s, client %d", os::AppInfo::productNamePlain(true), number_);
  auto page = object();
  page->set("startedDateTime", text(formatTime(startTime).c_str()));
  page->set("id", text(id));
  page->set("title", text(title.c_str()));
  auto timings = object();
  // In HAR, -1 marks a timing that is not available.
  timings->set("onContentLoad", number(-1));
  timings->set("onLoad", number(-1));
  page->set("pageTimings", timings);
  pages->append(page);
  return plat::String(id);
}

void HarDocument::addEntry(const char* pageId, HttpRequest& request) {
  const int64_t start = request.getStartTime();
  const int64_t connectStart = request.getConnectStartTime();
  const int64_t connected = request.getConnectedTime();
  const int64_t completed = request.getCompletedTime();
  // A reused pooled connection leaves connectStart at -1. In that case blocked runs up to
  // connected, and connect is reported as -1.
  const bool newConnection = connectStart >= 0;
  const int64_t blocked = ms(start, newConnection ? connectStart : connected);
  const int64_t connect = newConnection ? ms(connectStart, connected) : -1;
  const int64_t wait = ms(connected, completed);
  // The monotonic start is moved by the present gap between the system clock and the monotonic
  // clock, so formatTime receives a system time.
  const int64_t wallStart = start + (plat::getSystemTime() - plat::monotonicNow());

  auto entry = object();
  entry->set("startedDateTime", text(formatTime(wallStart).c_str()));
  entry->set("pageref", text(pageId));
  // The -1 of a reused connection is not added. For example, blocked 5, connect -1 and wait 40
  // give a time of 45.
  entry->set("time", number(blocked + (connect >= 0 ? connect : 0) + wait));

  auto req = object();
  req->set("method", text(request.getMethod()));
  req->set("url", text(request.getUrl()));
  req->set("httpVersion", text("HTTP/1.1"));
  req->set("cookies", emptyArray());
  req->set("headers", emptyArray());
  req->set("queryString", emptyArray());
  req->set("headersSize", number(-1));
  req->set("bodySize", number(request.getRequestBody().size));
  entry->set("request", req);

  const unsigned status = request.getStatus();
  // The same length fills both content.size and the response bodySize.
  const int bodyLength = request.getResponseBody().length();
  auto res = object();
  res->set("status", number(status));
  res->set("statusText", text(statusText(status)));
  res->set("httpVersion", text("HTTP/1.1"));
  res->set("cookies", emptyArray());
  res->set("redirectURL", text(""));
  auto headers = plat::SharedPtr<plat::JsonArray>(new plat::JsonArray);
  const char* mimeType = "text/plain";
  // Each header is copied into the array. mimeType points into the header map and is read by
  // text() below within this call. When several Content-Type headers are present the last one
  // wins; with none, it stays "text/plain".
  for (const auto& [name, value] : request.getResponseHeaders()) {
    auto header = object();
    header->set("name", text(name.c_str()));
    header->set("value", text(value.c_str()));
    headers->append(header);
    if (strcasecmp(name.c_str(), "Content-Type") == 0) mimeType = value.c_str();
  }
  res->set("headers", headers);
  auto content = object();
  content->set("size", number(bodyLength));
  content->set("mimeType", text(mimeType));
  res->set("content", content);
  res->set("headersSize", number(-1));
  res->set("bodySize", number(bodyLength));
  entry->set("response", res);

  auto timings = object();
  timings->set("blocked", number(blocked));
  timings->set("dns", number(-1));
  timings->set("connect", number(connect));
  // The request gives no split of the exchange, so the whole span from connected to completed is
  // reported as wait.
  timings->set("send", number(0));
  timings->set("wait", number(wait));
  timings->set("receive", number(0));
  entry->set("timings", timings);
  entry->set("cache", object());
  entries->append(entry);
}

void HarDocument::save() {
  // Each call writes the full document text, with every page and entry so far, under kFileName.
  plat::String document = toText();
  os::PersistentStore::instance(0).save(kFileName, document.c_str(), document.length());
}

}  // namespace http
