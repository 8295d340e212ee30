// A server manager, features that make recording modules, a core owner, and the user
// interface's end of the "Ui" channel over an in-memory connection that records every message
// with its raw body.

#pragma once

#include <score/KivServerCore.h>
#include <score/SFeature.h>
#include <score/SModule.h>

#include <svr/tests/TestViewer.h>

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <io/testing/MemIo.h>
#include <os/AppInfo.h>
#include <plat/LogSrc.h>
#include <plat/TimerManager.h>
#include <plat/tests/LogTestDest.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace score::test {

// Events seen by every module, in order: "<module>:<event>".
inline std::vector<std::string>& eventLog() {
  static std::vector<std::string> log;
  return log;
}

class RecordingModule : public SModule {
 public:
  RecordingModule(SModuleMgr* core, std::string name) : SModule(core), name(std::move(name)) {
    eventLog().push_back(this->name + ":created");
  }
  ~RecordingModule() override { eventLog().push_back(name + ":deleted"); }

  void configChanged(SModuleMgr*) override { record("configChanged"); }
  void updateStatus(SModuleMgr*) override { record("updateStatus"); }
  void sessionActive(bool active, SModuleMgr*) override {
    record(active ? "sessionActive 1" : "sessionActive 0");
  }
  void desktopUserChanged(SModuleMgr*) override { record("desktopUserChanged"); }
  void sessionLocked(bool locked) override { record(locked ? "locked" : "unlocked"); }
  void reload() override { record("reload"); }
  void uiStarted(bool started) override { record(started ? "uiStarted 1" : "uiStarted 0"); }
  void uiActivated() override { record("uiActivated"); }
  void localeChanged() override { record("localeChanged"); }

  void record(const char* what) {
    eventLog().push_back(name + ":" + what);
    if (onEvent) onEvent(what);
  }

  std::string name;
  std::function<void(const char*)> onEvent;
};

class RecordingFeature : public SFeature {
 public:
  RecordingFeature(const char* name, SFeatureManager* manager) : SFeature(name, manager) {}
  SModule* newModule(SModuleMgr* core) override {
    auto* m = new RecordingModule(core, name());
    made.push_back(m);
    return m;
  }
  void attachCore(SModuleMgr* core, bool attach) override {
    eventLog().push_back(std::string(name()) + (attach ? ":attach" : ":detach"));
    SFeature::attachCore(core, attach);
  }
  RecordingModule* moduleOf(SModuleMgr* core) {
    return static_cast<RecordingModule*>(findModule(core));
  }
  std::vector<RecordingModule*> made;
};

// Help ends a test's "process" with an exception.
struct ExitCalled {
  int code;
};

class TestManager : public ServerManager {
 public:
  TestManager() : ServerManager(0) {}

 protected:
  void exitProcess(int code) override { throw ExitCalled{code}; }
};

class Owner : public KivServerCore::Callback {
 public:
  void quit() override { ++quits; }
  void sessionActive(bool active) override { activity.push_back(active); }
  int quits = 0;
  std::vector<bool> activity;
};

// The user interface's end of "Ui": every message as (name, raw body).
class UiPeer : public io::MsgIpc::Reader {
 public:
  explicit UiPeer(KivServerCore& core) : channel(nullptr, "server", false, false) {
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("ui");
    core.getUiIpc()->accept(pair.a);
    channel.accept(pair.b);
    channel.addReader(nullptr, this);
  }
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    std::string bytes;
    while (!body.atEnd())
      bytes.push_back(static_cast<char>(body.readU8()));
    got.emplace_back(name, std::move(bytes));
    return true;
  }
  // Runs the loop until the messages sent so far have arrived.
  void pump() { svr::testing::Viewer::pump(); }
  std::vector<std::string> names() {
    pump();
    std::vector<std::string> out;
    for (auto& [name, body] : got)
      out.push_back(name);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> take() {
    pump();
    return std::exchange(got, {});
  }
  void send(const char* name, const std::string& body) {
    rdr::FramedOutStream& os = channel.writeMsg(name);
    os.writeBytes(body.data(), static_cast<int>(body.size()));
    os.endMsg(true);
    pump();
  }

  io::MsgIpc channel;
  std::vector<std::pair<std::string, std::string>> got;
};

// Declared right after the loop, it runs the loop a few turns once every later member is gone,
// so that in-memory connection ends finish shutting down and delete themselves.
struct LoopDrain {
  io::FdManager& loop;
  ~LoopDrain() {
    for (int i = 0; i < 10; ++i)
      loop.getMessage(nullptr, 0);
  }
};

// A core on this thread's loop, with the in-memory viewers' protocol (version 3.8, "None",
// permissions "d"), in a process with an application identity; attach switches every registered
// feature on and attaches the core.
struct CoreOnLoop {
  CoreOnLoop() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  void attach() {
    manager.enableAll(true);
    manager.addCore(&core);
    core.setAttached();
  }

  io::FdManager loop;
  LoopDrain drain{loop};
  TestManager manager;
  svr::testing::FakeDesktop desktop;
  Owner owner;
  KivServerCore core{&desktop, &owner, 0, 0};
  // After the core's server, which registers the protocols of every version.
  svr::testing::NoneProtoFactory protocol{"d"};
};

// Collects the lines of the sources named in setting ("Source:collect:100,...") for its life.
class LogCapture {
 public:
  explicit LogCapture(const char* setting) : dest("collect") { plat::applyLogParameter(setting); }
  ~LogCapture() { plat::applyLogParameter(""); }
  std::vector<std::string> texts() { return dest.takeTexts(); }
  plat::test::CollectDest dest;
};

inline std::string shortText(const std::string& s) {
  return std::string(1, static_cast<char>(s.size())) + s;
}

}  // namespace score::test
