// The control channel of a running server: the module that listens on the per-user pipe
// "CtrlComms" and answers "verifyChannel" with the account's channel credentials, and the client
// that opens the pipe, checks that the server runs as the expected account and holds the same
// stored secret, and sends commands.
//
// The pipe is a Unix socket, 0600, in a 0700 folder of the server's account; the listener takes
// only clients of that account (or root), and the client takes only a server of the expected
// account, both by SO_PEERCRED, before the cookie is compared.

#pragma once

#include <score/SModule.h>
#include <score/UiComms.h>

#include <io/MsgIpc.h>
#include <os/NamedPipe.h>
#include <os/Sid.h>
#include <plat/TimerManager.h>
#include <plat/XmlConfig.h>

#include <map>
#include <memory>
#include <vector>

namespace smisc {

// The pipe name: "<company>.<user>.<app>.CtrlComms[.<id>[.<seq>]]", user "kivservice" in
// service mode.
plat::String ctrlCommsPipeName(int instanceId, int instanceSeq);

class SModuleCtrlCommsListen : public score::SModule,
                               private plat::Timer::Callback,
                               private io::MsgIpc::Reader {
 public:
  // Listens from the next turn of the loop.
  explicit SModuleCtrlCommsListen(score::SModuleMgr* core);
  ~SModuleCtrlCommsListen() override;

  bool listening() const { return listener_ != nullptr; }

 private:
  bool timerFired(plat::Timer* timer) override;
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  std::unique_ptr<os::NamedPipeListener> listener_;
  plat::Timer startTimer_{this};
};

class CtrlCommsClientHelper : private io::MsgIpc::Reader {
 public:
  static constexpr int kTimeoutMs = 5000;

  // The server of the expected account ("SYSTEM" in service mode, else this process's user) on
  // the default pipe; failures read "Contacting <product name> failed: %s", translated.
  CtrlCommsClientHelper();
  // A given pipe and account; the failure to open it passes through unchanged.
  CtrlCommsClientHelper(const char* pipeName, const os::Sid& expectedServer,
                        int timeoutMs = kTimeoutMs);
  ~CtrlCommsClientHelper() override;

  void disconnClient(const char* peerEndpoint, const char* localEndpoint);
  void getConfig(const char* text);
  void getConnections();
  void reload();
  // "name=value" lines, the values escaped; a name that is empty or holds "=", "\\" or a line
  // break is refused (plat::Exception) before anything is sent.
  void setConfig(const plat::ParamMap& values);
  void showStatus();
  void showStatusDialog();
  void stop();

  // Reads one message (blocking), such as a reply.
  void readReply(const char* expectedName);

  io::MsgIpc& channel() { return *channel_; }
  const plat::ParamMap& config() const { return config_; }
  const std::vector<score::ConnectionInfo>& connections() const { return connections_; }

  // The reply bodies, for any reader of them.
  static void readConfigReply(rdr::InStream& body, plat::ParamMap& out);
  static void readConnectionsReply(rdr::InStream& body, std::vector<score::ConnectionInfo>& out);

 private:
  void open(const char* pipeName, int timeoutMs);
  void verify();
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void sendEmpty(const char* name);

  plat::ParamMap config_;
  std::vector<score::ConnectionInfo> connections_;
  std::unique_ptr<io::MsgIpc> channel_;
  os::Sid expectedServer_;
  bool gotValidCreds_ = false;
};

}  // namespace smisc
