// The agent's side of the pipe with the fuzzer as the server: "start", "stop", update
// requests, input, clipboard text and parameter lists over arbitrary frames in chunks whose
// sizes come from the input, to the real proxy over a desktop that answers each request.
// Faulty input must close the channel, never assert or touch memory it should not.

#include <svr/AgentMsgs.h>
#include <svr/agent/SServerAgent.h>
#include <svr/tests/AgentFeedIo.h>
#include <svr/tests/TestAgentDesktop.h>

#include <io/FdManager.h>
#include <os/AppInfo.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Parameter lists are read as the proxy reads them but not applied: the fuzzer must not set
// the process's settings.
struct Params : io::MsgIpc::Reader {
  svr::agentmsg::SetParamsReader reader;
  bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
    return reader.read(body);
  }
};

struct Owner : svr::SServerAgent::Callback {
  bool gone = false;
  void serverDisconnected(svr::SServerAgent*) override { gone = true; }
};

struct Setup {
  Setup() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  // The proxy binds the process's log forwarding, which needs a loop.
  io::FdManager manager;
  svr::test::TestAgentDesktop desktop;
  desktop.endless = true;
  Owner owner;
  {
    svr::SServerAgent proxy(&owner, &desktop);
    Params params;
    proxy.channel().addReader(svr::agentmsg::kSetParams, &params);
    auto* io = new svr::test::AgentFeedIo(2000);
    proxy.accept(io);
    if (proxy.channel().connected())
      io->feedAll(std::string(reinterpret_cast<const char*>(data + 1), size - 1), 1 + data[0] % 64,
                  [&] { return !owner.gone && proxy.channel().connected(); });
  }
  return 0;
}
