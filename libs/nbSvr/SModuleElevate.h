// The server's per-core elevation module. It offers viewers the "Elevate" extension (not in
// the service, nor outside the console session), turns a request into "elevate" to the
// user-interface process, which carries it out, and hands over the module state: the store is
// detached while the elevation is pending, so that nothing more is saved into it, and given
// back when it fails. When the service has taken over, the user-mode server closes its viewers
// with code 15 ("Elevating...") and shuts down. Every server answers "Elevated" (1 in the
// service). Log source "SModuleElevate".
//
// Main thread only.

#pragma once

#include <score/SModule.h>

#include <io/MsgIpc.h>
#include <plat/Exception.h>
#include <rfbext/SElevateExtensions.h>

#include <set>

namespace os {
class PersistentStoreFile;
}
namespace rfb {
class Connection;
}
namespace smisc {
class ModuleStateRegistry;
}

namespace nbSvr {

// Sends "captureFailMsg" to the desktop agent; failures are ignored.
void sendCaptureFailMsg(io::MsgIpc* channel, const char* text);

class SModuleElevate : public score::SModule,
                       public rfbext::SElevateExtension::Callback,
                       private io::MsgIpc::Reader {
 public:
  static constexpr int kCodeServerRestart = 15;

  explicit SModuleElevate(score::SModuleMgr* core);
  ~SModuleElevate() override;

  // plat::Exception "File store required" when the state store is not a file store.
  void requestElevation(const char* user, const char* password);

  // For tests.
  bool pending() const { return detached_ != nullptr; }
  const std::set<rfb::Connection*>& requesters() const { return requesters_; }
  bool offersElevate() const { return offered_; }
  rfbext::SElevateExtension& elevateExtension() { return elevate_; }

  // A viewer's request and its end.
  void elevateRequested(rfb::Connection* conn, const char* userName, const char* password) override;
  void elevateConnectionGone(rfb::Connection* conn) override;

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void elevationFailed(const plat::Exception& failure);
  void elevationSucceeded();

  smisc::ModuleStateRegistry& registry_;
  rfbext::SElevateExtension elevate_;
  rfbext::SElevatedExtension elevated_;
  bool offered_ = false;
  os::PersistentStoreFile* detached_ = nullptr;
  std::set<rfb::Connection*> requesters_;
};

}  // namespace nbSvr
