// A connection that stands in front of another one, the inner connection: it forwards every
// operation to the inner connection and passes its notifications on as its own. The base of
// connections that change only part of another's behaviour.
//
// The wrapper shares the inner connection's streams and keys and starts with a copy of its
// properties.
// It lives until the inner connection has shut down: it deletes itself right after passing the
// inner connection's ioShutdown on, and the inner connection deletes itself after that. Whoever
// shuts the wrapper down gives up both.

#pragma once

#include <io/Io.h>

namespace io {

class IoWrapper : public Io, protected IoHandler {
 public:
  // With a handler, the wrapper installs itself as the inner connection's handler at once.
  IoWrapper(Io* inner, IoHandler* handler);
  // Neither shuts down nor deletes the inner connection.
  ~IoWrapper() override;

  void setHandler(IoHandler* handler, bool wantReadable) override;
  // Always asks the inner connection for its ioShutdown, so that the wrapper learns when to go.
  void shutdown(bool flush, bool tellHandler) override;
  void markReadable() override { inner->markReadable(); }
  plat::SharedPtr<DgramSwitch> getDgramSwitch() override;
  const char* getDescription() override { return inner->getDescription(); }
  const char* getPeerName() override { return inner->getPeerName(); }
  const char* getPeerAddress() override { return inner->getPeerAddress(); }
  const char* getLocalEndpoint() override { return inner->getLocalEndpoint(); }
  void setTimeout(int ms) override { inner->setTimeout(ms); }

 protected:
  void ioReadable(Io* io) override;
  void ioWritable(Io* io) override;
  void ioShutdown(Io* io) override;
  void ioPeerClosed(Io* io) override;

  Io* const inner;
  IoHandler* handler;
};

}  // namespace io
