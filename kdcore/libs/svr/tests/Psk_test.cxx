// The cloud session's road through the server: the independent Python viewer of the security
// library (psk_client.py) reaches the server over TCP with the pre-shared keys of a cloud offer,
// negotiates a PSK-only cipher suite, authenticates with the empty flow and is initialised; and
// over an SCTP association, whose datagram path lets it speak version 6: its input and cursor go
// through RFB while the connection hands the desktop's changes to a video sender as frames.

#include <svr/SConn.h>
#include <svr/tests/Loopback.h>
#include <svr/tests/TestViewer.h>

#include <rfbsec/tests/PskHarness.h>

#include <rfb/Cursor.h>
#include <rfb/TransPixelBuffer.h>
#include <rtp/AudioSender.h>
#include <rtp/VideoSource.h>
#include <rtp/linux/AudioSourcePulse.h>

#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <rfbsec/SProtoV6.h>

#include <io/FdManager.h>
#include <io/TcpIo.h>
#include <io/testing/IoBridge.h>
#include <io/testing/SctpPair.h>
#include <io/tests/RunLoop.h>
#include <os/AppInfo.h>
#include <plat/tests/Child.h>
#include <plat/tests/SourceRoot.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <sys/wait.h>

namespace svr::testing {
namespace {

TEST(Psk, CloudViewerIsInitialisedThroughTheServer) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  loc::LocaleSetter english("en");
  io::FdManager manager;
  rfbsec::testing::SecuritySetup security;
  FakeDesktop desktop;
  SServerRfb server("cloud", &desktop, &security.secTypes, &security.ciphers, &security.authProto);
  LoopbackListener listener;
  ASSERT_NE(listener.port, 0);
  plat::test::TempDir tmp;

