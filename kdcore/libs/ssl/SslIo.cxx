#include <ssl/SslIo.h>

#include <ssl/SslException.h>
#include <ssl/SslParameters.h>
#include <ssl/SslVerifier.h>

#include <crypto/MbedTlsException.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/ScopedRestore.h>
#include <rdr/Exception.h>

#include <algorithm>

namespace ssl {

namespace {

plat::LogSrc vlog("SslIo");

constexpr int kMaxChunk = 16384;

// A copy that keeps the exception's kind, so the owner can tell TLS codes apart.
plat::Exception* copyOf(const plat::Exception& e) {
  if (auto* ssl = dynamic_cast<const SslException*>(&e)) return new SslException(*ssl);
  if (auto* mbed = dynamic_cast<const crypto::MbedTlsException*>(&e))
    return new crypto::MbedTlsException(*mbed);
  if (auto* sys = dynamic_cast<const plat::SystemException*>(&e))
    return new plat::SystemException(*sys);
  return new plat::Exception(e);
}

}  // namespace

int SslIo::SslOutStream::spaceLeft() {
  return std::max(0, inner->spaceLeft() - 2048) / 10 * 8;
}

SslIo::SslIo(io::Io* innerIo, const SslVerifier* verifier, SslTrustManager* trustManager,
             const char* host, std::unique_ptr<SslCredentials> credentials)
    : inner(innerIo, true, false),
      plainIn(this, kStreamSize),
      plainOut(this, innerIo->getOutStream()),
      verifier(verifier) {
  PLAT_ASSERT(verifier);
  engine = SslEngine::create(trustManager, tlsProfileSuites(TlsProfile.getInt()), host,
                             credentials.get());
  credentials.reset();
  addProperty("secureTransport");
}

SslIo::~SslIo() = default;

const char* SslIo::getDescription() {
  return inner ? inner->getDescription() : "";
}

const char* SslIo::getPeerName() {
  return inner ? inner->getPeerName() : "";
}

const char* SslIo::getPeerAddress() {
  return inner ? inner->getPeerAddress() : "";
}

const char* SslIo::getLocalEndpoint() {
  return inner ? inner->getLocalEndpoint() : "";
}

void SslIo::setTimeout(int ms) {
  if (inner) inner->setTimeout(ms);
}

const plat::Exception& SslIo::getError() {
  if (!error) error.resetTo(new plat::Exception("SSL handshake failed"));
  return *error;
}

void SslIo::recordError(const plat::Exception& e) {
  error.resetTo(copyOf(e));
}

void SslIo::listen(bool wantReadable) {
  if (!inner || listening == wantReadable) return;
  listening = wantReadable;
  inner->setHandler(this, wantReadable);
}

void SslIo::setHandler(io::IoHandler* h, bool wantReadable) {
  handler = h;
  handlerWantsReadable = wantReadable;
  if (closed || !inner) return;
  // The inner connection is read for the engine's sake whatever the owner wants.
  listening = !inputEnded;
  inner->setHandler(this, listening);
  // The handshake starts, or continues, as soon as someone listens; an owner that wants input
  // hears of plaintext already decrypted.
  if (handshaking || (h && wantReadable && plainIn.isReadable())) inner->markReadable();
}

void SslIo::ioReadable(io::Io*) {
  if (handshaking) {
    handshakeStep();
  } else {
    readStep();
  }
}

void SslIo::handshakeStep() {
  try {
    if (!engine->handshake(*inner->getInStream(), *inner->getOutStream())) return;
    verifier->verify(engine->getPeerCerts(), inner->getPeerName());
    handshaking = false;
    in = &plainIn;
    out = &plainOut;
    if (handler) handler->ioWritable(this);
  } catch (const plat::Exception& e) {
    vlog.info("Handshaking error: %s", e.str());
    recordError(e);
    shutdown(false, true);
    return;
  }
  // Application data that came with the server's last handshake records.
  if (!closed) {
    decrypt();
    if (plainIn.isReadable()) tellReadable();
  }
}

void SslIo::readStep() {
  if (closed) throw plat::AssertionFail("!closed", __FILE__, __LINE__);
  if (!inputEnded) {
    decrypt();
  } else {
    // After the peer's close_notify nothing more is decrypted: bytes that follow are an error
    // for the reader, the end of the inner stream is not.
    try {
      if (inner->getInStream()->check(false, 1)) {
        const plat::AssertionFail refused("!closed", __FILE__, __LINE__);
        recordError(refused);
        plainIn.setError(refused);
      }
    } catch (const plat::Exception&) {
    }
    listen(false);
  }
  tellReadable();
}

void SslIo::decrypt() {
  plat::ScopedRestore<bool> guard(reading);
  reading = true;
  try {
    engine->read(*inner->getInStream(), plainIn);
    if (plainIn.spaceLeft() == 0) {
      // Full: stop reading the inner connection until the reader makes room, and have the
      // stream tell us (flushed) when it does.
      listen(false);
      try {
        plainIn.overrun(1, 1);
      } catch (const rdr::OutStreamFull&) {
      }
    }
    return;
  } catch (const SslException& e) {
    if (e.code == SslException::kConnectionClosed) {
      inputEnded = true;
      plainIn.shutdown();
      return;
    }
    recordError(e);
    plainIn.setError(e);
  } catch (const rdr::EndOfStream&) {
    const SslException truncated(SslException::kTruncated);
    recordError(truncated);
    plainIn.setError(truncated);
  } catch (const plat::Exception& e) {
    recordError(e);
    plainIn.setError(e);
  }
  inputEnded = true;
  listen(false);
}

void SslIo::tellReadable() {
  if (!handler || !handlerWantsReadable) return;
  try {
    handler->ioReadable(this);
  } catch (const rdr::BlockException&) {
  } catch (const plat::Exception& e) {
    // As for every connection: a reader that fails ends it, so its owner hears ioShutdown.
    vlog.error("ioReadable: %s", e.str());
    shutdown(false, true);
  }
}

void SslIo::flushed(rdr::MemIoStream* stream) {
  if (stream != &plainIn || reading) return;
  if (closed) throw plat::AssertionFail("!closed", __FILE__, __LINE__);
  if (inputEnded || handshaking) return;
  // Records that arrived while the stream was full are decrypted now; the reader meets any
  // failure after the data before it.
  decrypt();
  if (!inputEnded && plainIn.spaceLeft() > 0) listen(true);
}

void SslIo::dataAvailable(rdr::MemIoStream* stream) {
  if (stream != &plainOut) return;
  if (closed) throw plat::AssertionFail("!closed", __FILE__, __LINE__);
  rdr::InStream& pending = plainOut;
  rdr::OutStream& cipher = *inner->getOutStream();
  for (;;) {
    if (pending.nUnread() == 0 && !pending.check(false, 1)) break;
    const int n = std::min(pending.nUnread(), kMaxChunk);
    engine->write({n, pending.getPtr()}, cipher);
    pending.setptr(pending.getPtr() + n);
    pending.setCheckpoint();
  }
  cipher.flush();
}

void SslIo::ioWritable(io::Io*) {
  if (handshaking || closed || !handler) return;
  handler->ioWritable(this);
}

void SslIo::ioShutdown(io::Io*) {
  inner.release();
  closed = true;
  if (handler) {
    try {
      handler->ioShutdown(this);
    } catch (const plat::Exception& e) {
      vlog.error("Shutdown error: %s", e.str());
    }
  }
  delete this;
}

void SslIo::shutdown(bool flush, bool tellHandler) {
  if (!tellHandler) handler = nullptr;
  if (!closed && inner) {
    try {
      // The plaintext still buffered goes out before close_notify.
      if (flush && !handshaking) plainOut.flush();
    } catch (const plat::Exception& e) {
      vlog.debug("Flushing before close: %s", e.str());
    }
    closed = true;
    try {
      engine->close(*inner->getOutStream());
      inner->getOutStream()->flush();
    } catch (const plat::Exception& e) {
      vlog.debug("Closing: %s", e.str());
    }
  }
  closed = true;
  if (inner) {
    // The inner connection's ioShutdown completes this one's and deletes it.
    io::Io* io = inner.release();
    io->setHandler(this, false);
    io->shutdown(flush, true);
  }
}

}  // namespace ssl
