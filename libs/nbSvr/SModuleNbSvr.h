// The support session's server module ("NbSvr" feature): it drives one session from start to
// end. It checks that the cloud directory is reachable, asks the user-interface process for the
// code, joins the session, lets a session connector per attempt reach the technician's viewer
// (retrying after 5, 10, 20, 40 and then every 60 s), hands the connection to the RFB server,
// asks the user to confirm the technician once, and runs, reconnects or ends the session. It
// talks to the user-interface process over the core's "Ui" channel and keeps the joined session
// across a restart as the module state "SModuleNbSvr". One per process; main thread only.
//
// States (their numbers appear in the log): Idle 0, CheckingServices 1, ServicesFailed 2,
// PromptCode 3, JoinFailed 4, Joining 5, Connecting 6, RetryWait 7, Connected 8, Running 9,
// Ended 10.

#pragma once

#include <nbSvr/CloudCredentials.h>
#include <nbSvr/NbSvrConnector.h>
#include <nbSvr/NbSvrOperations.h>

#include <score/SModule.h>

#include <screenrecorder/server/SModuleScreenRecorder.h>

#include <hostedremoteaccess/CapsClient.h>

#include <hosted/HostedBackoff.h>
#include <hosted/HostedRequest.h>

#include <svr/SServerRfb.h>

#include <io/MsgIpc.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/TimerManager.h>
#include <rdr/Serializable.h>

#include <memory>

namespace hosted {
class HostedOfferCallback;
class HostedServices;
}  // namespace hosted
namespace smisc {
class ModuleStateRegistry;
}

namespace nbSvr {

class SModuleNbSvr : public score::SModule,
                     private io::MsgIpc::Reader,
                     private NbSvrOpsCallback,
                     private NbSvrConnectorCallback,
                     private io::IoConnected,
                     private plat::Timer::Callback,
                     private svr::ConnNotifier::Callback,
                     private svr::QueryConnHandler,
                     private rdr::Serializable,
                     private screenrecorder::SModuleScreenRecorder::Callback {
 public:
  enum SessionState {
    Idle = 0,
    CheckingServices = 1,
    ServicesFailed = 2,
    PromptCode = 3,
    JoinFailed = 4,
    Joining = 5,
    Connecting = 6,
    RetryWait = 7,
    Connected = 8,
    Running = 9,
    Ended = 10,
  };
  static constexpr int kKeepAliveSecs = 5;
  static constexpr int kKeepAliveResponseSecs = 15;
  static constexpr int kMaxRetrySecs = 60;

  // config: the cloud configuration (loadCloudConfig); offers: the RFB server's part in cloud
  // offers, which outlives the module; recorder (the feature whose module of this core reports
  // the recordings, which the status line and the connected dialog show) and teamId may be
  // null. A saved session is resumed at once.
  SModuleNbSvr(score::SModuleMgr* core, plat::SharedPtr<hosted::HostedClientConfig> config,
               hosted::HostedOfferCallback* offers,
               screenrecorder::SFeatureScreenRecorder* recorder, const char* teamId);
  ~SModuleNbSvr() override;

  void uiStarted(bool started) override;

  int state() const { return state_; }
  static const char* stateName(int state);
  // The retry timer's delay while it runs, else -1.
  int timerDelayMs() const { return timer_.isRunning() ? timer_.intervalMs() : -1; }
  const char* lastError() const { return lastError_.c_str() ? lastError_.c_str() : ""; }
  const SessionRecord& record() const { return credentials_.record; }

 protected:
  // Ends the process: the loop ends with 0 (user mode), or the program is started again with
  // "-unregister" (service mode). Tests replace it.
  virtual void endProcess();

 private:
  // io::MsgIpc::Reader
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  // NbSvrOpsCallback
  void availabilityOk() override;
  void joined(const char* viewerUrl, const char* viewerPrincipal, const char* serverId,
              const char* serverSecret, const char* creatorName, const char* creatorEmail,
              const char* teamName) override;
  void opFailed(const hosted::HostedException& error) override;
  // NbSvrConnectorCallback
  hosted::HostedServices* getHostedContext(const char* principalName, const char* principalToken,
                                           const char* principalPassword) override;
  // io::IoConnected
  void connected(io::IoConnector* connector, io::Io* io) override;
  void connectFailed(io::IoConnector* connector, plat::Exception& error) override;
  bool timerFired(plat::Timer* timer) override;
  // svr::ConnNotifier::Callback
  void connectionStateChanged(svr::SConn* conn, int stage) override;
  void connectionRemoved(svr::SConn* conn, int lastStage) override;
  // svr::QueryConnHandler
  void queryConnection(svr::SConn* conn) override;
  void connectionGone(svr::SConn* conn) override;
  // rdr::Serializable
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;
  // screenrecorder::SModuleScreenRecorder::Callback
  void recordingStateChanged() override;
  // The recorder module of this core, looked up each time: the feature may have dropped it.
  screenrecorder::SModuleScreenRecorder* recorderModule() const;
  bool recording() const;

  NbSvrConnectorCallback* connectorCallback() { return this; }
  void setState(int state);
  void showState(bool newUi);
  void showMsg(const char* textKey, const char* errorCode, bool isError, bool canRetry,
               bool details);
  void send(const char* name);
  void codeEntered(const char* code);
  void retry();
  void acceptConnection();
  void stopSession();
  void quit();
  void retryLater();
  void recordError(const plat::Exception* e);
  void saveState();
  svr::SServerRfb* server() const;

  plat::OwnerThread owner_;
  int state_ = Idle;
  hosted::HostedOfferCallback* offers_;
  plat::SharedPtr<hosted::HostedClientConfig> config_;
  std::unique_ptr<hosted::HostedServices> services_;
  hosted::HostedRequestContext requestContext_;
  hostedremoteaccess::CapsClient capsClient_;
  hosted::HostedBackoff backoff_;
  plat::Timer timer_{this};
  NbSvrCredentials credentials_;
  NbSvrOperations operations_;
  smisc::ModuleStateRegistry& registry_;
  std::unique_ptr<NbSvrConnector> connector_;
  svr::SConn* pending_ = nullptr;
  bool acceptedOnce_ = false;
  plat::String lastError_;
  screenrecorder::SFeatureScreenRecorder* recorder_;
  plat::String teamId_;
};

}  // namespace nbSvr
