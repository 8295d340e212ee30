// The connection over a socket descriptor that every socket connection shares.
//
// An FdIo registers with the calling thread's io::FdManager when its first handler is installed
// and from then on runs on that thread's loop. Its streams are an rdr::FdInStream and an
// rdr::FdOutStream on the socket (neither owns it). States: open, output shut down (the owner
// shut the out stream down), shutting down (after io::Io::shutdown; ends in self-deletion by the
// shutdown timer, by the manager's destruction, or at once when never registered).
//
// The handler hears of the peer's end (ioPeerClosed) when it comes, whether it reads or not.
//
// Output that the peer does not take for "LazyFlushTimeout" seconds gives up: the next read
// reports "Timed out" (or, while shutting down, the flush is abandoned).

#pragma once

#include <io/FdHandler.h>
#include <io/Io.h>
#include <plat/Exception.h>
#include <plat/TimerManager.h>
#include <rdr/FdOutStream.h>

namespace rdr {
class FdInStream;
}

namespace io {

class FdManager;

class FdIo : public Io,
             private plat::Timer::Callback,
             private rdr::FdOutStream::Callback,
             public FdHandler {
 public:
  // A negative socket leaves the connection without streams until attach. Buffer sizes of -1
  // take the defaults: 64 KiB of input, the out stream's own. connecting: a non-blocking connect is
  // under way; the first writable notification ends it.
  FdIo(int socket, bool closeOnDestroy, bool connecting, int inBufSize = -1, int outBufSize = -1,
       bool makeNonBlocking = true);
  ~FdIo() override;

  // For a connection constructed without a socket; a second socket is a fatal assertion.
  void attach(int socket, bool closeOnDestroy, int inBufSize = -1, int outBufSize = -1,
              bool makeNonBlocking = true);

  void setHandler(IoHandler* handler, bool wantReadable) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  const char* getDescription() override;
  const char* getPeerName() override { return ""; }
  const char* getPeerAddress() override { return ""; }
  const char* getLocalEndpoint() override { return ""; }
  void setTimeout(int ms) override;

  // Selects read and write events with the manager (when registered).
  void setSelection(bool read, bool write);

  // The properties and the unread input, for handing the connection to another process.
  void saveState(rdr::OutStream& os);
  // Throws "Too much data for InStream buffer" when the input does not fit.
  void restoreState(rdr::InStream& is);

 protected:
  void fdReadable() override;
  void fdWritable() override;
  void fdError(int code) override { socketError = code; }
  void fdManagerDestroyed() override;
  // The non-blocking connect has ended (its outcome is in SO_ERROR), before any handler hears
  // of it.
  virtual void connectEnded() {}

  // 0 or an error code kept for getConnectError.
  int socketError = 0;

 private:
  enum State { Open, OutputShut, ShuttingDown };

  bool timerFired(plat::Timer* timer) override;
  void writeResult(rdr::FdOutStream* stream, bool wouldBlock) override;
  void shutdownRequested(rdr::FdOutStream* stream) override;

  void createStreams(int inBufSize, int outBufSize, bool makeNonBlocking);
  void select(bool read, bool write);
  void finishShutdown(const char* logFormat);

  rdr::FdInStream* fdIn = nullptr;
  rdr::FdOutStream* fdOut = nullptr;
  FdManager* manager = nullptr;
  plat::String description;
  IoHandler* handler = nullptr;
  plat::Timer flushTimer{this};
  plat::Timer shutdownTimer{this};
  bool readSelected = false;
  bool writeSelected = false;
  // The peer's end watched while reads are not, and the handler told of it (once).
  bool peerCloseSelected = false;
  bool peerCloseTold = false;
  // A readable notification asked for by markReadable waits.
  bool marked = false;
  bool inTimedOut = false;
  State state = Open;
};

}  // namespace io
