// The connection's life: start, blacklist, query, sharing, time limits, close and destruction.
// Updates and the cursor are in SConnUpdate.cxx, input and client services in SConnInput.cxx.

#include <svr/SConn.h>

#include <svr/SAnalytics.h>
#include <svr/SServerRfb.h>
#include <svr/ServerParams.h>
#include <svr/SvrTexts.h>

#include <rdr/OutStream.h>
#include <rfb/Proto.h>

#include <kdauth/Permissions.h>
#include <loc/Localize.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace svr {

namespace {

// Function-local statics are created on first use, so they do not depend on the order of static
// initialization.
plat::LogSrc& vlog() {
  static plat::LogSrc log("SConn");
  return log;
}

plat::LogSrc& connLog() {
  static plat::LogSrc log("Connections");
  return log;
}

// Registers the translated texts that loc::tr looks up; only the side effect matters.
[[maybe_unused]] const int gTexts = registerTranslations();
[[maybe_unused]] const bool gAuthTexts = (kdauth::registerTranslations(), true);

// Code 13 is shared with the blacklist and permission refusals.
rfb::ConnClose serverInUse(const char* text) {
  return rfb::ConnClose(text, "ServerInUse", 13);
}

}  // namespace

// Hooks both keep-alive settings, then calls parameterChanged once for each so that their current
// values apply from the start and not only after a change.
SConn::SConn(SServerRfb* server) : rfb::SConnection(this), server_(server) {
  auto* self = static_cast<plat::ParameterChangedCallback*>(this);
  keepAliveHooks_[0] =
      std::make_unique<plat::ConfigParameter::CallbackHolder>(&params::keepAliveInterval, self);
  keepAliveHooks_[1] = std::make_unique<plat::ConfigParameter::CallbackHolder>(
      &params::keepAliveResponseTimeout, self);
  parameterChanged(&params::keepAliveInterval, 0);
  parameterChanged(&params::keepAliveResponseTimeout, 0);
  translated_.setPf(pf);
  // Arms the inactivity timer; before querying it uses the auth timeout.
  restartInactivityTimer();
}

// Teardown in order: media stopped, a held blacklist attempt ended, a close reason recorded if
// none was, listeners and the query handler told, then the server and the session let go of this
// object.
SConn::~SConn() {
  // The media senders use this connection as their source: they go first.
  if (rfb::SProto* p = sproto()) p->stopMedia();
  io::Io* io = transport.get();
  // An attempt still held here ended before a version arrived, so it is ended without being
  // counted as a failure or a success.
  if (holdsAttempt_) server_->blacklist().endAuth(peerAddress_.c_str());
  if (state != stateClosed) {
    connLog().status("removed from server: %s", io ? io->getDescription() : "");
    state = stateClosed;
    // Leaves closeReason non-empty for anyone who reads it afterwards.
    if (!closeReason.reason()[0]) closeReason = rfb::ConnClose("Unknown", "Unknown", 0);
  }
  dropInput();
  for (ConnNotifier::Callback* listener : server_->listeners())
    listener->connectionRemoved(this, stage_);
  if (QueryConnHandler* handler = server_->queryHandler()) handler->connectionGone(this);
  removeAllExtensions();
  server_->removeConnection(this);
  // Detaches from the session so that later permission changes no longer call back into this
  // object.
  if (auto* s = sessionWithPerms()) s->setCallback(nullptr);
  // A first shutdown gives the io::Io over to itself; a second one after an earlier close
  // silences its report to this (deleted) handler.
  transport.reset();
}

// --- start and the blacklist -----------------------------------------------------------------

void SConn::accept(io::Io* io) {
  rfb::SConnection::accept(io);
  // Kept: the io::Io may be gone by the time the blacklist attempt ends.
  peerAddress_ = io->getPeerAddress();
  io->setHandler(this, true);
}

