// The chat's window content in the connected dialog: the conversation (messages grouped under a
// header of sender and time while the same side writes within a minute), a status line for the
// peer's typing and for a message that is too long, and the input row. It hears the person's
// typing and Return and tells its callback what to send; a message shows only once the server
// echoes it. The dialog owns the elements; it calls detach before it destroys them.
//
// A new message costs the same however long the conversation is: it goes into the newest of
// the texts that show the conversation, each holding a few messages, and the messages that came
// together are laid out once, on the loop. The texts join without a gap, and the first ("text")
// reads to automation as the whole conversation. Like the server's history, the conversation
// keeps its newest messages.
//
// User-interface thread only.
#pragma once

#include <mui/MuDialog.h>
#include <mui/MuElement.h>

#include <plat/DString.h>
#include <plat/NonCopyable.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <deque>
#include <string>

namespace mui {
class MuEdit;
class MuLayout;
class MuScroll;
class MuText;
}  // namespace mui

namespace chat2 {

class ChatMsg;

class Chat2Gui : public mui::MuObserver,
                 public plat::Timer::Callback,
                 public mui::ActionKeyCallback,
                 public plat::NonCopyable {
 public:
  static constexpr int kTypingTimeoutMs = 5000;
  // Messages of one side this close together share a header.
  static constexpr int kGroupMs = 60000;
  // lastSender before any message.
  static constexpr int kNoSender = 2;
  // The conversation shows in texts of about this much markup each, so that a new message
  // measures one short text again, however long the conversation is.
  static constexpr int kBlockBytes = 4096;

  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void sendMsg(const char* text) = 0;
    virtual void sendPending(bool typing) = 0;
  };

  // The dialog that shows the chat area.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void setExpanded(bool expanded) = 0;
  };

  // viewerSide: the technician's side (the peer is the user); this program's is the desktop's.
  Chat2Gui(Callback* callback, bool viewerSide);
  ~Chat2Gui() override;

  // Each builds once, into parent before reference (or at its end).
  void buildHistory(mui::MuLayout* parent, mui::MuElement* reference);
  void buildInput(mui::MuLayout* parent, mui::MuElement* reference);

  // A message of either side opens the panel, unless it was written before the person last
  // closed the panel: a burst already on its way when the person closed it leaves it closed.
  void addMsg(const ChatMsg& msg);
  void closedByPerson();
  void clear();
  void setPeerTyping(bool typing);
  void setSendEnabled(bool enabled) { sendingEnabled_ = enabled; }
  void setInputEnabled(bool enabled);
  void setVisible(bool visible);
  // Forgets every element: later calls change nothing on screen.
  void detach();
  void send();
  void refreshStatus();

  void setOwner(Owner* owner) { owner_ = owner; }

  // mui::MuObserver: the edit's changes.
  void changed(mui::MuElement* source) override;
  // plat::Timer::Callback: the typing time-out.
  bool timerFired(plat::Timer* timer) override;
  // mui::ActionKeyCallback: Return sends.
  bool actionKey(int index, mui::MuDialog* dialog) override;

  // The conversation as shown: its newest messages, as many as the history keeps, and at most a
  // block of older ones.
  std::string markup() const;
  const plat::DString& statusText() const { return status_; }
  bool statusShown() const { return statusShown_; }
  bool sendingEnabled() const { return sendingEnabled_; }
  bool peerTyping() const { return peerTyping_; }
  mui::MuLayout* chatArea() const { return chatArea_; }
  mui::MuEdit* edit() const { return edit_; }
  bool typingTimerRunning() const { return typingTimer_.isRunning(); }

 private:
  // Some messages' markup, shown by one text element (none while no chat area shows it).
  struct Block {
    plat::DString markup;
    int messages = 0;
    mui::MuText* text = nullptr;
  };

  // The parent layout's parent, asked to lay itself out.
  void layoutEnclosing();
  void relayoutParent();
  // Appends one message's markup to what the chat area shows.
  void show(const plat::DString& piece);
  void dropOldest();
  // A text after the last, continuing it.
  mui::MuText* newText();

  Callback* callback_;
  Owner* owner_ = nullptr;
  const bool viewerSide_;
  const plat::String peerName_;
  int lastSender_ = kNoSender;
  uint64_t lastTime_ = 0;
  // When the person last closed the panel, in the messages' time (0: never).
  uint64_t closedAt_ = 0;
  // Oldest first; never empty.
  std::deque<Block> blocks_ = std::deque<Block>(1);
  int messages_ = 0;
  plat::DString status_;
  bool sendingEnabled_ = false;
  bool statusShown_ = false;
  bool peerTyping_ = false;
  plat::Timer typingTimer_{this};
  // The history laid out and scrolled to its end once the messages that came together are in.
  plat::Timer layoutTimer_{this};

  mui::MuLayout* parent_ = nullptr;
  mui::MuLayout* chatArea_ = nullptr;
  mui::MuScroll* scroll_ = nullptr;
  mui::MuLayout* list_ = nullptr;
  mui::MuLayout* inner_ = nullptr;
  mui::MuText* statusLine_ = nullptr;
  mui::MuLayout* inputRow_ = nullptr;
  mui::MuEdit* edit_ = nullptr;
  bool historyBuilt_ = false;
  bool inputBuilt_ = false;
};

}  // namespace chat2
