/*
 * Builds and runs single cloud REST calls. The constructor picks the TLS or plain HTTP client by
 * URL scheme and sets the body, timeout, credentials, business ID, a fresh action UUID and an
 * Accept header. Any failure there becomes a stored refusal that send reports through a zero-delay
 * timer. send logs the request at the configured dump level with secrets redacted, then starts it.
 * requestComplete logs the response and lets the callback's acceptStatus choose between
 * requestComplete and requestFailed. HostedUri and encodePrincipal assemble service URLs.
 */
#include <hosted/Bed.h>
#include <hosted/HostedFormatCallback.h>
#include <hosted/HostedParameters.h>
#include <hosted/HostedRequest.h>

#include <hosted/BootstrapRequest.h>

#include <http/HttpClient.h>
#include <http/HttpStatus.h>
#include <http/native/NativeHttpClient.h>
#include <io/Endpoint.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/Uuid.h>
#include <plat/time.h>
#include <rdr/OutStream.h>
#include <ssl/SslConnector.h>
#include <ssl/SslVerifier.h>

#include <climits>
#include <cstring>
#include <string>

namespace hosted {

const char* const kBusinessOperationIdHeader = "Kandrel-Business-Operation-ID";
const char* const kApiActionIdHeader = "Kandrel-API-Action-ID";
const char* const kServiceApiVersion = "1.6";

namespace {

plat::LogSrc vlog("HostedRequest");

const char* const kAcceptFormat = "%s, application/json, */*;q=0.5";
const char* const kPrincipalChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Header values that carry credentials are never logged.
bool isCredentialHeader(const char* name) {
  return strcasecmp(name, "Authorization") == 0 || strcasecmp(name, "Proxy-Authorization") == 0;
}

// The dump level; values other than 1 and 2 mean none.
int dumpLevel() {
  const int d = hostedRequestDump.getValue();
  // Values such as 3 or -1 turn logging off rather than picking a level.
  return d == 1 || d == 2 ? d : 0;
}

// Request headers (wiping values) or response headers.
template <typename Map>
void logHeaders(const Map& headers) {
  // Credential header values are replaced by "<redacted>"; all others are logged as they are.
  for (const auto& [name, value] : headers)
    vlog.info("%s: %s", name.c_str(),
              isCredentialHeader(name.c_str()) ? "<redacted>" : value.c_str());
}

void logBody(const HostedFormatCallback* format, const char* contentType,
             const plat::MBuf<unsigned char>& body) {
  // Redaction happens before formatting, so the formatter only ever sees the redacted body.
  const plat::String text = format->format(contentType, redactSecrets(contentType, body));
  const char* p = text.c_str() ? text.c_str() : "";
  // Each text line goes out as its own log entry. For example, "a\n\nb" logs "a", "" and "b",
  // while a trailing newline adds no empty entry.
  while (*p) {
    const char* end = strchr(p, '\n');
    const int len = end ? static_cast<int>(end - p) : static_cast<int>(strlen(p));
    vlog.info("%.*s", len, p);
    p += len;
    if (*p) ++p;
  }
}

template <typename Map>
const char* findHeader(const Map& headers, const char* name) {
  auto it = headers.find(plat::String(name));
  // Null when the header is absent, which logBody and the callback must accept.
  return it == headers.end() ? nullptr : it->second.c_str();
}

}  // namespace

std::unique_ptr<io::IoConnector> HostedSslFactory::makeConnector(
    std::unique_ptr<io::IoConnector> inner, const char* serverName) {
  std::unique_ptr<ssl::SslCredentials> credentials;
  // Without a client certificate the connector gets null credentials and the TLS handshake
  // proceeds without one.
  if (config_->hasClientCertificate()) {
    // The PEM parsers take NUL-terminated texts.
    const plat::MBuf<unsigned char>& cert = config_->clientCertificate();
    const plat::MBuf<unsigned char>& key = config_->clientKey();
    // Copies the key into a secure string so the parsers get NUL-terminated text.
    plat::SecureString certText(reinterpret_cast<const char*>(cert.buf), cert.size);
    plat::SecureString keyText(reinterpret_cast<const char*>(key.buf), key.size);
    credentials = std::make_unique<ssl::SslCredentials>();
    credentials->certificate = ssl::loadCertificatePem(certText.c_str());
    credentials->key = ssl::loadPrivateKeyPem(keyText.c_str());
    // A key that needs a pass phrase cannot be used; no half credential is presented.
    if (!credentials->key) {
      vlog.error("The client key of the cloud configuration needs a pass phrase");
      // Dropping the whole credential means the certificate is not presented without its key.
      credentials.reset();
    }
  }
  return std::make_unique<ssl::SslConnector>(
      std::move(inner), &ssl::SslPublicHttpsVerifier::instance,
      config_->vendorConfig().trustManager(), serverName, std::move(credentials));
}

// bootstrapClient_ is declared after both HTTP clients, so it is destroyed before them.
HostedRequestContext::HostedRequestContext(const plat::SharedPtr<HostedClientConfig>& config,
                                           const HostedFormatCallback* formatCallback)
    : formatCallback_(formatCallback),
      httpClient_(
          std::make_unique<http::NativeHttpClient>(std::make_unique<HostedSslFactory>(config))),
      plainHttpClient_(std::make_unique<http::NativeHttpClient>(nullptr)),
      bootstrapClient_(std::make_unique<BootstrapClient>(this, config.get())) {}

HostedRequestContext::~HostedRequestContext() = default;

HostedRequest::HostedRequest(HostedRequestContext& context, const char* url,
                             HostedRequestCallback* callback, const HostedClientConfig& config,
                             bool authenticate, const char* method,
                             const plat::MBuf<unsigned char>& body, const char* contentType)
    : formatCallback_(context.formatCallback()), callback_(callback), url_(url) {
  // Credentials go only over TLS; the HTTP clients serve their own scheme only.
  const bool secure = isSecure();
  if (authenticate && !secure) {
    // request_ stays null, which makes send report this refusal instead of starting.
    refuse(plat::Exception("Authenticated request to a URL that is not https: %s", url));
    return;
  }
  // Only "https" and "http" URLs are served; anything else is refused.
  if (!secure && !io::hasUrlScheme(url, "http")) {
    refuse(plat::Exception("Unsupported URL: %s", url));
    return;
  }
  try {
    http::HttpClient& client = secure ? context.httpClient() : context.plainHttpClient();
    request_ = client.createRequest(method, url);
    // An empty body sets neither a body nor its content type.
    if (body.size > 0) request_->setBody(contentType, body);
    // The default from HostedRequestTimeout, in ms; setLongPollTimeout may replace it later.
    setTimeout(plat::secondsToMs(hostedRequestTimeout.getValue()));
    if (authenticate) setAuthorization(config);
    request_->setHeader(kBusinessOperationIdHeader, config.businessId());
    // A new action ID per request, logged at debug level with the request's address so log entries
    // can be matched.
    const plat::String actionId = plat::Uuid::random().toString();
    request_->setHeader(kApiActionIdHeader, actionId.c_str());
    vlog.debug("%s: %s [%p]", kApiActionIdHeader, actionId.c_str(),
               static_cast<void*>(request_.get()));
    plat::DString accept;
    // Prefers the BED media type, then JSON, then anything at lower quality.
    accept.appendFmt(kAcceptFormat, kBedMediaType);
    request_->setHeader("Accept", accept.c_str());
  } catch (const plat::Exception& e) {
    // Drops a half-built request so send takes the refusal path.
    request_.reset();
    refuse(e);
  }
}

HostedRequest::~HostedRequest() = default;

void HostedRequest::refuse(const plat::Exception& error) {
  vlog.error("Request for %s refused: %s", url_.c_str(), error.str());
  refusal_ = error;
}

void HostedRequest::setAuthorization(const HostedClientConfig& config) {
  // A token gives "Bearer <token>" or "Bearer <token>:<base64 password>", for example "Bearer
  // ab:cA==" for token "ab" and password "p". A password alone gives Basic authentication as the
  // principal name. Neither gives no Authorization header.
  const char* token = config.getPrincipalToken();
  const char* password = config.principalPassword();
  if (token) {
    plat::String encoded;
    if (password) encoded = rdr::base64Encode(password, static_cast<int>(strlen(password)));
    // Room for "Bearer ", the token, the colon, the encoded password and the terminator.
    const int size = 8 + static_cast<int>(strlen(token)) + 1 + encoded.length() + 1;
    plat::SecureString value;
    char* buf = new char[size];
    snprintf(buf, size, "Bearer %s%s%s", token, password ? ":" : "",
             password ? encoded.c_str() : "");
    value.replaceBuf(buf);
    // Wipes the intermediate Base64 copy of the password.
    if (!encoded.isNull()) plat::secureZero(encoded.data(), encoded.length());
    request_->setHeader("Authorization", value.c_str());
  } else if (password) {
    request_->setBasicAuth(config.principalName(), password);
  }
}

void HostedRequest::setTimeout(int ms) {
  // Recorded even without a request, so timeoutMs still reports the intended value.
  timeoutMs_ = ms;
  if (request_) request_->setTimeout(ms);
}

void HostedRequest::setHeader(const char* name, const char* value) {
  if (request_) request_->setHeader(name, value);
}

void HostedRequest::setCredentials(const char* user, const char* password) {
  if (request_) request_->setBasicAuth(user, password);
}

void HostedRequest::setFlag() {
  if (request_) request_->setFlag();
}

void HostedRequest::setLongPollTimeout(int ms) {
  const int64_t w = ms;
  // Long waits get 30 s of slack, short ones a quarter plus 15 s. For example, 60000 gives 90000
  // and 20000 gives 40000. The 64-bit sums cannot overflow before the clamp to INT_MAX.
  const int64_t timeout = w >= 60000 ? w + 30000 : w + w / 4 + 15000;
  setTimeout(static_cast<int>(std::min<int64_t>(timeout, INT_MAX)));
}

bool HostedRequest::isSecure() const {
  return io::isHttpsUrl(url_.c_str());
}

int64_t HostedRequest::elapsedSinceConnected() const {
  const int64_t connected = request_ ? request_->getConnectedTime() : -1;
  // No request, or a negative connected time before connecting, both give -1.
  if (connected < 0) return -1;
  return (plat::monotonicNow() - connected) / plat::kTicksPerMs;
}

void HostedRequest::send() {
  if (!request_) {
    // Failures are reported from the loop, never from inside the call.
    refusalTimer_.start(0);
    return;
  }
  const int d = dumpLevel();
  const plat::MBuf<unsigned char>& body = request_->getRequestBody();
  // Level 2 logs headers even for empty bodies; level 1 logs only requests that carry a body.
  if (d == 2 || (d == 1 && body.size > 0)) {
    vlog.info("[%p] Request data for %s:", static_cast<void*>(request_.get()), url_.c_str());
    if (d == 2) logHeaders(request_->getRequestHeaders());
    const char* contentType = findHeader(request_->getRequestHeaders(), "Content-Type");
    // A request body is formatted only when its Content-Type header was set.
    if (body.size > 0 && formatCallback_ && contentType)
      logBody(formatCallback_, contentType, body);
  }
  // This object receives the HTTP callbacks, which lead to exactly one HostedRequestCallback call.
  request_->start(this);
}

bool HostedRequest::timerFired(plat::Timer*) {
  callback_->requestFailed(this, *refusal_);
  return false;
}

void HostedRequest::requestComplete(http::HttpRequest* request) {
  const plat::SharedArray<> body = request->getResponseBody();
  const http::HttpRequest::HeaderMap& headers = request->getResponseHeaders();
  const char* contentType = findHeader(headers, "Content-Type");
  const unsigned status = request->getStatus();
  const int d = dumpLevel();
  // Same level rule as send, applied to the response body's length.
  if (d == 2 || (d == 1 && body.length() > 0)) {
    vlog.info("[%p] Response data for %s (%d):", static_cast<void*>(request), url_.c_str(),
              static_cast<int>(status));
    if (d == 2) logHeaders(headers);
    if (body.length() > 0 && formatCallback_) {
      plat::MBuf<unsigned char> bytes;
      bytes.assign(body.length(), body.get());
      logBody(formatCallback_, contentType, bytes);
    }
  }
  // isSuccessStatus passes every status through, so this callback alone decides success; by
  // default only 200 is accepted.
  if (callback_->acceptStatus(this, status))
    callback_->requestComplete(this, body, contentType);
  else
    callback_->requestFailed(this, http::HttpError(status));
}

void HostedRequest::requestFailed(http::HttpRequest*, plat::Exception* error) {
  callback_->requestFailed(this, *error);
}

plat::String encodePrincipal(const char* principal) {
  PLAT_ASSERT(principal);
  // Strings made only of ASCII letters and digits pass unchanged, including the empty string.
  // "a.b" becomes "_" plus its URL-safe Base64.
  if (strspn(principal, kPrincipalChars) == strlen(principal)) return plat::String(principal);
  plat::DString out("_");
  out.append(rdr::base64Encode(principal, static_cast<int>(strlen(principal)), true).c_str());
  return out.takeString();
}

HostedUri::HostedUri(const char* serviceUri, const char* firstPathElement)
    : serviceUri_(serviceUri) {
  appendPath(firstPathElement);
}

HostedUri& HostedUri::appendPath(const char* element) {
  PLAT_ASSERT_MSG(built_.isNull(), "!str");
  // Elements are joined with "/", with no leading slash; str adds the separators.
  if (!path_.empty()) path_.append("/");
  path_.append(element);
  return *this;
}

HostedUri& HostedUri::addQuery(const char* name, int value) {
  PLAT_ASSERT_MSG(built_.isNull(), "!str");
  // Pairs are joined with "&"; the name is written unescaped.
  if (!query_.empty()) query_.append("&");
  query_.appendFmt("%s=%d", name, value);
  return *this;
}

const char* HostedUri::str() {
  if (built_.isNull()) {
    plat::DString text(serviceUri_ ? serviceUri_ : "");
    text.appendFmt("/%s", kServiceApiVersion);
    if (!path_.empty()) text.appendFmt("/%s", path_.c_str());
    if (!query_.empty()) text.appendFmt("?%s", query_.c_str());
    built_ = text.takeString();
  }
  return built_.c_str();
}

}  // namespace hosted
