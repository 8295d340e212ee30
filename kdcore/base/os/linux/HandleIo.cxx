/*
 * Stream I/O over one non-blocking descriptor, socket or pipe, that can also carry descriptors
 * over local sockets with SCM_RIGHTS. HandleOutStream duplicates each attached descriptor and
 * sends the queued ones with the next message. HandleInStream queues each descriptor it receives
 * under an increasing token that takeFd redeems. HandleIo owns both streams on one descriptor and
 * registers with the current FdManager once a handler is set. It keeps the selected read and write
 * events in step with its state and delivers ioReadable, ioWritable and ioShutdown. shutdown marks
 * the connection, optionally flushes, and the object deletes itself from the shutdown timer, or at
 * once when there is no handler.
 */
#include <os/HandleIo.h>

#include <io/FdManager.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/Exception.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("HandleIo");

// Shared by both directions, so a reset or a broken pipe reads the same as an orderly end.
constexpr const char* kEndOfStream = "End of stream from OS handle";
// Local sockets move bulk data fastest in reads of this size.
constexpr int kBufSize = 65536;
// A blocking writer waits for the peer once this much is pending: a buffer that keeps growing
// costs fresh pages and copies, and the socket takes no more at once anyway.
constexpr int kBlockingOutBufSize = 256 << 10;

bool isGone(int err) {
  // The peer has gone; both streams report this as end of stream rather than as a system error.
  return err == EPIPE || err == ECONNRESET;
}

}  // namespace

// --- input -----------------------------------------------------------------------------------

HandleInStream::HandleInStream(int fd, int bufSize) : FdInStream(fd, bufSize) {}

uint64_t HandleInStream::attachFd(int) {
  // Receiving descriptors is supported; only the sending side attaches them.
  throw plat::Exception("HandleInStream: input cannot send descriptors");
}

int HandleInStream::takeFd(uint64_t token) {
  // Linear search over the few unclaimed descriptors. An unknown or already taken token gives -1,
  // and the caller owns what is returned.
  for (auto it = fds_.begin(); it != fds_.end(); ++it) {
    if (it->first != token) continue;
    int fd = it->second.release();
    fds_.erase(it);
    return fd;
  }
  return -1;
}

int HandleInStream::receive(uint8_t* buf, int maxLen) {
  if (!isSocket_) return static_cast<int>(::read(getFd(), buf, maxLen));
  iovec iov{buf, static_cast<size_t>(maxLen)};
  // Room for as many descriptors as a sender may put in one message.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * HandleOutStream::kMaxPendingFds)];
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // MSG_DONTWAIT keeps this call from blocking, since readData does any waiting. MSG_CMSG_CLOEXEC
  // marks received descriptors close-on-exec.
  ssize_t n = recvmsg(getFd(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  // A pipe is found out on its first read, and plain read is used from then on.
  if (n < 0 && errno == ENOTSOCK) {
    isSocket_ = false;
    return receive(buf, maxLen);
  }
  if (n < 0) return -1;
  size_t before = fds_.size();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // Counts descriptors from the payload length: three descriptors give CMSG_LEN(12), that is 12
    // bytes, divided by 4 gives 3.
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      // Tokens start at 1 and follow arrival order.
      fds_.emplace_back(++received_, plat::Handle(fd));
    }
  }
  // On truncation the kernel has dropped descriptors that did not fit; those that fit are already
  // queued and close with the stream.
  if (msg.msg_flags & MSG_CTRUNC)
    throw plat::Exception("HandleInStream: too many descriptors arrived at once");
  // Throws only when this read added descriptors and the total left unclaimed is over the limit.
  if (fds_.size() > kMaxUnclaimedFds && fds_.size() > before)
    throw plat::Exception("HandleInStream: too many descriptors arrived unclaimed");
  return static_cast<int>(n);
}

