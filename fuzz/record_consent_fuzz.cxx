// The recording consent in the server, fed from both sides: each step of the input (a byte that
// picks the step, then its bytes) is a "ScreenRecord" message from one of two viewers, an answer
// or a stop request from the user interface, a viewer that comes or goes, or the user interface
// going. Only the library's exceptions may leave a message, and the queue never holds more than
// one query per viewer beside the one withdrawn.

#include <screenrecorder/RecordMsgs.h>
#include <screenrecorder/server/SModuleScreenRecorder.h>

#include <score/tests/FakeModuleMgr.h>

#include <io/FdManager.h>
#include <io/MsgIpc.h>
#include <io/testing/MemIo.h>
#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rfb/SConnection.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace screenrecorder;

struct Viewer : rfb::SConnCallback {
  explicit Viewer(const char* permissions) : conn(this) {
    conn.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions(permissions)));
    conn.peerExts.insert(plat::String(kExtensionName));
    conn.peerExts.insert(plat::String(kLoggingExtensionName));
  }
  rfb::SConnection conn;
};

struct Setup {
  Setup() {
    if (!kdauth::Permissions::findDefinition('w'))
      kdauth::Permissions::registerPermission('w', "Record the session", "fd",
                                              "SessionRecordEnable");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  io::FdManager loop;
  // Once the channels are gone, the loop lets their in-memory ends finish and delete themselves.
  struct Drain {
    io::FdManager& loop;
    ~Drain() {
      for (int i = 0; i < 10; ++i)
        loop.getMessage(nullptr, 0);
    }
  } drain{loop};
  io::MsgIpc ui(nullptr, "Ui", false, false);
  io::MsgIpc peer(nullptr, "server", false, false);
  io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("ui");
  ui.accept(pair.a);
  peer.accept(pair.b);
  score::test::FakeModuleMgr core;
  core.ui = &ui;
  Viewer viewers[2] = {Viewer("w"), Viewer("")};
  bool active[2] = {false, false};
  {
    SModuleScreenRecorder module(&core);
    io::MsgIpc::Reader& uiReader = module;
    size_t pos = 0;
    while (pos + 2 <= size) {
      const int step = data[pos] % 6;
      Viewer& v = viewers[data[pos] >> 7];
      const size_t len = std::min<size_t>(data[pos + 1], size - pos - 2);
      rdr::MemInStream is(data + pos + 2, static_cast<int>(len));
      pos += 2 + len;
      try {
        switch (step) {
          case 0:
          case 1:
            module.extension().processMsg(is, &v.conn);
            break;
          case 2:
            uiReader.processMsg(ipc::kQueryResult, is, ui);
            break;
          case 3:
            uiReader.processMsg(ipc::kStop, is, ui);
            break;
          case 4: {
            bool& on = active[&v - viewers];
            on = !on;
            if (on)
              module.extension().peerExtensionEnabled(&v.conn, kExtensionName, true);
            else
              module.extension().setActive(&v.conn, false);
            break;
          }
          default:
            module.uiStarted(false);
            break;
        }
      } catch (plat::Exception&) {
      }
      if (module.queriesWaiting() > 3) std::abort();
      for (int i = 0; i < 4; ++i)
        io::testing::MemIo::turn();
    }
    for (Viewer& v : viewers)
      module.extension().setActive(&v.conn, false);
  }
  return 0;
}
