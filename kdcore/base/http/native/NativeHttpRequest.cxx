/*
 * Runs one HTTP/1.1 exchange for the native client. The constructor and setters check and collect
 * the method, target, headers and body. start asks the client's pool for a connector, connected
 * takes the connection and writes the head and as much body as fits, and ioWritable sends the
 * rest. Incoming bytes drive a step machine from readHead through either readFixedBody or the
 * chunk steps, and finish hands the connection back to the pool or drops it before reporting
 * success. Failures after connecting go through fail, which stores the error and fires the phase
 * timer at 0 ms so timerFired reports it; left to run, that timer reports a timeout.
 */
#include <http/HttpAuth.h>
#include <http/HttpStatus.h>
#include <http/native/NativeHttpClient.h>
#include <http/native/NativeHttpRequest.h>

#include <io/Endpoint.h>

#include <os/UserAgent.h>
#include <plat/BaseParameters.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>
#include <plat/time.h>
#include <rdr/Exception.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace http {

namespace {

plat::LogSrc vlog("HttpRequest");

// Text that goes into the head of a request must not end a line or carry a NUL.
void refuseLineBreaks(const char* what, const char* text) {
  // A null text passes; any CR or LF throws, so a value such as "a\r\nInjected: 1" can never add a
  // line of its own to the head.
  if (text && strpbrk(text, "\r\n")) throw plat::Exception("Invalid character in HTTP %s", what);
}

// Value with the blanks around it removed.
plat::String trimmed(const char* value) {
  // Only spaces and tabs count as blanks: "  3 " becomes "3", and an all-blank value becomes an
  // empty string, which parseWhole then refuses.
  while (*value == ' ' || *value == '\t')
    ++value;
  int len = static_cast<int>(strlen(value));
  while (len > 0 && (value[len - 1] == ' ' || value[len - 1] == '\t'))
    --len;
  return plat::String(value, len);
}

// Pieces of text written one after another into a buffer, or only counted without one.
struct HeadWriter {
  // Null in the counting pass, so only length moves; in the writing pass the buffer must already
  // hold the counted total, since nothing here checks its size.
  char* at;
  size_t length = 0;
  // Adds no terminator, so both passes give the same count for the same pieces.
  HeadWriter& operator<<(const char* text) {
    const size_t n = strlen(text);
    if (at) memcpy(at + length, text, n);
    length += n;
    return *this;
  }
};

// The whole text as a number of the base, nothing left over.
bool parseWhole(const char* text, int base, int* out) {
  const char* cursor = text;
  // Refuses empty text, and the cursor must end on the terminator, so "12abc" and the chunk line
  // "5;x=1" both fail; the tests also expect a length beyond 32 bits to fail here.
  return *text && plat::tryParseInt(out, &cursor, base) && *cursor == '\0';
}

}  // namespace

NativeHttpRequest::NativeHttpRequest(NativeHttpClient* client, const char* url,
                                     const char* hostText, const char* origin, const char* path,
                                     const char* query, const char* method)
    : client(client),
      url(url),
      origin(origin),
      path(path),
      query(query),
      method(method),
      maxBodySize(plat::params::httpMaxResourceSize.getInt()) {
  // The method goes straight into the request line as its first word, so blanks and line breaks in
  // it are refused before anything else.
  if (!method || !*method || strpbrk(method, " \t\r\n"))
    throw plat::Exception("Invalid HTTP method");
  refuseLineBreaks("target", path);
  refuseLineBreaks("target", query);
  // The stream's own cap starts at the configured limit; checkBodySize applies the same limit
  // before bytes arrive.
  bodyOut.setMaxSize(maxBodySize);
  // Goes through setHeader, so the Host text and the agent string are checked like any caller's
  // header.
  setHeader("Host", hostText);
  setHeader("User-Agent", os::getUserAgent().c_str());
}

NativeHttpRequest::~NativeHttpRequest() {
  // A request destroyed while it still holds its connection makes the client forget it and reports
  // nothing to the callback.
  if (connection) client->discardConnection(connection.get(), "request aborted");
}

void NativeHttpRequest::setTimeout(int ms) {
  // A negative value turns the timeout off for this and later phases, since start and sendRequest
  // only arm the timer when timeoutMs is not negative.
  if (ms < 0) {
    timer.stop();
  } else if (timer.isRunning() && timeoutMs >= 0) {
    // Time already spent in this phase still counts.
    int64_t left = timer.timeLeft() / plat::kTicksPerMs + (ms - timeoutMs);
    timer.start(static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX)));
  }
  timeoutMs = ms;
}

