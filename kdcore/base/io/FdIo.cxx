/*
 * Ties a socket's in and out streams to the thread's FdManager: notifications arrive through the
 * FdHandler overrides and are passed to the installed IoHandler, while the out stream reports
 * blocked or completed sends through writeResult. The selection flags mirror what was last handed
 * to the manager; select is the one place that recomputes the PeerClose selection and marks.
 * Shutdown always ends in deletion: at once when never registered, else from the shutdown timer or
 * the manager's destruction, after any flush has drained through fdWritable.
 */
#include <io/FdIo.h>

#include <io/FdManager.h>
#include <io/SocketUtil.h>
#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/time.h>
#include <rdr/FdInStream.h>

#include <cerrno>
#include <climits>
#include <utility>

namespace io {

namespace {

plat::LogSrc vlog("FdIo");

const char* boolText(bool b) {
  return b ? "true" : "false";
}

// The input buffer when the owner names none: one recv per 64 KiB keeps loopback transfers
// above 1 GB/s, where the streams' own default (16800 bytes) reached about 0.8 GB/s.
constexpr int kDefaultInBufSize = 65536;

// "LazyFlushTimeout" in milliseconds, capped at what a timer takes.
int lazyFlushTimeoutMs() {
  return plat::secondsToMs(plat::params::lazyFlushTimeout.getValue());
}

}  // namespace

// --- FdIo ------------------------------------------------------------------------------------

FdIo::FdIo(int socket, bool closeOnDestroy, bool connecting, int inBufSize, int outBufSize,
           bool makeNonBlocking)
    : FdHandler(socket, closeOnDestroy) {
  os::initWinsock();
  this->connecting = connecting;
  // Without a socket no streams exist; setHandler and fdWritable use fdIn and fdOut unchecked, so
  // a handler is installed only after the socket is attached.
  if (socket >= 0) createStreams(inBufSize, outBufSize, makeNonBlocking);
}

FdIo::~FdIo() {
  // Drops the selection and queued notifications while the FdIo members still exist; FdHandler's
  // destructor, which closes the socket, runs afterwards.
  if (manager) {
    manager->registerHandler(this, false);
    manager = nullptr;
  }
  handler = nullptr;
  in = nullptr;
  out = nullptr;
  // The streams do not own the socket, so deleting them leaves it open for FdHandler's destructor.
  delete fdIn;
  delete fdOut;
  flushTimer.stop();
  shutdownTimer.stop();
}

void FdIo::attach(int fd, bool closeOnDestroy, int inBufSize, int outBufSize,
                  bool makeNonBlocking) {
  PLAT_ASSERT(socket < 0);
  socket = fd;
  this->closeOnDestroy = closeOnDestroy;
  createStreams(inBufSize, outBufSize, makeNonBlocking);
}

void FdIo::createStreams(int inBufSize, int outBufSize, bool makeNonBlocking) {
  // inBufSize -1 gives 65536 bytes; 0 or any other non-negative size is passed on unchanged.
  fdIn = new rdr::FdInStream(socket, inBufSize < 0 ? kDefaultInBufSize : inBufSize);
  fdOut = new rdr::FdOutStream(socket, outBufSize);
  // Blocked and finished sends come back through writeResult, a shut-down request through
  // shutdownRequested.
  fdOut->setCallback(this);
  in = fdIn;
  out = fdOut;
  if (makeNonBlocking) os::setBlocking(socket, false);
}

void FdIo::select(bool read, bool write) {
  readSelected = read;
  writeSelected = write;
  // A handler that reads nothing still hears once of the peer's end.
  peerCloseSelected = !read && handler && state != ShuttingDown && !peerCloseTold;
  // A marked notification goes with the selection of reads it was for.
  if (!read) marked = false;
  // For example read false, no PeerClose wanted and write true gives FdEvents::Write alone.
  FdEvents events = FdEvents::None;
  if (read) events = events | FdEvents::Read;
  if (peerCloseSelected) events = events | FdEvents::PeerClose;
  if (write) events = events | FdEvents::Write;
  // Needs a registered connection; setEvents also drops queued notifications for events no longer
  // selected.
  manager->setEvents(this, events);
}

void FdIo::setSelection(bool read, bool write) {
  if (read == readSelected && write == writeSelected) return;
  if (manager) {
    select(read, write);
  } else {
    // While unregistered only the flags change; no kernel call is made.
    readSelected = read;
    writeSelected = write;
  }
}

void FdIo::setHandler(IoHandler* h, bool wantReadable) {
  // Clearing a handler that was never set does nothing.
  if (!handler && !h) return;
  handler = h;
  if (!manager) {
    // The first handler binds the connection to the calling thread's manager for the rest of its
    // life.
    FdManager* fdMgr = FdManager::current();
    PLAT_ASSERT(fdMgr);
    manager = fdMgr;
  }
  manager->registerHandler(this, h != nullptr);

  if (h) {
    if (state != ShuttingDown) {
      const bool read = wantReadable;
      // While a connect is under way, Write is selected to learn when it ends.
      const bool write = connecting;
      const bool peerClose = !read && !peerCloseTold;
      if (read != readSelected || write != writeSelected || peerClose != peerCloseSelected)
        select(read, write);
    }
    // Input already buffered, or a timed-out read, raises no socket event, so a readable
    // notification is queued explicitly.
    if (wantReadable && (fdIn->nUnread() > 0 || inTimedOut)) {
      marked = true;
      manager->queueReadable(this);
    }
    // Gives the new handler an ioWritable in the next pass.
    if (!connecting) manager->queueWritable(this);
  } else {
    // Unregistering dropped the selection and every queued notification.
    readSelected = writeSelected = peerCloseSelected = marked = false;
    flushTimer.stop();
    manager = nullptr;
  }

  // Input is non-blocking and output lazy only while a handler is installed; a failing setLazy is
  // only logged so the handler change still stands.
  fdIn->setNonBlocking(h != nullptr);
  try {
    fdOut->setLazy(h != nullptr);
  } catch (const plat::Exception& e) {
    vlog.error("setHandler: %s", plat::ExceptionText(e).c_str());
  }
}

void FdIo::markReadable() {
  if (!manager || state == ShuttingDown) return;
  marked = true;
  manager->queueReadable(this);
}

const char* FdIo::getDescription() {
  // Socket 7 gives "<fd7>"; the text is kept, so a later attach does not change it.
  if (description.isNull()) description = plat::DString("<fd%d>", socket).takeString();
  return description.c_str();
}

void FdIo::setTimeout(int ms) {
  if (fdIn) fdIn->setTimeoutMs(ms);
  if (fdOut) fdOut->setTimeoutMs(ms);
}

void FdIo::fdReadable() {
  PLAT_ASSERT(handler);
  // std::exchange runs only when reads are not selected; then one markReadable is consumed by one
  // notification.
  const bool wanted = readSelected || std::exchange(marked, false);
  if (peerClosed() && !peerCloseTold) {
    peerCloseTold = true;
    // Selected alone, the peer's end would wake the loop for ever.
    if (peerCloseSelected) select(readSelected, writeSelected);
    try {
      handler->ioPeerClosed(this);
    } catch (const plat::Exception& e) {
      vlog.info("Peer close error: %s", e.str());
      shutdown(false, true);
    }
    // ioPeerClosed may have shut the connection down or removed the handler; nothing more is
    // delivered then.
    if (!handler || state == ShuttingDown) return;
  }
  if (wanted) notifyReadable(handler, vlog);
}

void FdIo::fdWritable() {
  try {
    // The first writable notification after a non-blocking connect ends it.
    if (connecting) {
      connecting = false;
      connectEnded();
    }
    // Level-triggered epoll would report writable again on every wait while Write stays selected.
    if (writeSelected) select(readSelected, false);
    // While output is pending, neither ioWritable nor the shutdown's end goes ahead; a later
    // writable notification comes back here.
    if (fdOut->bytesPending() > 0) {
      // Only sends: the write position is the writer's, and a stream above may point into it.
      fdOut->writePending(false);
      return;
    }
    switch (state) {
      case ShuttingDown:
        // All output is sent; the timer finishes the shutdown so deletion happens outside this
        // call.
        shutdownTimer.start(0);
        break;
      case OutputShut:
        fdOut->shutdown();
        manager->dropWritable(this);
        break;
      case Open:
        PLAT_ASSERT(handler);
        handler->ioWritable(this);
        break;
    }
  } catch (const plat::Exception& e) {
    // A failed send or handler error shuts down without flushing but still tells the handler.
    vlog.info("Write error: %s", e.str());
    shutdown(false, true);
  }
}

void FdIo::writeResult(rdr::FdOutStream*, bool blocked) {
  if (!manager) return;
  // A send that moved nothing waits for Write and restarts the flush timer.
  if (blocked) {
    if (!writeSelected) select(readSelected, true);
    // Every attempt that sends nothing restarts the wait.
    flushTimer.start(lazyFlushTimeoutMs());
  } else {
    flushTimer.stop();
    // Requeued so the rest of the output, or the handler's ioWritable, follows in the next pass.
    manager->queueWritable(this);
  }
}

void FdIo::shutdownRequested(rdr::FdOutStream*) {
  // A request during shutdown leaves ShuttingDown unchanged.
  if (state == Open) state = OutputShut;
}

void FdIo::shutdown(bool flush, bool tellHandler) {
  vlog.debug("shutdown %p (fd=%d), flush %s (tellHandler %s)", static_cast<void*>(this), socket,
             boolText(flush), boolText(tellHandler));
  // Never registered, there is no loop to finish on, so the object goes now and no handler can be
  // told.
  if (!manager) {
    PLAT_ASSERT(!tellHandler);
    vlog.debug("immediate shutdown %p (fd=%d)", static_cast<void*>(this), socket);
    delete this;
    return;
  }
  if (state == ShuttingDown) {
    // Asked again, as when sending the rest failed: the flush ends, and the handler only ever
    // hears less.
    if (!tellHandler) handler = nullptr;
    if (!flush) shutdownTimer.start(0);
    return;
  }
  state = ShuttingDown;
  // Because state is already ShuttingDown, select also clears the PeerClose selection.
  if (readSelected || writeSelected || peerCloseSelected) select(false, false);
  if (!tellHandler) handler = nullptr;
  // fdWritable sends what is pending and starts the shutdown timer once nothing remains.
  if (flush) {
    manager->queueWritable(this);
  } else {
    shutdownTimer.start(0);
  }
}

void FdIo::finishShutdown(const char* logFormat) {
  vlog.debug(logFormat, static_cast<void*>(this), socket);
  // Exchanged first so the handler hears ioShutdown at most once.
  if (IoHandler* h = std::exchange(handler, nullptr)) {
    try {
      h->ioShutdown(this);
    } catch (const plat::Exception& e) {
      vlog.info("Shutdown error: %s", e.str());
    }
  }
  // Nothing may touch members after this.
  delete this;
}

bool FdIo::timerFired(plat::Timer* timer) {
  if (timer == &shutdownTimer) {
    finishShutdown("shutdown complete %p (fd=%d)");
    return false;
  }
  vlog.debug("flush timer");
  // A flush the peer does not take in time is abandoned by finishing the shutdown.
  if (state == ShuttingDown) {
    shutdownTimer.start(0);
  } else {
    // The next read reports the timeout; inTimedOut lets a later setHandler queue that read too.
    fdIn->setTimedOut();
    inTimedOut = true;
    if (readSelected) manager->queueReadable(this);
  }
  return false;
}

void FdIo::fdManagerDestroyed() {
  // The manager has unregistered this handler already.
  if (state != ShuttingDown) {
    // A later setHandler registers with whichever manager is then current.
    handler = nullptr;
    manager = nullptr;
    readSelected = writeSelected = peerCloseSelected = marked = false;
    flushTimer.stop();
    return;
  }
  // Cleared first so the destructor does not call back into the dying manager.
  manager = nullptr;
  finishShutdown("shutdown completed by FdManager dtor %p (fd=%d)");
}

void FdIo::saveState(rdr::OutStream& os) {
  // restoreState reads the same two parts in the same order.
  writeProperties(os);
  fdIn->saveUnread(os);
}

void FdIo::restoreState(rdr::InStream& is) {
  readProperties(is);
  fdIn->restoreUnread(is);
}

}  // namespace io
