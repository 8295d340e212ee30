// Keeps one desktop agent process running and replaces it whenever it fails.
//
// The launcher starts the agent over a checked launch pipe (the program itself with "-agent"
// and the mode word), writes the launch preamble, and lets AgentInitCheck wait up to 5000 ms
// for the agent's "init" with the right version before the pipe goes to the desktop
// (SDesktopAgent). Every failure is followed by a new launch: 5000 ms after a lost agent, a
// failed version check or a launch that gave no pipe, 2000 ms after a launch that threw, 600 ms
// after a session change in service mode. Only a launch that the system refuses for good, again
// and again, ends it: the owner hears of it. Main thread only. Log source "AgentMgr".
//
// User mode runs the agent as this process's own account. Service mode (root) runs it as the
// user of the session it follows (the active console session, or the latest remote one with
// FollowRdp), with that session's display; the sessions come from an AgentSessions source,
// logind's by default.

#pragma once

#include <svr/AgentMsgReader.h>

#include <io/Io.h>
#include <io/MsgIpc.h>
#include <os/LaunchWithPipe.h>
#include <os/Session.h>
#include <plat/ConfigParameter.h>
#include <plat/Exception.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace svr {

class AgentMgr;
class AgentInitCheck;
class SDesktopAgent;

class AgentMgrCallback {
 public:
  virtual void agentConnectionChanged(AgentMgr* mgr, bool connected) = 0;
  // The system refuses to start the agent for good (os::LaunchRefusals): the manager has
  // stopped, and only the owner can tell the person.
  virtual void agentUnlaunchable(AgentMgr* mgr, const plat::Exception& e) {}
  virtual ~AgentMgrCallback() = default;
};

class AgentMgr {
 public:
  AgentMgr() = default;
  AgentMgr(const AgentMgr&) = delete;
  AgentMgr& operator=(const AgentMgr&) = delete;
  virtual ~AgentMgr() = default;

  void setCallback(AgentMgrCallback* callback) { callback_ = callback; }
  // The program path (absolute), then its arguments.
  void setAgentCmdLine(std::vector<plat::String> cmdLine) { cmdLine_ = std::move(cmdLine); }

  virtual void setDesktop(SDesktopAgent* desktop) { desktop_ = desktop; }
  // launchNow: a launch error goes to the caller; otherwise it is logged and retried.
  virtual void start(bool launchNow) = 0;
  virtual void stop() = 0;
  virtual void notifyConnected(bool connected);
  // The desktop's agent channel closed.
  virtual void agentLost() = 0;

 protected:
  AgentMgrCallback* callback_ = nullptr;
  SDesktopAgent* desktop_ = nullptr;
  std::vector<plat::String> cmdLine_;
};

class AgentInitCheckCallback {
 public:
  virtual void initCheckFailed(AgentInitCheck* check) = 0;
  virtual ~AgentInitCheckCallback() = default;
};

// Waits for the agent's "init" on the "AgentInitCheck" channel; a matching version hands the
// pipe on to the acceptor.
class AgentInitCheck : public io::IoAcceptor,
                       public AgentMsgReader,
                       public io::MsgIpc::Callback,
                       public plat::Timer::Callback {
 public:
  static constexpr int kAnswerMs = 5000;

  explicit AgentInitCheck(AgentInitCheckCallback* callback);
  ~AgentInitCheck() override;

  void setAcceptor(io::IoAcceptor* acceptor) { acceptor_ = acceptor; }
  void accept(io::Io* io) override;
  // Drops a pipe under check without telling anyone.
  void close();

  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void msgIpcClosed(io::MsgIpc& ipc) override;
  bool timerFired(plat::Timer* timer) override;

 private:
  void fail();

  AgentInitCheckCallback* callback_;
  io::IoAcceptor* acceptor_ = nullptr;
  io::MsgIpc ipc_;
  plat::Timer timer_{this};
};

