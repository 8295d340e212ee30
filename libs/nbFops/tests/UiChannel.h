// The "Ui" channel of the file browser's tests: the server's end and the user-interface
// process's end joined by a socket pair, and a reader that records what an end hears.
#pragma once

#include <score/tests/FakeModuleMgr.h>

#include <io/FdIo.h>
#include <io/MsgIpc.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <vector>

namespace nbFops::test {

// Every message an end hears, as "name:body".
struct Heard : io::MsgIpc::Reader {
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    std::string bytes;
    while (!body.atEnd())
      bytes.push_back(char(body.readU8()));
    got.push_back(std::string(name) + ":" + bytes);
    return true;
  }
  std::vector<std::string> got;
};

// Both ends are served by the thread's io::FdManager, which is made before the channel and
// outlives it. Made before the modules, which register their readers as they are made; core,
// when given, hands out the server's end.
struct UiChannel {
  explicit UiChannel(score::test::FakeModuleMgr* core = nullptr) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      ADD_FAILURE() << "socketpair: errno " << errno;
      return;
    }
    serverEnd.accept(new io::FdIo(fds[0], true, false));
    uiEnd.accept(new io::FdIo(fds[1], true, false));
    if (core) core->ui = &serverEnd;
  }

  struct Closed : io::MsgIpc::Callback {
    void msgIpcClosed(io::MsgIpc&) override {}
  } closed;
  io::MsgIpc serverEnd{&closed, "Ui", false, false};
  io::MsgIpc uiEnd{&closed, "server", false, false};
};

}  // namespace nbFops::test
