/*
 * Makes a TLS connection for a handler that expects a finished Io. Either an inner connector is
 * started and the Io it connects is wrapped, or an already connected Io is wrapped when the object
 * is constructed. The SslIo reports to this object. When it becomes writable it is released to the
 * caller through reportConnected. A shutdown, a failure to wrap or a failed inner connection is
 * reported as a failure.
 */
#include <ssl/SslConnector.h>

#include <ssl/SslIo.h>

namespace ssl {

SslConnector::SslConnector(std::unique_ptr<io::IoConnector> inner, const SslVerifier* verifier,
                           SslTrustManager* trustManager, const char* host,
                           std::unique_ptr<SslCredentials> credentials)
    : host(host),
      verifier(verifier),
      trustManager(trustManager),
      credentials(std::move(credentials)),
      inner(std::move(inner)) {}

SslConnector::SslConnector(io::Io* connected, const SslVerifier* verifier,
                           SslTrustManager* trustManager, const char* host,
                           std::unique_ptr<SslCredentials> credentials)
    : host(host),
      verifier(verifier),
      trustManager(trustManager),
      credentials(std::move(credentials)) {
  // this->credentials is used because the parameter was already moved into the member.
  ssl.reset(new SslIo(connected, verifier, trustManager, host, std::move(this->credentials)));
}

SslConnector::~SslConnector() = default;

// An SslIo built at construction means the transport is connected, so only the handshake is
// started; otherwise the inner connector connects first.
void SslConnector::startAttempt() {
  if (ssl) {
    ssl->setHandler(this, true);
  } else if (inner) {
    inner->start(this);
  }
}

void SslConnector::cancel() {
  // Dropping both stops whichever stage is running: the inner connection or the handshake.
  inner.reset();
  ssl.reset();
}

bool SslConnector::wrap(io::Io* io) {
  try {
    // Credentials are moved into the SslIo, so only the first wrap passes them on. A constructor
    // failure is reported and leaves ssl empty.
    ssl.reset(new SslIo(io, verifier, trustManager, host.c_str(), std::move(credentials)));
  } catch (plat::Exception& e) {
    reportFailure(e);
    return false;
  }
  return true;
}

void SslConnector::connected(io::IoConnector*, io::Io* io) {
  // The inner connector has finished its part and is dropped before the Io is wrapped.
  inner.reset();
  // A new SslIo starts the handshake as soon as it has a handler.
  if (wrap(io)) ssl->setHandler(this, true);
}

void SslConnector::connectFailed(io::IoConnector*, plat::Exception& error) {
  reportFailure(error);
}

void SslConnector::ioWritable(io::Io*) {
  // Ownership is released and the handler cleared before the hand-over, so this object neither
  // deletes the Io nor receives its later events.
  io::Io* io = ssl.release();
  io->setHandler(nullptr, true);
  reportConnected(io);
}

void SslConnector::ioShutdown(io::Io* io) {
  // The SslIo deletes itself when this returns; its error stays valid until then.
  ssl.release();
  reportFailure(const_cast<plat::Exception&>(static_cast<SslIo*>(io)->getError()));
}

}  // namespace ssl
