/*
 * Implements SslEngine as a TLS 1.2 client on mbed TLS, fed by caller-supplied streams instead of
 * a socket. Each public call installs its streams through Current, and the static receive and send
 * callbacks move bytes between those streams and the library. When input runs dry, receive returns
 * WANT_READ, so handshake and read return early and must be called again once more data arrives.
 * The library is told not to verify the server; instead, handshake hands the parsed chain to the
 * trust manager once, through verifyServer. create is the entry point and accepts only the mbed
 * TLS trust manager.
 */
#include <ssl/SslEngine.h>

#include <ssl/SslException.h>
#include <ssl/SslParameters.h>
#include <ssl/mbedtls/MbedTlsCertificate.h>
#include <ssl/mbedtls/MbedTlsTrustManager.h>

#include <crypto/MbedTlsException.h>
#include <crypto/RandomStream.h>
#include <io/Endpoint.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <mbedtls/debug.h>
#include <mbedtls/ecp.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>

#include <algorithm>
#include <cstring>

namespace ssl {

namespace {

plat::LogSrc vlog("SslEngine");

// Suite ids in preference order for profile 0; they are passed to the library unchanged.
const std::vector<int> kNormalSuites = {
    0xC02B, 0xC02F, 0xCCA9, 0xCCA8, 0xC02C, 0xC030, 0xC02D, 0xC031, 0xC02E, 0xC032, 0x009C,
    0x009D, 0xC0AC, 0xC09C, 0xC0AD, 0xC09D, 0xC023, 0xC027, 0xC024, 0xC028, 0xC025, 0xC029,
    0xC026, 0xC02A, 0x003C, 0x003D, 0xC009, 0xC004, 0x002F, 0xC008, 0xC003, 0x000A,
};
// Used for any profile other than 0; every id here also appears in kNormalSuites.
const std::vector<int> kHighSuites = {0xC0AD, 0xC02C, 0xC030, 0xC02E, 0xC032, 0xC09D, 0x009D};

// Key-exchange groups, the fast ones first (the library's default puts P-521 first); the others
// stay for servers that offer nothing else.
const std::vector<mbedtls_ecp_group_id>& curveList() {
  // Built once on first use: X25519 and P-256 first, then the library's remaining groups in its
  // own order, without duplicates.
  static const std::vector<mbedtls_ecp_group_id> curves = [] {
    std::vector<mbedtls_ecp_group_id> list = {MBEDTLS_ECP_DP_CURVE25519, MBEDTLS_ECP_DP_SECP256R1};
    for (const mbedtls_ecp_group_id* id = mbedtls_ecp_grp_id_list(); *id != MBEDTLS_ECP_DP_NONE;
         ++id)
      if (std::find(list.begin(), list.end(), *id) == list.end()) list.push_back(*id);
    // The library expects a NONE-terminated array and keeps the pointer, which the static storage
    // keeps valid for every config.
    list.push_back(MBEDTLS_ECP_DP_NONE);
    return list;
  }();
  return curves;
}

class MbedTlsEngine : public SslEngine {
 public:
  MbedTlsEngine(MbedTlsTrustManager* trustManager, const std::vector<int>& suites, const char* host,
                const SslCredentials* credentials);
  ~MbedTlsEngine() override;

  bool handshake(rdr::InStream& in, rdr::OutStream& out) override;
  int write(rdr::Span plaintext, rdr::OutStream& out) override;
  int read(rdr::InStream& in, rdr::OutStream& plain) override;
  void close(rdr::OutStream& out) override;
  const CertChain& getPeerCerts() const override;

 private:
  // Makes streams current for one call and puts the previous ones back.
  class Current {
   public:
    // The previous streams are restored on every exit path, exceptions included, so is and os
    // never point at a caller's stream after the call ends.
    Current(MbedTlsEngine* engine, rdr::InStream* in, rdr::OutStream* out)
        : engine(engine), savedIn(engine->is), savedOut(engine->os) {
      engine->is = in;
      engine->os = out;
    }
    ~Current() {
      engine->is = savedIn;
      engine->os = savedOut;
    }

   private:
    MbedTlsEngine* engine;
    rdr::InStream* savedIn;
    rdr::OutStream* savedOut;
  };

  static int receive(void* ctx, unsigned char* buf, size_t len);
  static int send(void* ctx, const unsigned char* buf, size_t len);
  static void debug(void* ctx, int level, const char* file, int line, const char* text);

