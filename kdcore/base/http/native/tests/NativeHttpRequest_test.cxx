/*
 * Tests NativeHttpRequest on in-memory connections, with each test writing the server's bytes and
 * reading what the client sent. The fixture builds a MemHttpClient whose connectors each make a
 * MemIo pair, and it turns the timer loop until a report arrives. The global operator new and
 * delete are replaced, so while a FreedMemoryScan exists every freed block is searched for the
 * listed secrets before it is released. The cases cover framing with the response split at every
 * byte, the header-line limit, the request head, URL forms, credential wiping, line-break refusal,
 * status rejection, connection failures, timeouts, large bodies, keep-alive and the HAR log.
 */
#include <http/HarDocument.h>
#include <http/HttpStatus.h>
#include <http/native/NativeHttpClient.h>
#include <http/native/NativeHttpRequest.h>
#include <http/native/tests/MemHttpClient.h>

#include <io/IoConnector.h>
#include <io/testing/MemIo.h>
#include <os/AppInfo.h>
#include <os/PersistentStoreFile.h>
#include <os/UserAgent.h>
#include <plat/ConfigParameter.h>
#include <plat/ManualClock.h>
#include <plat/TimerManager.h>
#include <plat/tests/Peer.h>
#include <plat/time.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

// While a scan is armed, every heap block this program frees is searched for its secrets first:
// a secret found there was released without being wiped.
namespace {

// Shared by the scan object and the replaced delete operators; a null secrets pointer means no
// scan is running.
struct FreedScan {
  static inline std::vector<const char*>* secrets = nullptr;
  static inline int hits = 0;
};

void scanFreed(void* p) noexcept {
  if (!p || !FreedScan::secrets) return;
  // The usable size can exceed what was asked for, so the whole block is searched, slack included;
  // each secret found in a block adds one hit.
  const size_t n = malloc_usable_size(p);
  for (const char* secret : *FreedScan::secrets)
    if (memmem(p, n, secret, strlen(secret))) ++FreedScan::hits;
}

}  // namespace