// A connection not yet querying first takes a blacklist attempt. A created one then sends its
// version; a querying one re-runs the acceptance query only if its session still has permissions;
// any other state is refused.
void SConn::start() {
  try {
    if (SServerRfbCallback* callback = server_->callback()) callback->newConnection(this);
    if (state < stateQuerying) {
      // beginAuth gives true when the address has too many failures, and the connection closes
      // before its version is sent.
      if (server_->blacklist().beginAuth(peerAddress_.c_str())) {
        throw rfb::ConnClose(loc::tr("kdauth_error_too_many_failures"), "TooManySecFail", 13);
      }
      // Until versionReceived or the destructor releases it, this attempt belongs to the
      // connection.
      holdsAttempt_ = true;
    }
    connLog().status("connected: %s", transport->getDescription());
    connected_ = true;
    for (rfb::Extension* ext : server_->extensions())
      setExtensionEnabled(ext, true);
    if (state == stateCreated) {
      sendVersion();
    } else if (state == stateQuerying) {
      kdauth::SSessionWithPerms* s = sessionWithPerms();
      if (!s || !s->hasPermissions()) {
        throw rfb::ConnClose(loc::tr("kdauth_error_access_denied"), "AuthDenied", 13);
      }
      requery();
    } else {
      throw plat::Exception("Invalid state to resume connection");
    }
  } catch (rfb::ConnClose& reason) {
    close(reason);
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

// The attempt is counted as a failure as soon as the version arrives; clearing holdsAttempt_ keeps
// it from being counted again or ended in the destructor.
void SConn::versionReceived(rfb::Connection*) {
  if (!holdsAttempt_) return;
  server_->blacklist().authFailed(peerAddress_.c_str());
  holdsAttempt_ = false;
}

// --- authentication and the acceptance query -------------------------------------------------

void SConn::authenticated(rfb::Connection*) {
  // A positive connTimeout limits the connection's whole life from authentication on; 0 or less
  // leaves the lifetime timer off.
  if (params::connTimeout.getValue() > 0)
    timers_[lifetimeTimer].timer.start(timerMs(params::connTimeout.getValue()));
  kdauth::SSessionWithPerms* s = sessionWithPerms();
  const char* user = s ? s->userName() : "";
  connLog().status("authenticated: %s, as %s (%s permissions)", transport->getDescription(),
                   *user ? user : "(anonymous)", s ? s->permissions().toString() : "");
  // Restarted so that the idle period counts from authentication.
  restartInactivityTimer();
  server_->blacklist().authSucceeded(peerAddress_.c_str());
  // Stages 2 and 3 bracket the desktop start, so listeners can see a connection waiting on it.
  reportStage(2);
  server_->startDesktop();
  reportStage(3);
  if (name != server_->name()) name = server_->name();
  setupView();
}

// True accepts at once; false means a handler will answer through queryResult, or the connection
// has already been closed.
bool SConn::queryConnection(rfb::SConnection*) {
  restartInactivityTimer();
  reportStage(1);
  if (state != stateQuerying) return false;
  // With neverShared and no disconnectClients, a newcomer is refused while any other connection is
  // active.
  if (params::neverShared.getValue() && !params::disconnectClients.getValue() &&
      server_->countActiveConns() > 0) {
    close(serverInUse(loc::tr("svr_sconn_server_in_use")));
    return false;
  }
  QueryConnHandler* handler = server_->queryHandler();
  if (!handler) return true;
  // The query is skipped for a "skipQuery" transport option or a session that grants 'q', unless
  // the handler always asks.
  if (!handler->alwaysQuery() && (hasIoOption("skipQuery") || grants('q'))) return true;
  vlog().debug("calling server query connect");
  handler->queryConnection(this);
  return false;
}

// Narrows the session's permissions to those granted. Success needs some permission left;
// otherwise the connection closes as server-in-use with the timeout text or the rejection text.
void SConn::queryResult(const kdauth::Permissions& granted, bool timedOut) {
  try {
    kdauth::SSessionWithPerms* s = sessionWithPerms();
    if (s) {
      kdauth::Permissions restricted = s->permissions();
      restricted.restrict(granted);
      s->setPermissions(restricted);
    }
    if (s && s->hasPermissions()) {
      authSuccess();
    } else {
      close(serverInUse(timedOut ? loc::tr("svr_sconn_queryconnect_timeout")
                                 : loc::tr("svr_sconn_queryconnect_reject")));
    }
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

// Sharing is on if the client asks, alwaysShared is set or a "skipAuth" option is present, but
// neverShared overrides all three. A non-shared connection either closes the others
// (disconnectClients) or closes itself when two or more connections are active.
void SConn::clientInit(rfb::SConnection*, bool clientShared) {
  restartInactivityTimer();
  bool shared = clientShared || params::alwaysShared.getValue() || hasIoOption("skipAuth");
  if (params::neverShared.getValue()) shared = false;
  if (shared) return;
  if (params::disconnectClients.getValue()) {
    vlog().debug("non-shared connection - closing clients");
    server_->closeOtherClients(rfb::ConnClose(loc::tr("svr_sconn_non_shared"), "NonShared", 4),
                               this);
  } else if (server_->countActiveConns() >= 2) {
    close(serverInUse(loc::tr("svr_sconn_server_in_use")));
  }
}

void SConn::initialisationDone() {
  rfb::SConnection::initialisationDone();
  reportStage(4);
}

// stage_ is kept for the destructor's connectionRemoved. Stage 1 is the query, 2 and 3 bracket the
// desktop start, 4 is initialisation done.
void SConn::reportStage(int newStage) {
  stage_ = newStage;
  for (ConnNotifier::Callback* listener : server_->listeners())
    listener->connectionStateChanged(this, newStage);
}

// --- session and permissions -----------------------------------------------------------------

kdauth::SSessionWithPerms* SConn::sessionWithPerms() const {
  // Null when there is no session or the session does not carry permissions.
  return dynamic_cast<kdauth::SSessionWithPerms*>(session.get());
}

bool SConn::grants(char letter) const {
  kdauth::SSessionWithPerms* s = sessionWithPerms();
  return s && s->permissions().granted(letter);
}

// Moves the callback from the old session to the new one, which must carry permissions. A user
// name is taken from a "user=" transport option only when the session stores none, and with
// several such options the last one wins. view_ then follows 's'.
void SConn::setSession(std::unique_ptr<kdauth::SSession> newSession) {
  if (auto* old = sessionWithPerms()) old->setCallback(nullptr);
  auto* s = dynamic_cast<kdauth::SSessionWithPerms*>(newSession.get());
  PLAT_ASSERT_MSG(s, "sess");
  s->setCallback(this);
  if (!*s->storedUserName()) {
    for (const plat::SecureString& option : ioOptions())
      if (strncmp(option.c_str(), "user=", 5) == 0) s->setUserName(option.c_str() + 5);
  }
  rfb::SConnection::setSession(std::move(newSession));
  view_ = grants('s');
}

// Listeners hear first. A change of 's' on an active connection with a pixel buffer marks the
// whole screen as changed and tries an update; otherwise only a change of 'l' refreshes the audio
// source.
void SConn::permissionsChanged(kdauth::SSessionWithPerms* s, const kdauth::Permissions& previous) {
  for (ConnNotifier::Callback* listener : server_->listeners())
    listener->connectionPermissionsChanged(this, previous);
  const bool hadView = view_;
  view_ = s->permissions().granted('s');
  if (server_->pixelBuffer() && view_ != hadView && active()) {
    try {
      addChanged(rfb::Region(fbRect));
      if (rfb::SProto* p = sproto()) p->mediaSourcesChanged();
      tryUpdate();
    } catch (plat::Exception& e) {
      closeFor(e);
    }
  } else if (previous.granted('l') != s->permissions().granted('l')) {
    audioSourceChanged();
  }
}

rfb::SSecTypeFactoryMgr* SConn::getSecTypeFactory(rfb::SConnection*) {
  return server_->secTypeFactory();
}

rfb::SCipherFactoryMgr* SConn::getCipherFactory(rfb::SConnection*) {
  return server_->cipherFactory();
}

kdauth::SAuthProtoFactory* SConn::getAuthProtoFactory(rfb::SConnection*) {
  return server_->authProtoFactory();
}

// --- time limits and keep-alive --------------------------------------------------------------

int SConn::timerMs(int seconds) {
  return plat::secondsToMs(seconds);
}

// Before querying the auth timeout applies, after it the idle timeout; a value of 0 stops the
// timer.
void SConn::restartInactivityTimer() {
  const int seconds =
      state < stateQuerying ? params::authTimeout.getValue() : params::idleTimeout.getValue();
  plat::Timer& t = timers_[inactivityTimer].timer;
  if (seconds == 0)
    t.stop();
  else
    t.start(timerMs(seconds));
}

// True asks the timer to run another period; only a stall that is still making progress returns
// it.
bool SConn::connTimerFired(TimerId id) {
  if (state == stateClosed) return false;
  switch (id) {
    case inactivityTimer:
      // The text names the auth timeout before querying. Code 13 covers every state up to querying
      // and 4 covers later states.
      close(rfb::ConnClose(loc::tr(state < stateQuerying ? "svr_sconn_close_auth_timeout"
                                                         : "svr_sconn_close_idle_timeout"),
                           "IdleTimeout", state <= stateQuerying ? 13 : 4));
      break;
    case lifetimeTimer:
      close(rfb::ConnClose(loc::tr("svr_sconn_close_conn_timeout"), "ConnTimeout", 5));
      break;
    case lostRegionTimer:
      flushLostRegion();
      if (videoSender_) tryUpdate();
      break;
    case stallTimer:
      // Back under the unsent limit: the stall has cleared itself.
      if (unsentBytes() <= kMaxUnsentBytes) break;
      // Slow is not stuck: a socket that took anything gets another period.
      if (sentBytes() != sentAtStall_) {
        // Progress was made: records the new baseline and waits another period.
        sentAtStall_ = sentBytes();
        return true;
      }
      close(rfb::ConnClose(loc::tr("rfb_connection_no_keep_alive_response"), "NoKeepAliveResponse",
                           3));
      // What is unsent would never go: the connection ends without waiting for it.
      if (transport) transport->shutdown(false, true);
      break;
    default:
      break;
  }
  return false;
}

// The settings are carried into the connection, at construction and on every change, so that
// a silent peer is detected.
void SConn::parameterChanged(plat::ConfigParameter* parameter, int) {
  if (parameter == &params::keepAliveInterval)
    setKeepAliveInterval(params::keepAliveInterval.getValue());
  else if (parameter == &params::keepAliveResponseTimeout)
    setKeepAliveResponseTimeout(params::keepAliveResponseTimeout.getValue());
}

// --- output that waits for the socket ---------------------------------------------------------

int SConn::unsentBytes() const {
  rdr::OutStream* os = transport ? transport->getOutStream() : nullptr;
  return os ? os->bytesPending() : 0;
}

uint32_t SConn::sentBytes() const {
  rdr::OutStream* os = transport ? transport->getOutStream() : nullptr;
  // Stream positions wrap: only compared for change.
  return os ? static_cast<uint32_t>(os->length()) - static_cast<uint32_t>(os->bytesPending()) : 0;
}

// True while more than kMaxUnsentBytes wait, and the stall timer is started once per congestion.
// With an interval of 10 and a response timeout of 5 it fires after 15 s; with no keep-alive and a
// response timeout of -1, after 60 s.
bool SConn::congested() {
  if (unsentBytes() <= kMaxUnsentBytes) return false;
  plat::Timer& t = timers_[stallTimer].timer;
  if (!t.isRunning()) {
    // The keep-alive time; a connection without keep-alive counts the interval a connection
    // that requires one has.
    const int seconds =
        (keepAliveInterval > 0 ? keepAliveInterval : 60) + std::max(keepAliveResponseTimeout, 0);
    // The baseline that connTimerFired compares against to tell slow output from stuck output.
    sentAtStall_ = sentBytes();
    t.start(timerMs(seconds));
  }
  return true;
}

// Does nothing while output is still over the limit. Otherwise it stops the stall timer, sends any
// cut text held back during the congestion and tries an update.
void SConn::drained() {
  if (unsentBytes() > kMaxUnsentBytes) return;
  timers_[stallTimer].timer.stop();
  if (waitingCutText_) {
    std::string text = std::move(*waitingCutText_);
    waitingCutText_.reset();
    sendCutText({text.data(), static_cast<int>(text.size())});
  }
  tryUpdate();
}

// --- closing and the io::Io ------------------------------------------------------------------

void SConn::closeFor(const plat::Exception& e) {
  if (state == stateClosed) return;
  close(makeConnClose(e));
}

// Logs the reason prefixed to the text, as "[ServerInUse] text", cut to 255 characters. A second
// close only logs at debug level, and the transport is shut down at most once.
void SConn::close(const rfb::ConnClose& reason) {
  // At most 255 characters in all.
  plat::DString full;
  if (reason.reason()[0]) full.appendFmt("[%s] ", reason.reason());
  full.append(reason.text());
  plat::String cut(full.c_str(), std::min(full.length(), 255));
  const char* text = cut.c_str();
  const char* description = transport ? transport->getDescription() : "";
  if (state == stateClosed) {
    vlog().debug("second close: %s (%s)", description, text);
    return;
  }
  rfb::SConnection::close(reason);
  dropInput();
  SAnalytics::get().connectionClosed(this, reason);
  // connected_ is set only after start passes the blacklist, so earlier refusals are logged at
  // debug level only.
  if (connected_)
    connLog().status("disconnected: %s (%s)", description, text);
  else
    vlog().debug("rejected connection: %s (%s)", description, text);
  if (transport && !shutDown_) {
    shutDown_ = true;
    transport->shutdown(true, true);
  }
}

// Reading is selected only while input is neither suspended nor held. Resuming marks the transport
// readable, so a read turn runs without waiting for new data.
void SConn::suspendMsgs(bool suspend) {
  suspended_ = suspend;
  if (!transport) return;
  selectInput();
  if (!suspend && !inputHeld_) transport->markReadable();
}

void SConn::selectInput() {
  transport->setHandler(this, !suspended_ && !inputHeld_);
}

void SConn::holdReading(bool hold) {
  if (hold == inputHeld_) return;
  inputHeld_ = hold;
  // Keep-alive is held and released together with reading.
  holdKeepAlive(hold);
  if (!transport || state == stateClosed) return;
  selectInput();
  if (!hold && !suspended_) transport->markReadable();
}

// Processes messages until none is complete, the connection closes, reading is suspended or held,
// or the turn's budget (kMaxMsgsPerTurn messages or kTurnBudgetMs) is spent. True means input may
// remain. The guard clears inTurn_ on every exit, exceptions included.
bool SConn::readTurn() {
  inTurn_ = true;
  struct EndTurn {
    bool& flag;
    ~EndTurn() { flag = false; }
  } endTurn{inTurn_};
  const int64_t end = plat::monotonicNow() + kTurnBudgetMs * plat::kTicksPerMs;
  for (int n = 1; processMsg(); ++n) {
    if (state == stateClosed || suspended_ || inputHeld_) return false;
    bool passed = n >= kMaxMsgsPerTurn;
    // The clock is read only when the message count has not already ended the turn.
    if (!passed) plat::monotonicNow(end, &passed);
    if (passed) return true;
  }
  return false;
}

void SConn::ioReadable(io::Io*) {
  if (state == stateClosed || inputHeld_) return;
  // Sampled before the turn: when the server did not want an update but requests are pending, a
  // viewer below version 6.0 has its request passed on to the desktop.
  const bool wanted = server_->wantsUpdate();
  try {
    const bool more = readTurn();
    if (state == stateClosed) return;
    // The requests of the turn get one update.
    if (std::exchange(updateDue_, false)) tryUpdate();
    if (state == stateClosed) return;
    if (!wanted && !requested_.isEmpty() && version < rfb::Version(6, 0))
      server_->desktop()->fbUpdateRequest();
    // The rest waits for the loop's next turn, after the other viewers have had theirs.
    if (more && !suspended_ && !inputHeld_) transport->markReadable();
  } catch (...) {
    closeForReadFailure();
  }
}

// Must be called inside a catch handler; it rethrows the active exception to sort it. End of
// stream closes as a client disconnection with code 3, a ConnClose closes as given, and any other
// plat::Exception goes through closeFor.
void SConn::closeForReadFailure() {
  try {
    throw;
  } catch (plat::EndOfStream& e) {
    close(rfb::ConnClose("Disconnection by client", e.typeName(), 3));
  } catch (rfb::ConnClose& reason) {
    close(reason);
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

void SConn::ioWritable(io::Io*) {
  if (state == stateClosed) return;
  try {
    // The protocol hears of the writable socket first; drained then checks the unsent limit.
    notifyWritable();
    drained();
  } catch (rfb::ConnClose& reason) {
    close(reason);
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

void SConn::ioPeerClosed(io::Io*) {
  if (state == stateClosed) return;
  // What the viewer sent before it went, still unread, is not its input any more: the
  // connection ends as a read at the end would have ended it.
  try {
    // throwEnd raises the same end of stream a read would, so the close follows the same path and
    // code 3 as in ioReadable.
    transport->getInStream()->throwEnd();
  } catch (...) {
    closeForReadFailure();
  }
}

void SConn::ioShutdown(io::Io*) {
  // The io::Io deletes itself once this returns.
  transport.release();
  delete this;
}

}  // namespace svr
