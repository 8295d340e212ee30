// The file-operations relay in the server. A viewer sends protocol messages inside "SFops"
// extension messages and gets the answers inside "CFops"; the server does not read them. For
// each viewer connection it starts a "-fopshelper" process as the desktop user and relays the
// bytes both ways: one "SFops" message becomes one "fops" message on the helper's channel, and
// each "fops" message of the helper one "CFops" message. The helper's session notifications go
// on to the user-interface process. Log sources "SModuleFops", "SFopsConnProcess" and "Fops".

#pragma once

#include <io/MsgIpc.h>
#include <rdr/OutStream.h>
#include <rdr/Span.h>
#include <rfb/Extension.h>
#include <score/SFeature.h>
#include <score/SModule.h>
#include <score/UserHelper.h>

#include <plat/ConfigParameter.h>
#include <plat/String.h>

#include <map>
#include <memory>
#include <vector>

namespace fops {

// The argument vector that launches a helper; the session feature fills it with the program's
// full path and "-fopshelper".
extern std::vector<plat::String> helperCommandLine;

// The viewer's side of one relayed connection.
class FopsViewer {
 public:
  virtual ~FopsViewer() = default;
  // Sends one "CFops" message; false when the connection is closing and takes no more.
  virtual bool sendCFops(rdr::Span message) = 0;
  // The session's user name, or the translated "(anonymous)".
  virtual plat::String displayName() = 0;
};

// File transfer needs the connection's right "t" and ShareFiles; asked at every message.
bool mayTransferFiles(rfb::Connection* conn);

// Tells the viewer that the helper could not start or has gone ("CFops" "FopsFailed").
void sendFopsFailed(FopsViewer* viewer);

class SFopsProxy : public io::MsgIpc::Reader {
 public:
  SFopsProxy(io::MsgIpc* helper, FopsViewer* viewer, io::MsgIpc* ui);

  // "fops" from the helper becomes one "CFops"; "fopsNotification" goes to the UI process.
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  // Copies what has arrived of the viewer's message into one "fops" message; true when the
  // viewer's message has ended (and the "fops" message with it).
  bool forwardToHelper(rdr::InStream& in);
  // What the viewer sent while the helper started: each whole viewer message (ends are their
  // end offsets) as one "fops" message, a last one still arriving in a "fops" message that
  // forwardToHelper goes on with.
  void sendStartBuffer(rdr::Span bytes, const std::vector<int>& ends);

 private:
  io::MsgIpc* helper_;
  FopsViewer* viewer_;
  io::MsgIpc* ui_;
  rdr::MemOutStream buffer_;
  rdr::FramedOutStream* open_ = nullptr;
};

class SFopsConnProcess : public score::UserHelperCallback, public io::MsgIpc::Callback {
 public:
  // What a viewer may send while its helper starts; more ends the attempt with "FopsFailed".
  static constexpr int kMaxStartBuffer = 4 << 20;

  SFopsConnProcess(std::unique_ptr<FopsViewer> viewer, score::UserHelper* userHelper,
                   io::MsgIpc* ui);
  ~SFopsConnProcess() override;

  // One viewer message, perhaps over several calls while its bytes arrive: true when it has
  // been consumed.
  bool processMsg(rdr::InStream& in);
  void launch();

  void launched(score::UserHelper* helper, io::IoPtr io) override;
  void launchFailed(score::UserHelper* helper, const plat::Exception& e) override;
  void msgIpcClosed(io::MsgIpc& ipc) override;

  bool launching() const { return launching_; }
  io::MsgIpc& helperChannel() { return helper_; }

 private:
  // Copies what has arrived into the start buffer; true at the end of the viewer's message.
  bool bufferStart(rdr::InStream& in);

  io::MsgIpc helper_;
  std::unique_ptr<FopsViewer> viewer_;
  io::MsgIpc* ui_;
  score::UserHelper* userHelper_;
  SFopsProxy proxy_;
  rdr::MemOutStream startBuffer_;
  std::vector<int> startEnds_;  // where each whole viewer message ends in startBuffer_
  bool launching_ = false;
  bool inMessage_ = false;  // a viewer message is partly consumed
  bool dropping_ = false;   // the rest of the current viewer message goes nowhere
};

// The "SFops" extension: the relay of every viewer connection.
class SFopsExtViaHelper : public rfb::SExtension {
 public:
  SFopsExtViaHelper(score::UserHelper* userHelper, io::MsgIpc* ui);
  ~SFopsExtViaHelper() override;

  const char* name() override { return "SFops"; }
  bool processMsg(rdr::InStream& is, rfb::Connection* conn) override;
  void setActive(rfb::Connection* conn, bool active) override;
  // Withdraws the relay: every viewer with a helper hears "ClientClose", the helpers end.
  void closeAll();

 private:
  score::UserHelper* userHelper_;
  io::MsgIpc* ui_;
  std::map<rfb::Connection*, std::unique_ptr<SFopsConnProcess>> conns_;
};

// Announces to viewers that the relayed protocol is available; no behaviour of its own.
class SFopsSupportedExtension : public rfb::SExtension {
 public:
  const char* name() override { return "SFopsSupported"; }
};

// Decides when the relay is offered: not with legacy file transfer, not without ShareFiles or
// a user at the served session, and not while it is locked when DisableFileTransferAtLockScreen
// says so.
class SModuleFops : public score::SModule, private plat::ParameterChangedCallback {
 public:
  explicit SModuleFops(score::SModuleMgr* core);
  ~SModuleFops() override;

  void update();

  void configChanged(score::SModuleMgr*) override { update(); }
  void desktopUserChanged(score::SModuleMgr*) override { update(); }
  void sessionLocked(bool locked) override;

 private:
  void parameterChanged(plat::ConfigParameter*, int) override { update(); }

  plat::ConfigParameter::CallbackHolder legacyListener_;
  SFopsExtViaHelper relay_;
  SFopsSupportedExtension supported_;
  bool locked_ = false;
  bool relayOffered_ = false;
};

// The feature "Fops": one relay module per server core.
class SFeatureFops : public score::SFeature {
 public:
  explicit SFeatureFops(score::SFeatureManager* manager) : score::SFeature("Fops", manager) {}
  score::SModule* newModule(score::SModuleMgr* core) override { return new SModuleFops(core); }
};

}  // namespace fops
