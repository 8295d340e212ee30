// Buffered input from a socket, blocking (with a time-out) or event-driven.

#pragma once

#include <rdr/BufferedInStream.h>

namespace rdr {

// Waits until sock is readable (forRead) and/or writable (forWrite): true when it is, false
// when timeoutMs passed (negative: no limit). Asking for neither just sleeps timeoutMs.
// Throws plat::SystemException "select".
bool waitSocket(int sock, int timeoutMs, bool forRead, bool forWrite);

class FdInStream : public BufferedNonBlockableInStream {
 public:
  // bufSize negative: 16800 bytes. The socket is not owned until setOwn.
  explicit FdInStream(int sock, int bufSize = -1);
  FdInStream(FdInStream&& other) noexcept;
  ~FdInStream() override;

  int getFd() const { return sock; }
  void setOwn(bool own) { this->own = own; }
  // How long a blocking read waits for data (negative: no limit).
  void setTimeoutMs(int ms) { timeoutMs = ms; }
  // The owner's watchdog gave up on this connection: every read fails from now on.
  void setTimedOut() { timedOut = true; }

 protected:
  int readData(uint8_t* buf, int maxLen) override;

 private:
  int sock;
  bool own = false;
  bool timedOut = false;
};

}  // namespace rdr
