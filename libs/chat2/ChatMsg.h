// One chat message and the history of a server core's chat.
//
// A message has one binary form wherever it goes (the user interface's messages, the saved
// module state): U64 time (UTC, 100-ns ticks since 1601), U8 sender, U32 length and at most
// kMaxTextLength bytes of UTF-8 text. The history keeps the newest kMaxMsgs messages, oldest
// first, so that saving it stays cheap in a long session; its saved form is
// a U32 count and the messages.
//
// Main thread of the server (the history) or of the user interface (a message read there).
#pragma once

#include <plat/NonCopyable.h>
#include <plat/String.h>
#include <rdr/Serializable.h>

#include <cstdint>
#include <deque>
#include <memory>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace chat2 {

constexpr int kMaxTextLength = 4096;

// Writes a message's text in its wire form, cut to at most kMaxTextLength bytes of whole
// characters: a text read back repaired may have grown past that, each bad byte into three.
void writeText(rdr::OutStream& out, const char* text);

class ChatMsg {
 public:
  // No message is ever made with sender 2: the chat window's "nothing shown yet".
  enum Sender : uint8_t { Local = 0, Viewer = 1, Audit = 3 };

  // Stamped with the current system time.
  ChatMsg(Sender sender, const char* text);
  ChatMsg(uint64_t time, uint8_t sender, plat::String text)
      : time(time), sender(sender), text(std::move(text)) {}

  // Writes the text as writeText does.
  void writeTo(rdr::OutStream& out) const;
  // Refuses a longer text ("String exceeds maximum length"); repairs invalid UTF-8.
  static std::unique_ptr<ChatMsg> readFrom(rdr::InStream& in);

  uint64_t time;
  uint8_t sender;
  plat::String text;
};

class Chat2History : public plat::NonCopyable {
 public:
  // The newest messages kept: a long session's history stays small enough to save after each.
  static constexpr size_t kMaxMsgs = 500;

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void msgAdded(const ChatMsg& msg) = 0;
    virtual void msgsCleared() = 0;
  };

  explicit Chat2History(Callback* callback) : callback_(callback) {}

  // Appends (dropping the oldest beyond kMaxMsgs), then reports it.
  void add(std::unique_ptr<ChatMsg> msg);
  // "Cleared", then every message oldest first; the history stays as it is.
  void replay();
  void serializeOut(rdr::OutStream& out) const;
  // Empties the history ("cleared"), then reads the saved form, reporting each message as it is
  // appended. A count with its top bit set leaves it empty; of a longer saved history only the
  // newest kMaxMsgs are kept. A read error leaves what was read before it and is thrown on.
  void serializeIn(rdr::InStream& in);

  const std::deque<std::unique_ptr<ChatMsg>>& msgs() const { return msgs_; }

 private:
  Callback* callback_;
  std::deque<std::unique_ptr<ChatMsg>> msgs_;
};

}  // namespace chat2