bool HandleInStream::overrun(int nBytes) {
  const uint8_t* from = checkpointPtr ? checkpointPtr : ptr;
  int unit = static_cast<int>(ptr - from);
  // Grows only when the unit being read, from the checkpoint or the read position up to nBytes
  // more, is within the current buffer and cannot fit. Bytes before that unit are dropped.
  if (start && from >= start && unit + nBytes > bufSize) {
    if (bufSize >= kMaxBufSize)
      throw plat::Exception("HandleInStream: a unit of more than %d bytes", kMaxBufSize);
    // Example: bufSize 65536, unit 60000 and nBytes 10000 give max(131072, 70000), that is 131072,
    // capped at kMaxBufSize.
    int size = std::min(kMaxBufSize, std::max(2 * bufSize, unit + nBytes));
    auto* grown = new uint8_t[size];
    ptrdiff_t kept = end - from;
    memcpy(grown, from, kept);
    // offset advances by the bytes dropped before the unit, so stream positions stay correct.
    offset = rdr::posAdd(offset, from - start);
    ptr = grown + unit;
    end = grown + kept;
    checkpointPtr = grown;
    // The old buffer is wiped before release when the stream holds secret data.
    if (secure) plat::secureZero(start, bufSize);
    delete[] start;
    start = grown;
    bufSize = size;
  }
  return FdInStream::overrun(nBytes);
}

int HandleInStream::readData(uint8_t* buf, int maxLen) {
  // A zero or negative request reads nothing and never touches the descriptor.
  if (maxLen <= 0) return 0;
  for (;;) {
    int n = receive(buf, maxLen);
    if (n > 0) return n;
    if (n == 0) throw rdr::EndOfStream(kEndOfStream);
    if (errno == EINTR) continue;
    if (isGone(errno)) throw rdr::EndOfStream(kEndOfStream);
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw plat::SystemException("ReadFile", errno);
    // In non-blocking mode no data yet is reported as 0 bytes, not as an error.
    if (nonBlocking) return 0;
    // Otherwise waits up to timeoutMs for the descriptor to become readable, then tries again.
    if (!rdr::waitSocket(getFd(), timeoutMs, true, false)) throw plat::TimedOut("Timed out");
  }
}

// --- output ----------------------------------------------------------------------------------

HandleOutStream::HandleOutStream(int fd, int maxBufSize) : FdOutStream(fd, maxBufSize) {}

uint64_t HandleOutStream::attachFd(int fd) {
  // The cap keeps a message's descriptors within what a receiver's control buffer can hold.
  if (pending_.size() >= kMaxPendingFds)
    throw plat::Exception("HandleOutStream: too many descriptors for one message");
  // The duplicate lets the caller close its own descriptor at once; it is closed here once sent or
  // when the stream ends.
  plat::Handle dup(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!dup.valid()) throw plat::SystemException("DuplicateHandle", errno);
  pending_.push_back(std::move(dup));
  return ++attached_;
}

ssize_t HandleOutStream::send(iovec* iov, int count) {
  if (!isSocket_) return ::writev(getFd(), iov, count);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPendingFds)];
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  if (!pending_.empty()) {
    msg.msg_control = control;
    // The control length covers only the descriptors actually queued.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * pending_.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i) {
      int fd = pending_[i].fd();
      memcpy(CMSG_DATA(c) + i * sizeof(int), &fd, sizeof fd);
    }
  }
  ssize_t n = sendmsg(getFd(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && errno == ENOTSOCK) {
    // Pending descriptors cannot travel over a pipe, so the fallback is refused rather than
    // dropping them.
    if (!pending_.empty())
      throw plat::Exception("HandleOutStream: a pipe cannot carry descriptors");
    isSocket_ = false;
    return send(iov, count);
  }
  // The descriptors went with the first byte taken; the kernel holds them now.
  if (n > 0) pending_.clear();
  return n;
}

int HandleOutStream::writeData(const uint8_t* data, int len, bool wait) {
  iovec iov{const_cast<uint8_t*>(data), static_cast<size_t>(len)};
  return writeV(&iov, 1, wait);
}

int HandleOutStream::writeData2(const uint8_t* first, int firstLen, const uint8_t* second,
                                int secondLen, bool wait) {
  iovec iov[2] = {{const_cast<uint8_t*>(first), static_cast<size_t>(firstLen)},
                  {const_cast<uint8_t*>(second), static_cast<size_t>(secondLen)}};
  // An empty first block is skipped, and only the second is sent.
  return firstLen > 0 ? writeV(iov, 2, wait) : writeV(iov + 1, 1, wait);
}

