// Loop and message helpers for the tests of local channels.

#pragma once

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <io/tests/Loopback.h>
#include <plat/tests/Peer.h>
#include <plat/time.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace os::test {

using io::test::runUntil;

// Records every message as (name, text) where the body is one string.
struct Recorder : io::MsgIpc::Reader {
  // Every message received, in arrival order, as its name and body text; a null string read from
  // the body is kept as empty text.
  std::vector<std::pair<std::string, std::string>> got;
  // Counts the connection-change callbacks.
  int changes = 0;
  // Optional hook run after each message is recorded, so a test can answer on the same channel.
  std::function<void(const char*, io::MsgIpc&)> after;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override {
    plat::String text = body.readString(1 << 20, false);
    got.emplace_back(name, std::string(text.c_str() ? text.c_str() : ""));
    if (after) after(name, ipc);
    // Returns true for every message.
    return true;
  }
  void ipcConnectionChanged(io::MsgIpc&) override { ++changes; }
};

// Counts the close callbacks, so a test can check that a channel was closed exactly once.
struct ClosedFlag : io::MsgIpc::Callback {
  int closed = 0;
  void msgIpcClosed(io::MsgIpc&) override { ++closed; }
};

// Frames the text as a 32-bit length followed by its bytes, then ends the message.
inline void send(io::MsgIpc& ipc, const char* name, const std::string& text) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU32(static_cast<uint32_t>(text.size()));
  os.writeBytes(text.data(), static_cast<int>(text.size()));
  os.endMsg(true);
}

using plat::test::Child;

}  // namespace os::test
