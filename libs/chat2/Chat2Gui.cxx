/*
 * Turns chat messages into markup, shows them in the connected dialog's chat area, and turns the
 * person's typing into calls on the callback. addMsg builds one message's piece: a header of
 * sender and time, unless the message joins the previous message's group. It hands the piece to
 * show, which appends it to the newest block and opens a new block past kBlockBytes. show also
 * drops whole old blocks beyond the history's size and arms a zero-delay timer that lays out and
 * scrolls once per burst. Edit changes feed the pending state and the status line, and Return
 * reaches send through actionKey. Element pointers are set by buildHistory and buildInput and
 * cleared by detach, after which blocks keep their markup with no element.
 */
#include <chat2/Chat2Gui.h>

#include <chat2/Chat2Texts.h>
#include <chat2/ChatMsg.h>

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuLayout.h>
#include <mui/MuText.h>

#include <loc/Format.h>
#include <loc/LocaleData.h>
#include <loc/Localize.h>
#include <plat/Markup.h>
#include <plat/time.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <string>

namespace chat2 {

namespace {

// Runs during static initialisation, so the catalogue is registered before any loc::tr call here
// looks up a key; the comma yields true for the constant.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

constexpr int kSmall = 60;
constexpr int kNormal = 120;
constexpr int kStatusSize = 90;
constexpr const char* kDim = "disabledText";
constexpr const char* kBlanks = " \t\n\v\f\r";

int alignmentOf(int sender) {
  return sender == ChatMsg::Local ? plat::Markup::Paragraph::kRight
                                  : plat::Markup::Paragraph::kLeft;
}

// Milliseconds from then to now, truncated and held to the int range.
int msBetween(uint64_t then, uint64_t now) {
  // Times are 100-ns ticks, so 10000 of them make a millisecond: stamps 90 s apart differ by
  // 900,000,000 ticks, which is 90,000 ms and past kGroupMs. A stamp earlier than the last gives a
  // negative value, which still counts as within the group.
  const int64_t ms = (static_cast<int64_t>(now) - static_cast<int64_t>(then)) / 10000;
  return static_cast<int>(std::clamp<int64_t>(ms, INT_MIN, INT_MAX));
}

plat::String hoursAndMinutes(uint64_t time) {
  tm local{};
  // The stamp is turned into local broken-down time and formatted through loc::formatDateTime; a
  // null result gives an empty string.
  plat::localTime(local, static_cast<int64_t>(time));
  plat::DString out;
  loc::formatDateTime(out, 3, 0, local);
  return plat::String(out.c_str() ? out.c_str() : "");
}

int byteLength(const plat::String& text) {
  // A null text counts as zero; the count is in bytes, the unit of kMaxTextLength.
  return text.c_str() ? plat::strLen(text.c_str()) : 0;
}

}  // namespace

// The peer's name for headers is looked up once: from the viewer's side the peer is the user,
// otherwise the technician.
Chat2Gui::Chat2Gui(Callback* callback, bool viewerSide)
    : callback_(callback),
      viewerSide_(viewerSide),
      peerName_(loc::tr(viewerSide ? "chat2_Chat2Dlg_user" : "chat2_Chat2Dlg_technician")) {}

// detach takes this object off any elements still held as an observer, and both timers are stopped
// so that neither fires into a destroyed object.
Chat2Gui::~Chat2Gui() {
  detach();
  typingTimer_.stop();
  layoutTimer_.stop();
}

void Chat2Gui::buildHistory(mui::MuLayout* parent, mui::MuElement* reference) {
  // A second call does nothing, so the elements are made at most once per object, even after
  // detach.
  if (historyBuilt_) return;
  historyBuilt_ = true;
  parent_ = parent;
  chatArea_ = mui::MuLayout::create(parent, "chat", mui::MuLayout::kVertical);
  chatArea_->spacing = 2;
  scroll_ = mui::MuScroll::create(chatArea_, "history",
                                  mui::MuScroll::kVertical | mui::MuScroll::kBorder);
  mui::MuFrame* frame = mui::MuFrame::create(scroll_, "frame", nullptr, mui::MuFrame::kPlain);
  frame->setBgColour("contentBg");
  list_ = mui::MuLayout::create(frame, "list", mui::MuLayout::kVertical);
  inner_ = mui::MuLayout::create(list_, "inner", mui::MuLayout::kVertical);
  // The texts join as one: no spacing between them, which would read as a new group.
  inner_->spacing = 0;
  // Blocks gathered before the area existed hold markup only; they get their elements here, in
  // order, so each continues the one before.
  for (Block& block : blocks_) {
    block.text = newText();
    block.text->setMarkup(block.markup.c_str() ? block.markup.c_str() : "");
  }
  // The status line sits under the scroll in the chat area and starts as a blank; refreshStatus
  // fills it only if the input already exists.
  statusLine_ = mui::MuText::create(chatArea_, "status", " ", nullptr, 0);
  refreshStatus();
  layoutEnclosing();
  // The chat area takes the parent's spare room and the scroll takes the chat area's, so the
  // status line keeps its own height.
  parent->setChildMode(chatArea_, mui::MuLayout::kStretch, 1);
  if (reference) parent->moveChild(chatArea_, mui::MuLayout::kBefore, reference);
  chatArea_->setChildMode(scroll_, mui::MuLayout::kStretch, 1);
  scroll_->addRemoveObserver(this, true);
}

void Chat2Gui::buildInput(mui::MuLayout* parent, mui::MuElement* reference) {
  if (inputBuilt_) return;
  inputBuilt_ = true;
  parent_ = parent;
  inputRow_ = mui::MuLayout::create(parent, "chatInput", mui::MuLayout::kHorizontal);
  edit_ = mui::MuEdit::create(inputRow_, "edit", nullptr, mui::MuEdit::kText, 0);
  edit_->setPlaceholder(loc::tr(viewerSide_ ? "chat2_Chat2Gui_type_message_to_user"
                                            : "chat2_Chat2Gui_type_message_to_technician"));
  if (reference) parent->moveChild(inputRow_, mui::MuLayout::kBefore, reference);
  inputRow_->setChildMode(edit_, mui::MuLayout::kStretch, 1);
  // Changes under the input row, the edit's among them, reach changed.
  inputRow_->addRemoveObserver(this, true);
  // Sending is on once an input exists; setSendEnabled switches it later.
  sendingEnabled_ = true;
  refreshStatus();
}

void Chat2Gui::addMsg(const ChatMsg& msg) {
  const int sender = msg.sender;
  // closedAt_ is 0 until the person closes the panel, so until then every local or peer message
  // opens it; audit notices never do.
  if ((sender == ChatMsg::Local || sender == ChatMsg::Viewer) && owner_ && msg.time > closedAt_)
    owner_->setExpanded(true);
  // A message of the peer ends its typing notice.
  if (sender == ChatMsg::Viewer && peerTyping_) {
    peerTyping_ = false;
    refreshStatus();
    layoutEnclosing();
  }

  plat::DString piece;
  plat::Markup::Style small;
  small.size = kSmall;
  // A message joins the group only for the same sender within kGroupMs. lastSender_ starts as
  // kNoSender, which no message carries, so the first message, and the first after clear, always
  // gets a header.
  const bool sameGroup = sender == lastSender_ && msBetween(lastTime_, msg.time) <= kGroupMs;
  if (sameGroup) {
    // Local and peer messages in a group add nothing; consecutive audit notices are parted by a
    // line break and a small spacer instead.
    if (sender == ChatMsg::Audit) {
      piece.append("<br/>");
      plat::Markup::appendTextWithStyle(piece, " \n", small);
    }
  } else {
    const plat::String time = hoursAndMinutes(msg.time);
    plat::Markup::appendDivStart(piece, alignmentOf(sender), nullptr);
    plat::Markup::appendTextWithStyle(piece, "\n", small);
    // The header reads "You" then the time for own messages, the time then the peer's name for the
    // peer's, and the time alone for an audit notice, after a small leading line.
    if (sender == ChatMsg::Local)
      plat::Markup::appendBold(piece, loc::tr("chat2_Chat2Dlg_you"), nullptr, kNormal);
    else
      plat::Markup::appendStyledText(piece, time.c_str(), kDim, kNormal);
    piece.append(" ");
    if (sender == ChatMsg::Viewer)
      plat::Markup::appendBold(piece, peerName_.c_str(), nullptr, kNormal);
    else if (sender == ChatMsg::Local)
      plat::Markup::appendStyledText(piece, time.c_str(), kDim, kNormal);
    piece.append("</div>");
  }
  lastTime_ = msg.time;
  lastSender_ = sender;

  const char* text = msg.text.c_str() ? msg.text.c_str() : "";
  // Audit notices are italic and dim with no aligned div; other texts sit in a div, right for own
  // messages and left for the peer's.
  if (sender == ChatMsg::Audit) {
    plat::Markup::Style notice;
    notice.flags = plat::Markup::Style::kItalic;
    notice.colour = plat::String(kDim);
    plat::Markup::appendTextWithStyle(piece, text, notice);
  } else {
    plat::Markup::appendDivStart(piece, alignmentOf(sender), nullptr);
    plat::Markup::appendText(piece, text);
    piece.append("</div>");
  }
  show(piece);
}

void Chat2Gui::closedByPerson() {
  closedAt_ = static_cast<uint64_t>(plat::getSystemTime());
}

void Chat2Gui::show(const plat::DString& piece) {
  Block* last = &blocks_.back();
  // blocks_ is never empty. A block with no messages takes any piece whatever its size; otherwise,
  // for example, 4000 bytes held plus a 200-byte piece exceeds 4096 and opens a new block.
  if (last->messages > 0 && last->markup.length() + piece.length() > kBlockBytes) {
    blocks_.emplace_back();
    last = &blocks_.back();
    // Without a history area the new block holds markup only.
    if (inner_) last->text = newText();
  }
  last->markup.append(piece.c_str());
  ++last->messages;
  ++messages_;
  // What the history keeps, a block at a time.
  while (blocks_.size() > 1 &&
         messages_ - blocks_.front().messages >= static_cast<int>(Chat2History::kMaxMsgs))
    dropOldest();
  // Front blocks were dropped only while the rest alone still held kMaxMsgs: with a 10-message
  // front block, a total of 510 drops it and 505 keeps it, so up to a block beyond the newest 500
  // shows.
  if (!last->text) return;
  last->text->setMarkup(last->markup.c_str());
  // The timer starts only if idle, so messages arriving together share one layout and scroll in
  // timerFired.
  if (!layoutTimer_.isRunning()) layoutTimer_.start(0);
}

void Chat2Gui::dropOldest() {
  // Called only with at least two blocks, so a front remains after the pop.
  messages_ -= blocks_.front().messages;
  // The first text stays, the one automation reads as the history: it takes over the second's
  // markup, and the second goes.
  mui::MuText* first = blocks_.front().text;
  blocks_.pop_front();
  // Without elements, only the markup and the counts move.
  if (!first) return;
  Block& now = blocks_.front();
  first->setMarkup(now.markup.c_str() ? now.markup.c_str() : "");
  // The kept element inherits the removed one's link to the next text, so the chain stays
  // unbroken.
  first->setContinuation(now.text->continuation());
  inner_->eraseChild(now.text);
  now.text = first;
}

mui::MuText* Chat2Gui::newText() {
  // Only the first is "text"; each continues the one before it.
  auto* previous = dynamic_cast<mui::MuText*>(inner_->getChild(-1));
  mui::MuText* text = mui::MuText::create(inner_, previous ? nullptr : "text", nullptr, nullptr, 0);
  if (previous) previous->setContinuation(text);
  return text;
}

std::string Chat2Gui::markup() const {
  std::string all;
  // The blocks' markup is joined oldest first, null markup skipped, matching what the texts show.
  for (const Block& block : blocks_)
    if (block.markup.c_str()) all += block.markup.c_str();
  return all;
}

void Chat2Gui::clear() {
  // With the sender reset, the next message starts with a header.
  lastSender_ = kNoSender;
  lastTime_ = 0;
  // Every block but the first goes with its element; the first keeps its element, so the "text"
  // name stays.
  while (blocks_.size() > 1) {
    if (blocks_.back().text) inner_->eraseChild(blocks_.back().text);
    blocks_.pop_back();
  }
  blocks_.front().markup.clear();
  blocks_.front().messages = 0;
  messages_ = 0;
  layoutTimer_.stop();
  if (!blocks_.front().text) return;
  // With one element left, it continues nowhere.
  blocks_.front().text->setContinuation(nullptr);
  blocks_.front().text->setMarkup("");
  inner_->relayout();
}

void Chat2Gui::setPeerTyping(bool typing) {
  peerTyping_ = typing;
  refreshStatus();
  layoutEnclosing();
}

void Chat2Gui::setInputEnabled(bool enabled) {
  if (edit_) edit_->setEnabled(enabled);
}

void Chat2Gui::setVisible(bool visible) {
  // Before buildHistory there is nothing to show.
  if (!chatArea_) return;
  chatArea_->show(visible);
  parent_->relayout();
}

void Chat2Gui::detach() {
  // Observers come off before the pointers are dropped; typingTimer_ keeps running, so its
  // time-out can still report not typing.
  if (scroll_) scroll_->addRemoveObserver(this, false);
  if (inputRow_) inputRow_->addRemoveObserver(this, false);
  parent_ = nullptr;
  chatArea_ = nullptr;
  scroll_ = nullptr;
  list_ = nullptr;
  inner_ = nullptr;
  for (Block& block : blocks_)
    block.text = nullptr;
  layoutTimer_.stop();
  statusLine_ = nullptr;
  inputRow_ = nullptr;
  edit_ = nullptr;
}

void Chat2Gui::refreshStatus() {
  // Before the input exists, the status stays as it was.
  if (!edit_) return;
  const int n = byteLength(edit_->getText());
  const char* typing = peerTyping_ ? loc::tr(viewerSide_ ? "chat2_Chat2Gui_user_typing"
                                                         : "chat2_Chat2Gui_technician_typing")
                                   : nullptr;
  status_.clear();
  // Over the limit, the status counts the excess: 4100 bytes typed shows 4, followed by the typing
  // notice when the peer is typing.
  if (n > kMaxTextLength) {
    status_.append(
        loc::formatText(loc::trRaw("chat2_Chat2Gui_message_too_long"), n - kMaxTextLength).c_str());
    if (typing) {
      status_.append(", ");
      status_.append(typing);
    }
  } else if (typing) {
    status_.append(typing);
  }
  // changed compares this flag to decide whether the parent needs a relayout.
  statusShown_ = status_.length() > 0;
  if (!statusLine_) return;
  plat::DString line;
  // With nothing to say, the line still holds a blank at the status size.
  plat::Markup::appendStyledText(line, statusShown_ ? status_.c_str() : " ", nullptr, kStatusSize);
  statusLine_->setMarkup(line.c_str());
}

void Chat2Gui::changed(mui::MuElement* source) {
  // Only the edit's own changes count as typing, but any change lays out the enclosing layout.
  if (source == edit_ && edit_) {
    const int n = byteLength(edit_->getText());
    // Each change reports whether text is pending, and a non-empty edit restarts the 5-second
    // timer, whose expiry reports not typing.
    callback_->sendPending(n != 0);
    if (n != 0) typingTimer_.start(kTypingTimeoutMs);
    const bool wasShown = statusShown_;
    refreshStatus();
    // Only a status appearing or disappearing changes the parent's layout.
    if (statusShown_ != wasShown) relayoutParent();
  }
  layoutEnclosing();
}

bool Chat2Gui::timerFired(plat::Timer* timer) {
  // Any timer other than the layout timer is the typing time-out.
  if (timer != &layoutTimer_) {
    callback_->sendPending(false);
    return false;
  }
  if (!inner_) return false;
  inner_->relayout();
  // Scrolling to the list's full height brings the newest message into view.
  scroll_->setScrollPos({0, list_->getSize().height});
  return false;
}

bool Chat2Gui::actionKey(int index, mui::MuDialog* dialog) {
  // Only action key 0 is handled; returning true tells the dialog it was used.
  if (index != 0) return false;
  send();
  if (dialog) dialog->doLayout();
  return true;
}

void Chat2Gui::send() {
  // Before buildInput or after sending is disabled, nothing happens, and the panel isn't opened
  // either.
  if (!sendingEnabled_) return;
  if (owner_) owner_->setExpanded(true);
  if (!edit_) return;
  const plat::String typed = edit_->getText();
  // The status line already says by how much it is too long.
  if (byteLength(typed) > kMaxTextLength) return;
  std::string text(typed.c_str() ? typed.c_str() : "");
  // Blanks go from both ends, so "  hi\n" becomes "hi". For all-blank text, find_last_not_of gives
  // npos, npos + 1 wraps to 0, and the whole string is erased.
  text.erase(text.find_last_not_of(kBlanks) + 1);
  text.erase(0, text.find_first_not_of(kBlanks));
  // Nothing is sent and the edit keeps its blanks.
  if (text.empty()) return;
  callback_->sendMsg(text.c_str());
  // The edit clears once the text is handed on; the message itself appears when the server reports
  // it back.
  edit_->setText("");
}

void Chat2Gui::layoutEnclosing() {
  if (parent_ && parent_->parent()) parent_->parent()->doLayout();
}

void Chat2Gui::relayoutParent() {
  if (parent_) parent_->relayout();
}

}  // namespace chat2
