/*
 * Implements the session module as a state machine: Idle, then the service check, the code prompt,
 * the join, then connecting and retry waits, and finally Running or Ended. Messages from the
 * user-interface process, results from the directory operations, the connector's callbacks and the
 * server's connection events all move state_. showState turns the current state into what the
 * user-interface process is told. The session record and acceptedOnce_ go through the module state
 * registry, so a restarted process goes straight back to connecting without asking for a code.
 * Only the first viewer connection asks the user to accept; later ones are accepted at once.
 */
#include <nbSvr/SModuleNbSvr.h>

#include <nbSvr/NbSvrTexts.h>
#include <nbSvr/SessionCode.h>
#include <nbSvr/SessionMsgs.h>

#include <score/Mode.h>

#include <smisc/ModuleStateRegistry.h>

#include <hosted/Bed.h>
#include <hosted/HostedFormatCallback.h>
#include <hosted/native/HostedServices.h>

#include <svr/SConn.h>

#include <io/Io.h>
#include <kdauth/Permissions.h>
#include <loc/Localize.h>
#include <os/AppLoop.h>
#include <os/ExePath.h>
#include <os/LaunchProcess.h>
#include <os/PersistentStore.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace nbSvr {

namespace {

namespace msg = sessionmsg;

plat::LogSrc vlog("SModuleNbSvr");

constexpr const char* kStateName = "SModuleNbSvr";

// Set at the end of the constructor and cleared in the destructor; the constructor asserts that it
// is null.
SModuleNbSvr* gInstance = nullptr;

// Registers the catalogue during static initialisation; the returned value is not used.
[[maybe_unused]] const int gTexts = registerTranslations();

}  // namespace

const char* SModuleNbSvr::stateName(int state) {
  static const char* const kNames[] = {
      "Idle",       "CheckingServices", "ServicesFailed", "PromptCode", "JoinFailed", "Joining",
      "Connecting", "RetryWait",        "Connected",      "Running",    "Ended"};
  // The table's entries must follow the state constants in order up to Ended. Any value outside
  // that range, such as -1, gives "Unknown".
  return state >= 0 && state <= Ended ? kNames[state] : "Unknown";
}

SModuleNbSvr::SModuleNbSvr(score::SModuleMgr* core,
                           plat::SharedPtr<hosted::HostedClientConfig> config,
                           hosted::HostedOfferCallback* offers,
                           screenrecorder::SFeatureScreenRecorder* recorder, const char* teamId)
    : SModule(core),
      offers_(offers),
      config_(std::move(config)),
      requestContext_(config_, &hosted::BedFormatCallback::instance),
      capsClient_(config_, &requestContext_),
      credentials_(&capsClient_),
      operations_(&credentials_, this),
      registry_(smisc::ModuleStateRegistry::forCore(core)),
      recorder_(recorder),
      teamId_(teamId && *teamId ? plat::String(teamId) : plat::String()) {
  PLAT_ASSERT_MSG(!gInstance, "one session module per process");
  io::MsgIpc* ui = core->getUiIpc();
  for (const char* name :
       {msg::kCodeEntered, msg::kStopClicked, msg::kRetryClicked, msg::kAcceptConnect})
    ui->addReader(name, this);
  if (svr::SServerRfb* s = server()) {
    s->addListener(this);
    s->setQueryHandler(this);
  }
  // The module is registered under its name before restoreState is called, because restoreState
  // receives only the module.
  registry_.registerState(this, kStateName);
  try {
    registry_.restoreState(this);
  } catch (const plat::Exception& e) {
    // A state that does not read starts the session afresh.
    vlog.error("Saved session not restored: %s", e.str());
    // Clearing the record leaves serverId null, so the check below starts at Idle instead of
    // reconnecting.
    credentials_.record.clear();
    acceptedOnce_ = false;
  }
  if (screenrecorder::SModuleScreenRecorder* r = recorderModule()) r->setCallback(this);
  if (!credentials_.record.serverId.isNull()) {
    // Back to the same session after a restart, without asking for a code.
    setState(Connecting);
    // A zero delay runs the first connection attempt from the timer, after construction has
    // finished.
    timer_.start(0);
  }
  gInstance = this;
}

