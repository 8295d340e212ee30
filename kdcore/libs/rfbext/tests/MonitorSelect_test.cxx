// "MonitorSelect" between several connections: what the owner is asked to switch, the common
// monitor of shared connections, and a choice by a connection that may not choose, which is
// refused without switching anything.

#include <rfb/tests/ConnTestBase.h>
#include <rfbext/SMonitorSelectExtension.h>

#include <rdr/InStream.h>
#include <rdr/testing/Bytes.h>

#include <memory>

using rdr::testing::bytes;

namespace rfb {
namespace {

struct Owner : rfbext::SMonitorSelectRequest {
  void selectMonitor(const rfbext::MonitorId& id, Connection* conn) override {
    selected.push_back({id.isNull() ? "<all>" : id.c_str(), conn});
  }
  void updateMonitors(Connection* conn) override { updates.push_back(conn); }
  std::vector<std::pair<std::string, Connection*>> selected;
  std::vector<Connection*> updates;
};

// One more initialised version-5 connection beside the fixture's own.
struct Peer {
  explicit Peer(bool multiSurface) {
    conn.accept(&io);
    conn.sendVersion();
    io.feed("RFB 005.000\n");
    drain();
    io.feed(std::string("\x80\x03\x00\x10\x01", 5));
    drain();
    if (multiSurface) conn.peerExtensionEnabled("MultiSurface", true);
    io.take();
  }
  void drain() {
    while (conn.processMsg()) {
    }
  }
  io::testing::HeldFeedIo io;
  testing::Recorder rec;
  testing::TestSConnection conn{&rec};
};

class MonitorSelectExt : public testing::ConnTest {
 protected:
  MonitorSelectExt() {
    connect("RFB 005.000\n");
    io.take();
  }
  Connection* add(bool multiSurface) {
    peers.push_back(std::make_unique<Peer>(multiSurface));
    ext.setActive(&peers.back()->conn, true);
    return &peers.back()->conn;
  }
  void choose(Connection* c, const std::string& id) {
    std::string body = bytes({0, static_cast<uint8_t>(id.size())}) + id;
    rdr::MemInStream is(body.data(), static_cast<int>(body.size()));
    EXPECT_TRUE(ext.processMsg(is, c));
  }
  // The extension messages a peer received, as their payloads after the name.
  std::string sentTo(Connection* c) {
    for (auto& p : peers)
      if (&p->conn == c) return p->io.take();
    return io.take();
  }

  Owner owner;
  rfbext::SMonitorSelectExtension ext{&owner};
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(MonitorSelectExt, ALoneConnectionChoosesItsMonitor) {
  ext.setActive(&conn, true);
  choose(&conn, "DP-1");
  choose(&conn, "");
  ASSERT_EQ(owner.selected.size(), 2u);
  EXPECT_EQ(owner.selected[0],
            std::make_pair(std::string("DP-1"), static_cast<Connection*>(&conn)));
  EXPECT_EQ(owner.selected[1].first, "<all>");
}

TEST_F(MonitorSelectExt, SharedConnectionsGetTheCommonChoice) {
  Connection* a = add(true);
  Connection* b = add(true);
  choose(a, "DP-1");
  // Requests differ (b asked for nothing yet): all monitors.
  ASSERT_EQ(owner.selected.size(), 1u);
  EXPECT_EQ(owner.selected[0].first, "<all>");
  choose(b, "DP-1");
  EXPECT_EQ(owner.selected.back().first, "DP-1");

  // A connection going away while the others agree settles their monitor as the common one.
  Connection* c = add(true);
  choose(c, "HDMI-1");
  EXPECT_EQ(owner.selected.back().first, "<all>");
  owner.selected.clear();
  ext.setActive(c, false);
  ASSERT_EQ(owner.selected.size(), 1u);
  EXPECT_EQ(owner.selected[0],
            std::make_pair(std::string("DP-1"), static_cast<Connection*>(nullptr)));
  EXPECT_EQ(owner.updates.size(), 2u);
}

TEST_F(MonitorSelectExt, ChoiceOfAConnectionThatMayNotChooseIsRefused) {
  Connection* multi = add(true);
  Connection* plain = add(false);
  ext.monitorSelected(multi, plat::String("DP-1"));
  sentTo(multi);
  sentTo(plain);
  choose(plain, "HDMI-1");
  EXPECT_TRUE(owner.selected.empty());
  // It hears the monitor everybody sees and that it may not choose.
  const std::string got = sentTo(plain);
  EXPECT_NE(got.find(bytes({3, 4}) + "DP-1"), std::string::npos);
  EXPECT_NE(got.find(bytes({1, 0})), std::string::npos);
  EXPECT_EQ(sentTo(multi), "");

  // Its monitor lists say so too.
  rfbext::MonitorRecord m;
  m.deviceName = plat::String("DP-1");
  ext.monitorsUpdated(plain, {m, m}, plat::String("DP-1"), true);
  const std::string list = sentTo(plain);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back(), '\0');
  ext.monitorsUpdated(multi, {m, m}, plat::String("DP-1"), true);
  EXPECT_EQ(sentTo(multi).back(), '\1');
}

}  // namespace
}  // namespace rfb