// Every allocation comes from malloc, so malloc_usable_size and free in the delete operators fit
// it; a zero-byte request still gets a distinct one-byte block.
void* operator new(size_t n) {
  if (void* p = malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return malloc(n ? n : 1);
}
// Each delete form scans before free, while the block still holds what its owner left there.
void operator delete(void* p) noexcept {
  scanFreed(p);
  free(p);
}
void operator delete[](void* p) noexcept {
  scanFreed(p);
  free(p);
}
// The sized forms ignore the size, since the scan measures the block itself.
void operator delete(void* p, size_t) noexcept {
  scanFreed(p);
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  scanFreed(p);
  free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  scanFreed(p);
  free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  scanFreed(p);
  free(p);
}

namespace http {
namespace {

// Arms the scan of freed blocks for secrets (texts that outlive the scan) until destroyed.
class FreedMemoryScan {
 public:
  // Hits are reset on arming; the scan points at this object's own vector, so the object must
  // outlive the scan.
  explicit FreedMemoryScan(std::vector<const char*> secrets) : secrets(std::move(secrets)) {
    FreedScan::hits = 0;
    FreedScan::secrets = &this->secrets;
  }
  // Disarms before the member vector is destroyed, so freeing the vector's own storage is never
  // scanned.
  ~FreedMemoryScan() { FreedScan::secrets = nullptr; }
  int hits() const { return FreedScan::hits; }

 private:
  std::vector<const char*> secrets;
};

using io::testing::MemIo;
using test::received;
using test::send;
using test::turnUntil;

struct Result : HttpCallback {
  int completes = 0, failures = 0;
  std::string error, errorType;
  bool acceptAll = false;

  // Only 200 counts as success unless acceptAll is set, which the framing cases use so 204 and 304
  // can complete.
  bool isSuccessStatus(HttpRequest*, unsigned status) override {
    return acceptAll || status == 200;
  }
  void requestComplete(HttpRequest*) override { ++completes; }
  void requestFailed(HttpRequest*, plat::Exception* e) override {
    ++failures;
    error = e->str();
    errorType = e->typeName();
  }
  bool done() const { return completes + failures > 0; }
};

// Copies the response body into a string; an empty body gives "".
std::string body(HttpRequest& request) {
  plat::SharedArray<> bytes = request.getResponseBody();
  return std::string(reinterpret_cast<const char*>(bytes.get()), bytes.length());
}

class HttpRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { os::AppInfo::set("Nimbrel", "Kandrel"); }
  // Connections delete themselves on a later turn after they were shut down.
  void TearDown() override {
    // Shuts each server end so its client side sees the close; the predicate is never true, so
    // exactly five turns run.
    for (MemIo* server : client.servers)
      server->shutdown(false, false);
    client.servers.clear();
    turnUntil([] { return false; }, 5);
  }

  // Starts a request and turns the loop until it has its connection: a new one, or the last
  // one kept alive.
  MemIo* startRequest(HttpRequest& request, Result& result) {
    // Returns the newest server end, which is also the one behind a reused connection in these
    // tests, since each makes its connections in order.
    request.start(&result);
    EXPECT_TRUE(turnUntil([&] { return request.getState() != HttpRequest::Connecting; }));
    return client.servers.back();
  }

  // Declared before client, so it is built first and destroyed last.
  plat::TimerManager timers;
  test::MemHttpClient client;
};

struct FramingCase {
  const char* name;
  const char* method;
  std::string response;
  std::string body;   // expected on success
  const char* error;  // expected failure, or null
  // -1 keeps the configured limit.
  int maxBody = -1;
};

std::string headWithLines(int headers) {
  // The Transfer-Encoding line plus headers - 1 lines of "X-i" give exactly headers header lines:
  // 499 gives 498 X lines.
  std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  for (int i = 1; i < headers; ++i)
    text += "X-" + std::to_string(i) + ": v\r\n";
  return text + "\r\n";
}

// Every case runs with the response delivered in two pieces split at every byte, so each step
// is seen both whole and resumed after running out of input at any point.
TEST_F(HttpRequestTest, FramingSplitAtEveryByte) {
  // 31 bytes match the hex size "1F" in the chunked case.
  const std::string thirtyOne(31, 'x');
  const std::vector<FramingCase> cases = {
      {"fixed", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello", nullptr},
      {"fixed, blanks around length", "GET", "HTTP/1.1 200 OK\r\nContent-Length:  3 \r\n\r\nabc",
       "abc", nullptr},
      {"chunked, hex in either case, trailer", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:  Chunked \r\n\r\na\r\n0123456789\r\n1F\r\n" +
           thirtyOne + "\r\n0\r\nX-Trailer: 1\r\n\r\n",
       "0123456789" + thirtyOne, nullptr},
      {"chunked wins over length", "GET",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n"
       "\r\n",
       "ab", nullptr},
      {"204 has no body", "GET", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "",
       nullptr},
      {"304 has no body", "GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", "",
       nullptr},
      {"HEAD has no body", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "", nullptr},
      {"HTTP/1.0 empty", "GET", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", "", nullptr},
      {"gzip then chunked", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "",
       "Error reading response: Unsupported Transfer-Encoding: gzip, chunked"},
      {"negative length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "",
       "Error reading response: Unsupported response: no length"},
      {"letters after length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", "",
       "Error reading response: Unsupported response: no length"},
      {"length beyond 32 bits", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\n", "",
       "Error reading response: Unsupported response: no length"},
      {"no length", "GET", "HTTP/1.1 200 OK\r\n\r\n", "",
       "Error reading response: Unsupported response: no length"},
      {"chunk extension", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\n\r\n", "",
       "Error reading response: Unsupported chunk size"},
      {"negative chunk", "GET", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n", "",
       "Error reading response: Unsupported chunk size"},
      {"chunk without CR LF", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXY", "",
       "Error reading response: Invalid chunked encoding"},
      {"chunk size line too long", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(125, '0') + "\r\n", "",
       "Error reading response: Chunk size too long"},
      {"chunk size with nul", "GET",
       std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5") + '\0' + "\r\n", "",
       "Error reading response: Chunk size has embedded nul"},
      {"announced length over the limit", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n",
       "", "Error reading response: Maximum body size of 10 bytes exceeded", 10},
      {"limit reached at the second chunk", "GET",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nabcdef\r\n5\r\n", "",
       "Error reading response: Maximum body size of 10 bytes exceeded", 10},
      {"limit exactly met", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789",
       "0123456789", nullptr, 10},
      {"header without colon", "GET", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", "",
       "Error reading response: No colon in header"},
      {"bad status line", "GET", "HTTP/1.1 OK\r\n\r\n", "",
       "Error reading response: Bad first line"},
  };
  for (const FramingCase& c : cases) {
    // Split 0 sends everything in the second piece, and the last split sends everything in the
    // first.
    for (size_t split = 0; split <= c.response.size(); ++split) {
      SCOPED_TRACE(testing::Message() << c.name << ", split at " << split);
      auto request = client.createRequest(c.method, "http://example.com/x");
      if (c.maxBody >= 0) request->setMaxBodySize(c.maxBody);
      Result result;
      result.acceptAll = true;
      MemIo* server = startRequest(*request, result);
      send(server, c.response.substr(0, split));
      // Three turns let the request consume the first piece; if that alone ended it, as an early
      // error can, the rest is not sent.
      turnUntil([&] { return false; }, 3);
      if (!result.done()) send(server, c.response.substr(split));
      ASSERT_TRUE(turnUntil([&] { return result.done(); }));
      if (c.error) {
        ASSERT_EQ(result.failures, 1);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(request->getState(), HttpRequest::Failed);
      } else {
        ASSERT_EQ(result.completes, 1) << result.error;
        EXPECT_EQ(body(*request), c.body);
        EXPECT_EQ(request->getState(), HttpRequest::Complete);
      }
    }
  }
}

// The first line and 499 headers are the most a head may have, and chunk trailers count on.
TEST_F(HttpRequestTest, HeaderLineLimitSpansTrailers) {
  struct {
    int headers;
    const char* trailer;
    const char* error;
  } cases[] = {
      {499, "", nullptr},
      {500, "", "Error reading response: Too many headers"},
      {498, "T: 1\r\n", nullptr},
      {498, "T: 1\r\nU: 2\r\n", "Error reading response: Too many headers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers);
    auto request = client.createRequest("GET", "http://example.com/");
    Result result;
    MemIo* server = startRequest(*request, result);
    // "0\r\n" is the last chunk, so the trailer lines follow at once and count on the head's
    // limit.
    send(server, headWithLines(c.headers) + "0\r\n" + c.trailer + "\r\n");
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
    if (c.error) {
      EXPECT_EQ(result.error, c.error);
      EXPECT_EQ(result.errorType, "HttpParse");
    } else {
      EXPECT_EQ(result.completes, 1) << result.error;
    }
  }
}

TEST_F(HttpRequestTest, SendsRequestLineAndSortedHeaders) {
  const std::string agent = os::getUserAgent().c_str();
  {
    auto request = client.createRequest("GET", "http://Example.com:80/a/b?q=1");
    Result result;
    MemIo* server = startRequest(*request, result);
    // Port 80 is dropped from Host and URL, the host keeps its case, and the headers come in name
    // order.
    EXPECT_EQ(received(server),
              "GET /a/b?q=1 HTTP/1.1\r\nHost: Example.com\r\nUser-Agent: " + agent + "\r\n\r\n");
    EXPECT_STREQ(request->getUrl(), "http://Example.com/a/b?q=1");
  }
  {
    // The user and password of the URL become an Authorization header, "//up" is sent as "/up",
    // and Host keeps the brackets and the non-default port.
    auto request = client.createRequest("POST", "http://u:p%40ss@[::1]:8080//up");
    // The second call matches the first name without regard to case, so the value becomes 2 under
    // the first spelling, as the expected head shows.
    request->setHeader("x-late", "1");
    request->setHeader("X-Late", "2");
    plat::MBuf<unsigned char> data;
    data.assign(3, reinterpret_cast<const unsigned char*>("abc"));
    request->setBody("text/plain", data);
    Result result;
    MemIo* server = startRequest(*request, result);
    EXPECT_EQ(received(server),
              "POST /up HTTP/1.1\r\nAuthorization: Basic dTpwQHNz\r\nContent-Length: 3\r\n"
              "Content-Type: text/plain\r\nHost: [::1]:8080\r\nUser-Agent: " +
                  agent + "\r\nx-late: 2\r\n\r\nabc");
  }
  {
    auto request = client.createRequest("OPTIONS", "http://h/*");
    Result result;
    MemIo* server = startRequest(*request, result);
    // Only the request line is compared, as the asterisk form is what this case checks.
    EXPECT_EQ(received(server).substr(0, 20), "OPTIONS * HTTP/1.1\r\n");
  }
}

TEST_F(HttpRequestTest, UrlForms) {
  struct {
    const char* url;
    const char* normalised;
    bool authorization;
  } cases[] = {
      {"HTTP://h", "http://h/", false},
      {"http://h?q", "http://h/?q", false},
      {"http://h:8080///p", "http://h:8080/p", false},
      {"http://user@h/", "http://h/", false},
      {"http://user:pw@h/", "http://h/", true},
  };
  for (const auto& c : cases) {
    auto request = client.createRequest("GET", c.url);
    EXPECT_STREQ(request->getUrl(), c.normalised) << c.url;
    // Counting the lower-case name finds "Authorization", as the header map ignores case; a user
    // without a password adds no header.
    EXPECT_EQ(request->getRequestHeaders().count("authorization"), c.authorization ? 1u : 0u);
  }
  // A fragment marker and a port above 65535 make createRequest throw.
  EXPECT_THROW(client.createRequest("GET", "http://h/#"), plat::Exception);
  EXPECT_THROW(client.createRequest("GET", "http://h:99999/"), plat::Exception);
}

// Credentials in the request (a bearer token, then Basic credentials in its place) are wiped
// wherever the request releases them: replaced, removed, or built into the head that goes out.
// (The connection, kept alive in the pool, outlives the scan with what it sent.)
TEST_F(HttpRequestTest, CredentialsLeaveNoCopyInFreedMemory) {
  // "YWxpY2U6czNjcmV0" is the Base64 of "alice:s3cret".
  FreedMemoryScan scan({"tok-5ecret-9f2c", "YWxpY2U6czNjcmV0", "s3cret"});
  {
    auto request = client.createRequest("GET", "http://h/");
    // The token is then replaced by the Basic value, which is built into the head and later
    // removed, so each way a credential is released is covered.
    request->setHeader("Authorization", "Bearer tok-5ecret-9f2c");
    request->setBasicAuth("alice", "s3cret");
    Result result;
    MemIo* server = startRequest(*request, result);
    send(server, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
    request->setBasicAuth(nullptr, nullptr);
  }
  // Checked after the request has been destroyed at the end of its scope.
  EXPECT_EQ(scan.hits(), 0);
}

// Nothing a caller passes in may end a line of the head.
TEST_F(HttpRequestTest, RefusesLineBreaksInTheHead) {
  auto request = client.createRequest("GET", "http://h/");
  // Each line tries a different way in: a CR LF in a value, an LF in a name, a colon in a name, a
  // whole request line as the method, and line breaks in the path and the query.
  EXPECT_THROW(request->setHeader("X", "a\r\nInjected: 1"), plat::Exception);
  EXPECT_THROW(request->setHeader("X\nY", "a"), plat::Exception);
  EXPECT_THROW(request->setHeader("X: Y", "a"), plat::Exception);
  EXPECT_THROW(client.createRequest("GET /x HTTP/1.1\r\n", "http://h/"), plat::Exception);
  EXPECT_THROW(client.createRequest("GET", "http://h/a\r\nX: 1"), plat::Exception);
  EXPECT_THROW(client.createRequest("GET", "http://h/?a\nb"), plat::Exception);
  // A refused setHeader leaves no header behind.
  EXPECT_EQ(request->getRequestHeaders().count("X"), 0u);
}

TEST_F(HttpRequestTest, RefusedStatusIsAnHttpError) {
  auto request = client.createRequest("GET", "http://h/");
  Result result;
  MemIo* server = startRequest(*request, result);
  // 201 is not a success for this Result, which accepts only 200.
  send(server, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(turnUntil([&] { return result.done(); }));
  EXPECT_EQ(result.error, "HTTP status 201 (Created)");
  EXPECT_EQ(result.errorType, "HttpStatus201");
  EXPECT_EQ(request->getState(), HttpRequest::StatusRejected);
  // The status stays readable after the rejection, since the head was parsed.
  EXPECT_EQ(request->getStatus(), 201u);
}

TEST_F(HttpRequestTest, ConnectionFailures) {
  {
    client.refusal = "refused";
    auto request = client.createRequest("GET", "http://h/");
    Result result;
    request->start(&result);
    // The refusal is reported on a later turn, not from inside start.
    EXPECT_FALSE(result.done());
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
    EXPECT_EQ(result.error, "Error connecting: refused");
    EXPECT_EQ(result.errorType, "Refused");
    // Connection failures skip timerFired, so no completion time is set.
    EXPECT_EQ(request->getCompletedTime(), -1);
    client.refusal = nullptr;
  }
  {
    // The peer goes away in the middle of a fixed-length body.
    auto request = client.createRequest("GET", "http://h/");
    Result result;
    MemIo* server = startRequest(*request, result);
    send(server, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    // The server end closes after three of ten body bytes; it is removed from the list so TearDown
    // does not shut it again.
    server->shutdown(true, false);
    client.servers.pop_back();
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(result.error, "Error reading response: The server closed the connection");
    EXPECT_EQ(request->getState(), HttpRequest::Failed);
  }
}

TEST_F(HttpRequestTest, TimeOutsPerPhase) {
  plat::ManualClock clock;
  {
    auto request = client.createRequest("GET", "http://h/");
    Result result;
    // The manual clock drives the timers, so time passes only through advanceMs.
    startRequest(*request, result);
    clock.advanceMs(5000);
    MemIo::turn();
    request->setTimeout(20000);  // 15 s of the phase left
    clock.advanceMs(14999);
    // At 19999 ms in total the 20000 ms limit has not run out; two more milliseconds pass it.
    turnUntil([&] { return result.done(); }, 5);
    EXPECT_FALSE(result.done());
    clock.advanceMs(2);
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
    EXPECT_EQ(result.error, "Timed out fetching resource");
    EXPECT_GT(request->getCompletedTime(), 0);
  }
  {
    auto request = client.createRequest("GET", "http://h/");
    // With the timeout off, an hour of waiting ends nothing, and the reply still gets read.
    request->setTimeout(-1);
    Result result;
    MemIo* server = startRequest(*request, result);
    clock.advanceMs(3600 * 1000);
    turnUntil([&] { return result.done(); }, 5);
    EXPECT_FALSE(result.done());
    send(server, "HTTP/1.1 200 OK\r\nNo colon\r\n\r\n");
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
    EXPECT_EQ(result.error, "Error reading response: No colon in header");
  }
}

// A body larger than what the connection takes at once goes out as the peer reads.
TEST_F(HttpRequestTest, LargeBodyWaitsForOutputSpace) {
  auto request = client.createRequest("PUT", "http://h/");
  std::string payload(100000, 'p');
  // A repeating letter pattern makes a lost or reordered piece fail the find below.
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>('a' + i % 26);
  plat::MBuf<unsigned char> data;
  data.assign(static_cast<int>(payload.size()),
              reinterpret_cast<const unsigned char*>(payload.data()));
  request->setBody("application/octet-stream", data);
  Result result;
  request->start(&result);
  ASSERT_TRUE(turnUntil([&] { return !client.servers.empty(); }));
  MemIo* server = client.servers.back();
  // Smaller than the body, so most of it has to wait for ioWritable as the server reads.
  server->setWindow(4096);
  std::string got;
  ASSERT_TRUE(turnUntil(
      [&] {
        // received consumes what it returns, so the pieces add up across turns.
        got += received(server);
        return got.size() >= payload.size() && got.find(payload) != std::string::npos;
      },
      2000))
      << got.size();
  send(server, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_TRUE(turnUntil([&] { return result.done(); }));
  EXPECT_EQ(result.completes, 1) << result.error;
  EXPECT_EQ(body(*request), "ok");
}

TEST_F(HttpRequestTest, CloseFlagOnNewConnection) {
  auto request = client.createRequest("GET", "http://h/");
  request->setFlag();
  Result result;
  MemIo* server = startRequest(*request, result);
  // A new connection for a flagged request carries "Connection: close".
  EXPECT_NE(received(server).find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_GT(request->getConnectStartTime(), 0);
}

TEST_F(HttpRequestTest, DestroyingARunningRequestIsSilent) {
  Result result;
  {
    auto request = client.createRequest("GET", "http://h/");
    startRequest(*request, result);
  }
  turnUntil([&] { return result.done(); }, 5);
  // A request destroyed mid-exchange never calls its callback.
  EXPECT_FALSE(result.done());
}

// Successful requests land in the archive, readable by any JSON reader; failed ones do not.
TEST_F(HttpRequestTest, HarLogOfSuccessfulRequests) {
  // The HAR dump is turned on for three POSTs: two succeed, and the middle one fails on its head,
  // so only two become entries.
  httpHarDump.setFromString("1", 100);
  for (const char* response :
       {"HTTP/1.1 200 Fine\r\nContent-Type: text/html\r\n"
        "Content-Length: 4\r\n\r\nbody",
        "HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}) {
    auto request = client.createRequest("POST", "http://h:81/p?q=1");
    plat::MBuf<unsigned char> data;
    data.assign(2, reinterpret_cast<const unsigned char*>("xy"));
    request->setBody("text/plain", data);
    Result result;
    MemIo* server = startRequest(*request, result);
    send(server, response);
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
  }
  // Turned off again before the file is read, so later tests add nothing to it.
  httpHarDump.setFromString("0", 100);
  plat::String dir = os::PersistentStoreFile::storeDir(nullptr, 0, nullptr);
  const std::string path = std::string(dir.c_str()) + "/httpRequests.har";
  // entries[-2] is the first request, since the third one's entry comes last.
  const std::string summary = plat::test::python(
      "import json, sys\n"
      "log = json.load(open(sys.argv[1]))['log']\n"
      "print(log['version'], len(log['pages']), len(log['entries']))\n"
      "page = log['pages'][-1]\n"
      "print(page['id'], page['pageTimings'])\n"
      "e = log['entries'][-2]\n"
      "print(e['pageref'] == page['id'], e['request']['method'], e['request']['url'],\n"
      "      e['request']['bodySize'], e['response']['status'], e['response']['statusText'],\n"
      "      e['response']['content'], e['response']['headers'])\n"
      "t = e['timings']\n"
      "print(e['time'] == t['blocked'] + max(t['connect'], 0) + t['wait'], t['dns'], t['send'],\n"
      "      t['connect'] >= 0, list(e.keys()))\n",
      "", "'" + path + "'");
  const std::vector<std::string> lines = plat::test::lines(summary);
  ASSERT_EQ(lines.size(), 4u) << summary;
  EXPECT_EQ(lines[0].substr(0, 4), "1.2 ");
  EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " {'onContentLoad': -1, 'onLoad': -1}");
  EXPECT_EQ(lines[2],
            "True POST http://h:81/p?q=1 2 200 OK {'size': 4, 'mimeType': 'text/html'} "
            "[{'name': 'Content-Length', 'value': '4'}, "
            "{'name': 'Content-Type', 'value': 'text/html'}]");
  // The timings check that the total equals blocked + connect + wait, with dns at -1 and send at
  // 0, and the entry keys in the expected order.
  EXPECT_EQ(lines[3],
            "True -1 0 True ['startedDateTime', 'pageref', 'time', 'request', 'response', "
            "'timings', 'cache']");
}

TEST(HarDocument, TimeFormat) {
  // Checks the fraction shown to milliseconds and the zone written as +00:00.
  EXPECT_STREQ(HarDocument::formatTime(plat::makeTime(2026, 12, 13, 23, 5, 9) + 1234567).c_str(),
               "2026-12-13T23:05:09.123+00:00");
}

// A connection goes back to the pool after a complete exchange, unless either side asked to
// close it or the peer speaks HTTP/1.0.
TEST_F(HttpRequestTest, KeepsConnectionsAlive) {
  struct Step {
    const char* header;    // set on the request, or null
    const char* response;  // after the status line
    bool reused;           // the request ran on the previous connection
  } steps[] = {
      {nullptr, "Content-Length: 1\r\n\r\na", false},
      {"Connection", "Content-Length: 1\r\n\r\nb", true},  // Connection: close
      {nullptr, "Connection: close\r\nContent-Length: 0\r\n\r\n", false},
      {nullptr, "Content-Length: 0\r\n\r\n", false},
      {"flag", "Content-Length: 0\r\n\r\n", true},
  };
  size_t connections = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.response);
    auto request = client.createRequest("GET", "http://h/");
    if (step.header && std::string(step.header) == "Connection")
      request->setHeader("Connection", "close");
    if (step.header && std::string(step.header) == "flag") request->setFlag();
    Result result;
    MemIo* server = startRequest(*request, result);
    const std::string sent = received(server);
    // The flag closes only connections made for the request.
    if (step.header && std::string(step.header) == "flag") {
      EXPECT_EQ(sent.find("Connection:"), std::string::npos);
    }
    send(server, std::string("HTTP/1.1 200 OK\r\n") + step.response);
    ASSERT_TRUE(turnUntil([&] { return result.done(); }));
    EXPECT_EQ(result.completes, 1) << result.error;
    // A negative connect start time means the pooled connection was reused.
    EXPECT_EQ(request->getConnectStartTime() < 0, step.reused);
    if (!step.reused) ++connections;
    // One server end is made per new connection, so the list counts the connections made so far.
    EXPECT_EQ(client.servers.size(), connections);
  }
  // An HTTP/1.0 answer is never followed by another request on its connection.
  auto old = client.createRequest("GET", "http://h/");
  Result result;
  send(startRequest(*old, result), "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(turnUntil([&] { return result.done(); }));
  auto next = client.createRequest("GET", "http://h/");
  Result nextResult;
  startRequest(*next, nextResult);
  // The HTTP/1.0 connection was dropped, so the next request makes a new one.
  EXPECT_GT(next->getConnectStartTime(), 0);
}

}  // namespace
}  // namespace http
