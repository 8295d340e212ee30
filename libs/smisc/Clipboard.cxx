/*
 * Carries clipboard text over the user-interface channel as "<u32 length><bytes>" messages.
 * writeCutText builds them, and CutTextReader reassembles them across calls. Each side's
 * processMsg returns false until a whole text is in, then hands it on and resets the reader for
 * the next length. SModuleClipboard sits in the server's input chain and forwards viewer texts,
 * while SUiClipboard feeds the local clipboard monitor and reports local changes back.
 */
#include <smisc/Clipboard.h>

#include <smisc/SmiscTexts.h>

#include <svr/SServerRfb.h>
#include <svr/ServerParams.h>

#include <loc/Format.h>
#include <loc/Localize.h>
#include <loc/TimeString.h>
#include <plat/DString.h>
#include <plat/Markup.h>
#include <rdr/InStream.h>
#include <ui/ClipboardText.h>

#include <cstring>

namespace smisc {

// --- CutTextReader ----------------------------------------------------------------------------

rdr::Span CutTextReader::read(rdr::InStream& body, const char* msgName) {
  // Only an idle reader takes a new length; while bytes are pending, later calls continue the same
  // text.
  if (bytes_.idle()) {
    const uint32_t length = body.readU32();
    const auto limit = static_cast<uint32_t>(ui::params::maxClipboardIpcLength.getValue());
    if (length > limit)
      throw plat::ProtocolError().formatMessage("%s: text of %u bytes, more than %u", msgName,
                                                length, limit);
    // An empty text never arms the reader. It comes back at once as length 0 with a non-null
    // pointer, so callers treat it as complete.
    if (length == 0) {
      static const uint8_t empty = 0;
      return rdr::Span{0, &empty};
    }
    bytes_.init(&body, static_cast<int>(length), nullptr, true);
  }
  return bytes_.read(false);
}

void writeCutText(io::MsgIpc& channel, const char* name, const void* data, int length) {
  rdr::FramedOutStream& os = channel.writeMsg(name);
  os.writeU32(static_cast<uint32_t>(length));
  os.writeBytes(data, length);
  os.endMsg(true);
}

void writeEnableClipboard(io::MsgIpc& channel, bool enabled) {
  rdr::FramedOutStream& os = channel.writeMsg(clipmsg::kEnableClipboard);
  os.writeU8(enabled ? 1 : 0);
  os.endMsg(true);
}

bool readEnableClipboard(rdr::InStream& body) {
  return body.readU8() != 0;
}

// --- SModuleClipboard -------------------------------------------------------------------------

SModuleClipboard::SModuleClipboard(score::SModuleMgr* core)
    : SModule(core), channel_(core->getUiIpc()) {
  channel_->addReader(clipmsg::kServerCutText, this);
  core->getServer()->addRemoveInputFilter(this, true);
}

SModuleClipboard::~SModuleClipboard() {
  core->getServer()->addRemoveInputFilter(this, false);
  channel_->removeReader(this);
}

void SModuleClipboard::clientCutText(rfb::WireText text) {
  logs::clipboard.debug("Got client cut text length %d", text.length);
  writeCutText(*channel_, clipmsg::kClientCutText, text.data, text.length);
}

bool SModuleClipboard::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  rdr::Span text = reader_.read(body, name);
  // The text is still partial: the reader keeps its state and waits for more of the body.
  if (!text.data) return false;
  logs::clipboard.debug("sending server cut length %d", text.length);
  core->getServer()->serverCutText(
      rfb::WireText{reinterpret_cast<const char*>(text.data), text.length});
  // This is required before the next message, whose body starts with a fresh length.
  reader_.reset();
  return true;
}

void SModuleClipboard::updateStatus(score::SModuleMgr*) {
  // One flag covers both directions: exchange is on when either accepting or sending cut text is
  // allowed.
  const bool enabled = svr::params::acceptCutText.getValue() || svr::params::sendCutText.getValue();
  writeEnableClipboard(*channel_, enabled);
}

void SModuleClipboard::uiStarted(bool) {
  // A partial text from the previous user-interface process is dropped, so the new process's first
  // message is read from its length.
  reader_.reset();
}

// --- SUiClipboard -----------------------------------------------------------------------------

SUiClipboard::SUiClipboard(io::MsgIpc* channel, const char* displayName, ui::Notifier* notifier)
    : channel_(channel), notifier_(notifier), monitor_(this, displayName) {
  channel_->addReader(clipmsg::kClientCutText, this);
  channel_->addReader(clipmsg::kEnableClipboard, this);
}

SUiClipboard::~SUiClipboard() {
  channel_->removeReader(this);
}

bool SUiClipboard::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  // Only two names are registered here, so every other message is a cut text.
  if (strcmp(name, clipmsg::kEnableClipboard) == 0) {
    serverEnabled_ = readEnableClipboard(body);
    updateMonitoring();
    return true;
  }
  rdr::Span text = reader_.read(body, name);
  if (!text.data) return false;
  monitor_.setText(reinterpret_cast<const char*>(text.data), text.length);
  reader_.reset();
  return true;
}

void SUiClipboard::setDesktopStarted(bool started) {
  desktopStarted_ = started;
  updateMonitoring();
}

void SUiClipboard::updateMonitoring() {
  const bool wanted = desktopStarted_ && serverEnabled_;
  // The monitor is switched only when wanted changes; for example, a second
  // setDesktopStarted(true) does nothing.
  if (wanted == monitoring_) return;
  monitoring_ = wanted;
  monitor_.enable(wanted);
}

void SUiClipboard::clipboardChanged(int length, const char* text) {
  writeCutText(*channel_, clipmsg::kServerCutText, text, length);
}

void SUiClipboard::clipboardTooLong(int64_t length, int limit) {
  logs::clipboard.info("Clipboard text of %lld bytes or more not sent: the limit is %d",
                       static_cast<long long>(length), limit);
  // The refusal is logged even when no notifier was given.
  if (!notifier_) return;
  const plat::String text =
      loc::formatText(loc::trRaw("smisc_clipboard_too_long"),
                      loc::byteSizeString(static_cast<uint64_t>(length)).c_str(),
                      loc::byteSizeString(static_cast<uint64_t>(limit)).c_str());
  ui::Notifier::NfnParams request;
  plat::DString markup;
  // The text is escaped as markup. request.text points into markup, which lives until newNfn
  // returns.
  request.text = plat::Markup::appendText(markup, text.c_str()).c_str();
  request.displayTimeMs = 7000;
  // A newer refusal replaces the one shown.
  tooLong_ = notifier_->newNfn(request);
}

}  // namespace smisc