SModuleNbSvr::~SModuleNbSvr() {
  owner_.check("SModuleNbSvr");
  gInstance = nullptr;
  registry_.registerState(this, nullptr);
  if (svr::SServerRfb* s = server()) {
    s->removeListener(this);
    // The query handler is cleared only if it is still this module.
    if (s->queryHandler() == this) s->setQueryHandler(nullptr);
  }
  if (screenrecorder::SModuleScreenRecorder* r = recorderModule()) r->setCallback(nullptr);
  connector_.reset();
}

svr::SServerRfb* SModuleNbSvr::server() const {
  return core->getServer();
}

void SModuleNbSvr::setState(int state) {
  // Setting the same state again does nothing, and nothing is logged.
  if (state == state_) return;
  vlog.debug("State %d (%s) -> %d (%s)", state_, stateName(state_), state, stateName(state));
  state_ = state;
}

// --- the user-interface process --------------------------------------------------------------

void SModuleNbSvr::send(const char* name) {
  io::MsgIpc* ui = core->getUiIpc();
  // A message is dropped when no user-interface process is connected; uiStarted replays the
  // current state through showState.
  if (!ui->connected()) return;
  msg::writeNoFields(*ui, name);
}

void SModuleNbSvr::showMsg(const char* textKey, const char* errorCode, bool isError, bool canRetry,
                           bool details) {
  io::MsgIpc* ui = core->getUiIpc();
  if (!ui->connected()) return;
  msg::ShowMsg m;
  m.text = plat::String(loc::tr(textKey));
  m.errorCode = plat::String(errorCode);
  m.isError = isError;
  m.canRetry = canRetry;
  if (details) {
    const SessionRecord& r = credentials_.record;
    m.creatorName = r.creatorName;
    m.creatorEmail = r.creatorEmail;
    m.teamName = r.teamName;
  }
  msg::writeShowMsg(*ui, m);
}

// newUi is true only from uiStarted. Idle, ServicesFailed, JoinFailed and Connected show nothing
// on a plain call, but report an internal error to a newly started user-interface process.
void SModuleNbSvr::showState(bool newUi) {
  switch (state_) {
    case CheckingServices:
      showMsg("nbSvr_nbsvr_check_services", "", false, false, false);
      break;
    case PromptCode:
      send(msg::kPromptCode);
      break;
    case Joining:
    case Connecting:
      showMsg("nbSvr_nbsvr_connecting", "", false, false, true);
      break;
    case RetryWait:
      showMsg(acceptedOnce_ ? "nbSvr_nbsvr_failed_reconnecting" : "nbSvr_nbsvr_failed_retrying",
              lastError(), false, false, true);
      break;
    case Running:
      showMsg(recording() ? "nbSvr_nbsvr_connected_recording" : "nbSvr_nbsvr_connected", "", false,
              false, true);
      break;
    case Ended: {
      io::MsgIpc* ui = core->getUiIpc();
      if (!ui->connected()) break;
      msg::writeSessionEnded(*ui, lastError());
      break;
    }
    default:
      if (newUi) {
        vlog.error("Got new UI process when in state %d", state_);
        showMsg("nbSvr_nbsvr_internal", "NewUIProcess", true, false, false);
      }
      break;
  }
}

void SModuleNbSvr::uiStarted(bool started) {
  if (!started) return;
  io::MsgIpc* ui = core->getUiIpc();
  if (ui->connected()) {
    // The mode is sent before any state message, and only while the channel is connected.
    msg::writeU8Msg(*ui, msg::kSetMode, static_cast<uint8_t>(score::mode()));
  }
  if (acceptedOnce_) send(msg::kShowConnected);
  // Only a first start in Idle begins the service check. A user-interface process that starts
  // later receives the current state instead.
  if (state_ == Idle) {
    setState(CheckingServices);
    showState(false);
    operations_.checkAvailability();
  } else {
    showState(true);
  }
}

bool SModuleNbSvr::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (std::strcmp(name, msg::kCodeEntered) == 0) {
    const msg::CodeEntered m = msg::readCodeEntered(body);
    // A code dialog closed without a code stops the session; stopSession quits before Joining.
    if (!m.entered) {
      stopSession();
      return true;
    }
    codeEntered(m.code.c_str());
  } else if (std::strcmp(name, msg::kStopClicked) == 0) {
    stopSession();
  } else if (std::strcmp(name, msg::kRetryClicked) == 0) {
    retry();
  } else if (std::strcmp(name, msg::kAcceptConnect) == 0) {
    acceptConnection();
  }
  return true;
}

