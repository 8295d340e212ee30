// A test server over in-memory connections (TestViewer.h), a listener that records every
// connection's stages and close reason, and parameters set for a test's life.

#pragma once

#include <svr/SConn.h>
#include <svr/SServerRfb.h>
#include <svr/tests/NoneProto.h>
#include <svr/tests/TestViewer.h>

#include <rfb/Encoder.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/PixelFormat.h>
#include <rfb/UpdateTracker.h>

#include <io/testing/MemIo.h>
#include <os/AppInfo.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/TimerManager.h>
#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace svr::testing {

// What the listener saw of one connection.
struct ConnRecord {
  std::vector<int> stages;
  std::string reason;  // "text|reason|code" at removal
  bool removed = false;
};

class Listener : public ConnNotifier::Callback {
 public:
  void connectionStateChanged(SConn* conn, int stage) override {
    records[conn].stages.push_back(stage);
  }
  void connectionRemoved(SConn* conn, int) override {
    ConnRecord& r = records[conn];
    r.removed = true;
    r.reason = std::string(conn->closeReason.text()) + "|" + conn->closeReason.reason() + "|" +
               std::to_string(conn->closeReason.code);
    removedReasons.push_back(r.reason);
  }
  std::map<SConn*, ConnRecord> records;
  std::vector<std::string> removedReasons;
};

using plat::test::ParamSetting;

class ServerTest : public ::testing::Test {
 protected:
  static constexpr const char* kProductName = "Helpdesk by Example";

  ServerTest() {
    // The user-agent extension names the application; the texts viewers read name the product.
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    os::AppInfo::setProductName(kProductName);
    server.addListener(&listener);
  }
  ~ServerTest() override {
    if (serverPtr) {
      serverPtr->removeListener(&listener);
      serverPtr->setQueryHandler(nullptr);
    }
    serverPtr.reset();
    // The in-memory connections finish shutting down and delete themselves.
    Viewer::pump();
  }

  // The newest connection.
  SConn* newest() { return server.connections().empty() ? nullptr : server.connections().front(); }
  // A 32-bit pixel of the desktop as Raw carries it in the server's format.
  static std::string pixelBytes(uint32_t pixel, int n = 1) {
    std::string one(reinterpret_cast<const char*>(&pixel), 4);
    std::string s;
    for (int i = 0; i < n; ++i)
      s += one;
    return s;
  }

  plat::TimerManager timers;
  FakeDesktop desktop;
  Listener listener;
  std::unique_ptr<SServerRfb> serverPtr = std::make_unique<SServerRfb>("test desktop", &desktop);
  SServerRfb& server = *serverPtr;
  // After the server, which registers the protocols of every version.
  NoneProtoFactory protocol;
};

}  // namespace svr::testing