int HandleOutStream::writeV(iovec* iov, int count, bool wait) {
  // Hard errors throw when the stream is blocking, set to throw, or the caller waits; otherwise
  // they are logged and reported as 0 bytes.
  bool throws = throwErrors || blocking || wait;
  // At most one chunk a call, as for a single block.
  size_t room = static_cast<size_t>(sendChunkSize());
  int used = 0;
  while (used < count && room > 0) {
    // Trims the caller's blocks in place to one chunk. With a chunk of 16384 and blocks of 10000
    // and 10000, the lengths become 10000 and 6384 and both are used.
    iov[used].iov_len = std::min(iov[used].iov_len, room);
    room -= iov[used++].iov_len;
  }
  for (;;) {
    ssize_t n = send(iov, used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait) {
        // Waits up to timeoutMs for room, then retries.
        if (rdr::waitSocket(getFd(), timeoutMs, false, true)) continue;
        throw plat::TimedOut("Timed out");
      }
      // Without waiting, a full socket is reported as 0 bytes written.
      n = 0;
    } else if (n < 0) {
      int err = errno;
      if (throws) {
        if (isGone(err)) throw rdr::EndOfStream(kEndOfStream);
        throw plat::SystemException("WriteFile", err);
      }
      vlog.debug("WriteFile: %s", strerror(err));
      return 0;
    }
    // The callback learns whether nothing was taken, which HandleIo uses to wait for room before
    // calling ioWritable.
    if (callback_) callback_->writeResult(this, n == 0);
    return static_cast<int>(n);
  }
}

// --- the connection --------------------------------------------------------------------------

HandleIo::HandleIo(int fd) : shutdownTimer_(this), writableTimer_(this) {
  // With a negative descriptor the object stays unattached until attachHandle.
  if (fd >= 0) attachHandle(fd);
}

HandleIo::~HandleIo() {
  // Timers stop first so neither fires into a half-destroyed object. in and out are cleared before
  // the streams they point into are freed.
  shutdownTimer_.stop();
  writableTimer_.stop();
  in = nullptr;
  out = nullptr;
  outStream_.reset();
  inStream_.reset();
}

void HandleIo::attachHandle(int fd) {
  // One descriptor per object; a second attach is an error.
  PLAT_ASSERT(socket < 0);
  int flags = fcntl(fd, F_GETFL);
  // Non-blocking at all times: any waiting goes through waitSocket or the FdManager.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    throw plat::SystemException("SetNamedPipeHandleState", errno);
  socket = fd;
  closeOnDestroy = true;
  inStream_ = std::make_unique<HandleInStream>(fd, kBufSize);
  outStream_ = std::make_unique<HandleOutStream>(fd);
  outStream_->setBlockingBufSize(kBlockingOutBufSize);
  outStream_->setCallback(this);
  in = inStream_.get();
  out = outStream_.get();
  // Gives logs a name for the connection, such as <handle-5>.
  description_ = plat::String(plat::DString("<handle-%d>", fd).c_str());
}

void HandleIo::select() {
  io::FdManager* manager = fdManager();
  if (!manager) return;
  bool read = handler_ && readNotify_ && !shuttingDown_;
  bool write = outStream_->bytesPending() > 0;
  // setEvents is called only when the wanted set differs from the last one sent.
  if (read == readSelected_ && write == writeSelected_) return;
  readSelected_ = read;
  writeSelected_ = write;
  manager->setEvents(this, (read ? io::FdEvents::Read : io::FdEvents::None) |
                               (write ? io::FdEvents::Write : io::FdEvents::None));
}

void HandleIo::setHandler(io::IoHandler* handler, bool readNotify) {
  // Clearing a handler that was never set changes nothing.
  if (!handler && !handler_) return;
  handler_ = handler;
  // While shutting down only the handler changes: the streams and events stay as shutdown left
  // them.
  if (shuttingDown_) return;
  readNotify_ = readNotify;
  if (handler && !fdManager()) {
    io::FdManager* manager = io::FdManager::current();
    PLAT_ASSERT(manager);
    manager->registerHandler(this, true);
  }
  // With a handler reads return 0 instead of waiting, and output is buffered; without one the
  // streams block again.
  inStream_->setNonBlocking(handler != nullptr);
  try {
    // Switching off lazy output may flush queued bytes, so it can fail like a write.
    outStream_->setLazy(handler != nullptr);
  } catch (rdr::EndOfStream& e) {
    // The peer has gone, as at every end of a session: what was queued has no reader left.
    vlog.debug("setHandler: %s", e.str());
  } catch (plat::Exception& e) {
    if (*e.typeName())
      vlog.error("setHandler: [%s] %s", e.typeName(), e.str());
    else
      vlog.error("setHandler: %s", e.str());
  }
  if (handler) {
    select();
    // Bytes already buffered raise no readiness on the descriptor, so a read notification is
    // queued for them.
    if (readNotify && inStream_->nUnread() > 0) fdManager()->queueReadable(this);
    // A zero-delay timer gives the handler an ioWritable from the loop, not from inside this call.
    writableTimer_.start(0);
  } else {
    writableTimer_.stop();
    if (io::FdManager* manager = fdManager()) {
      readSelected_ = writeSelected_ = false;
      // The selection flags are reset, so the next registration sends its events again.
      manager->registerHandler(this, false);
    }
  }
}

