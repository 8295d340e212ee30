// Session recording in the server. A viewer records on its own side; the server decides whether
// it may (setting SessionRecordEnable, permission w and, in technician mode, a viewer that logs
// its recordings), asks the person at the desktop first when RecordQuery is set, tells the
// viewer the answer, keeps the set of viewers that record, tells the person through
// notifications and lets them stop every recording.
//
// Queries wait in arrival order; only the first is shown, and while any waits the viewers' keys
// and pointer are held back, so that nobody clicks the answer for the person. Each query shown
// has an id that its answer must carry: a stray answer (one that crossed a withdrawal) never
// counts for the next query. A viewer that may not record is refused at once, and a viewer has
// at most one query waiting.
//
// The feature "ScreenRecorder" makes one module per server core. Main thread only.
#pragma once

#include <screenrecorder/server/SScreenRecorderExtension.h>

#include <score/SFeature.h>
#include <score/SModule.h>

#include <io/MsgIpc.h>
#include <plat/ConfigParameter.h>
#include <plat/NonCopyable.h>
#include <rfb/InputHandler.h>

#include <cstdint>
#include <deque>
#include <set>

namespace screenrecorder {

extern plat::BoolParameter sessionRecordEnable;
extern plat::BoolParameter recordQuery;
extern plat::BoolParameter recordNotifyAlways;
extern plat::IntParameter recordNotifyDuration;
extern plat::BoolParameter recordQueryAgain;

class SModuleScreenRecorder : public score::SModule,
                              public plat::ParameterChangedCallback,
                              public SScreenRecorderExtension::Callback,
                              public io::MsgIpc::Reader,
                              public rfb::InputFilter {
 public:
  // The owner hears when the set of recording viewers changes.
  class Callback {
   public:
    virtual void recordingStateChanged() = 0;
    virtual ~Callback() = default;
  };

  explicit SModuleScreenRecorder(score::SModuleMgr* core);
  ~SModuleScreenRecorder() override;

  // Null: nobody is told.
  void setCallback(Callback* owner) { owner_ = owner; }
  // True while at least one viewer records.
  bool isRecording() const { return !recording_.empty(); }
  // The queries waiting, the one shown first.
  size_t queriesWaiting() const { return queue_.size(); }
  bool canRecord(rfb::Connection* conn) const;
  SScreenRecorderExtension& extension() { return extension_; }

  // score::SModule
  void uiStarted(bool started) override;
  void connectionChanged(svr::SConn* conn, const kdauth::Permissions& previous) override;

  // SScreenRecorderExtension::Callback
  void connectionActive(rfb::Connection* conn, bool active) override;
  void startQuery(rfb::Connection* conn, unsigned seconds) override;
  void cancelQuery(rfb::Connection* conn) override;
  void recordingState(rfb::Connection* conn, bool recording) override;

  // rfb::InputFilter: keys and pointer wait for no query, clipboard text always passes.
  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(rfb::Point pos, int buttonMask, bool relative) override;
  void clientCutText(rfb::WireText text) override;

 private:
  struct Query {
    uint32_t id;
    rfb::Connection* conn;  // null once the viewer withdrew it or went
    unsigned seconds;
  };

  // plat::ParameterChangedCallback
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  // io::MsgIpc::Reader
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  void permChange(rfb::Connection* conn);
  void sendQueryToUi();
  void queryAnswered(uint32_t id, bool allowed, bool answered);
  void queryResult(rfb::Connection* conn, bool allowed, bool answered);
  void notify(const char* text, uint32_t durationMs);
  void stopRecordings();

  io::MsgIpc* ui_;
  SScreenRecorderExtension extension_{this};
  const bool technicianMode_;
  std::set<rfb::Connection*> recording_;
  // The connections that announced "ScreenRecord" and are active.
  std::set<rfb::Connection*> active_;
  std::deque<Query> queue_;
  uint32_t nextId_ = 1;
  bool installed_ = false;
  bool destroying_ = false;
  plat::ConfigParameter::CallbackHolder watchEnable_;
  plat::ConfigParameter::CallbackHolder watchQuery_;
  Callback* owner_ = nullptr;
};

class SFeatureScreenRecorder : public score::SFeature {
 public:
  // In technician mode RecordQuery is on by default.
  explicit SFeatureScreenRecorder(score::SFeatureManager* manager);

  score::SModule* createModule(score::SModuleMgr* core) override;
  // The core's module; null when the feature has none there (switched off).
  SModuleScreenRecorder* getModule(score::SModuleMgr* core) const;
};

}  // namespace screenrecorder