class AgentMgrLauncher : public AgentMgr,
                         public plat::Timer::Callback,
                         public AgentInitCheckCallback {
 public:
  static constexpr int kRestartMs = 5000;
  static constexpr int kLaunchErrorMs = 2000;
  static constexpr int kSessionChangeMs = 600;

  ~AgentMgrLauncher() override;

  void setDesktop(SDesktopAgent* desktop) override;
  void start(bool launchNow) override;
  void stop() override;
  void agentLost() override;
  void initCheckFailed(AgentInitCheck* check) override;
  bool timerFired(plat::Timer* timer) override;

  bool restartPending() const { return restartTimer_.isRunning(); }

 protected:
  AgentMgrLauncher();

  virtual void launch() = 0;
  virtual void stopAgent();
  // The words of _AgentArgs, split by the Windows command-line rules.
  void appendAgentArgs(std::vector<plat::String>& args) const;
  void restartAfter(int ms);
  // A launch whose error is logged and retried after kLaunchErrorMs.
  void launchGuarded();
  // A launched agent connected: the preamble goes out and the version check begins.
  void pipeConnected(io::Io* io);

  AgentInitCheck initCheck_{this};

 private:
  plat::Timer restartTimer_{this};
  bool running_ = false;
  os::LaunchRefusals refusals_;
};

// The account and environment to start an agent with.
struct AgentLaunchAs {
  os::UserToken token;  // invalid: this process's own account
  os::EnvironmentBlock environment;
};

class AgentMgrUser : public AgentMgrLauncher, public os::LaunchWithPipeCallback {
 public:
  AgentMgrUser();
  ~AgentMgrUser() override;

  void launched(io::IoPtr io) override;

 protected:
  void launch() override;
  void stopAgent() override;
  // Null: the agent runs as this process's account, with its environment.
  virtual std::unique_ptr<AgentLaunchAs> getLaunchToken() { return nullptr; }

 private:
  std::unique_ptr<os::LaunchWithPipe> launch_;
  std::unique_ptr<os::LaunchWithPipe> finished_;
  os::LaunchPatience patience_{60000};
  std::unique_ptr<AgentLaunchAs> launchAs_;
};

// The graphical sessions a service-mode server can put its agent into.
class AgentSessions {
 public:
  static constexpr uint32_t kNone = ~0u;
  virtual ~AgentSessions() = default;
  // The session with the seat's display, or kNone.
  virtual uint32_t activeConsoleSession() = 0;
  // The session's user and environment, with the session's DISPLAY and XAUTHORITY; throws
  // plat::Exception when the session has no user or display.
  virtual AgentLaunchAs sessionUser(uint32_t sessionId) = 0;
  // logind's sessions (one console session without logind).
  static AgentSessions& system();
};

class AgentMgrService : public AgentMgrUser,
                        public os::UserSessionEventHandler,
                        public AgentMsgReader {
 public:
  // Session-change events as the service runner reports them.
  enum : uint32_t {
    kConsoleConnect = 1,
    kConsoleDisconnect = 2,
    kRemoteConnect = 3,
    kRemoteDisconnect = 4,
  };

  explicit AgentMgrService(AgentSessions& sessions = AgentSessions::system());
  ~AgentMgrService() override;

  void setDesktop(SDesktopAgent* desktop) override;
  void sessionEvent(uint32_t event, uint32_t sessionId) override;
  // "ctrlAltDel" from the agent.
  bool readMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

 protected:
  std::unique_ptr<AgentLaunchAs> getLaunchToken() override;

 private:
  void setTarget(int session);
  int activeConsole();

  AgentSessions& sessions_;
  int target_ = -1;
  int trackedRdp_ = -1;
  bool followingRdp_ = false;
};

namespace params {
extern plat::StringParameter agentArgs;
extern plat::BoolParameter followRdp;
extern plat::IntParameter simulateSAS;
}  // namespace params

}  // namespace svr