void SModuleNbSvr::codeEntered(const char* text) {
  // One join at a time: a second "Connect" while the first runs changes nothing.
  if (state_ != PromptCode) {
    vlog.info("Code entered in state %d (%s): ignored", state_, stateName(state_));
    return;
  }
  const std::string code = sessionCodeFromText(text);
  setState(Joining);
  showState(false);
  operations_.join(code.c_str(), teamId_.c_str());
}

void SModuleNbSvr::retry() {
  // Retry works only from the two failed states. A failed join goes back to the prompt without
  // asking the directory again; any other state ignores it.
  if (state_ == ServicesFailed) {
    setState(CheckingServices);
    showState(false);
    operations_.checkAvailability();
  } else if (state_ == JoinFailed) {
    setState(PromptCode);
    showState(false);
  }
}

// --- the directory ---------------------------------------------------------------------------

void SModuleNbSvr::availabilityOk() {
  // A result that arrives after the state has moved on is ignored.
  if (state_ != CheckingServices) return;
  setState(PromptCode);
  showState(false);
}

void SModuleNbSvr::joined(const char* viewerUrl, const char* viewerPrincipal, const char* serverId,
                          const char* serverSecret, const char* creatorName,
                          const char* creatorEmail, const char* teamName) {
  vlog.info("Technician details: Name(%s), Email(%s), Team(%s)", creatorName ? creatorName : "",
            creatorEmail ? creatorEmail : "", teamName ? teamName : "");
  SessionRecord& r = credentials_.record;
  r.viewerUrl = viewerUrl;
  r.viewerPrincipal = viewerPrincipal;
  r.serverId = serverId;
  r.serverSecret.assign(serverSecret);
  r.creatorName = creatorName;
  r.creatorEmail = creatorEmail;
  r.teamName = teamName;
  // The record is saved before connecting, so a restart finds serverId and reconnects without a
  // code.
  saveState();
  setState(Connecting);
  timer_.start(0);
}

void SModuleNbSvr::opFailed(const hosted::HostedException& e) {
  // Only errors not matched below are recorded. For example, a wrong code shows "incorrect_code"
  // with an empty error code and can be retried, whereas "CAPSObsolete" cannot be retried.
  recordError(nullptr);
  const char* id = e.errorId();
  const char* text;
  bool canRetry = true;
  if (std::strcmp(id, "CAPSObsolete") == 0) {
    text = "nbSvr_nbsvr_client_obsolete";
    canRetry = false;
  } else if (std::strcmp(id, kErrBadCode) == 0) {
    text = "nbSvr_nbsvr_incorrect_code";
  } else if (std::strcmp(id, kErrWrongTeam) == 0) {
    text = "nbSvr_nbsvr_wrongteam_code";
  } else {
    text = state_ == CheckingServices ? "nbSvr_nbsvr_services_not_available"
                                      : "nbSvr_nbsvr_join_failed";
    recordError(&e);
  }
  // The failed state follows the step that failed: during the service check it is ServicesFailed,
  // otherwise JoinFailed.
  setState(state_ == CheckingServices ? ServicesFailed : JoinFailed);
  showMsg(text, lastError(), true, canRetry, true);
}

// --- connecting ------------------------------------------------------------------------------

bool SModuleNbSvr::timerFired(plat::Timer*) {
  // The state is left as Connecting or RetryWait while this attempt runs, so the message shown
  // stays the same.
  showState(false);
  connector_ = std::make_unique<NbSvrConnector>(&credentials_, connectorCallback());
  connector_->start(this);
  return false;
}

hosted::HostedServices* SModuleNbSvr::getHostedContext(const char* principalName,
                                                       const char* principalToken,
                                                       const char* principalPassword) {
  // The principal is set again only when the name, password or token differs. Null config values
  // compare as empty strings.
  if (std::strcmp(config_->principalName() ? config_->principalName() : "", principalName) ||
      std::strcmp(config_->principalPassword() ? config_->principalPassword() : "",
                  principalPassword) ||
      std::strcmp(config_->getPrincipalToken() ? config_->getPrincipalToken() : "", principalToken))
    config_->setPrincipal(principalName, principalPassword, principalToken, nullptr);
  // The hosted services are created on first use and reused by every later attempt.
  if (!services_) services_ = std::make_unique<hosted::HostedServices>(config_, offers_, nullptr);
  return services_.get();
}

