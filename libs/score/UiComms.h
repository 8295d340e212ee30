// The server core's end of the channel "Ui" to the user-interface process: it reads the user
// interface's requests and turns them into calls on the core, and writes the server's messages
// (their form: score/UiMsgs.h). Main thread only.

#pragma once

#include <score/UiMsgs.h>

#include <io/MsgIpc.h>
#include <plat/String.h>

#include <map>
#include <vector>

namespace feature {
class FeatureManager;
}
namespace svr {
class SConn;
}

namespace score {

class KivServerCore;

// Features by name with their effective state and their switch.
class SFeatureState {
 public:
  void set(const char* name, bool effective, bool switched);
  // In name order.
  std::vector<uimsg::FeatureEntry> entries() const;
  size_t size() const { return entries_.size(); }

 private:
  struct Flags {
    bool effective;
    bool switched;
  };
  std::map<plat::String, Flags> entries_;
};

class UiCommsWriter {
 public:
  explicit UiCommsWriter(io::MsgIpc* channel) : channel_(channel) {}

  void desktopStarted(bool started);
  void addRemConn(const ConnectionInfo& info, bool added);
  // The manager's features in registration order.
  void updateFeatures(const feature::FeatureManager& manager);
  void updateFeatures(const SFeatureState& state);
  void showStatusDialog();
  void showOptions(const char* page);
  void setServerExe(const char* name);
  void updateCoreStatus(const uint8_t abcd[4], int32_t e, int32_t f);
  void updatePrivacyStatus(bool on);
  void resolveEvent(const char* eventName);

 protected:
  io::MsgIpc* channel_;
};

class UiComms : public io::MsgIpc::Reader, public UiCommsWriter, private io::MsgIpc::Callback {
 public:
  explicit UiComms(KivServerCore* core);
  ~UiComms() override;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  // Who hears that the user interface's connection ended (null: nobody).
  void setClosedCallback(io::MsgIpc::Callback* callback) { closedCallback_ = callback; }

  // Null until the user interface reported one.
  const char* getLocale() const { return locale_.c_str(); }
  io::MsgIpc* channel() { return &channel_; }

  void sendFeatures(const feature::FeatureManager& manager) { updateFeatures(manager); }
  void sendConnection(const svr::SConn& conn, bool added);
  // "addRemConn" (record, 1) for every active connection of the server, in its order.
  void sendActiveConnections();
  // Gives the connection of a launched user interface to the channel, then "setServerExe".
  void attachUi(io::Io* io);

 private:
  void msgIpcClosed(io::MsgIpc& ipc) override;

  KivServerCore* core_;
  io::MsgIpc::Callback* closedCallback_ = nullptr;
  io::MsgIpc channel_;
  plat::String locale_;
};

}  // namespace score
