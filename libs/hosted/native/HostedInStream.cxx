/*
 * Keeps its own read window (ptr, end) as a copy of the inner stream's. Before each call into the
 * inner stream, commit pushes this stream's read point back to it; after the call, take copies the
 * inner window again, so reads in between touch the inner buffer directly. pos() is the inner
 * position plus offset_, and offset_ is recomputed on every setUnderlying. A recorded failure
 * empties the window, so the next read reaches overrun and throws it.
 */
#include <hosted/native/HostedInStream.h>

#include <rdr/Exception.h>

namespace hosted {

HostedInStream::~HostedInStream() {
  commit();
}

void HostedInStream::commit() {
  if (inner_ && ptr) inner_->setptr(ptr);
}

void HostedInStream::take() {
  if (failure_) {
    ptr = end = nullptr;
    return;
  }
  ptr = inner_->getPtr();
  end = inner_->getEnd();
}

void HostedInStream::fail(const HostedException& error) {
  commit();
  failure_ = error;
  ptr = end = nullptr;
}

void HostedInStream::setUnderlying(rdr::InStream* inner) {
  int here = pos();
  commit();
  inner_ = inner;
  ptr = end = nullptr;
  if (inner_) {
    take();
    // Keeps the numbering continuous: at position 100, with the new inner stream at 20, offset_
    // becomes 80, so pos() still returns 100.
    offset_ = rdr::posAdd(here, -static_cast<ptrdiff_t>(inner_->pos()));
  } else {
    offset_ = here;
  }
  InStream::setCheckpoint();
  if (inner_) inner_->setCheckpoint();
}

int HostedInStream::pos() {
  if (!inner_) return offset_;
  commit();
  return rdr::posAdd(offset_, inner_->pos());
}

void HostedInStream::setCheckpoint() {
  if (inner_) {
    commit();
    inner_->setCheckpoint();
  }
  InStream::setCheckpoint();
}

void HostedInStream::rewind() {
  if (!inner_) return;
  inner_->rewind();
  take();
}

bool HostedInStream::atEnd() {
  if (!inner_) return false;
  commit();
  bool r = inner_->atEnd();
  take();
  return r;
}

void HostedInStream::setEndCause(const char* typeName, const char* message) {
  endType_ = typeName;
  endMessage_ = message;
}

void HostedInStream::throwEnd() {
  if (failure_) throw HostedException(*failure_);
  try {
    if (inner_) inner_->throwEnd();
    rdr::InStream::throwEnd();
  } catch (const rdr::EndOfStream&) {
    rethrowEnd();
  }
}

void HostedInStream::rethrowEnd() const {
  // A bare throw rethrows the inner stream's end as it was caught, so this is only valid inside a
  // catch handler.
  if (!endMessage_) throw;
  plat::Exception ended(endMessage_);
  ended.setTypeName(endType_);
  throw ended;
}

bool HostedInStream::overrun(int nBytes) {
  if (failure_) throw HostedException(*failure_);
  if (!inner_) return false;
  commit();
  // The inner stream rewinds to its own checkpoint when it would block; this stream then takes
  // that position through its rewind.
  bool ready;
  try {
    ready = inner_->check(false, nBytes);
  } catch (const rdr::EndOfStream&) {
    take();
    rethrowEnd();
  } catch (...) {
    take();
    throw;
  }
  take();
  return ready;
}

}  // namespace hosted
