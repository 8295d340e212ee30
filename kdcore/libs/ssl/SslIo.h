// A TLS client connection over any other connection: its input stream yields the decrypted
// bytes and its output stream takes plaintext, while it drives an SslEngine over the inner
// connection's streams. The owner is told ioWritable once the handshake and the verification of
// the server are done; until then the streams are null.

#pragma once

#include <ssl/SslEngine.h>

#include <io/Io.h>
#include <plat/SharedPtr.h>
#include <rdr/MemIoStream.h>

#include <memory>

namespace ssl {

class SslTrustManager;
class SslVerifier;

class SslIo : public io::Io, private io::IoHandler, private rdr::MemIoStream::Callback {
 public:
  static constexpr int kStreamSize = 10240;

  // Takes over inner and credentials. verifier judges the verified chain for the peer as dialled
  // (the inner connection's peer name); host (or null) is the server name for the engine.
  SslIo(io::Io* inner, const SslVerifier* verifier, SslTrustManager* trustManager, const char* host,
        std::unique_ptr<SslCredentials> credentials);
  ~SslIo() override;

  void setHandler(io::IoHandler* handler, bool wantReadable) override;
  void shutdown(bool flush, bool tellHandler) override;
  const char* getDescription() override;
  const char* getPeerName() override;
  const char* getPeerAddress() override;
  const char* getLocalEndpoint() override;
  void setTimeout(int ms) override;

  // The recorded error, else "SSL handshake failed" (which is then recorded).
  const plat::Exception& getError();
  bool isEstablished() const { return !handshaking && !closed; }

 private:
  // Plaintext waiting for encryption: never offers much more than the inner stream can take
  // once encrypted.
  class SslOutStream : public rdr::MemIoStream {
   public:
    SslOutStream(Callback* cb, rdr::OutStream* inner)
        : rdr::MemIoStream(cb, kStreamSize), inner(inner) {}
    int spaceLeft() override;
    OutStream* bottomStream() override { return inner->bottomStream(); }
    bool shutdown() override { return false; }

   private:
    rdr::OutStream* inner;
  };

  void ioReadable(io::Io* io) override;
  void ioWritable(io::Io* io) override;
  void ioShutdown(io::Io* io) override;
  void dataAvailable(rdr::MemIoStream* stream) override;
  void flushed(rdr::MemIoStream* stream) override;
  int bytesPending(rdr::MemIoStream* stream) override { return 0; }
  bool writeClosed(rdr::MemIoStream* stream) override { return true; }

  void handshakeStep();
  void readStep();
  // Decrypts into the plaintext stream; failures become the reader's.
  void decrypt();
  void recordError(const plat::Exception& e);
  // The owner's ioReadable; a reader that fails ends the connection.
  void tellReadable();
  // Inner readability follows whether the engine can take more input.
  void listen(bool wantReadable);

  io::IoPtr inner;
  rdr::MemIoStream plainIn;
  SslOutStream plainOut;
  std::unique_ptr<SslEngine> engine;
  plat::SharedPtr<plat::Exception> error;
  const SslVerifier* verifier;
  bool handshaking = true;
  bool closed = false;
  bool inputEnded = false;  // close_notify, truncation or a read failure was recorded
  bool listening = false;
  io::IoHandler* handler = nullptr;
  bool handlerWantsReadable = false;
  bool reading = false;
};

}  // namespace ssl
