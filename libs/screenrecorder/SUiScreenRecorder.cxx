/*
 * Answers the server's consent queries and shows its recording notifications in the user-interface
 * process. A "recordQuery" with seconds opens a QueryDlg and remembers its id; the dialog's
 * queryDone sends "recordQueryResult" with that id. A query with seconds 0 is a withdrawal: it is
 * answered at once as not allowed and not answered. "recordNotification" creates a notifier
 * notification that replaces the previous one, or removes it for duration 0.
 */
#include <screenrecorder/RecordMsgs.h>
#include <screenrecorder/SUiScreenRecorder.h>
#include <screenrecorder/ScreenRecorderTexts.h>

#include <sui/SystemNotifier.h>

#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/Markup.h>
#include <rdr/InStream.h>

#include <cstring>

namespace screenrecorder {

namespace {

plat::LogSrc vlog("SUiScreenRecorder");

[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

constexpr unsigned kStickyFlag = 0x10;

}  // namespace

SUiScreenRecorder::SUiScreenRecorder(io::MsgIpc* channel)
    : SUiScreenRecorder(channel, std::make_unique<sui::SystemNotifier>()) {}

SUiScreenRecorder::SUiScreenRecorder(io::MsgIpc* channel, std::unique_ptr<ui::Notifier> notifier)
    : channel_(channel), notifier_(std::move(notifier)) {
  // processMsg tells the two apart only by comparing against "recordQuery"; every other name is
  // read as a notification.
  channel_->addReader(ipc::kNotification, this);
  channel_->addReader(ipc::kQuery, this);
}

SUiScreenRecorder::~SUiScreenRecorder() {
  // The dialog and the notification are freed before the notifier that made the notification, and
  // the reader is removed last.
  dialog_.reset();
  notification_.reset();
  notifier_.reset();
  channel_->removeReader(this);
}

bool SUiScreenRecorder::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (std::strcmp(name, ipc::kQuery) == 0)
    readQuery(body);
  else
    readNotification(body);
  return true;
}

void SUiScreenRecorder::readQuery(rdr::InStream& body) {
  const uint32_t id = body.readU32();
  const unsigned seconds = body.readU16();
  if (seconds == 0) {
    // Withdrawn: the server waits for an answer all the same. Only that query's dialog goes.
    vlog.debug("Query %u withdrawn", id);
    // The id check keeps a late withdrawal of an older query from closing a newer query's dialog.
    if (dialog_ && dialogId_ == id) dialog_.reset();
    sendResult(id, false, false);
    return;
  }
  const plat::String text = body.readString(ipc::kMaxQueryText);
  vlog.debug("Query %u for %u s", id, seconds);
  // A dialog shown before goes without an answer.
  dialog_.reset();
  dialog_ = std::make_unique<QueryDlg>(this, text.c_str(), seconds);
  dialogId_ = id;
}

void SUiScreenRecorder::readNotification(rdr::InStream& body) {
  const plat::String text = body.readShortString();
  const uint32_t duration = body.readU32();
  // The top bit marks a sticky notification: ipc::kSticky has it, while 4000 (4 s) does not.
  // kSticky becomes a display time of -1 after the int32_t cast below.
  sticky_ = (duration & 0x80000000) != 0;
  if (duration == 0) {
    notification_.reset();
    return;
  }
  ui::Notifier::NfnParams request;
  plat::DString markup;
  plat::Markup::appendText(markup, text.c_str());
  request.text = markup.c_str();
  request.displayTimeMs = static_cast<int32_t>(duration);
  request.callback = this;
  request.flags = sticky_ ? kStickyFlag : 0;
  std::unique_ptr<ui::Notifier::Notification> shown = notifier_->newNfn(request);
  // Assigning destroys the notification shown before, so only the newest stays.
  notification_ = std::move(shown);
}

bool SUiScreenRecorder::nfnResult(ui::Notifier::Notification* notification,
                                  ui::Notifier::Result result) {
  // Results for a notification already replaced are ignored.
  if (notification != notification_.get()) return false;
  // A sticky notification's timeout leaves notification_ in place; any other result drops it.
  if (sticky_ && result == ui::Notifier::TimedOut) return true;
  notification_.reset();
  return false;
}

void SUiScreenRecorder::queryDone(QueryDlg*, bool allowed, bool answered) {
  dialog_.reset();
  sendResult(dialogId_, allowed, answered);
}

void SUiScreenRecorder::sendResult(uint32_t id, bool allowed, bool answered) {
  rdr::FramedOutStream& os = channel_->writeMsg(ipc::kQueryResult);
  os.writeU32(id);
  os.writeU8(allowed ? 1 : 0);
  os.writeU8(answered ? 1 : 0);
  os.endMsg(true);
}

// --- SUiModuleNbScreenRecorder ----------------------------------------------------------------

SUiModuleNbScreenRecorder::SUiModuleNbScreenRecorder(sui::SUiModuleMgr* app)
    : SUiModule("ScreenRecorder", app), recorder_(app->serverChannel()) {}

SUiModuleNbScreenRecorder::~SUiModuleNbScreenRecorder() = default;

}  // namespace screenrecorder