void SModuleNbSvr::connected(io::IoConnector*, io::Io* io) {
  setState(Connected);
  // Resetting the backoff makes the next failure wait the shortest delay again.
  backoff_.reset();
  connector_.reset();
  core->getServerAcceptor()->accept(io);
}

void SModuleNbSvr::connectFailed(io::IoConnector*, plat::Exception& e) {
  connector_.reset();
  auto* hostedError = dynamic_cast<hosted::HostedException*>(&e);
  // A session the directory no longer knows ends without a retry or a recorded error.
  if (hostedError && std::strcmp(hostedError->errorId(), kErrSessionGone) == 0) {
    vlog.status("Session ended: the directory no longer knows it");
    recordError(nullptr);
    setState(Ended);
    showState(false);
    timer_.stop();
    return;
  }
  vlog.status("Connection attempt failed: %s", e.str());
  recordError(&e);
  retryLater();
}

void SModuleNbSvr::retryLater() {
  setState(RetryWait);
  showState(false);
  const int64_t secs = backoff_.next(kMaxRetrySecs);
  // Seconds become milliseconds clamped to the int range. For example, 3,000,000 s gives
  // 3,000,000,000 ms, which is clamped to 2147483647.
  timer_.start(static_cast<int>(std::min<int64_t>(secs * 1000, 2147483647)));
}

// --- the viewer's connection -----------------------------------------------------------------

void SModuleNbSvr::connectionStateChanged(svr::SConn* conn, int stage) {
  // Only stage 1 sets the keep-alive values; every other stage is ignored.
  if (stage != 1) return;
  // A path that goes silent is noticed within seconds, not the connection's default minutes.
  conn->setKeepAliveInterval(kKeepAliveSecs);
  conn->setKeepAliveResponseTimeout(kKeepAliveResponseSecs);
}

void SModuleNbSvr::queryConnection(svr::SConn* conn) {
  // Only one connection waits for an answer; a newer query replaces the older one.
  pending_ = conn;
  if (acceptedOnce_) {
    // A reconnection, or the service's connection after a restart: the user has confirmed
    // this technician already.
    acceptConnection();
    return;
  }
  vlog.debug("Confirming connection");
  send(msg::kConfirmConnect);
}

void SModuleNbSvr::connectionGone(svr::SConn* conn) {
  if (!pending_ || conn != pending_) return;
  vlog.debug("Cancelled while confirming connection");
  pending_ = nullptr;
}

void SModuleNbSvr::acceptConnection() {
  // Only an outstanding question can be answered: an answer without one would grant full
  // control to whichever connection came next.
  if (!pending_) {
    vlog.info("Accept without a connection waiting for it: ignored");
    return;
  }
  send(msg::kShowConnected);
  setState(Running);
  showState(false);
  // acceptedOnce_ is saved, so reconnections and a restarted process skip the question.
  acceptedOnce_ = true;
  saveState();
  // pending_ is cleared before queryResult, so a removal during that call cannot leave it pointing
  // at the connection. The connection gets the "f" permissions.
  svr::SConn* conn = std::exchange(pending_, nullptr);
  conn->queryResult(kdauth::Permissions("f"), false);
}

void SModuleNbSvr::connectionRemoved(svr::SConn* conn, int) {
  if (conn == pending_) pending_ = nullptr;
  // After Ended, removals are logged nowhere and change nothing; stopSession's closes rely on
  // this.
  if (state_ == Ended) return;
  const rfb::ConnClose& close = conn->closeReason;
  vlog.status("Viewer connection closed: %s (%s, %d)", close.text(), close.reason(), close.code);
  // A viewer that closed itself ends the session without an error. A close with codeFlag2 set goes
  // to a retry wait. Any other close ends the session with its reason recorded.
  if ((close.code & rfb::ConnClose::codeFromPeer) &&
      std::strcmp(close.reason(), "ViewerClosed") == 0) {
    recordError(nullptr);
  } else if (close.code & rfb::ConnClose::codeFlag2) {
    recordError(&close);
    retryLater();
    return;
  } else {
    recordError(&close);
  }
  setState(Ended);
  showState(false);
  timer_.stop();
}

