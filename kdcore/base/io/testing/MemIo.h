// An in-memory connection pair for tests of code that runs over an io::Io.
//
// What one end writes, the other reads. Both ends keep the io::Io contract on the calling
// thread's loop: notifications come from a timer of the thread's plat::TimerManager, never
// from inside the call that caused them; one ioWritable follows setHandler; readable comes
// before writable; a read failure (such as the peer's end of stream) shuts the end down with
// ioShutdown; an end deletes itself after shutdown. Run the loop with turn() (or any loop that
// runs the thread's timers).
//
// Without a handler reads do not wait (there is no other thread to deliver data): a read with
// nothing buffered throws plat::TimedOut "Timed out", or rdr::EndOfStream once the peer has
// closed. setWindow bounds the bytes in flight per direction, so tests can make output block.

#pragma once

#include <io/Io.h>
#include <plat/TimerManager.h>

#include <cstddef>
#include <memory>

namespace io::testing {

struct MemChannel;
class MemInStream;
class MemOutStream;

class MemIo : public Io, private plat::Timer::Callback {
 public:
  // The two connected ends; each is owned by the caller until shut down.
  struct Pair {
    MemIo* a;
    MemIo* b;
  };
  // description names the pair in logs ("<description>:a" and ":b").
  static Pair makePair(const char* description = "mem");

  void setHandler(IoHandler* handler, bool wantReadable) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  const char* getDescription() override { return description.c_str(); }
  const char* getPeerName() override { return peerName.c_str(); }
  const char* getPeerAddress() override { return ""; }
  const char* getLocalEndpoint() override { return ""; }
  void setTimeout(int ms) override {}

  // The most bytes in flight from either end towards the other (default: no limit).
  void setWindow(size_t bytes);
  // Bytes written by this end that the peer has not read yet.
  size_t bytesInFlight() const;
  // Whether the peer has shut down or gone.
  bool peerClosed() const;

  // One turn of the thread's timers.
  static void turn();

 private:
  friend class MemInStream;
  friend class MemOutStream;

  MemIo(std::shared_ptr<MemChannel> channel, int side, const char* description);
  ~MemIo() override;

  bool timerFired(plat::Timer* timer) override;
  void schedule();
  void dataArrived();
  void roomAvailable();
  void closeSending();
  void deliverReadable();
  void deliverWritable();

  std::shared_ptr<MemChannel> channel;
  const int side;
  plat::String description;
  plat::String peerName;
  MemInStream* memIn;
  MemOutStream* memOut;
  plat::Timer timer{this};
  IoHandler* handler = nullptr;
  bool wantReadable = false;
  bool readablePending = false;
  bool writablePending = false;
  bool shuttingDown = false;
  bool tellShutdown = false;
};

}  // namespace io::testing