void NativeHttpRequest::setBasicAuth(const char* user, const char* password) {
  // A null user removes any Authorization header, including one set by setHeader.
  if (!user) {
    requestHeaders.erase("Authorization");
    return;
  }
  // The encoded credentials stay in a SecureString, the type the header map keeps its values in.
  plat::SecureString value = basicAuthorization(user, password);
  setHeader("Authorization", value.c_str());
}

void NativeHttpRequest::setMaxBodySize(int bytes) {
  maxBodySize = bytes;
  // The stream's cap never drops below what it already holds, while checkBodySize uses the new
  // limit: with 10 bytes in and a new limit of 5, any further announced body fails.
  bodyOut.setMaxSize(std::max(bytes, bodyOut.length()));
}

void NativeHttpRequest::setHeader(const char* name, const char* value) {
  // A null value is refused here with the same message as a bad name; a colon or blank in the name
  // would split it when it is written as "name: value".
  if (!name || !*name || strpbrk(name, " \t:\r\n") || !value)
    throw plat::Exception("Invalid HTTP header name");
  refuseLineBreaks("header value", value);
  // Tests show names are matched without regard to case: X-Late replaces the value set as x-late
  // and keeps the first spelling.
  auto found = requestHeaders.find(name);
  if (found == requestHeaders.end())
    requestHeaders.emplace(plat::String(name), plat::SecureString(value));
  else if (strcmp(found->second.c_str(), value) != 0)
    found->second.assign(value);
}

void NativeHttpRequest::setBody(const char* contentType, const plat::MBuf<unsigned char>& body) {
  setHeader("Content-Type", contentType);
  // Sixteen bytes hold any int written in decimal, sign included.
  char length[16];
  snprintf(length, sizeof(length), "%d", body.size);
  setHeader("Content-Length", length);
  requestBody = body;
  // bodyIn is destroyed and built again in place over requestBody's buffer, so it reads the body
  // this request now holds. requestBody must not change while bodyIn reads it.
  bodyIn.~MemInStream();
  new (&bodyIn) rdr::MemInStream(requestBody.buf, requestBody.size);
}

void NativeHttpRequest::start(HttpCallback* cb) {
  // A request starts once, while Idle, with a non-null callback.
  PLAT_ASSERT_MSG(!callback && cb && state == Idle, "!callback && cb");
  callback = cb;
  // The timer first covers getting a connection; sendRequest arms it again for the exchange.
  if (timeoutMs >= 0) timer.start(timeoutMs);
  startTime = plat::monotonicNow();
  connector = client->getPoolConnector(origin.c_str(), kReuseWaitMs);
  // Set before the connector starts, so a connected or connectFailed report made during start
  // keeps the state it sets.
  state = Connecting;
  connector->start(this);
}

unsigned NativeHttpRequest::getStatus() {
  int st = parser.getStatus();
  // Only valid once the status line has been parsed, that is from readHead on.
  PLAT_ASSERT_MSG(st > 0, "st > 0");
  return static_cast<unsigned>(st);
}

int64_t NativeHttpRequest::getContentLength(int64_t* announced) {
  *announced = contentLength;
  // The announced length is -1 for chunked or bodyless responses; the return value counts the
  // bytes received so far.
  return bodyOut.length();
}

plat::String NativeHttpRequest::getTarget() const {
  // The asterisk form is only for OPTIONS with the path "*" and no query; every other request gets
  // the path with its query.
  if (strcmp(method.c_str(), "OPTIONS") == 0 && strcmp(path.c_str(), "*") == 0 &&
      (!query.c_str() || !*query.c_str()))
    return plat::String("*");
  return io::makeUriPath(path.c_str(), query.c_str());
}

void NativeHttpRequest::connected(io::IoConnector* from, io::Io* io) {
  connectStartTime = client->newConnectionTime(from);
  // newConnectionTime is -1 for a connection reused from the pool, so the flag adds "Connection:
  // close" only to connections made for this request.
  if (connectStartTime > 0 && flagCloseIfNew) setHeader("Connection", "close");
  connector.reset();
  connection.reset(io);
  io->setHandler(this, true);
  // The state changes before sendRequest, so a failure inside it is reported from the RequestSent
  // state.
  state = RequestSent;
  sendRequest();
}

