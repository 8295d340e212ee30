// Loop and message helpers for the tests of local channels.

#pragma once

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <plat/time.h>
#include <rdr/InStream.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace os::test {

// Runs the thread's loop until done() holds or ms pass; false on time-out.
inline bool runUntil(io::FdManager& manager, const std::function<bool()>& done, int ms = 5000) {
  int64_t deadline = plat::monotonicNow() + int64_t(ms) * 10000;
  while (!done()) {
    if (plat::monotonicNow() > deadline) return false;
    manager.getMessage(nullptr, 10);
  }
  return true;
}

// Records every message as (name, text) where the body is one string.
struct Recorder : io::MsgIpc::Reader {
  std::vector<std::pair<std::string, std::string>> got;
  int changes = 0;
  std::function<void(const char*, io::MsgIpc&)> after;

  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override {
    plat::String text = body.readString(1 << 20, false);
    got.emplace_back(name, std::string(text.c_str() ? text.c_str() : ""));
    if (after) after(name, ipc);
    return true;
  }
  void ipcConnectionChanged(io::MsgIpc&) override { ++changes; }
};

struct ClosedFlag : io::MsgIpc::Callback {
  int closed = 0;
  void msgIpcClosed(io::MsgIpc&) override { ++closed; }
};

inline void send(io::MsgIpc& ipc, const char* name, const std::string& text) {
  rdr::FramedOutStream& os = ipc.writeMsg(name);
  os.writeU32(static_cast<uint32_t>(text.size()));
  os.writeBytes(text.data(), static_cast<int>(text.size()));
  os.endMsg(true);
}

}  // namespace os::test