  const std::string cmd = "exec /usr/bin/python3 " NB_SOURCE_ROOT
                          "/kdcore/libs/rfbsec/tests/psk_client.py --connect 127.0.0.1:" +
                          std::to_string(listener.port) + " --client-psk " +
                          rfbsec::testing::kViewerPsk + " --server-psk " +
                          rfbsec::testing::kServerPsk + " --sync >'" + (tmp / "out") + "' 2>'" +
                          (tmp / "err") + "'";
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    listener.acceptInto(server, rfbsec::testing::pskParams());
    manager.getMessage(nullptr, 5);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the viewer did not finish";
  const std::vector<std::string> lines = plat::test::lines(tmp.read("out"));
  EXPECT_EQ(WEXITSTATUS(status), 0) << tmp.read("out") << tmp.read("err");
  bool initialised = false;
  for (const std::string& line : lines)
    initialised |= line.rfind("OK server-init", 0) == 0;
  EXPECT_TRUE(initialised) << tmp.read("out");
  EXPECT_EQ(desktop.starts, 1);
}

// What a video sender would get: every frame's update and its formats.
struct FrameLog : rtp::VideoSourceCallback {
  struct Frame {
    rfb::Region changed;
    rfb::PixelFormat clientPf;
    uint32_t nativePixel = 0;  // at probe
  };
  void frameGrabbed(rfb::TransPixelBuffer& view, const rfb::PixelBuffer& native,
                    const rfb::UpdateInfo& update) override {
    Frame f{update.changed, view.getPf()};
    native.getImage(&f.nativePixel, rfb::Rect(probe.x, probe.y, probe.x + 1, probe.y + 1));
    frames.push_back(f);
  }
  rfb::Point probe{9, 9};
  std::vector<Frame> frames;
};

bool hasLine(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST(Psk, Version6OverSctpTakesInputGivesCursorAndVideoFrames) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  loc::LocaleSetter english("en");
  io::FdManager loop;
  rfbsec::testing::ProtoV6Registered v6;
  // Before the server: its connection's association goes with the server.
  io::testing::SctpPair pair({}, {});
  rfbsec::testing::SecuritySetup security;
  FakeDesktop desktop;
  SServerRfb server("cloud", &desktop, &security.secTypes, &security.ciphers, &security.authProto);
  const rfb::ArrowCursor arrow(8, rfb::PixelFormat::rgb888Native(), nullptr);
  server.setCursorImage(&arrow);
  const rfb::Rect cursorRect = server.cursor().image.getRect();

  pair.open();
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return pair.established(); }));
  io::Io* host = std::exchange(pair.a.io, nullptr);
  host->setPsk(rfbsec::testing::pskParams());
  server.accept(host);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  io::testing::IoBridge bridge(std::exchange(pair.b.io, nullptr),
                               new io::TcpIo(sv[0], true, false));
  plat::test::TempDir tmp;
  plat::test::Child::Options options;
  options.out = tmp / "out";
  options.err = tmp / "err";
  options.keepFds = {sv[1]};
  plat::test::Child viewer(
      plat::test::Child::shell(
          "/usr/bin/python3 " NB_SOURCE_ROOT "/kdcore/libs/rfbsec/tests/psk_client.py --fd " +
          std::to_string(sv[1]) + " --client-psk " + rfbsec::testing::kViewerPsk +
          " --server-psk " + rfbsec::testing::kServerPsk +
          " --version 6.0 --pointer=10,10,1,0 --encodings 0,-314 --sync --linger"),
      options);
  close(sv[1]);
  auto lines = [&] { return plat::test::lines(tmp.read("out")); };
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return hasLine(lines(), "OK sync"); }))
      << tmp.read("out") << tmp.read("err");
  EXPECT_TRUE(hasLine(lines(), "OK server-version RFB 006.000"));
  EXPECT_TRUE(hasLine(lines(), "OK answer audio,video"));
  // The cursor message: the rectangle relative to the hotspot, Raw pixels with alpha.
  const int w = cursorRect.width(), h = cursorRect.height();
  EXPECT_TRUE(hasLine(
      lines(), "OK cursor " + std::to_string(cursorRect.x1) + "," + std::to_string(cursorRect.y1) +
                   "," + std::to_string(cursorRect.x2) + "," + std::to_string(cursorRect.y2) +
                   " enc 0 bytes " + std::to_string(w * h * 4)))
      << tmp.read("out");
  EXPECT_EQ(desktop.events, std::vector<std::string>{"ptr 10,10 1"});

  ASSERT_EQ(server.connections().size(), 1u);
  SConn* conn = server.connections().front();
  EXPECT_EQ(conn->version, rfb::Version(6, 0));
  rtp::VideoSource* source = conn->getVideoSource(conn);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->getRect(), desktop.pb.getRect());

  // The first frame is the whole framebuffer, in the format frames are asked in.
  FrameLog log;
  const rfb::PixelFormat bgr(32, 24, false, true, 255, 255, 255, 0, 8, 16);
  source->setPixelFormat(bgr);
  EXPECT_TRUE(source->getPixelFormat().equal(bgr));
  source->requestFrame(&log);
  ASSERT_EQ(log.frames.size(), 1u);
  EXPECT_EQ(log.frames[0].changed, rfb::Region(desktop.pb.getRect()));
  EXPECT_TRUE(log.frames[0].clientPf.equal(bgr));

  // One frame per request, once something changed.
  source->requestFrame(&log);
  EXPECT_EQ(log.frames.size(), 1u);
  desktop.fill(rfb::Rect(8, 8, 24, 16), 0xff0000);
  ASSERT_EQ(log.frames.size(), 2u);
  EXPECT_EQ(log.frames[1].changed, rfb::Region(rfb::Rect(8, 8, 24, 16)));
  EXPECT_EQ(log.frames[1].nativePixel, 0xff0000u);

  // A lost region comes again after the flush time, clipped to the framebuffer.
  source->requestFrame(&log);
  source->addVideoRegion(&log, rfb::Region(rfb::Rect(60, 40, 70, 50)), false, true);
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return log.frames.size() == 3; }));
  EXPECT_EQ(log.frames[2].changed, rfb::Region(rfb::Rect(60, 40, 64, 48)));

  // A stopped request takes nothing: the change waits for the next one.
  source->requestFrame(&log);
  source->stopVideo(&log);
  desktop.fill(rfb::Rect(0, 0, 4, 4), 0x00ff00);
  EXPECT_EQ(log.frames.size(), 3u);
  source->requestFrame(&log);
  ASSERT_EQ(log.frames.size(), 4u);
  EXPECT_EQ(log.frames[3].changed, rfb::Region(rfb::Rect(0, 0, 4, 4)));
  source->stopVideo(&log);

  // A viewer that moves the pointer relatively cannot tell where it is: the frames carry the
  // cursor composed into their pixels, while the desktop's own pixels stay as they are.
  conn->pointerEvent(conn, rfb::Point(1, 1), 0, true);
  server.setCursorPos(rfb::Point(10, 10));
  log.probe = rfb::Point(10, 10);
  source->requestFrame(&log);
  ASSERT_EQ(log.frames.size(), 5u);
  const rfb::Region drawn(cursorRect.translate(rfb::Point(10, 10)).intersect(desktop.pb.getRect()));
  EXPECT_TRUE(drawn.subtracted(log.frames[4].changed).isEmpty());
  EXPECT_EQ(log.frames[4].nativePixel & 0xffffff, 0u) << "the arrow's black tip";
  EXPECT_EQ(desktop.pb.getPixel(rfb::Point(10, 10)) & 0xffffff, 0xff0000u);
  source->stopVideo(&log);

  // The desktop's sound goes to a viewer whose session grants "l", and follows the server's
  // source. (This source reaches no sound server: its captures fail, the sender is there.)
  if (!kdauth::Permissions::findDefinition('l'))
    kdauth::Permissions::registerPermission('l', "hear", "", "");
  aud::AudioSourcePulse sound("unix:/nonexistent/socket");
  auto* proto = dynamic_cast<rfb::SProtoV6*>(conn->sproto());
  ASSERT_TRUE(proto && proto->audioTrack());
  kdauth::SSessionWithPerms* session = conn->sessionWithPerms();
  ASSERT_TRUE(session);
  const std::string base = session->permissions().toString();
  session->setPermissions(kdauth::Permissions((base + "l").c_str()));
  EXPECT_FALSE(proto->audioTrack()->sender());
  server.setAudioSource(&sound);
  EXPECT_TRUE(dynamic_cast<rtp::AudioSender*>(proto->audioTrack()->sender()));
  session->setPermissions(kdauth::Permissions((base + "!l").c_str()));
  EXPECT_FALSE(proto->audioTrack()->sender());
  session->setPermissions(kdauth::Permissions((base + "l").c_str()));
  EXPECT_TRUE(proto->audioTrack()->sender());
  server.setAudioSource(nullptr);
  EXPECT_FALSE(proto->audioTrack()->sender());

  conn->close(rfb::ConnClose("Test over", "TestOver", 4));
  int status = -1;
  EXPECT_TRUE(io::test::runUntil(loop, [&] { return viewer.ended(&status); }));
  EXPECT_EQ(status, 0) << tmp.read("out") << tmp.read("err");
  EXPECT_TRUE(hasLine(lines(), "CLOSE Test over")) << tmp.read("out");
}

}  // namespace
}  // namespace svr::testing
