/*
 * Forwards control calls to the inner connection and passes its notifications on to the wrapper's
 * handler with the wrapper as the source. ioShutdown is the last step: the wrapper deletes itself
 * inside it, so nothing may touch the wrapper after that.
 */
#include <io/IoWrapper.h>

#include <io/DgramSwitch.h>

namespace io {

IoWrapper::IoWrapper(Io* inner, IoHandler* handler) : inner(inner), handler(handler) {
  in = inner->getInStream();
  out = inner->getOutStream();
  props = inner->properties();
  sharePsk(*inner);
  if (handler) inner->setHandler(this, true);
}

IoWrapper::~IoWrapper() = default;

void IoWrapper::setHandler(IoHandler* h, bool wantReadable) {
  handler = h;
  inner->setHandler(nullptr, false);
  // The inner connection then behaves as after a fresh installation: one writable first.
  if (h) inner->setHandler(this, wantReadable);
}

plat::SharedPtr<DgramSwitch> IoWrapper::getDgramSwitch() {
  return inner->getDgramSwitch();
}

void IoWrapper::shutdown(bool flush, bool tellHandler) {
  // With no handler the wrapper is not the inner connection's handler, so it installs itself here
  // to receive the ioShutdown that deletes it.
  if (!handler) inner->setHandler(this, true);
  // Clearing the handler means the handler gets no ioShutdown.
  if (!tellHandler) handler = nullptr;
  inner->shutdown(flush, true);
}

void IoWrapper::ioReadable(Io*) {
  if (handler) handler->ioReadable(this);
}

void IoWrapper::ioPeerClosed(Io*) {
  if (handler) handler->ioPeerClosed(this);
}

void IoWrapper::ioWritable(Io*) {
  if (handler) handler->ioWritable(this);
}

void IoWrapper::ioShutdown(Io*) {
  if (handler) handler->ioShutdown(this);
  // Passing the notification on must come first; members are unusable after this.
  delete this;
}

}  // namespace io