void NativeHttpRequest::connectFailed(io::IoConnector*, plat::Exception& error) {
  // Reported at once rather than through the 0 ms timer, so completedTime stays -1 for connection
  // failures.
  state = Failed;
  connector.reset();
  timer.stop();
  // The new text wraps the connector's text but keeps its type name, and it is written back into
  // the caller's exception object.
  plat::Exception rewritten("Error connecting: %s", error.str());
  rewritten.setTypeName(error.typeName());
  error = rewritten;
  vlog.debug("Request failed: %s [%p]", error.str(), static_cast<void*>(this));
  std::exchange(callback, nullptr)->requestFailed(this, &error);
}

void NativeHttpRequest::sendRequest() {
  try {
    plat::String target = getTarget();
    vlog.debug("Issuing request \"%s %s HTTP/1.1\" to %s [%p]", method.c_str(), target.c_str(),
               origin.c_str(), static_cast<void*>(this));
    // The response phase gets a new, full timeout.
    if (timeoutMs >= 0) timer.start(timeoutMs);
    const plat::SecretBuf<char> head = buildHead(target.c_str());
    connectedTime = plat::monotonicNow();
    rdr::OutStream* out = connection->getOutStream();
    // The whole head must fit the output space at once; a head is never written in part.
    if (out->spaceLeft() < head.size) throw plat::Exception("Headers too large");
    out->writeBytes(head.buf, head.size);
    // The body fills only the space left after the head; whatever remains waits for ioWritable,
    // and the checkpoint marks how far it got.
    if (!bodyIn.atEnd()) {
      int n = std::min(out->spaceLeft(), bodyIn.nUnread());
      out->writeBytes(bodyIn.getPtr(), n);
      bodyIn.skip(n);
      bodyIn.setCheckpoint();
      bodyPending = !bodyIn.atEnd();
    }
    out->flush();
  } catch (plat::Exception& e) {
    // A throw here, including "Headers too large", is reported later from the 0 ms timer.
    fail(std::make_unique<plat::Exception>(e));
  }
}

plat::SecretBuf<char> NativeHttpRequest::buildHead(const char* target) const {
  // The head carries the credentials: one wiping buffer of its exact size, never regrown. The
  // first pass counts, the second writes.
  auto write = [&](HeadWriter w) {
    // Example: "GET / HTTP/1.1\r\n" is 16 bytes, each header adds name, value and 4 more bytes,
    // and the closing empty line adds 2.
    w << method.c_str() << " " << target << " HTTP/1.1\r\n";
    for (const auto& [name, value] : requestHeaders)
      w << name.c_str() << ": " << value.c_str() << "\r\n";
    w << "\r\n";
    return w.length;
  };
  plat::SecretBuf<char> head;
  // The writer goes in by value, so each pass starts at length 0; the first pass sizes the buffer
  // exactly and the second fills it.
  head.resize(static_cast<int>(write(HeadWriter{nullptr})));
  write(HeadWriter{head.buf});
  return head;
}

void NativeHttpRequest::ioWritable(io::Io* io) {
  // Without body left to send, write readiness needs no action.
  if (!bodyPending) return;
  try {
    // The flag clears once the pump reports it is done or the body stream is at its end.
    if (bodyIn.pumpTo(*io->getOutStream(), false) || bodyIn.atEnd()) bodyPending = false;
  } catch (plat::Exception& e) {
    fail(std::make_unique<plat::Exception>(e));
  }
}

void NativeHttpRequest::ioShutdown(io::Io*) {
  // The connection deletes itself after this call.
  client->discardConnection(connection.get(), "unexpected shutdown");
  connection.release();
  fail(std::make_unique<plat::Exception>("The connection was closed unexpectedly"));
}

void NativeHttpRequest::ioReadable(io::Io* io) {
  // Bytes that arrive before the request is sent or after it has ended are left unread.
  if (state != RequestSent && state != HeadersReceived) return;
  readResponse();
}

