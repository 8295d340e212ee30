// The user-interface application of the chat's tests: its channel to an in-memory "server"
// that records what it is sent and sends chat messages; and the connected dialog's stand-in, a
// dialog with a panel the chat goes into, which opens the chat when asked.
#pragma once

#include <chat2/ChatMsg.h>
#include <chat2/ChatMsgs.h>
#include <chat2/SUiModuleChat2.h>

#include <sui/SUiModule.h>

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <io/testing/MemIo.h>
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace chat2::test {

struct App : sui::SUiModuleMgr, io::MsgIpc::Reader {
  // threadLoop: the thread's loop when it has one (a display's).
  explicit App(io::FdManager* threadLoop = nullptr)
      : ownLoop(threadLoop ? nullptr : std::make_unique<io::FdManager>()),
        drain{threadLoop ? threadLoop : ownLoop.get()} {
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("ui");
    server.accept(pair.a);
    channel.accept(pair.b);
    server.addReader(nullptr, this);
  }
  // Its channel over a connection to a server elsewhere (on a thread of its own); send and
  // writeMsg are not for it.
  App(io::FdManager* threadLoop, io::Io* serverEnd) : drain{threadLoop} {
    channel.accept(serverEnd);
  }
  io::MsgIpc* serverChannel() override { return &channel; }
  sui::ServerComms* serverComms() override { return nullptr; }

  static void pump() {
    for (int i = 0; i < 20; ++i)
      io::testing::MemIo::turn();
  }
  void send(const char* name, const std::string& body = {}) {
    rdr::FramedOutStream& os = server.writeMsg(name);
    os.writeBytes(body.data(), static_cast<int>(body.size()));
    os.endMsg(true);
    pump();
  }
  // A message written to the channel, read when the loop turns.
  void writeMsg(uint64_t time, int sender, const char* text) {
    uimsg::writeMsgAdded(server, ChatMsg(time, static_cast<uint8_t>(sender), plat::String(text)));
  }
  void sendMsg(uint64_t time, int sender, const char* text) {
    writeMsg(time, sender, text);
    pump();
  }
  // What the server heard since the last call: "name" or "name body".
  std::vector<std::string> heard() {
    pump();
    return std::exchange(msgs, {});
  }
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    std::string bytes;
    while (!body.atEnd())
      bytes.push_back(static_cast<char>(body.readU8()));
    msgs.push_back(std::string(name) + (bytes.empty() ? "" : " ") + bytes);
    return true;
  }

  // Runs the loop a few turns once the channels are gone, so that the in-memory connection's
  // ends finish shutting down.
  struct Drain {
    io::FdManager* loop;
    ~Drain() {
      for (int i = 0; i < 10; ++i)
        loop->getMessage(nullptr, 0);
    }
  };

  std::unique_ptr<io::FdManager> ownLoop;
  Drain drain;
  io::MsgIpc server{nullptr, "Ui", false, false};
  io::MsgIpc channel{nullptr, "server", false, false};
  std::vector<std::string> msgs;
};

// A status line, the chat panel (collapsed at first) and a line under it, as the connected
// dialog places them.
struct Dialog : Chat2Gui::Owner {
  explicit Dialog(SUiModuleChat2* chat, int width = 400)
      : chat(chat),
        dialog(mui::MuDialog::create("connected", "Chat", {width, 200}, mui::MuDialog::kFitContent,
                                     nullptr, 0)) {
    main = mui::MuLayout::create(dialog.get(), nullptr, mui::MuLayout::kVertical);
    mui::MuButton::create(main, "stopBtn", "End Session", mui::MuButton::kNormal, 0, 0);
    below = mui::MuLine::create(main, "below", true, 1, 1);
    chat->attachPanel(main, below);
    chat->setPanelOwner(this);
    setExpanded(false);
  }
  ~Dialog() override { chat->detachPanel(); }
  // As the connected dialog: an open chat stays as it is.
  void setExpanded(bool e) override {
    if (calls.empty() || e != expanded) chat->showPanel(e);
    expanded = e;
    calls.push_back(e);
  }

  SUiModuleChat2* chat;
  std::unique_ptr<mui::MuDialog> dialog;
  mui::MuLayout* main = nullptr;
  mui::MuElement* below = nullptr;
  bool expanded = false;
  std::vector<bool> calls;
};

}  // namespace chat2::test
