// Connections over local descriptors (the ends of local sockets and pipes).
//
// HandleIo turns a descriptor into an io::Io, so a local channel is handled exactly like a
// socket: buffered streams, a handler that hears of input, room for output and the end on the
// thread's loop (through the thread's io::FdManager), blocking use with time-outs when no
// handler is installed, and a shutdown that never deletes the owner inside its own callback.
//
// On a local socket, descriptors travel with the bytes (SCM_RIGHTS): the streams are
// plat::FdCarrier. The n-th descriptor attached on one side is the n-th taken on the other, so
// the token written into a message is the attachment's sequence number.
//
// The end of the connection, and a peer that went away while we write, read as rdr::EndOfStream
// "End of stream from OS handle"; writes never raise SIGPIPE. Log source "HandleIo".

#pragma once

#include <io/FdHandler.h>
#include <io/Io.h>
#include <plat/FdCarrier.h>
#include <plat/Handle.h>
#include <plat/TimerManager.h>
#include <rdr/FdInStream.h>
#include <rdr/FdOutStream.h>

#include <sys/uio.h>

#include <deque>
#include <memory>
#include <vector>

namespace io {
class FdManager;
}  // namespace io

namespace os {

class HandleInStream : public rdr::FdInStream, public plat::FdCarrier {
 public:
  // Descriptors that arrived and were not taken yet; a peer that sends more breaks the
  // connection.
  static constexpr size_t kMaxUnclaimedFds = 64;
  // An event-driven reader rereads a unit from its checkpoint until the whole unit has arrived,
  // so the buffer grows to hold the largest unit read at once, up to this.
  static constexpr int kMaxBufSize = 64 << 20;

  // fd is not owned.
  explicit HandleInStream(int fd, int bufSize = -1);

  uint64_t attachFd(int fd) override;
  int takeFd(uint64_t token) override;

 protected:
  bool overrun(int nBytes) override;
  int readData(uint8_t* buf, int maxLen) override;

 private:
  int receive(uint8_t* buf, int maxLen);

  bool isSocket_ = true;
  uint64_t received_ = 0;
  std::deque<std::pair<uint64_t, plat::Handle>> fds_;
};

class HandleOutStream : public rdr::FdOutStream, public plat::FdCarrier {
 public:
  // At most this many descriptors wait for the next send.
  static constexpr size_t kMaxPendingFds = 16;

  explicit HandleOutStream(int fd, int maxBufSize = -1);

  // Sends a duplicate of fd with the next bytes that go out.
  uint64_t attachFd(int fd) override;
  int takeFd(uint64_t) override { return -1; }

  void setCallback(Callback* cb) {
    callback_ = cb;
    FdOutStream::setCallback(cb);
  }

 protected:
  int writeData(const uint8_t* data, int len, bool wait) override;
  int writeData2(const uint8_t* first, int firstLen, const uint8_t* second, int secondLen,
                 bool wait) override;

 private:
  ssize_t send(iovec* iov, int count);
  int writeV(iovec* iov, int count, bool wait);

  Callback* callback_ = nullptr;
  bool isSocket_ = true;
  uint64_t attached_ = 0;
  std::vector<plat::Handle> pending_;
};

class HandleIo : public io::Io,
                 public io::FdHandler,
                 public plat::Timer::Callback,
                 public rdr::FdOutStream::Callback {
 public:
  // Adopts fd (closed with the Io); -1 waits for attachHandle.
  explicit HandleIo(int fd = -1);
  ~HandleIo() override;

  void attachHandle(int fd);
  int handle() const { return socket; }

  void setHandler(io::IoHandler* handler, bool readNotify = true) override;
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override;
  const char* getDescription() override { return description_.c_str(); }
  const char* getPeerName() override { return ""; }
  const char* getPeerAddress() override { return ""; }
  const char* getLocalEndpoint() override { return ""; }
  void setTimeout(int ms) override;

  void fdReadable() override;
  void fdWritable() override;
  void fdManagerDestroyed() override;
  bool timerFired(plat::Timer* timer) override;
  void writeResult(rdr::FdOutStream* stream, bool wouldBlock) override;
  void shutdownRequested(rdr::FdOutStream* stream) override {}

 protected:
  plat::String description_;

 private:
  void select();
  void finishShutdown(const char* how);

  std::unique_ptr<HandleInStream> inStream_;
  std::unique_ptr<HandleOutStream> outStream_;
  io::IoHandler* handler_ = nullptr;
  bool readNotify_ = false;
  bool shuttingDown_ = false;
  bool outputBlocked_ = false;
  bool readSelected_ = false;
  bool writeSelected_ = false;
  plat::Timer shutdownTimer_;
  plat::Timer writableTimer_;
};

}  // namespace os
