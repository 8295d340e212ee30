// Session recording in the user-interface process: shows the consent dialog the server asks for
// and sends its answer back with the query's id, and shows the recording notifications. At most
// one dialog and one notification exist; a new one replaces the old.
//
// User-interface thread only.
#pragma once

#include <screenrecorder/QueryDlg.h>

#include <sui/SUiModule.h>

#include <io/MsgIpc.h>
#include <ui/Notifier.h>

#include <cstdint>
#include <memory>

namespace screenrecorder {

class SUiScreenRecorder : public QueryDlg::Callback,
                          public io::MsgIpc::Reader,
                          public ui::Notifier::Callback {
 public:
  // Notifications through the process's notifier (sui::SystemNotifier).
  explicit SUiScreenRecorder(io::MsgIpc* channel);
  // Notifications through another notifier (tests).
  SUiScreenRecorder(io::MsgIpc* channel, std::unique_ptr<ui::Notifier> notifier);
  ~SUiScreenRecorder() override;

  // Deletes the dialog shown, then sends the answer to query id.
  void queryDone(QueryDlg* dialog, bool allowed, bool answered) override;
  // io::MsgIpc::Reader: "recordQuery" and "recordNotification".
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  // ui::Notifier::Callback: a sticky notification outlives its display time.
  bool nfnResult(ui::Notifier::Notification* notification, ui::Notifier::Result result) override;

  QueryDlg* dialog() const { return dialog_.get(); }
  bool notificationShown() const { return notification_ != nullptr; }

 private:
  void readQuery(rdr::InStream& body);
  void readNotification(rdr::InStream& body);
  void sendResult(uint32_t id, bool allowed, bool answered);

  io::MsgIpc* channel_;
  std::unique_ptr<ui::Notifier> notifier_;
  std::unique_ptr<ui::Notifier::Notification> notification_;
  bool sticky_ = false;
  std::unique_ptr<QueryDlg> dialog_;
  uint32_t dialogId_ = 0;
};

// The module of the feature "ScreenRecorder" in the user-interface process.
class SUiModuleNbScreenRecorder : public sui::SUiModule {
 public:
  explicit SUiModuleNbScreenRecorder(sui::SUiModuleMgr* app);
  ~SUiModuleNbScreenRecorder() override;

  SUiScreenRecorder& recorder() { return recorder_; }

 private:
  SUiScreenRecorder recorder_;
};

}  // namespace screenrecorder
