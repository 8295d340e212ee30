// Buffered output to a socket. A lazy stream writes what the socket takes and leaves the rest
// pending for its owner to push when the socket becomes writable; it reports every attempt so
// the owner knows when to ask for write readiness.

#pragma once

#include <rdr/BufferedOutStream.h>

namespace rdr {

class FdOutStream : public BufferedLazyOutStream {
 public:
  class Callback {
   public:
    // After every send attempt that did not fail; wouldBlock when nothing was taken.
    virtual void writeResult(FdOutStream* stream, bool wouldBlock) = 0;
    // After every shutdown call, whether the sending side is shut already or still pending.
    virtual void shutdownRequested(FdOutStream* stream) = 0;
    virtual ~Callback() = default;
  };

  // A 16384-byte buffer growing up to maxBufSize (negative: "MaxOutBufferSize").
  explicit FdOutStream(int sock, int maxBufSize = -1);
  // Writes what the socket takes without waiting, then closes it when owned.
  ~FdOutStream() override;

  // Shuts the sending side once nothing is pending; with bytes pending only tells the callback,
  // and the owner calls again when they are gone. Throws plat::SystemException
  // "shutdown(SHUT_WR)".
  bool shutdown() override;
  // A TCP socket's send queue: what the peer has not acknowledged yet. 0 for other descriptors
  // (a Unix socket counts its memory there, not its bytes).
  int bytesInTransit() override;

  int getFd() const { return sock; }
  void setOwn(bool own) { this->own = own; }
  void setCallback(Callback* cb) { callback = cb; }
  // How long a blocking write waits for room (negative: no limit).
  void setTimeoutMs(int ms) { timeoutMs = ms; }
  // The most bytes handed to one send call.
  int sendChunkSize() const { return sendChunk; }

 protected:
  int writeData(const uint8_t* data, int len, bool wait) override;

 private:
  int sock;
  bool own = false;
  Callback* callback = nullptr;
  int sendChunk;
  // Whether sock is a TCP socket: 0 unknown yet, 1 yes, -1 no.
  int tcp = 0;
};

}  // namespace rdr