  // Checks the server's chain as soon as the library has read it; a rejection is answered with
  // a bad_certificate alert.
  void verifyServer(rdr::OutStream& out);

  mbedtls_ssl_context ssl;
  mbedtls_ssl_config conf;
  CertPtr ownCert;
  KeyPtr ownKey;
  // Its terminating 0 lets handshake search [begin, end - 1).
  std::vector<int> suites;   // as given, with a 0 at the end
  // The config keeps a pointer into this vector, so it must not be resized after setup.
  std::vector<int> offered;  // what the library may offer, with a 0 at the end
  MbedTlsTrustManager* trustManager;
  plat::String hostName;
  CertChain peerCerts;
  // Set once the trust manager has accepted the chain; it also keeps verification from running
  // twice.
  bool verified = false;
  // Set by close and by a read that sees the connection end; after that, write and read refuse to
  // run.
  bool closed = false;
  rdr::InStream* is = nullptr;
  rdr::OutStream* os = nullptr;
};

MbedTlsEngine::MbedTlsEngine(MbedTlsTrustManager* trustManager, const std::vector<int>& list,
                             const char* host, const SslCredentials* credentials)
    : suites(list), trustManager(trustManager) {
  mbedtls_ssl_init(&ssl);
  mbedtls_ssl_config_init(&conf);
  try {
    int rc = mbedtls_ssl_config_defaults(&conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                         MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc) throw crypto::MbedTlsException("ssl_config_defaults", rc);
    // This mbed TLS cannot ask the trust manager for issuers during its own check, so it only
    // parses the chain and the trust manager judges it, once, right after (verifyServer).
    mbedtls_ssl_conf_authmode(&conf, MBEDTLS_SSL_VERIFY_NONE);
    mbedtls_ssl_conf_rng(&conf, crypto::mbedtlsRandom, nullptr);
    mbedtls_ssl_conf_dbg(&conf, &MbedTlsEngine::debug, this);
    mbedtls_ssl_conf_cert_profile(&conf, &MbedTlsTrustManager::getProfile());
    mbedtls_debug_set_threshold(TlsLogging.getInt());
    // This mbed TLS still implements 3DES when asked by name: those suites stay in the list but
    // are never offered.
    for (int id : suites) {
      const mbedtls_ssl_ciphersuite_t* suite = mbedtls_ssl_ciphersuite_from_id(id);
      // Unknown ids are dropped from offered as well.
      if (suite && suite->cipher != MBEDTLS_CIPHER_DES_EDE3_CBC) offered.push_back(id);
    }
    offered.push_back(0);
    suites.push_back(0);
    mbedtls_ssl_conf_ciphersuites(&conf, offered.data());
    mbedtls_ssl_conf_curves(&conf, curveList().data());
    mbedtls_ssl_conf_min_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_max_version(&conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
    mbedtls_ssl_conf_session_tickets(&conf, MBEDTLS_SSL_SESSION_TICKETS_DISABLED);
    mbedtls_ssl_conf_renegotiation(&conf, MBEDTLS_SSL_RENEGOTIATION_DISABLED);
    if (credentials && credentials->key) {
      auto* cert = dynamic_cast<MbedTlsCertificate*>(credentials->certificate.get());
      auto* key = dynamic_cast<MbedTlsPrivateKey*>(credentials->key.get());
      PLAT_ASSERT_MSG(cert && key, "%s is null", cert ? "MbedTlsPrivateKey" : "MbedTlsCertificate");
      // Holding the shared pointers keeps the contexts that conf points to alive for the engine's
      // lifetime.
      ownCert = credentials->certificate;
      ownKey = credentials->key;
      rc = mbedtls_ssl_conf_own_cert(&conf, &cert->context(), &key->context());
      if (rc) throw crypto::MbedTlsException("ssl_conf_own_cert", rc);
    }
    rc = mbedtls_ssl_setup(&ssl, &conf);
    if (rc) throw crypto::MbedTlsException("ssl_setup", rc);
    mbedtls_ssl_set_bio(&ssl, this, &MbedTlsEngine::send, &MbedTlsEngine::receive, nullptr);
    if (host) {
      plat::String hostPart;
      int port = 0;
      // Only the host part is kept for SNI and the trust manager's name check; the port is
      // discarded.
      io::parseEndpoint(host, &hostPart, &port, 443, 0);
      hostName = io::unbracketHost(hostPart.c_str());
      rc = mbedtls_ssl_set_hostname(&ssl, hostName.c_str());
      if (rc) throw crypto::MbedTlsException("ssl_set_hostname", rc);
    }
  } catch (...) {
    mbedtls_ssl_free(&ssl);
    mbedtls_ssl_config_free(&conf);
    throw;
  }
}

MbedTlsEngine::~MbedTlsEngine() {
  mbedtls_ssl_free(&ssl);
  mbedtls_ssl_config_free(&conf);
}

void MbedTlsEngine::verifyServer(rdr::OutStream& out) {
  try {
    trustManager->verifyPeer(ssl.session_negotiate->peer_cert,
                             hostName.empty() ? nullptr : hostName.c_str(), peerCerts);
  } catch (...) {
    mbedtls_ssl_send_alert_message(&ssl, MBEDTLS_SSL_ALERT_LEVEL_FATAL,
                                   MBEDTLS_SSL_ALERT_MSG_BAD_CERT);
    try {
      // A failing flush is only logged, so the trust manager's exception is the one that
      // propagates.
      out.flush();
    } catch (const plat::Exception& e) {
      vlog.debug("Write failed: %s", e.str());
    }
    throw;
  }
  verified = true;
}

bool MbedTlsEngine::handshake(rdr::InStream& in, rdr::OutStream& out) {
  Current current(this, &in, &out);
  for (;;) {
    const int rc = mbedtls_ssl_handshake_step(&ssl);
    // A state past SERVER_CERTIFICATE after a successful step means the server's Certificate
    // message has been parsed.
    if (rc == 0 && !verified && ssl.state > MBEDTLS_SSL_SERVER_CERTIFICATE &&
        ssl.session_negotiate && ssl.session_negotiate->peer_cert)
      verifyServer(out);
    if (rc == MBEDTLS_ERR_SSL_CONN_EOF) throw SslException(SslException::kConnectionClosed);
    if (rc == MBEDTLS_ERR_SSL_WANT_READ) {
      // Flushing sends what this call wrote, such as the ClientHello, so the server can answer;
      // false means call again with more input.
      out.flush();
      return false;
    }
    if (rc) throw crypto::MbedTlsException("ssl_handshake", rc);
    if (ssl.state == MBEDTLS_SSL_HANDSHAKE_OVER) {
      // Every suite offered authenticates the server with a certificate.
      if (!verified) throw SslException(SslException::kInvalidCertificate, "no server certificate");
      PLAT_ASSERT(ssl.minor_ver == MBEDTLS_SSL_MINOR_VERSION_3);
      const int suite = mbedtls_ssl_get_ciphersuite_id(mbedtls_ssl_get_ciphersuite(&ssl));
      // The search range stops before the terminating 0.
      const bool cipherOk = std::find(suites.begin(), suites.end() - 1, suite) != suites.end() - 1;
      PLAT_ASSERT(cipherOk);
      vlog.debug("Established TLS 1.2 connection using %s%s", mbedtls_ssl_get_ciphersuite(&ssl),
                 ssl.session->encrypt_then_mac ? " (EtM)" : "");
      out.flush();
      return true;
    }
    out.flush();
  }
}

int MbedTlsEngine::write(rdr::Span plaintext, rdr::OutStream& out) {
  if (closed) throw SslException(SslException::kConnectionClosed);
  Current current(this, is, &out);
  int done = 0;
  while (done < plaintext.length) {
    // A single library write may take fewer bytes than offered, so the loop continues until all
    // are taken; output is not flushed here.
    const int rc = mbedtls_ssl_write(&ssl, plaintext.data + done, plaintext.length - done);
    if (rc <= 0) throw crypto::MbedTlsException("ssl_write", rc);
    done += rc;
  }
  return plaintext.length;
}

int MbedTlsEngine::read(rdr::InStream& in, rdr::OutStream& plain) {
  if (closed) throw plat::AssertionFail("!closed", __FILE__, __LINE__);
  // With no output stream, anything the library emits during read goes to send, which discards it.
  Current current(this, &in, nullptr);
  plain.flush();
  int total = 0;
  int rc = 0;
  bool full = false;
  for (;;) {
    // Decrypts straight into plain's buffer. The loop stops when plain has no space, on WANT_READ,
    // on an error, or when the connection ends.
    const int space = plain.spaceLeft();
    if (space <= 0) {
      full = true;
      break;
    }
    int len = static_cast<int>(plain.getEnd() - plain.getPtr());
    if (len == 0) len = plain.overrun(1, space);
    len = std::min(len, space);
    rc = mbedtls_ssl_read(&ssl, plain.getPtr(), len);
    if (rc <= 0) break;
    plain.setptr(plain.getPtr() + rc);
    total += rc;
    plain.flush();
  }
  // A full buffer returns at once; further records wait for the next call.
  if (full) return total;
  // A zero return means the transport ended without close_notify, so the data may be truncated.
  if (rc == 0 || rc == MBEDTLS_ERR_SSL_CONN_EOF) {
    closed = true;
    throw rdr::EndOfStream("SSL connection truncated");
  }
  if (rc == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
    closed = true;
    throw SslException(SslException::kConnectionClosed);
  }
  // Returns whatever was decrypted, possibly 0; the caller calls again once more input arrives.
  if (rc == MBEDTLS_ERR_SSL_WANT_READ) return total;
  throw crypto::MbedTlsException("ssl_read", rc);
}

void MbedTlsEngine::close(rdr::OutStream& out) {
  // Set before sending, so later writes are refused even if close_notify fails.
  closed = true;
  Current current(this, is, &out);
  const int rc = mbedtls_ssl_close_notify(&ssl);
  if (rc) throw crypto::MbedTlsException("ssl_close_notify", rc);
  out.flush();
}

const CertChain& MbedTlsEngine::getPeerCerts() const {
  if (peerCerts.empty()) throw plat::AssertionFail("peerCerts.size()", __FILE__, __LINE__);
  return peerCerts;
}

int MbedTlsEngine::receive(void* ctx, unsigned char* buf, size_t len) {
  auto* self = static_cast<MbedTlsEngine*>(ctx);
  PLAT_ASSERT(self->is);
  rdr::InStream& in = *self->is;
  try {
    // Hands over at most what is already buffered; when nothing is unread and check(false, 1)
    // finds none, the library gets WANT_READ.
    if (in.nUnread() == 0 && !in.check(false, 1)) return MBEDTLS_ERR_SSL_WANT_READ;
    const int n = static_cast<int>(std::min<size_t>(len, in.nUnread()));
    in.readBytes(buf, n);
    in.setCheckpoint();
    return n;
  } catch (const rdr::EndOfStream&) {
    // A zero return tells the library the transport ended; it reports this as CONN_EOF, which
    // handshake and read turn into exceptions.
    return 0;
  } catch (const plat::Exception& e) {
    vlog.debug("Read failed: %s", e.str());
    return MBEDTLS_ERR_NET_RECV_FAILED;
  }
}

int MbedTlsEngine::send(void* ctx, const unsigned char* buf, size_t len) {
  auto* self = static_cast<MbedTlsEngine*>(ctx);
  // os is null only inside read. The bytes are reported as sent so the library does not retry
  // them.
  if (!self->os) {
    vlog.debug("Discarding peer alert");
    return static_cast<int>(len);
  }
  try {
    self->os->writeBytes(buf, static_cast<int>(len));
    return static_cast<int>(len);
  } catch (const plat::Exception& e) {
    vlog.debug("Write failed: %s", e.str());
    return MBEDTLS_ERR_NET_SEND_FAILED;
  }
}

void MbedTlsEngine::debug(void* ctx, int level, const char* file, int line, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  // One trailing newline is removed from the library's text.
  if (len > 0 && text[len - 1] == '\n') --len;
  vlog.debug("DEBUG<%d> %.*s", level, len, text);
}

}  // namespace

const std::vector<int>& tlsProfileSuites(int profile) {
  // Profile 0 gives the normal list; any other value gives the high list.
  return profile == 0 ? kNormalSuites : kHighSuites;
}

std::unique_ptr<SslEngine> SslEngine::create(SslTrustManager* trustManager,
                                             const std::vector<int>& suites, const char* host,
                                             const SslCredentials* credentials) {
  // Engines work only with the mbed TLS trust manager, whose profile and verifyPeer they use.
  auto* t = dynamic_cast<MbedTlsTrustManager*>(trustManager);
  PLAT_ASSERT_MSG(t, "%s is null", "MbedTlsTrustManager");
  return std::make_unique<MbedTlsEngine>(t, suites, host, credentials);
}

}  // namespace ssl
