// The socket side that a thread's FdManager notifies.
//
// A handler is registered with at most one manager at a time, and its registration ends with it:
// destroying a registered handler deselects its socket and unregisters it before the socket is
// closed. A selected socket must not be closed behind the manager's back: deselect it first, or
// use closeSocket(). Owner thread only, like its manager.

#pragma once

#include <cstdint>

namespace io {

class FdManager;

// The events a handler selects on its socket, combined with |.
enum class FdEvents : unsigned {
  None = 0,
  Read = 1u << 0,    // readable or the peer closed
  Write = 1u << 1,   // writable, or a connect completed
  Except = 1u << 2,  // out-of-band data: no source here; counts as Read for queued notifications
  Accept = 1u << 3,  // a connection is waiting; delivered as readable
  AddressChange = 1u << 4,  // no system source here yet; only keeps queued notifications
  PeerClose = 1u << 5,      // the peer ended its side, unread input or not; delivered as readable
};

constexpr FdEvents operator|(FdEvents a, FdEvents b) {
  return static_cast<FdEvents>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr FdEvents operator&(FdEvents a, FdEvents b) {
  return static_cast<FdEvents>(static_cast<unsigned>(a) & static_cast<unsigned>(b));
}
// True when any event of b is in a.
constexpr bool hasAny(FdEvents a, FdEvents b) {
  return (a & b) != FdEvents::None;
}

class FdHandler {
 public:
  FdHandler() = default;
  FdHandler(int socket, bool closeOnDestroy) : socket(socket), closeOnDestroy(closeOnDestroy) {}
  // Unregisters from the manager, then closes the socket when it is valid and closeOnDestroy is
  // set.
  virtual ~FdHandler();
  FdHandler(const FdHandler&) = delete;
  FdHandler& operator=(const FdHandler&) = delete;

  virtual void fdReadable() = 0;  // readable, peer closed, or a connection waiting to accept
  virtual void fdWritable() {}    // writable, or a connect completed
  virtual void fdError(int code) {}
  virtual void fdAddressChange() {}
  // The manager is going away while this handler is registered; it is unregistered already.
  virtual void fdManagerDestroyed() {}
  // The delivery pass in which the handler asked (FdManager::tellWhenPassEnds) ended.
  virtual void fdPassEnded() {}

  // Deselects the socket's events, then closes it (when valid) and sets it to -1; the handler
  // stays registered.
  void closeSocket();

  // The manager this handler is registered with, or null.
  FdManager* fdManager() const { return manager_; }
  // Whether the manager has seen the peer end its side (or the connection hang up), while Read
  // or PeerClose was selected: input the peer sent before may still wait unread.
  bool peerClosed() const { return peerClosed_; }

  int socket = -1;
  bool closeOnDestroy = true;
  bool connecting = false;

 private:
  friend class FdManager;

  FdManager* manager_ = nullptr;
  uint32_t slot_ = 0;      // index in the manager's table while registered
  uint32_t selected_ = 0;  // epoll events selected on selectedFd_
  int selectedFd_ = -1;    // the socket as it was selected
  uint8_t queued_ = 0;     // notification kinds queued, pending and being delivered
  bool passEnd_ = false;   // to be told when the pass ends
  bool peerClosed_ = false;
};

}  // namespace io