void NativeHttpRequest::readResponse() {
  rdr::InStream& in = *connection->getInStream();
  bool complete = false;
  try {
    // Starts at readHead on the first call and takes up from the saved step after input ran out,
    // as the split-delivery tests check at every byte.
    complete = steps.run(this, in, &NativeHttpRequest::readHead);
  } catch (plat::Exception& e) {
    vlog.debug("Exception thrown while processing request: %s", e.str());
    // The stream's own words for its end name the stream, not what happened.
    const bool ended = dynamic_cast<rdr::EndOfStream*>(&e) != nullptr;
    auto error = std::make_unique<plat::Exception>(
        "Error reading response: %s", ended ? "The server closed the connection" : e.str());
    // The type name is kept, so a parser error still reports its own type, such as "HttpParse".
    error->setTypeName(e.typeName());
    fail(std::move(error));
    return;
  }
  // A rejected status leaves StatusRejected and is reported by fail's timer instead.
  if (complete && state == HeadersReceived) finish();
}

void NativeHttpRequest::finish() {
  auto own = requestHeaders.find("Connection");
  // A close token from either side ends reuse; for an HTTP/1.0 reply readHead has already set the
  // peer's header to "close".
  bool closeRequested = own != requestHeaders.end() && hasCloseToken(own->second.c_str());
  if (const char* peer = parser.getHeader("Connection"); peer && hasCloseToken(peer))
    closeRequested = true;
  // A connection whose request body was not all written cannot carry another exchange, so it is
  // dropped as well.
  if (closeRequested || bodyPending) {
    dropConnection(closeRequested ? "connection closed" : "request not fully sent");
  } else {
    // release hands ownership to the pool, which can give the connection to the next request for
    // the same origin.
    client->putConnection(origin.c_str(), connection.release());
  }
  timer.stop();
  state = Complete;
  completedTime = plat::monotonicNow();
  // An empty body leaves responseBody empty.
  if (int n = bodyOut.length()) responseBody = plat::SharedArray<>(bodyOut.takeBuffer(), n);
  // The HAR record is made before the callback runs, so a callback that destroys the request comes
  // after it.
  client->recordHar(this);
  vlog.debug("Request succeeded: %d [%p]", parser.getStatus(), static_cast<void*>(this));
  std::exchange(callback, nullptr)->requestComplete(this);
}

void NativeHttpRequest::dropConnection(const char* reason) {
  // fail, timerFired and finish may all call this, so a second call does nothing.
  if (!connection) return;
  client->discardConnection(connection.get(), reason);
  connection.reset();
}

void NativeHttpRequest::fail(std::unique_ptr<plat::Exception> error) {
  pendingError = std::move(error);
  // fail runs before readHead marks a status as rejected, so that state is not overwritten here.
  if (state != StatusRejected) state = Failed;
  bodyPending = false;
  dropConnection(pendingError->str());
  connector.reset();
  // Reports on a later turn, outside the I/O callback that found the error; the pending error
  // tells timerFired this is not a timeout.
  timer.start(0);
}

bool NativeHttpRequest::timerFired(plat::Timer*) {
  std::unique_ptr<plat::Exception> error = std::move(pendingError);
  // With no stored error, the timer ran out in a phase.
  if (!error) error = std::make_unique<plat::Exception>("Timed out fetching resource");
  vlog.debug("Request failed: %s [%p]", error->str(), static_cast<void*>(this));
  dropConnection(error->str());
  connector.reset();
  if (state != StatusRejected) state = Failed;
  // Every failure reported here gets a completion time, unlike connectFailed.
  completedTime = plat::monotonicNow();
  // The callback may already be gone, and then nothing is reported.
  if (HttpCallback* cb = std::exchange(callback, nullptr)) cb->requestFailed(this, error.get());
  return false;
}

// --- reading steps ---------------------------------------------------------------------------

