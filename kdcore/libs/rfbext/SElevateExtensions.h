// Three small extensions through which a viewer drives the host's privilege and power state:
// "Elevate" (run the server elevated, optionally with an administrator's credentials),
// "Elevated" (whether it already is) and "Reboot" (restart the computer). Requests go to the
// owner's callback; a connection whose permissions do not allow input is refused.

#pragma once

#include <rfb/Extension.h>

#include <plat/Exception.h>
#include <plat/String.h>

namespace rfbext {

class SElevateExtension : public rfb::SExtension {
 public:
  class Callback {
   public:
    // userName and password are null unless the request carried credentials; they are wiped
    // after the call.
    virtual void elevateRequested(rfb::Connection* conn, const char* userName,
                                  const char* password) = 0;
    virtual void elevateConnectionGone(rfb::Connection* conn) = 0;

   protected:
    virtual ~Callback() = default;
  };

  explicit SElevateExtension(Callback* callback) : callback(callback) {}

  const char* name() override { return "Elevate"; }
  // U8 type; for type 0 two 256-byte fields, each holding a NUL-terminated string.
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;
  // The failure reply: the message and the type name as short strings.
  void sendElevateFailed(rfb::Connection* conn, const plat::Exception& e);

 private:
  Callback* callback;
};

class SElevatedExtension : public rfb::SExtension {
 public:
  explicit SElevatedExtension(bool elevated) : elevated(elevated) {}

  const char* name() override { return "Elevated"; }
  void peerExtensionEnabled(rfb::Connection* conn, const char* name, bool enabled) override;

 private:
  const bool elevated;
};

class SRebootExtension : public rfb::SExtension {
 public:
  class Callback {
   public:
    virtual void rebootRequested(rfb::Connection* conn) = 0;

   protected:
    virtual ~Callback() = default;
  };

  // needsElevation: the server does not run elevated.
  SRebootExtension(Callback* callback, bool needsElevation)
      : callback(callback), needsElevation(needsElevation) {}

  const char* name() override { return "Reboot"; }
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void peerExtensionEnabled(rfb::Connection* conn, const char* name, bool enabled) override;
  // Null reason: the reboot was started.
  void sendRebootResult(rfb::Connection* conn, const char* reason);

 private:
  Callback* callback;
  const bool needsElevation;
};

}  // namespace rfbext
