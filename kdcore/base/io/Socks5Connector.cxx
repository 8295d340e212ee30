/*
 * Drives the client side of a SOCKS 5 handshake as a state machine: sendRequest writes the
 * greeting, and processInput reads each reply in turn, answering with user name and password
 * authentication or the CONNECT request, until the proxy accepts the connection and handshakeDone
 * is called. A refusal of the greeting (method FF) or a reply 02 is retried once through retry,
 * which sets retried so the next greeting offers user name and password; offeredUserPass and
 * retried together keep it to one retry.
 */
#include <io/IoTexts.h>
#include <io/IpInfo.h>
#include <io/Socks5Connector.h>

#include <plat/String.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cstring>

namespace io {

namespace {

[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuth = 0, kUserPass = 2, kNoAcceptable = 0xff;

void writeShortText(rdr::OutStream& out, const char* text) {
  const int len = std::min<int>(static_cast<int>(strlen(text)), 255);
  out.writeU8(static_cast<uint8_t>(len));
  out.writeBytes(text, len);
}

}  // namespace

Socks5Connector::Socks5Connector(const char* host, int port, const char* proxyEndpoint,
                                 Io* existing)
    : ProxyTcpConnector(host, port, proxyEndpoint, existing, "Direct TCP via SOCKS5 proxy %s",
                        "io_socks5_connection_type") {}

void Socks5Connector::sendRequest() {
  // After a retry user name and password are offered even without credentials; sendUserPass then
  // fails if the proxy picks them.
  offeredUserPass = (!user.isNull() && !password.isNull()) || retried;
  out->writeU8(kVersion);
  if (offeredUserPass) {
    // Two methods follow, user name and password before no authentication: 05 02 02 00; otherwise
    // 05 01 00.
    out->writeU8(2);
    out->writeU8(kUserPass);
  } else {
    out->writeU8(1);
  }
  out->writeU8(kNoAuth);
  out->flush();
  state = State::MethodReply;
}

bool Socks5Connector::retry() {
  // A greeting that already offered user name and password gets no second attempt, nor does a
  // second refusal.
  if (offeredUserPass || retried) return false;
  retried = true;
  state = State::MethodReply;
  reconnect();
  return true;
}

void Socks5Connector::sendUserPass() {
  if (user.isNull() || !*user.c_str()) throw error("AuthenticationFailed", "Username not provided");
  if (password.isNull() || !*password.c_str())
    throw error("AuthenticationFailed", "Password not provided");
  // Sub-negotiation version 1, then length-prefixed user name and password, each cut to 255 bytes
  // by writeShortText.
  out->writeU8(1);
  writeShortText(*out, user.c_str());
  writeShortText(*out, password.c_str());
  out->flush();
  // The credentials are dropped as soon as they are written.
  user = plat::SecureString();
  password = plat::SecureString();
  state = State::UserPassReply;
}

void Socks5Connector::sendConnect() {
  out->writeU8(kVersion);
  out->writeU8(1);  // CONNECT
  out->writeU8(0);
  try {
    // fromNumericText throws for a host that is not a numeric address, which selects the domain
    // name form (type 3) below.
    IpInfo address = IpInfo::fromNumericText(host.c_str(), port);
    const rdr::Span bytes = address.getBinaryAddress();
    // Type 4 for a 16-byte IPv6 address, type 1 for IPv4.
    out->writeU8(bytes.length == 16 ? 4 : 1);
    out->writeBytes(bytes.data, bytes.length);
  } catch (plat::Exception&) {
    out->writeU8(3);
    writeShortText(*out, host.c_str());
  }
  out->writeU16(static_cast<uint16_t>(port));
  out->flush();
  state = State::ConnectReply;
}

bool Socks5Connector::processInput() {
  switch (state) {
    case State::MethodReply: {
      const uint8_t version = in->readU8();
      const uint8_t method = in->readU8();
      in->setCheckpoint();
      if (version != kVersion) throw error("BadProtocol");
      if (method == kNoAuth) {
        sendConnect();
      } else if (method == kUserPass) {
        if (user.isNull() || password.isNull())
          throw error("AuthenticationRequired",
                      "UserPass authentication selected by proxy but no password supplied");
        sendUserPass();
      } else if (method == kNoAcceptable && retry()) {
        // The retry opened a new connection, whose greeting is awaited in MethodReply.
        return false;
      } else {
        throw error("AuthenticationUnsupported");
      }
      // True once the reply has been answered with the next request.
      return true;
    }
    case State::UserPassReply: {
      const uint8_t version = in->readU8();
      const uint8_t status = in->readU8();
      in->setCheckpoint();
      if (version != 1) throw error("BadProtocol");
      if (status != 0) throw error("AuthenticationFailed");
      sendConnect();
      return true;
    }
    case State::ConnectReply: {
      const uint8_t version = in->readU8();
      const uint8_t reply = in->readU8();
      if (version != kVersion) throw error("BadProtocol");
      if (reply == 0) {
        in->readU8();  // reserved
        const uint8_t type = in->readU8();
        // Only IPv4 and IPv6 bound addresses are accepted; a domain name form (3) is a protocol
        // error.
        if (type != 1 && type != 4) throw error("BadProtocol");
        // Skips the bound address and port: 6 bytes for IPv4, 18 for IPv6.
        in->skip(type == 1 ? 4 + 2 : 16 + 2);
        in->setCheckpoint();
        state = State::Done;
        handshakeDone();
        return false;
      }
      in->setCheckpoint();
      if (reply == 2 && retry()) return false;
      // Reply 2 (not allowed by rules) after its retry, or 8 (address type unsupported), is a
      // refusal; 3 to 6 are network, host, refused or TTL failures.
      if (reply == 2 || reply == 8) throw error("ConnectDenied");
      if (reply >= 3 && reply <= 6) throw error("ConnectFailed");
      throw error("BadProtocol");
    }
    case State::Done:
      break;
  }
  return false;
}

}  // namespace io
