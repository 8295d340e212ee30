// The chat in the server: the feature "Chat2" makes one module per server core, which joins the
// viewers (the extension "Chat2"), the user-interface process (the core's "Ui" channel) and the
// history, which it keeps as the core's module state "SModuleChat2" so that a server started
// again shows the same conversation. Main thread only.
#pragma once

#include <chat2/ChatMsg.h>
#include <chat2/server/SChat2Extension.h>

#include <score/SFeature.h>
#include <score/SModule.h>

#include <io/MsgIpc.h>
#include <plat/NonCopyable.h>
#include <plat/TimerManager.h>
#include <rdr/Serializable.h>

namespace smisc {
class ModuleStateRegistry;
}

namespace chat2 {

class SModuleChat2 : public score::SModule,
                     public io::MsgIpc::Reader,
                     public SChat2Extension::Callback,
                     public Chat2History::Callback,
                     public rdr::Serializable,
                     private plat::Timer::Callback {
 public:
  static constexpr const char* kStateName = "SModuleChat2";

  // Offers the extension and restores a saved history (reported to the user interface, which
  // drops it when none is connected yet).
  explicit SModuleChat2(score::SModuleMgr* core);
  ~SModuleChat2() override;

  // io::MsgIpc::Reader: "sendChatMessage", "sendChatPending", "replayChatMsgs".
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  // SChat2Extension::Callback.
  void viewerMsg(const char* text) override;
  void auditMsg(const char* text) override;
  void viewerPending(bool typing) override;
  // Chat2History::Callback: to the user interface; a failure to send is dropped.
  void msgAdded(const ChatMsg& msg) override;
  void msgsCleared() override;
  // rdr::Serializable: the history's saved form.
  void serializeIn(rdr::InStream& in) override;
  void serializeOut(rdr::OutStream& out) override;

  SChat2Extension& extension() { return extension_; }
  const Chat2History& history() const { return history_; }

 private:
  void add(ChatMsg::Sender sender, const char* text);
  void saveState();
  // plat::Timer::Callback: the history is written once the messages that came together are in.
  bool timerFired(plat::Timer* timer) override;
  template <typename Write>
  void sendToUi(Write&& write);

  io::MsgIpc* ui_;
  Chat2History history_{this};
  SChat2Extension extension_{this};
  smisc::ModuleStateRegistry& registry_;
  // Saving after each message would stamp each of a burst only once all before it were on disk,
  // seconds after they arrived.
  plat::Timer saveTimer_{this};
};

class SFeatureChat2 : public score::SFeature {
 public:
  explicit SFeatureChat2(score::SFeatureManager* manager);
  score::SModule* newModule(score::SModuleMgr* core) override;
};

}  // namespace chat2
