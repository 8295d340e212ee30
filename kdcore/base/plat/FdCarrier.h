// Descriptors that travel beside the bytes of a message (SCM_RIGHTS on a Unix socket). A
// message stream that can carry them implements this interface; what is written into the
// message is only the token that names the descriptor.

#pragma once

#include <cstdint>

namespace plat {

class FdCarrier {
 public:
  virtual ~FdCarrier() = default;
  // Sends a duplicate of fd with the message being written; returns its token.
  virtual uint64_t attachFd(int fd) = 0;
  // Hands over the descriptor that arrived under token (the caller closes it); -1 when none.
  virtual int takeFd(uint64_t token) = 0;
};

}  // namespace plat
