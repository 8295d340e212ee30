// The HTTP/1.1 request of the native client: writes the request line, headers and body over a
// connection from the client, and reads the response with the strict header parser and either a
// fixed length or chunked framing. A response delimited by closing the connection is refused.
// Owner thread only: the request, its client and its connection share one loop.

#pragma once

#include <http/HttpHeaderParser.h>
#include <http/HttpRequest.h>
#include <io/Io.h>
#include <io/IoConnector.h>

#include <plat/DString.h>
#include <plat/MBuf.h>
#include <plat/TimerManager.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>
#include <rdr/StateMachine.h>

#include <memory>

namespace plat {
class IntParameter;
}

namespace http {

class NativeHttpClient;

class NativeHttpRequest : public HttpRequest,
                          private plat::Timer::Callback,
                          private io::IoHandler,
                          private io::IoConnected {
 public:
  static constexpr int kDefaultTimeoutMs = 15000;
  static constexpr int kReuseWaitMs = 2000;
  static constexpr int kMaxChunkLine = 124;

  // Made by the client only: url is origin + target, hostText the "Host" value.
  NativeHttpRequest(NativeHttpClient* client, const char* url, const char* hostText,
                    const char* origin, const char* path, const char* query, const char* method);
  ~NativeHttpRequest() override;

  void setTimeout(int ms) override;
  void setBasicAuth(const char* user, const char* password) override;
  void setMaxBodySize(int bytes) override;
  void setHeader(const char* name, const char* value) override;
  void setBody(const char* contentType, const plat::MBuf<unsigned char>& body) override;
  void setFlag() override { flagCloseIfNew = true; }
  void start(HttpCallback* callback) override;

  int getState() override { return state; }
  const char* getUrl() override { return url.c_str(); }
  const char* getMethod() override { return method.c_str(); }
  const plat::MBuf<unsigned char>& getRequestBody() override { return requestBody; }
  const RequestHeaderMap& getRequestHeaders() override { return requestHeaders; }
  int64_t getStartTime() override { return startTime; }
  int64_t getConnectStartTime() override { return connectStartTime; }
  int64_t getConnectedTime() override { return connectedTime; }
  int64_t getCompletedTime() override { return completedTime; }
  unsigned getStatus() override;
  const HeaderMap& getResponseHeaders() override { return parser.getHeaders(); }
  plat::SharedArray<> getResponseBody() override { return responseBody; }
  int64_t getContentLength(int64_t* announced) override;

  // The origin ("scheme://host[:port]"), the key of the client's kept-alive connections.
  const char* getOrigin() const { return origin.c_str(); }
  // "/path?query" as sent (or "*" for "OPTIONS /*").
  plat::String getTarget() const;

 private:
  bool timerFired(plat::Timer* timer) override;
  void ioReadable(io::Io* io) override;
  void ioWritable(io::Io* io) override;
  void ioShutdown(io::Io* io) override;
  void connected(io::IoConnector* connector, io::Io* io) override;
  void connectFailed(io::IoConnector* connector, plat::Exception& error) override;

  void sendRequest();
  // "<method> <target> HTTP/1.1", the headers and the empty line, in a wiping buffer.
  plat::SecretBuf<char> buildHead(const char* target) const;
  void readResponse();
  void finish();
  // Every failure but the connector's: reported from a 0 ms timer.
  void fail(std::unique_ptr<plat::Exception> error);
  // Gives the held connection up to the client, which forgets it, and shuts it down.
  void dropConnection(const char* reason);

  // Reading steps.
  bool readHead(rdr::InStream& in);
  bool readFixedBody(rdr::InStream& in);
  bool readChunkSize(rdr::InStream& in);
  bool readChunkData(rdr::InStream& in);
  bool readTrailers(rdr::InStream& in);
  // Copies body bytes until remaining is 0 (blocks as the stream does).
  void copyBody(rdr::InStream& in);
  void checkBodySize();

  NativeHttpClient* const client;
  const plat::String url;
  const plat::String origin;
  const plat::String path;
  const plat::String query;
  const plat::String method;
  HttpCallback* callback = nullptr;
  plat::Timer timer{this};
  int timeoutMs = kDefaultTimeoutMs;
  int maxBodySize;
  int64_t startTime = -1;
  int64_t connectStartTime = -1;
  int64_t connectedTime = -1;
  int64_t completedTime = -1;
  int state = Idle;
  io::IoPtr connection{nullptr, false, false};
  std::unique_ptr<io::IoConnector> connector;
  std::unique_ptr<plat::Exception> pendingError;
  RequestHeaderMap requestHeaders;
  plat::MBuf<unsigned char> requestBody;
  rdr::MemInStream bodyIn{nullptr, 0};
  bool flagCloseIfNew = false;
  bool bodyPending = false;
  HttpResponseHeaderParser parser{nullptr};
  rdr::MemOutStream bodyOut;
  plat::SharedArray<> responseBody;
  rdr::StateMachine<NativeHttpRequest> steps;
  int remaining = -1;
  int contentLength = -1;
  plat::DString line;
};

}  // namespace http
