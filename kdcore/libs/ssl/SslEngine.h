// The TLS state machine behind every TLS connection: a TLS 1.2 client that owns no socket and no
// ciphertext buffer. Each call is handed the streams to use (the inner connection's input and
// output, the plaintext stream to fill) and keeps them only for that call.

#pragma once

#include <ssl/SslCertificate.h>

#include <memory>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace ssl {

class SslTrustManager;

// The optional client identity.
struct SslCredentials {
  CertPtr certificate;
  KeyPtr key;
};

class SslEngine {
 public:
  virtual ~SslEngine() = default;

  // Advances the handshake; true once it is complete and the server chain verified. Throws
  // SslException (verification, code 8 when the peer closed) or crypto::MbedTlsException
  // "ssl_handshake".
  virtual bool handshake(rdr::InStream& in, rdr::OutStream& out) = 0;
  // Encrypts all of plaintext into records on out; returns its length.
  virtual int write(rdr::Span plaintext, rdr::OutStream& out) = 0;
  // Decrypts what has arrived into plain while plain has room; returns the bytes decrypted.
  // The peer's close_notify throws SslException code 8, a stream that ends without it
  // rdr::EndOfStream "SSL connection truncated"; both close the engine.
  virtual int read(rdr::InStream& in, rdr::OutStream& plain) = 0;
  // Sends close_notify.
  virtual void close(rdr::OutStream& out) = 0;
  // The verified server chain, leaf first.
  virtual const CertChain& getPeerCerts() const = 0;

  // trustManager must outlive the engine. host: the server's name (an endpoint text; its host
  // part is sent as server name and checked against the certificate), or null.
  static std::unique_ptr<SslEngine> create(SslTrustManager* trustManager,
                                           const std::vector<int>& suites, const char* host,
                                           const SslCredentials* credentials);
};

// The cipher suites of TlsProfile: 0 "Normal", anything else "High".
const std::vector<int>& tlsProfileSuites(int profile);

}  // namespace ssl
