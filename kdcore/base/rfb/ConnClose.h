// The exception that closes an RFB connection: a message, a reason name in the type name (one
// word such as "NoKeepAliveResponse") and a code whose bits say what the peer is told.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>

namespace rfb {

class ConnClose : public plat::Exception {
 public:
  enum : int {
    // Two flags carried to the peer in the close message; 3.x and 4.x keep silent about a close
    // with the second.
    codeFlag1 = 1,
    codeFlag2 = 2,
    // Tell the peer (a close message, or a security failure before initialisation).
    codeTellPeer = 4,
    // The message may be shown to the peer; before the greeting, answer in the form of 3.3.
    codeShowText = 8,
    // The close came from the peer.
    codeFromPeer = 16,
  };

  ConnClose() noexcept = default;
  ConnClose(const char* message, const char* reason, int code);
  // Any other failure: its message and type name, code 3.
  explicit ConnClose(const plat::Exception& e);
  ConnClose(const ConnClose& other) = default;
  ConnClose& operator=(const ConnClose& other) = default;

  // The reason name.
  const char* reason() const { return typeName(); }
  // The whole message, which the exception's own message may cut; may be null.
  const char* fullText() const { return fullText_.c_str(); }
  // The whole message where there is one, else the exception's message.
  const char* text() const { return fullText_.isNull() ? str() : fullText_.c_str(); }

  int code = 0;

 private:
  plat::String fullText_;
};

}  // namespace rfb
