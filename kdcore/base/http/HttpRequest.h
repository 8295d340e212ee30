// One asynchronous HTTP/1.1 exchange and its owner's result interface.
//
// A request is made by an HttpClient, set up, then started once; the result arrives exactly once
// through its HttpCallback on a later turn of the loop, never from inside a call into the
// request. Destroying a running request aborts it silently. Requests belong to the thread that
// runs their client's loop.

#pragma once

#include <http/HttpHeaderParser.h>

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/SharedPtr.h>

#include <cstdint>
#include <map>

namespace http {

class HttpRequest;

class HttpCallback {
 public:
  virtual ~HttpCallback() = default;
  // Whether the response may go on to its body; a refused status fails the request with an
  // HttpError.
  virtual bool isSuccessStatus(HttpRequest* request, unsigned status) { return status == 200; }
  virtual void requestComplete(HttpRequest* request) = 0;
  // error is valid during the call only.
  virtual void requestFailed(HttpRequest* request, plat::Exception* error) = 0;
};

class HttpRequest {
 public:
  using HeaderMap = HttpHeaderParser::HeaderMap;
  // Request header values may be credentials ("Authorization" carries a server's secret):
  // they wipe themselves when replaced or released.
  using RequestHeaderMap = std::map<plat::String, plat::SecureString, plat::StrCaseLess>;

  enum State {
    Idle = 0,
    Failed = 1,
    StatusRejected = 2,
    Connecting = 3,
    RequestSent = 4,
    HeadersReceived = 6,
    Complete = 7,
  };

  HttpRequest() = default;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;
  virtual ~HttpRequest() = default;

  // Time allowed for each phase (connecting, then the response); negative: no limit.
  virtual void setTimeout(int ms) = 0;
  // Sets "Authorization" to Basic credentials; a null user removes it.
  virtual void setBasicAuth(const char* user, const char* password) = 0;
  virtual void setMaxBodySize(int bytes) = 0;
  // Names compare ASCII case-insensitively; the name stays as first written. CR, LF and NUL are
  // refused with a plat::Exception, so no caller's text can add a header or a request.
  virtual void setHeader(const char* name, const char* value) = 0;
  // The body with its "Content-Type" and "Content-Length".
  virtual void setBody(const char* contentType, const plat::MBuf<unsigned char>& body) = 0;
  // A connection opened for this request is not kept alive ("Connection: close").
  virtual void setFlag() = 0;
  virtual void start(HttpCallback* callback) = 0;

  virtual int getState() = 0;
  virtual const char* getUrl() = 0;
  virtual const char* getMethod() = 0;
  virtual const plat::MBuf<unsigned char>& getRequestBody() = 0;
  virtual const RequestHeaderMap& getRequestHeaders() = 0;
  // Monotonic times (plat::monotonicNow), -1 until reached; the connect start stays -1 when a
  // pooled connection was reused.
  virtual int64_t getStartTime() = 0;
  virtual int64_t getConnectStartTime() = 0;
  virtual int64_t getConnectedTime() = 0;
  virtual int64_t getCompletedTime() = 0;
  // Only once the status line was read (a fatal assertion before).
  virtual unsigned getStatus() = 0;
  virtual const HeaderMap& getResponseHeaders() = 0;
  virtual plat::SharedArray<> getResponseBody() = 0;
  // Body bytes received so far; *announced gets "Content-Length" or -1.
  virtual int64_t getContentLength(int64_t* announced) {
    *announced = -1;
    return -1;
  }
};

}  // namespace http
