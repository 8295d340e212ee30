/*
 * Gives a chat message its one binary form and keeps a server's chat history bounded. writeTo and
 * readFrom mirror each other field for field. The history appends, trims from the front, and
 * reports each change to its callback, so a listener can rebuild its view from msgsCleared
 * followed by msgAdded calls.
 */
#include <chat2/ChatMsg.h>

#include <plat/time.h>
#include <plat/utf8.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

namespace chat2 {

ChatMsg::ChatMsg(Sender sender, const char* text)
    : time(static_cast<uint64_t>(plat::getSystemTime())), sender(sender), text(text ? text : "") {}

void writeText(rdr::OutStream& out, const char* text) {
  if (!text) text = "";
  // Null is written as empty, and the length is cut back to whole UTF-8 characters within
  // kMaxTextLength.
  out.writeString(text, plat::utf8CutLength(text, plat::strLen(text), kMaxTextLength));
}

void ChatMsg::writeTo(rdr::OutStream& out) const {
  out.writeU64(time);
  out.writeU8(sender);
  writeText(out, text.c_str());
}

std::unique_ptr<ChatMsg> ChatMsg::readFrom(rdr::InStream& in) {
  const uint64_t time = in.readU64();
  const uint8_t sender = in.readU8();
  plat::String text = in.readString(kMaxTextLength, true);
  return std::make_unique<ChatMsg>(time, sender, std::move(text));
}

void Chat2History::add(std::unique_ptr<ChatMsg> msg) {
  msgs_.push_back(std::move(msg));
  // Trimming happens before the report, so the callback sees the new message with at most kMaxMsgs
  // held.
  while (msgs_.size() > kMaxMsgs)
    msgs_.pop_front();
  callback_->msgAdded(*msgs_.back());
}

void Chat2History::replay() {
  callback_->msgsCleared();
  for (const std::unique_ptr<ChatMsg>& msg : msgs_)
    callback_->msgAdded(*msg);
}

void Chat2History::serializeOut(rdr::OutStream& out) const {
  out.writeU32(static_cast<uint32_t>(msgs_.size()));
  for (const std::unique_ptr<ChatMsg>& msg : msgs_)
    msg->writeTo(out);
}

void Chat2History::serializeIn(rdr::InStream& in) {
  msgs_.clear();
  callback_->msgsCleared();
  const uint32_t count = in.readU32();
  // With the top bit set, the history is left empty and the callback has already been told it was
  // cleared.
  if (count & 0x80000000u) return;
  // Only what the history would keep is shown: the older ones are read past.
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<ChatMsg> msg = ChatMsg::readFrom(in);
    // Each message is still read so the stream advances: with 600 saved, i from 0 to 99 is skipped
    // and the last 500 are kept.
    if (count - i > kMaxMsgs) continue;
    msgs_.push_back(std::move(msg));
    callback_->msgAdded(*msgs_.back());
  }
}

}  // namespace chat2