// --- recording -------------------------------------------------------------------------------

screenrecorder::SModuleScreenRecorder* SModuleNbSvr::recorderModule() const {
  return recorder_ ? recorder_->getModule(core) : nullptr;
}

bool SModuleNbSvr::recording() const {
  screenrecorder::SModuleScreenRecorder* r = recorderModule();
  return r && r->isRecording();
}

void SModuleNbSvr::recordingStateChanged() {
  io::MsgIpc* ui = core->getUiIpc();
  if (ui->connected()) {
    msg::writeU8Msg(*ui, msg::kRecordState, recording() ? 1 : 0);
  }
  showState(false);
}

// --- the end ---------------------------------------------------------------------------------

void SModuleNbSvr::stopSession() {
  // Stopping while still Ended, or in any state ordered before Joining, has no session to end, so
  // the process quits.
  if (state_ == Ended || state_ < Joining) {
    quit();
    return;
  }
  // Ended first: the closes below report their connections' ends to this module.
  recordError(nullptr);
  setState(Ended);
  if (svr::SConn* conn = std::exchange(pending_, nullptr))
    conn->close(rfb::ConnClose(loc::tr("nbSvr_nbsvr_rejected_by_user"), "NbRejected", 13));
  showState(false);
  timer_.stop();
  if (svr::SServerRfb* s = server())
    s->closeClients(rfb::ConnClose(loc::tr("nbSvr_nbsvr_ended_by_user"), "ServerClosed", 5));
  connector_.reset();
  operations_.cancel();
}

void SModuleNbSvr::quit() {
  // The saved state is removed so the next start does not reconnect to this session.
  if (os::PersistentStore* store = registry_.store()) store->remove("");
  endProcess();
}

void SModuleNbSvr::endProcess() {
  // In user mode the loop quits. The service does not exit here; it starts its own program with
  // "-unregister" and only logs if that launch fails.
  if (score::mode() != score::kModeService) {
    os::AppLoop::quit(0);
    return;
  }
  os::LaunchProcess::Config config;
  config.args = {os::getModuleFileName(nullptr, false, false), plat::String("-unregister")};
  config.dl = 2;
  try {
    os::LaunchProcess(config).launch();
  } catch (const plat::Exception& e) {
    vlog.error("Cannot start the program to unregister the service: %s", e.str());
  }
}

void SModuleNbSvr::recordError(const plat::Exception* e) {
  if (!e) {
    lastError_ = plat::String();
    return;
  }
  // The text is the type name, then ":" and the error id, then ":" and the proxy error when there
  // is one. A network error id with a proxy error "x" becomes "<type>:Proxy:x".
  std::string text = e->typeName();
  if (auto* h = dynamic_cast<const hosted::HostedException*>(e)) {
    const bool proxy = h->proxyError() && *h->proxyError();
    text += ":";
    text += proxy && std::strcmp(h->errorId(), hosted::kErrNetwork) == 0 ? "Proxy" : h->errorId();
    if (proxy) text += std::string(":") + h->proxyError();
  }
  lastError_ = plat::String(text.c_str());
}

void SModuleNbSvr::saveState() {
  try {
    registry_.saveState(this);
  } catch (const plat::Exception& e) {
    vlog.error("Session state not saved: %s", e.str());
  }
}

void SModuleNbSvr::serializeOut(rdr::OutStream& out) {
  // The layout is one byte for acceptedOnce_, followed by the record's map; serializeIn must read
  // the two in this order.
  out.writeU8(acceptedOnce_ ? 1 : 0);
  hosted::BedPtr map = credentials_.record.toBed();
  hosted::BedWriter writer(out);
  map->write(writer);
  SessionRecord::wipeBed(*map);
}

void SModuleNbSvr::serializeIn(rdr::InStream& in) {
  const bool accepted = in.readU8() != 0;
  hosted::BedReader reader(in);
  hosted::BedPtr map = reader.readValue();
  // Both values are read in full before any member changes, so a read that throws leaves the
  // module as it was.
  SessionRecord record = SessionRecord::fromBed(*map);
  SessionRecord::wipeBed(*map);
  acceptedOnce_ = accepted;
  credentials_.record = std::move(record);
}

}  // namespace nbSvr
