/*
 * Runs session recording in the server. permChange tells each active viewer, through the
 * extension, whether it may record outright or must ask. Queries wait in queue_, and only the
 * front one is sent to the user interface, tagged with its id. An answer is taken only for that
 * id; it goes back to the viewer, and then the next query is sent. While anything is queued,
 * viewers' key and pointer input is dropped. Viewers' recording reports become notifications, and
 * "recordStop" from the user interface asks every recording viewer to stop.
 */
#include <screenrecorder/server/SModuleScreenRecorder.h>

#include <screenrecorder/RecordMsgs.h>
#include <screenrecorder/ScreenRecorderTexts.h>

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <loc/Format.h>
#include <loc/Localize.h>
#include <plat/Configuration.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Markup.h>
#include <rdr/InStream.h>
#include <rfb/SConnection.h>

#include <algorithm>
#include <cstring>

namespace screenrecorder {

namespace {

plat::LogSrc vlog("SModuleScreenRecorder");

[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

// Connections that are not rfb::SConnection have no session here and get null.
const kdauth::SSession* sessionOf(rfb::Connection* conn) {
  auto* sconn = dynamic_cast<rfb::SConnection*>(conn);
  return sconn ? sconn->getSession() : nullptr;
}

// A connection without a session is named by the empty string in queries and notifications.
const char* userNameOf(rfb::Connection* conn) {
  const kdauth::SSession* session = sessionOf(conn);
  return session ? session->userName() : "";
}

void* ptr(rfb::Connection* conn) {
  return static_cast<void*>(conn);
}

// At most max bytes, cut before a partial UTF-8 sequence.
size_t utf8Prefix(const char* text, size_t max) {
  // For example, with a two-byte character at bytes 254–255 and max 255, text[255] is its
  // continuation byte, so n steps back to 254 and the character is left out whole.
  size_t n = std::strlen(text);
  if (n <= max) return n;
  n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    --n;
  return n;
}

}  // namespace

plat::BoolParameter sessionRecordEnable("SessionRecordEnable",
                                        plat::LocKey{"screenrecorder_param_enable"}, true);
plat::ParameterAlias enableScreenRecording("EnableScreenRecording", &sessionRecordEnable);
plat::BoolParameter recordQuery("RecordQuery", plat::LocKey{"screenrecorder_param_server_query"},
                                false);
plat::BoolParameter recordNotifyAlways("RecordNotifyAlways",
                                       plat::LocKey{"screenrecorder_notify_always_param"}, false);
plat::IntParameter recordNotifyDuration("RecordNotifyDuration",
                                        plat::LocKey{"screenrecorder_notify_duration_param"}, 4,
                                        false, nullptr, 0, 255);
// Its value goes out as askAgain in every query result.
plat::BoolParameter recordQueryAgain("_RecordQueryAgain", "", true, true);

// technicianMode_ is read once here. installed_ records whether the extension is added, so
// parameterChanged adds or removes it only on a real change.
SModuleScreenRecorder::SModuleScreenRecorder(score::SModuleMgr* core)
    : SModule(core),
      ui_(core->getUiIpc()),
      technicianMode_(score::SFeatureManager::instance &&
                      score::SFeatureManager::instance->nbProduct),
      watchEnable_(&sessionRecordEnable, this),
      watchQuery_(&recordQuery, this) {
  ui_->addReader(ipc::kQueryResult, this);
  ui_->addReader(ipc::kStop, this);
  installed_ = sessionRecordEnable.getValue();
  core->addRemoveExtension(&extension_, installed_);
  if (svr::SServerRfb* server = core->getServer()) server->addRemoveInputFilter(this, true);
}

SModuleScreenRecorder::~SModuleScreenRecorder() {
  // Viewers that go with the extension leave without a word to anyone.
  destroying_ = true;
  owner_ = nullptr;
  if (svr::SServerRfb* server = core->getServer()) server->addRemoveInputFilter(this, false);
  core->addRemoveExtension(&extension_, false);
  queue_.clear();
  recording_.clear();
  ui_->removeReader(this);
}

// Three gates apply in order: recording enabled, the logging extension in technician mode, then
// the session's 'w' permission. A technician-mode viewer without the logging extension is refused
// even with the permission.
bool SModuleScreenRecorder::canRecord(rfb::Connection* conn) const {
  if (!sessionRecordEnable.getValue()) return false;
  if (technicianMode_ && !conn->hasExtension(kLoggingExtensionName)) return false;
  const auto* session = dynamic_cast<const kdauth::SSessionWithPerms*>(sessionOf(conn));
  return session && session->permissions().granted('w');
}

void SModuleScreenRecorder::permChange(rfb::Connection* conn) {
  const bool may = canRecord(conn);
  // The two flags never both hold: RecordQuery true gives (0,1) and false gives (1,0), and a
  // viewer that may not record gets (0,0).
  const bool mayRecord = may && !recordQuery.getValue();
  const bool mayAsk = may && recordQuery.getValue();
  vlog.debug("PermChange %p %d %d", ptr(conn), mayRecord, mayAsk);
  extension_.sendPermChange(conn, mayRecord, mayAsk);
}

void SModuleScreenRecorder::parameterChanged(plat::ConfigParameter* parameter, int) {
  if (parameter == &sessionRecordEnable) {
    const bool enable = sessionRecordEnable.getValue();
    if (enable == installed_) return;
    installed_ = enable;
    core->addRemoveExtension(&extension_, enable);
  } else if (parameter == &recordQuery && sessionRecordEnable.getValue()) {
    // A viewer that fails to hear it does not keep the others from hearing it.
    const std::set<rfb::Connection*> connections = active_;
    for (rfb::Connection* conn : connections) {
      try {
        permChange(conn);
      } catch (const plat::Exception& e) {
        rfb::Connection::logWriteError(&vlog, e);
      }
    }
  }
}

// New permissions can change the answer, so it is sent again.
void SModuleScreenRecorder::connectionChanged(svr::SConn* conn, const kdauth::Permissions&) {
  if (sessionRecordEnable.getValue()) permChange(conn);
}

void SModuleScreenRecorder::connectionActive(rfb::Connection* conn, bool active) {
  if (destroying_) return;
  if (active) {
    active_.insert(conn);
    permChange(conn);
    return;
  }
  // A departing viewer counts as having stopped recording, and its queries are withdrawn.
  active_.erase(conn);
  recordingState(conn, false);
  cancelQuery(conn);
}

void SModuleScreenRecorder::startQuery(rfb::Connection* conn, unsigned seconds) {
  vlog.debug("StartQuery %p", ptr(conn));
  if (!canRecord(conn)) {
    vlog.debug("Refused at once: %p may not record", ptr(conn));
    queryResult(conn, false, false);
    return;
  }
  // A second query from the same viewer is dropped without an answer; the first one's answer
  // stands for both.
  if (std::any_of(queue_.begin(), queue_.end(), [&](const Query& q) { return q.conn == conn; })) {
    vlog.debug("Ignored: %p has a query waiting", ptr(conn));
    return;
  }
  if (!ui_->connected()) {
    queryResult(conn, false, false);
    return;
  }
  // Ids start at 1 and skip 0 when the counter wraps.
  if (nextId_ == 0) ++nextId_;
  queue_.push_back(Query{nextId_++, conn, seconds});
  if (queue_.size() == 1) sendQueryToUi();
}

void SModuleScreenRecorder::sendQueryToUi() {
  const Query& q = queue_.front();
  plat::String text;
  if (technicianMode_) {
    text = plat::String(loc::tr("screenrecorder_query_nb_html"));
  } else {
    plat::DString name;
    // The user name is escaped before going into the HTML format, so a name cannot add markup to
    // the question.
    plat::Markup::appendText(name, userNameOf(q.conn));
    text = loc::formatText(loc::trRaw("screenrecorder_query_user_html_fmt"), name.c_str());
  }
  const auto length = static_cast<uint32_t>(std::strlen(text.c_str()));
  rdr::FramedOutStream& os = ui_->writeMsg(ipc::kQuery);
  os.writeU32(q.id);
  os.writeU16(static_cast<uint16_t>(q.seconds));
  // A viewer that asked with 0 seconds sends no text; the user interface reads this as a
  // withdrawal and answers not allowed, not answered.
  if (q.seconds != 0) {
    os.writeU32(length);
    os.writeBytes(text.c_str(), static_cast<int>(length));
  }
  os.endMsg(true);
}

void SModuleScreenRecorder::cancelQuery(rfb::Connection* conn) {
  if (queue_.empty()) return;
  // Any later query of conn goes; its order among the others stays.
  queue_.erase(std::remove_if(queue_.begin() + 1, queue_.end(),
                              [&](const Query& q) { return q.conn == conn; }),
               queue_.end());
  // For example, with queue [A 5, B 6, A 7], cancelling A leaves [A 5 without viewer, B 6] and
  // withdraws 5. The answer to 5 then sends nothing, and 6 is shown next.
  Query& first = queue_.front();
  if (first.conn != conn) return;
  // The query shown stays, without its viewer, until the user interface answers the withdrawal.
  first.conn = nullptr;
  rdr::FramedOutStream& os = ui_->writeMsg(ipc::kQuery);
  os.writeU32(first.id);
  os.writeU16(0);
  os.endMsg(true);
}

void SModuleScreenRecorder::queryAnswered(uint32_t id, bool allowed, bool answered) {
  if (queue_.empty() || queue_.front().id != id) {
    vlog.debug("Answer to query %u ignored: not the one shown", id);
    return;
  }
  // Copied before pop_front frees the entry, then the next waiting query is shown.
  const Query q = queue_.front();
  queue_.pop_front();
  queryResult(q.conn, allowed, answered);
  if (!queue_.empty()) sendQueryToUi();
}

void SModuleScreenRecorder::queryResult(rfb::Connection* conn, bool allowed, bool answered) {
  const bool again = recordQueryAgain.getValue();
  vlog.debug("QueryResult %p %d %d %d", ptr(conn), allowed, again, answered);
  // Logged before the check so withdrawn queries still show in the log; a null viewer was
  // withdrawn and is told nothing.
  if (!conn) return;
  try {
    extension_.sendQueryResult(conn, allowed, again, answered);
  } catch (const plat::Exception& e) {
    // The viewer's connection is failing; the queue goes on without it.
    rfb::Connection::logWriteError(&vlog, e);
  }
}

void SModuleScreenRecorder::uiStarted(bool started) {
  if (started) return;
  std::deque<Query> waiting;
  // Swapped first, so queue_ is already empty, and input flows again, while every waiting viewer
  // is refused.
  waiting.swap(queue_);
  for (const Query& q : waiting)
    queryResult(q.conn, false, false);
}

void SModuleScreenRecorder::recordingState(rfb::Connection* conn, bool recording) {
  vlog.debug("RecordingState %p %d", ptr(conn), recording);
  if (recording)
    recording_.insert(conn);
  else if (recording_.erase(conn) == 0)
    return;
  if (owner_) owner_->recordingStateChanged();
  const char* who = technicianMode_ ? "technician" : userNameOf(conn);
  vlog.status("Session recording %s by %s", recording ? "started" : "stopped", who);
  if (recordNotifyAlways.getValue()) {
    if (recording)
      notify(loc::tr(technicianMode_ ? "screenrecorder_nb_notify_always"
                                     : "screenrecorder_notify_always"),
             ipc::kSticky);
    else if (recording_.empty())
      notify("", 0);
    return;
  }
  const int seconds = recordNotifyDuration.getValue();
  if (seconds == 0) return;
  plat::String text;
  if (technicianMode_)
    text = plat::String(loc::tr(recording ? "screenrecorder_nb_notify_started"
                                          : "screenrecorder_nb_notify_stopped"));
  else
    text = loc::formatText(
        loc::trRaw(recording ? "screenrecorder_notify_started" : "screenrecorder_notify_stopped"),
        who);
  // With the default of 4 seconds this is 4000 ms; 0 seconds sends no notice at all.
  notify(text.c_str(), static_cast<uint32_t>(seconds) * 1000);
}

void SModuleScreenRecorder::notify(const char* text, uint32_t durationMs) {
  // The length goes out as a U8, so text is cut to 255 bytes on a character boundary; "" with 0
  // removes the notice.
  const size_t length = utf8Prefix(text, 255);
  rdr::FramedOutStream& os = ui_->writeMsg(ipc::kNotification);
  os.writeU8(static_cast<uint8_t>(length));
  os.writeBytes(text, static_cast<int>(length));
  os.writeU32(durationMs);
  os.endMsg(true);
}

void SModuleScreenRecorder::stopRecordings() {
  // The set changes only when the viewers report that they stopped.
  const std::set<rfb::Connection*> recording = recording_;
  for (rfb::Connection* conn : recording) {
    try {
      extension_.sendStop(conn);
    } catch (const plat::Exception& e) {
      rfb::Connection::logWriteError(&vlog, e);
    }
  }
}

bool SModuleScreenRecorder::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (std::strcmp(name, ipc::kStop) == 0) {
    stopRecordings();
    return true;
  }
  // Any message other than "recordStop" is read as a query result: id, then allowed and answered
  // bytes.
  const uint32_t id = body.readU32();
  const bool allowed = body.readU8() != 0;
  const bool answered = body.readU8() != 0;
  queryAnswered(id, allowed, answered);
  return true;
}

void SModuleScreenRecorder::keyEvent(uint32_t keysym, bool down) {
  // Viewers' keys and pointer moves are dropped while a query waits or is shown; clipboard text
  // below always passes.
  if (queue_.empty()) InputFilter::keyEvent(keysym, down);
}

void SModuleScreenRecorder::pointerEvent(rfb::Point pos, int buttonMask, bool relative) {
  if (queue_.empty()) InputFilter::pointerEvent(pos, buttonMask, relative);
}

void SModuleScreenRecorder::clientCutText(rfb::WireText text) {
  InputFilter::clientCutText(text);
}

// --- SFeatureScreenRecorder -------------------------------------------------------------------

SFeatureScreenRecorder::SFeatureScreenRecorder(score::SFeatureManager* manager)
    : SFeature("ScreenRecorder", manager) {
  // Technician products ask by default, set at default priority.
  if (manager->nbProduct) recordQuery.setTyped(true, plat::kPriorityDefault);
}

score::SModule* SFeatureScreenRecorder::createModule(score::SModuleMgr* core) {
  auto* module = new SModuleScreenRecorder(core);
  addRemoveModule(module, true);
  return module;
}

SModuleScreenRecorder* SFeatureScreenRecorder::getModule(score::SModuleMgr* core) const {
  // findModule is assumed to return the module createModule made, hence the static_cast.
  return static_cast<SModuleScreenRecorder*>(findModule(core));
}

}  // namespace screenrecorder
