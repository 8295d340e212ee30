// The two ends of an agent pipe inside one test: a pipe pair (a Unix socket that carries
// descriptors), the agent's channel "agent" and the server's "server", on this thread's loop.

#pragma once

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <os/PipePair.h>
#include <os/tests/IpcLoop.h>
#include <plat/tests/Eventually.h>

#include <functional>
#include <string>

namespace svr::test {

// Counts closes and keeps the last error a channel reported.
struct ChannelOwner : io::MsgIpc::Callback {
  int closed = 0;
  std::string error;
  void msgIpcClosed(io::MsgIpc&) override { ++closed; }
  void msgIpcError(io::MsgIpc&, const plat::Exception& e) override { error = e.str(); }
};

struct AgentPipe {
  AgentPipe() {
    os::PipePair pair = os::pipePair();
    agent.accept(pair.first);
    server.accept(pair.second);
    pair.first = pair.second = nullptr;
  }
  bool run(const std::function<bool()>& done, int ms = plat::test::kWaitCapMs) {
    return os::test::runUntil(manager, done, ms);
  }

  io::FdManager manager;
  ChannelOwner agentOwner, serverOwner;
  io::MsgIpc agent{&agentOwner, "Server", false, true};
  io::MsgIpc server{&serverOwner, "Agent", false, true};
};

}  // namespace svr::test
