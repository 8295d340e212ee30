/*
 * Runs the client side of an HTTP CONNECT handshake for ProxyTcpConnector as a small state
 * machine. sendRequest writes the CONNECT head and sets NewResponse, and each processInput call
 * then moves one step through Headers and Finish. A 2xx answer ends in Done and handshakeDone. A
 * 407 that offers Basic either skips the refusal body and resends on the same connection, or, when
 * the proxy closes it, stores the credentials and reconnects. Parse errors and refused statuses
 * are rethrown as proxy errors that carry a code.
 */
#include <http/HttpAuth.h>
#include <http/HttpConnectConnector.h>
#include <http/HttpDate.h>
#include <http/HttpStatus.h>
#include <http/HttpTexts.h>

#include <io/Endpoint.h>
#include <os/UserAgent.h>
#include <plat/DString.h>
#include <plat/Number.h>
#include <plat/time.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace http {

namespace {

// Calls registerTranslations once during static initialization of this file; the flag itself is
// never read.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

// The code of a refused CONNECT.
const char* codeOfStatus(unsigned status) {
  // Only 403 counts as denied. 404, 502, 503 and 504 count as failed, and anything else is
  // BadProtocol, so 500 maps to BadProtocol.
  switch (status) {
    case 403:
      return "ConnectDenied";
    case 404:
    case 502:
    case 503:
    case 504:
      return "ConnectFailed";
    default:
      return "BadProtocol";
  }
}

}  // namespace

HttpConnectConnector::HttpConnectConnector(const char* host, int port, const char* proxyEndpoint,
                                           io::Io* existing)
    : ProxyTcpConnector(host, port, proxyEndpoint, existing, "Direct TCP via HTTP CONNECT proxy %s",
                        "http_httpconnect_connection_type") {}

void HttpConnectConnector::sendRequest() {
  // The authority form: an IPv6 literal goes in brackets.
  plat::String authority = io::formatEndpoint(host.c_str(), port, -1, 0);
  plat::DString date;
  formatDate(date, plat::getSystemTime());
  plat::DString head;
  head.appendFmt(
      "CONNECT %s HTTP/1.1\r\nHost: %s\r\nDate: %s\r\nProxy-Connection: keep-alive\r\n"
      "User-Agent: %s\r\nContent-Length: 0\r\n",
      authority.c_str(), authority.c_str(), date.c_str(), os::getUserAgent().c_str());
  out->writeBytes(head.c_str(), head.length());
  // The stored line already ends in CRLF, so the bare CRLF written next closes the head.
  if (!authorization.isNull()) out->writeBytes(authorization.c_str(), authorization.length());
  out->writeBytes("\r\n", 2);
  out->flush();
  // Cleared after it is sent, so the credentials go out with this one request only and the wiping
  // string drops them.
  authorization = plat::SecureString();
  state = State::NewResponse;
}

bool HttpConnectConnector::processInput() {
  try {
    switch (state) {
      case State::None:
      case State::Done:
        return false;
      case State::NewResponse:
        // Each response gets a fresh parser, so a resent CONNECT is not mixed with the previous
        // answer. A bodyLeft of -1 means the body has not been measured yet.
        parser = std::make_unique<HttpResponseHeaderParser>(in);
        bodyLeft = -1;
        state = State::Headers;
        return true;
      case State::Headers: {
        // When data runs out, parseHeaders leaves by exception while state stays Headers, and the
        // next call resumes at the line that was cut short.
        parser->parseHeaders();
        in->setCheckpoint();
        const unsigned status = static_cast<unsigned>(parser->getStatus());
        if (status == 407) {
          proxyAuthentication();
          // This is true only on the same-connection path. On the close path, proxyAuthentication
          // set state to None and started a reconnect.
          return state == State::Finish;
        }
        // 1xx and 3xx answers fail as well: a 301 becomes HttpError(301), and codeOfStatus maps it
        // to BadProtocol.
        if (status < 200 || status > 299) throw HttpError(status);
        state = State::Finish;
        return true;
      }
      case State::Finish: {
        const unsigned status = static_cast<unsigned>(parser->getStatus());
        if (status == 407) {
          // The refusal's body is skipped; a 2xx answer has none: what follows is the tunnel's.
          if (bodyLeft < 0) startBody();
          // After startBody, bodyLeft is at least 0, so a call that resumes after running out of
          // data goes on skipping without parsing the length again.
          while (bodyLeft > 0) {
            in->check(true, 1);
            const int n = std::min(in->nUnread(), bodyLeft);
            in->skip(n);
            in->setCheckpoint();
            bodyLeft -= n;
          }
          credentialsEntered();
          return true;
        }
        state = State::Done;
        handshakeDone();
        return false;
      }
    }
  } catch (HttpParseException& e) {
    throw error("BadProtocol", e.str());
  } catch (HttpError& e) {
    // A 403 that follows the credentials means they were refused. Before any credentials are sent,
    // a 403 is ConnectDenied.
    const char* code =
        authSent && e.status == 403 ? "AuthenticationFailed" : codeOfStatus(e.status);
    throw error(code, e.str());
  }
  return false;
}

// With no Content-Length the body is empty. The value is trimmed of spaces and tabs: " 42\t" gives
// 42, while "-5", "+5", "12x" and 1000001 all throw.
void HttpConnectConnector::startBody() {
  bodyLeft = 0;
  const char* length = parser->getHeader("Content-Length");
  if (!length) return;
  std::string text(length);
  const size_t first = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  // An all-blank value becomes empty and is rejected by the check below.
  text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  unsigned n = 0;
  const char* cursor = text.c_str();
  if (text.empty() || text[0] == '-' || text[0] == '+' ||
      !plat::tryParseUnsigned(&n, &cursor, 10) || *cursor || n > kMaxBody)
    throw plat::Exception("Bad Content-Length header (%s)", length);
  bodyLeft = static_cast<int>(n);
}

void HttpConnectConnector::proxyAuthentication() {
  // A second 407 after the credentials were sent ends the attempt.
  if (authSent) throw error("AuthenticationFailed");
  if (user.isNull() || password.isNull()) throw error("AuthenticationRequired");
  const char* offered = parser->getHeader("Proxy-Authenticate");
  if (!offered) throw error("BadProtocol");
  std::string lower(offered);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(tolower(c)); });
  // "basic" is matched anywhere in the value, ignoring case, so "Negotiate, Basic realm=x" is
  // accepted.
  if (lower.find("basic") == std::string::npos) {
    io::ProxyError unsupported = error("AuthenticationUnsupported");
    unsupported.appendFmt(" [Proxy-Authenticate:%s]", offered);
    throw unsupported;
  }
  state = State::Finish;
  const char* connectionHeader = parser->getHeader("Connection");
  // On Connection: close the credentials line is stored now, so the sendRequest that follows the
  // reconnect includes it.
  if (connectionHeader && hasCloseToken(connectionHeader)) {
    // The answer goes out on a new connection.
    state = State::None;
    setAuthorization();
    reconnect();
  }
}

void HttpConnectConnector::setAuthorization() {
  plat::SecureString value = basicAuthorization(user.c_str(), password.c_str());
  plat::DString line;
  line.appendFmt("Proxy-Authorization: %s\r\n", value.c_str());
  // The wiping string takes a copy, and the plain DString is zeroed. authSent is set so that a
  // second 407 fails.
  authorization.assign(line.c_str());
  plat::secureZero(line.data(), line.length());
  authSent = true;
}

void HttpConnectConnector::credentialsEntered() {
  setAuthorization();
  // The handshake timer is restarted for the resent request.
  startHandshakeTimer();
  sendRequest();
}

}  // namespace http
