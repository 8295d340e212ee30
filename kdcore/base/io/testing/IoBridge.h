// Moves bytes both ways between two connections until either ends, then ends both: puts a
// viewer on a local socket in front of a connection of another kind (an SCTP association).
// The side that did not end first gets what was passed to it and a graceful end, so its peer
// learns of the end as it would from the viewer itself.

#pragma once

#include <io/Io.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <utility>

namespace io::testing {

class IoBridge : private IoHandler {
 public:
  IoBridge(Io* a, Io* b) : a_(a), b_(b) {
    a_->setHandler(this, true);
    b_->setHandler(this, true);
  }
  ~IoBridge() override {
    if (a_) a_->shutdown(false, false);
    if (b_) b_->shutdown(false, false);
  }
  IoBridge(const IoBridge&) = delete;
  IoBridge& operator=(const IoBridge&) = delete;

  // Either side has ended.
  bool closed() const { return closing_; }
  // Both sides have finished shutting down: nothing is left to send.
  bool done() const { return !a_ && !b_; }

 private:
  Io* other(Io* io) const { return io == a_ ? b_ : a_; }
  void ioReadable(Io* from) override {
    Io* to = other(from);
    if (closing_ || !to) return;
    try {
      bool end = from->getInStream()->pumpTo(*to->getOutStream(), false);
      to->getOutStream()->flush();
      if (end) close(from, true);
    } catch (const plat::Exception&) {
      close(from, false);
    }
  }
  void ioShutdown(Io* from) override {
    (from == a_ ? a_ : b_) = nullptr;
    if (!closing_) close(nullptr, true);
  }
  // ended (or null, when it is gone already) ends at once; the other side flushes first.
  void close(Io* ended, bool flushOther) {
    closing_ = true;
    Io* rest = ended ? other(ended) : (a_ ? a_ : b_);
    if (ended) ended->shutdown(false, true);
    if (rest) rest->shutdown(flushOther, true);
  }

  Io* a_;
  Io* b_;
  bool closing_ = false;
};

}  // namespace io::testing
