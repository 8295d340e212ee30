// Moves bytes both ways between two connections until either ends, then shuts both down: puts a
// viewer on a local socket in front of a connection of another kind (an SCTP association).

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

  bool closed() const { return !a_ || !b_; }

 private:
  void ioReadable(Io* from) override {
    Io* to = from == a_ ? b_ : a_;
    if (!to) return;
    try {
      bool end = from->getInStream()->pumpTo(*to->getOutStream(), false);
      to->getOutStream()->flush();
      if (end) close();
    } catch (const plat::Exception&) {
      close();
    }
  }
  void ioShutdown(Io* from) override {
    (from == a_ ? a_ : b_) = nullptr;
    close();
  }
  void close() {
    if (a_) std::exchange(a_, nullptr)->shutdown(false, false);
    if (b_) std::exchange(b_, nullptr)->shutdown(false, false);
  }

  Io* a_;
  Io* b_;
};

}  // namespace io::testing
