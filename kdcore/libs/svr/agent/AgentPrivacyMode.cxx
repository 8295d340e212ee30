/*
 * Carries out privacy mode for the agent: the peer's blank and block requests, the started flag
 * and the input desktop's name are kept as state, and apply() turns that state into the screen
 * blanker's setting and a local input blocker that exists only while blocking is wanted. Messages,
 * setActive and the reapply timer each end in apply().
 */
#include <svr/agent/AgentPrivacyMode.h>

#include <svr/AgentMsgs.h>

#include <plat/LogSrc.h>

namespace svr {

namespace {

plat::LogSrc vlog("AgentPrivacyMode");

}  // namespace

// Registers for the privacyMode message at once, so a request can arrive before setActive is first
// called; it is then stored and applied as soon as the desktop is active.
AgentPrivacyMode::AgentPrivacyMode(io::MsgIpc& channel, SDisplay& display,
                                   os::MonitorBlanker::SourceFactory factory)
    : channel_(channel), blanker_(channel, display, std::move(factory)) {
  channel_.addReader(agentmsg::kPrivacyMode, this);
}

// The reader is removed first so that no message calls apply() while the members are going away.
// The blocker is dropped last, which gives local input back.
AgentPrivacyMode::~AgentPrivacyMode() {
  channel_.removeReader(this);
  reapply_.stop();
  blocker_.reset();
}

bool AgentPrivacyMode::readMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  const agentmsg::PrivacyMode mode = agentmsg::readPrivacyMode(body);
  vlog.debug("privacyMode: blank screen %d, disable input %d", mode.blankScreen, mode.disableInput);
  blankScreen_ = mode.blankScreen;
  disableInput_ = mode.disableInput;
  apply();
  return true;
}

void AgentPrivacyMode::setActive(bool active) {
  active_ = active;
  apply();
}

void AgentPrivacyMode::setInputDesktop(const char* name) {
  desktop_ = name ? plat::String(name) : plat::String();
  // The old desktop's blocker is dropped now. A delay of 0 runs apply() on the next turn of the
  // loop, which makes a new blocker for the new desktop when one is still wanted.
  blocker_.reset();
  reapply_.start(0);
}

bool AgentPrivacyMode::timerFired(plat::Timer*) {
  apply();
  return false;
}

void AgentPrivacyMode::apply() {
  blanker_.setBlank(blankScreen_, active_, desktop_.c_str());
  const bool block = disableInput_ && active_;
  // A blocker is created only when blocking is wanted and none exists yet, so repeated apply()
  // calls keep the same one. If creating it fails, blocker_ stays null and the next apply() tries
  // again.
  if (block && !blocker_) {
    try {
      blocker_ = std::make_unique<LocalInputBlocker>();
    } catch (plat::Exception& e) {
      vlog.error("Blocking local input failed: %s", e.str());
    }
  } else if (!block) {
    blocker_.reset();
  }
}

}  // namespace svr
