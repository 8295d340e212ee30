/*
 * Two MemIo ends share a MemChannel. Each end's output stream appends to the deque toward the
 * peer, and its input stream takes from the deque toward itself. No stream call reaches a handler
 * directly: it sets readablePending or writablePending and starts a zero-delay timer, and
 * timerFired delivers readable before writable. When the window is full, bytes stay in the output
 * stream's buffer; a read that empties a full queue calls the writer's roomAvailable, which
 * retries them. shutdown closes the sending direction, and the next timer firing tells the handler
 * and deletes the end.
 */
#include <io/testing/MemIo.h>

#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <rdr/BufferedInStream.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>

namespace io::testing {

namespace {
plat::LogSrc vlog("MemIo");
}

// The bytes travelling towards each end, and which ends still send.
struct MemChannel {
  // toward[i] holds the bytes waiting for end i to read. sendClosed[i] means end i sends no more.
  // window bounds each direction on its own.
  std::deque<uint8_t> toward[2];
  bool sendClosed[2] = {false, false};
  MemIo* end[2] = {nullptr, nullptr};
  size_t window = SIZE_MAX;
};

class MemInStream : public rdr::BufferedNonBlockableInStream {
 public:
  explicit MemInStream(MemIo* io) : io(io) {}

 protected:
  // An empty queue gives end of stream only once the peer has closed. Otherwise a non-blocking
  // read returns 0, and a blocking read throws, since nothing could fill the queue while it waits.
  int readData(uint8_t* buf, int maxLen) override {
    MemChannel& ch = *io->channel;
    std::deque<uint8_t>& q = ch.toward[io->side];
    if (q.empty()) {
      if (ch.sendClosed[1 - io->side]) throw rdr::EndOfStream("End of IO stream");
      if (nonBlocking) return 0;
      throw plat::TimedOut("Timed out");
    }
    // The check happens before bytes are taken. Example: window 4 with 4 queued; reading 2 wakes
    // the writer, while a read from a queue that was not full does not.
    const bool wasFull = q.size() >= ch.window;
    int n = static_cast<int>(std::min<size_t>(q.size(), maxLen));
    std::copy_n(q.begin(), n, buf);
    q.erase(q.begin(), q.begin() + n);
    if (wasFull && ch.end[1 - io->side]) ch.end[1 - io->side]->roomAvailable();
    return n;
  }

 private:
  MemIo* io;
};

class MemOutStream : public rdr::BufferedOutStream {
 public:
  explicit MemOutStream(MemIo* io) : io(io) {}
  void setBlocking(bool on) { blocking = on; }

 protected:
  // Only what fits is taken. Example: window 10 with 7 queued and len 5 gives n = 3. Writing after
  // this end closed, or to a departed peer, fails with EPIPE.
  int writeData(const uint8_t* data, int len, bool wait) override {
    MemChannel& ch = *io->channel;
    const int peer = 1 - io->side;
    if (ch.sendClosed[io->side] || !ch.end[peer]) throw plat::SystemException("write", EPIPE);
    std::deque<uint8_t>& q = ch.toward[peer];
    size_t room = ch.window > q.size() ? ch.window - q.size() : 0;
    int n = static_cast<int>(std::min<size_t>(room, len));
    if (n == 0 && wait) throw plat::TimedOut("Timed out");
    q.insert(q.end(), data, data + n);
    if (n > 0) ch.end[peer]->dataArrived();
    return n;
  }