void HandleIo::shutdown(bool flush, bool tellHandler) {
  vlog.debug("shutdown %d, flush %d (tellHandler %d)", socket, flush, tellHandler);
  // With no handler and no shutdown under way there is nothing to wait for, so the object is
  // deleted at once and must not be used afterwards.
  if (!handler_ && !shuttingDown_) {
    PLAT_ASSERT(!tellHandler);
    vlog.debug("immediate shutdown %d", socket);
    delete this;
    return;
  }
  shuttingDown_ = true;
  // The handler is kept only when it is to hear ioShutdown.
  if (!tellHandler) handler_ = nullptr;
  writableTimer_.stop();
  if (flush) {
    try {
      outStream_->writePending(false);
    } catch (plat::Exception& e) {
      vlog.debug("shutdown flush: %s", e.str());
    }
  }
  select();
  // With output left, the last write starts the timer; the out stream's time-out bounds it.
  shutdownTimer_.start(flush && outStream_->bytesPending() > 0 ? 30000 : 0);
}

void HandleIo::markReadable() {
  // Readiness is queued only while registered and not shutting down.
  if (fdManager() && !shuttingDown_) fdManager()->queueReadable(this);
}

void HandleIo::setTimeout(int ms) {
  inStream_->setTimeoutMs(ms);
  outStream_->setTimeoutMs(ms);
}

void HandleIo::fdReadable() {
  if (!handler_ || !readNotify_ || shuttingDown_) return;
  try {
    handler_->ioReadable(this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.info("Read error: %s", e.str());
    shutdown(false, true);
  }
}

void HandleIo::fdWritable() {
  try {
    outStream_->writePending(false);
    select();
    // Once the last pending bytes are gone, shutdown completes.
    if (shuttingDown_ && outStream_->bytesPending() == 0) shutdownTimer_.start(0);
  } catch (plat::Exception& e) {
    vlog.info("Write error: %s", e.str());
    // A write error during shutdown ends it at once; otherwise it starts a shutdown that tells the
    // handler.
    if (shuttingDown_) {
      shutdownTimer_.start(0);
    } else {
      shutdown(false, true);
    }
  }
}

void HandleIo::writeResult(rdr::FdOutStream*, bool) {
  // The stream still counts this call's bytes as pending until it returns: whether the output
  // that waited has all gone is looked at from the loop.
  if (outStream_->bytesPending() > 0) outputBlocked_ = true;
  if (outputBlocked_ && handler_ && !shuttingDown_) writableTimer_.start(0);
  select();
}

// The handler hears ioShutdown once and then the object is deleted, so nothing may touch it after
// this call.
void HandleIo::finishShutdown(const char* how) {
  vlog.debug("%s %d", how, socket);
  if (handler_) {
    try {
      handler_->ioShutdown(this);
    } catch (plat::Exception& e) {
      vlog.info("Shutdown error: %s", e.str());
    }
  }
  delete this;
}

bool HandleIo::timerFired(plat::Timer* timer) {
  // Both timers call here; the shutdown timer is identified by address.
  if (timer == &shutdownTimer_) {
    finishShutdown("shutdown complete");
    return false;
  }
  if (handler_ && !shuttingDown_) {
    // More to go: a later write result looks again.
    if (outputBlocked_ && outStream_->bytesPending() > 0) return false;
    outputBlocked_ = false;
    try {
      handler_->ioWritable(this);
    } catch (plat::Exception& e) {
      vlog.info("Write error: %s", e.str());
      shutdown(false, true);
    }
  }
  return false;
}

void HandleIo::fdManagerDestroyed() {
  // When the manager goes away, a connection in shutdown finishes at once. Any other connection
  // loses its handler and goes back to blocking streams, so its owner can keep using them
  // directly.
  if (shuttingDown_) {
    finishShutdown("shutdown completed by FdManager dtor");
    return;
  }
  handler_ = nullptr;
  readSelected_ = writeSelected_ = false;
  writableTimer_.stop();
  inStream_->setNonBlocking(false);
  try {
    outStream_->setLazy(false);
  } catch (plat::Exception& e) {
    vlog.debug("%s", e.str());
  }
}

}  // namespace os