bool NativeHttpRequest::readHead(rdr::InStream& in) {
  // The parser reads from the connection's stream on each run of this step.
  parser.input = &in;
  parser.parseHeaders();
  if (strcasecmp(parser.getVersion(), "HTTP/1.1") != 0) {
    // An HTTP/1.0 peer's connection is never reused.
    const char* value = parser.getHeader("Connection");
    // Anything other than HTTP/1.1 gets "Connection: close" forced into the response headers, so
    // finish drops the connection.
    if (!value || strcmp(value, "close") != 0) parser.setHeader("Connection", "close");
  }
  state = HeadersReceived;
  unsigned status = getStatus();
  if (!callback->isSuccessStatus(this, status)) {
    // fail sets Failed, so the rejected state is set after it; clearing stateFn stops further
    // reads, and returning false keeps finish from running.
    fail(std::make_unique<HttpError>(status));
    state = StatusRejected;
    steps.stateFn = nullptr;
    return false;
  }
  steps.stateFn = nullptr;
  // These statuses and HEAD replies carry no body, whatever Content-Length says, so the exchange
  // is complete after the head.
  if ((status >= 100 && status <= 199) || status == 204 || status == 304 ||
      strcmp(method.c_str(), "HEAD") == 0)
    return true;
  // Transfer-Encoding is checked first, so chunked wins over Content-Length. Only "chunked" alone,
  // in any case and with blanks around it, is accepted; "gzip, chunked" throws.
  if (const char* coding = parser.getHeader("Transfer-Encoding")) {
    if (strcasecmp(trimmed(coding).c_str(), "chunked") != 0)
      throw plat::Exception("Unsupported Transfer-Encoding: %s", coding);
    steps.stateFn = &NativeHttpRequest::readChunkSize;
    return true;
  }
  const char* length = parser.getHeader("Content-Length");
  int n = -1;
  // A missing, negative or malformed length throws, so a body that ends only when the connection
  // closes is never read.
  if (!length || !parseWhole(trimmed(length).c_str(), 10, &n) || n < 0)
    throw plat::Exception("Unsupported response: no length");
  contentLength = remaining = n;
  // The announced length is checked before any body arrives: 11 bytes against a 10-byte limit
  // fails at once.
  checkBodySize();
  steps.stateFn = &NativeHttpRequest::readFixedBody;
  return true;
}

bool NativeHttpRequest::readFixedBody(rdr::InStream& in) {
  // copyBody lowers remaining as it goes, so a run that ran out of input goes on from where it
  // stopped.
  copyBody(in);
  steps.stateFn = nullptr;
  return true;
}

bool NativeHttpRequest::readChunkSize(rdr::InStream& in) {
  bool hadNul = false;
  try {
    // The size line may hold at most kMaxChunkLine characters; a line of 125 zeros ends in "Chunk
    // size too long".
    in.readLine(line, kMaxChunkLine, &hadNul, false);
  } catch (rdr::StringTooLongException&) {
    throw plat::Exception("Chunk size too long");
  }
  if (hadNul) throw plat::Exception("Chunk size has embedded nul");
  int size = -1;
  // The line must be hex digits only, in either case; chunk extensions such as "5;x=1" and signs
  // are refused.
  if (!parseWhole(line.c_str(), 16, &size) || size < 0)
    throw plat::Exception("Unsupported chunk size");
  remaining = size;
  // Checked for each chunk as its size comes in: chunks of 6 and then 5 against a limit of 10 fail
  // at the second size line, since 6 + 5 = 11.
  checkBodySize();
  // A zero size is the last chunk, and trailers follow it.
  steps.stateFn = size ? &NativeHttpRequest::readChunkData : &NativeHttpRequest::readTrailers;
  return true;
}

bool NativeHttpRequest::readChunkData(rdr::InStream& in) {
  // If input ran out before the CR LF, copyBody finds remaining already at 0 on the next run, so
  // only the two bytes are read again.
  copyBody(in);
  uint8_t cr = in.readU8();
  uint8_t lf = in.readU8();
  if (cr != '\r' || lf != '\n') throw plat::Exception("Invalid chunked encoding");
  steps.stateFn = &NativeHttpRequest::readChunkSize;
  return true;
}

bool NativeHttpRequest::readTrailers(rdr::InStream& in) {
  // Trailers go through the same parser as the head, so they count against its header-line limit.
  parser.parseHeaders();
  steps.stateFn = nullptr;
  return true;
}

void NativeHttpRequest::copyBody(rdr::InStream& in) {
  while (remaining > 0) {
    // Waits for at least one byte, or ends the run when none has come.
    in.check(true, 1);
    int n = std::min(in.nUnread(), remaining);
    bodyOut.writeBytes(in.getPtr(), n);
    in.skip(n);
    // A checkpoint after each piece keeps a later run from copying the same bytes twice.
    in.setCheckpoint();
    remaining -= n;
  }
}

void NativeHttpRequest::checkBodySize() {
  // The sum is done in 64 bits, so a large remaining cannot overflow int.
  if (int64_t(bodyOut.length()) + remaining > maxBodySize)
    throw plat::Exception("Maximum body size of %d bytes exceeded", maxBodySize);
}

}  // namespace http
