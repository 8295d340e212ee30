// The user-interface process's end of the support session ("NbSvr"): it reads the session
// module's messages from the channel to the server, makes, replaces and drives the two session
// dialogs (the start dialog until the user has accepted a technician, the connected dialog
// after), and sends the user's actions back. The dialogs come from a factory, since they are
// the toolkit's; without one the messages are read and logged, and nothing is shown.
// Main thread only.

#pragma once

#include <sui/SUiModule.h>

#include <io/MsgIpc.h>
#include <plat/Exception.h>

#include <memory>
#include <string>

namespace chat2 {
class SUiModuleChat2;
}

namespace nbSvr {

// Who the technician is, as the session module sends it with every status.
struct TechnicianDetails {
  std::string name;
  std::string email;
  std::string team;
};

// What both session dialogs do.
class UiDlg {
 public:
  virtual ~UiDlg() = default;
  // e's message; on the start dialog e's type name is the error code.
  virtual void showMsg(const plat::Exception& e, bool isError, bool canRetry,
                       const TechnicianDetails& details) = 0;
  virtual void sessionEnded(const char* reason) = 0;
  // To the front ("fg": a second start of the program).
  virtual void showAndActivate() = 0;
};

// The start dialog as the module drives it (UiStartDlg on the toolkit).
class UiStartView : public UiDlg {
 public:
  virtual void showCodePage() = 0;
  virtual void showConfirmPage() = 0;
};

// The connected dialog as the module drives it (UiConnectedDlg on the toolkit).
class UiConnectedView : public UiDlg {
 public:
  // The server's mode changed (the lines that depend on it: elevated access).
  virtual void modeChanged() = 0;
  // The stop-recording button.
  virtual void showRecordStop(bool show) = 0;
  // The line that says a file transfer is active.
  virtual void showFileTransfer(bool show) = 0;
};

class SUiModuleNbSvr;

// Makes the dialogs; each is shown by its maker. The connected dialog carries the chat module's
// panel.
class UiDlgFactory {
 public:
  virtual ~UiDlgFactory() = default;
  virtual std::unique_ptr<UiStartView> makeStartDlg(SUiModuleNbSvr* module,
                                                    sui::SUiModule* elevate) = 0;
  virtual std::unique_ptr<UiConnectedView> makeConnectedDlg(SUiModuleNbSvr* module,
                                                            chat2::SUiModuleChat2* chat) = 0;
};

class SUiModuleNbSvr : public sui::SUiModule, private io::MsgIpc::Reader {
 public:
  // factory may be null (no dialogs); chat may be null.
  SUiModuleNbSvr(sui::SUiModuleMgr* app, chat2::SUiModuleChat2* chat, UiDlgFactory* factory);
  ~SUiModuleNbSvr() override;

  // The user's actions, from the dialogs.
  void sendCodeEntered(bool entered, const char* code);
  void sendAcceptConnect();
  void sendRetryClicked();
  void sendStopClicked();
  void sendRecordStop();

  UiStartView* startDlg() const { return startDlg_.get(); }
  UiConnectedView* connectedDlg() const { return connectedDlg_.get(); }

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void send(const char* name);
  void makeStartDlg(const char* why);
  UiDlg* currentDlg() const;

  chat2::SUiModuleChat2* chat_;
  UiDlgFactory* factory_;
  std::unique_ptr<UiStartView> startDlg_;
  std::unique_ptr<UiConnectedView> connectedDlg_;
};

}  // namespace nbSvr
