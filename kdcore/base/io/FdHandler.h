// The socket side that a thread's FdManager notifies.

#pragma once

namespace io {

class FdHandler {
 public:
  FdHandler() = default;
  FdHandler(int socket, bool closeOnDestroy) : socket(socket), closeOnDestroy(closeOnDestroy) {}
  // Closes the socket when it is valid and closeOnDestroy is set.
  virtual ~FdHandler();
  FdHandler(const FdHandler&) = delete;
  FdHandler& operator=(const FdHandler&) = delete;

  virtual void fdReadable() = 0;  // readable, peer closed, or a connection waiting to accept
  virtual void fdWritable() {}    // writable, or a connect completed
  virtual void fdError(int code) {}
  virtual void fdAddressChange() {}
  // The manager is going away while this handler is registered.
  virtual void fdManagerDestroyed() {}

  int socket = -1;
  bool closeOnDestroy = true;
  bool connecting = false;
};

}  // namespace io