 private:
  MemIo* io;
};

MemIo::Pair MemIo::makePair(const char* description) {
  // The channel is shared, so it outlives whichever end is deleted first.
  auto channel = std::make_shared<MemChannel>();
  plat::DString a("%s:a", description), b("%s:b", description);
  auto* ioA = new MemIo(channel, 0, a.c_str());
  auto* ioB = new MemIo(channel, 1, b.c_str());
  ioA->peerName = b.c_str();
  ioB->peerName = a.c_str();
  return {ioA, ioB};
}

MemIo::MemIo(std::shared_ptr<MemChannel> ch, int side, const char* description)
    : channel(std::move(ch)), side(side), description(description) {
  channel->end[side] = this;
  memIn = new MemInStream(this);
  memOut = new MemOutStream(this);
  in = memIn;
  out = memOut;
}

MemIo::~MemIo() {
  closeSending();
  // closeSending runs first, so a peer still present is told of the end of stream before this end
  // leaves the channel.
  channel->end[side] = nullptr;
  delete memOut;
  delete memIn;
}

// Without a handler, reads throw instead of returning 0, and output waits. With one, a writable is
// always queued. A readable is queued at once when data is buffered or queued, or the peer has
// closed, so input that came earlier is not missed.
void MemIo::setHandler(IoHandler* h, bool readable) {
  handler = h;
  wantReadable = h && readable;
  memIn->setNonBlocking(h != nullptr);
  memOut->setBlocking(h == nullptr);
  readablePending = writablePending = false;
  if (!h || shuttingDown) return;
  writablePending = true;
  if (wantReadable &&
      (memIn->nUnread() > 0 || !channel->toward[side].empty() || channel->sendClosed[1 - side])) {
    readablePending = true;
  }
  schedule();
}

// Nothing is deleted here. The handler hears ioShutdown, and the end deletes itself, on the next
// timer firing. A failed flush is only logged.
void MemIo::shutdown(bool flush, bool tellHandler) {
  if (shuttingDown) {
    // Asked again: the handler only ever hears less.
    if (!tellHandler) handler = nullptr;
    return;
  }
  shuttingDown = true;
  tellShutdown = tellHandler;
  if (!tellHandler) handler = nullptr;
  if (flush) {
    try {
      memOut->flushBuffer(false);
    } catch (const plat::Exception& e) {
      vlog.info("Write error: %s", e.str());
    }
  }
  closeSending();
  schedule();
}

void MemIo::markReadable() {
  if (shuttingDown || !handler) return;
  readablePending = true;
  schedule();
}

void MemIo::setWindow(size_t bytes) {
  channel->window = bytes;
}

size_t MemIo::bytesInFlight() const {
  return channel->toward[1 - side].size();
}

bool MemIo::peerClosed() const {
  return channel->sendClosed[1 - side] || !channel->end[1 - side];
}

void MemIo::turn() {
  plat::TimerManager::current().processTimers();
}

// A running timer already covers every pending flag, because timerFired checks them all.
void MemIo::schedule() {
  if (!timer.isRunning()) timer.start(0);
}

void MemIo::dataArrived() {
  if (handler && wantReadable && !shuttingDown) {
    readablePending = true;
    schedule();
  }
}

// Bytes left in the buffer are retried first. Writable is reported only once none remain, so the
// handler never sees writable with output still stuck.
void MemIo::roomAvailable() {
  if (shuttingDown) return;
  try {
    memOut->writePending(false);
  } catch (const plat::Exception& e) {
    vlog.info("Write error: %s", e.str());
  }
  if (handler && memOut->bytesPending() == 0) {
    writablePending = true;
    schedule();
  }
}

// Closing twice has no effect, so the destructor can call this after shutdown has.
void MemIo::closeSending() {
  if (channel->sendClosed[side]) return;
  channel->sendClosed[side] = true;
  // The peer learns of the end of the stream through a read.
  if (MemIo* peer = channel->end[1 - side]) {
    if (peer->handler && peer->wantReadable && !peer->shuttingDown) {
      peer->readablePending = true;
      peer->schedule();
    }
  }
}

void MemIo::deliverReadable() {
  // The flag is cleared before the handler runs, so a markReadable from inside the handler queues
  // another pass.
  readablePending = false;
  notifyReadable(handler, vlog);
}

void MemIo::deliverWritable() {
  writablePending = false;
  try {
    memOut->writePending(false);
    if (memOut->bytesPending() == 0) handler->ioWritable(this);
  } catch (const plat::Exception& e) {
    vlog.info("Write error: %s", e.str());
    // A write error ends the connection, and the handler is told.
    shutdown(false, true);
  }
}

bool MemIo::timerFired(plat::Timer*) {
  if (shuttingDown) {
    IoHandler* h = tellShutdown ? handler : nullptr;
    // The handler is cleared before ioShutdown, and nothing touches members after delete this.
    handler = nullptr;
    if (h) {
      try {
        h->ioShutdown(this);
      } catch (const plat::Exception& e) {
        vlog.info("Shutdown error: %s", e.str());
      }
    }
    delete this;
    return false;
  }
  if (readablePending && handler) deliverReadable();
  // shuttingDown is checked again because the readable handler may have shut the end down.
  if (writablePending && handler && !shuttingDown) deliverWritable();
  return false;
}

}  // namespace io::testing
