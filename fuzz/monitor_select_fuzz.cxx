// "MonitorSelect" between two viewers of one server with the fuzzer as both: each passes a
// security phase that succeeds at once, then sends arbitrary messages in chunks, the first byte
// of each chunk saying which viewer sends it and how long it is. The extension's owner answers
// choices and list requests after each chunk, as the agent would, with a fixed list of monitors.
// Every failure must close the connection, never assert or touch memory it should not.

#include "testing/ServerFuzz.h"

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <io/testing/FeedIo.h>
#include <rfbext/SMonitorSelectExtension.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// Answers later, as the agent does, and only to connections that are still there.
class Owner : public rfbext::SMonitorSelectRequest {
 public:
  void selectMonitor(const rfbext::MonitorId& id, rfb::Connection* conn) override {
    selected.emplace_back(id, conn);
  }
  void updateMonitors(rfb::Connection* conn) override { updates.push_back(conn); }

  void answer(rfbext::SMonitorSelectExtension& ext, const svr::SServerRfb& server) {
    auto live = [&](rfb::Connection* c) {
      for (svr::SConn* s : server.connections())
        if (static_cast<rfb::Connection*>(s) == c) return s->state != rfb::SConnection::stateClosed;
      return false;
    };
    for (auto& [id, conn] : std::exchange(selected, {})) {
      current = id;
      for (rfb::Connection* c : server.connections())
        if ((!conn || c == conn) && live(c)) ext.monitorSelected(c, id);
    }
    for (rfb::Connection* c : std::exchange(updates, {}))
      if (live(c)) ext.monitorsUpdated(c, monitors, current, true);
  }

  std::vector<rfbext::MonitorRecord> monitors = [] {
    std::vector<rfbext::MonitorRecord> m(2);
    m[0].primary = true;
    m[0].rect = rfb::Rect(0, 0, 32, 48);
    m[0].deviceName = "DP-1";
    m[1].rect = rfb::Rect(32, 0, 64, 48);
    m[1].deviceName = "HDMI-1";
    return m;
  }();
  rfbext::MonitorId current;
  std::vector<std::pair<rfbext::MonitorId, rfb::Connection*>> selected;
  std::vector<rfb::Connection*> updates;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::ServerSetup setup;
  if (size < 1 || size > 1 << 16) return 0;
  fuzz::Desktop desktop;
  Owner owner;
  rfbext::SMonitorSelectExtension ext(&owner);
  io::testing::HeldFeedIo io[2];
  {
    svr::SServerRfb server("fuzz", &desktop);
    setup.registerFactories();
    server.addRemoveExtension(&ext, true);
    svr::SConn* conns[2];
    for (int i = 0; i < 2; ++i) {
      server.accept(&io[i]);
      conns[i] = server.connections().back();
      io[i].feed(data[0] & (1 << i) ? "RFB 005.000\n" : "RFB 004.001\n");
      conns[i]->ioReadable(&io[i]);
    }
    // Chunks: a byte (the viewer in the top bit, the length below it), then that many bytes.
    for (size_t pos = 1; pos < size;) {
      const int viewer = data[pos] >> 7;
      const size_t n = std::min<size_t>(data[pos] & 0x7F, size - pos - 1);
      ++pos;
      const auto& live = server.connections();
      if (std::find(live.begin(), live.end(), conns[viewer]) != live.end() &&
          conns[viewer]->state != rfb::SConnection::stateClosed) {
        io[viewer].feed(std::string(reinterpret_cast<const char*>(data + pos), n));
        do
          conns[viewer]->ioReadable(&io[viewer]);
        while (io[viewer].takeMark());
      }
      pos += n;
      owner.answer(ext, server);
      for (io::testing::HeldFeedIo& i : io)
        i.take();
    }
  }
  return 0;
}
