// Annotation in the server with viewer connections of the test protocol and an annotator that
// the test plays over the real channel: what each viewer hears and in which order, which
// requests reach the annotator, the ends of viewers and of the annotator, and the setting.

#include <annotation/AnnotationMsgs.h>
#include <annotation/server/SModuleAnnotation.h>

#include <score/tests/CoreFixture.h>
#include <score/tests/ExtViewer.h>

#include <io/testing/MemIo.h>
#include <io/tests/RunLoop.h>
#include <kdauth/Permissions.h>
#include <kdauth/SSession.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/LogTestDest.h>
#include <plat/tests/ParamSetting.h>
#include <rdr/testing/Bytes.h>
#include <rfb/tests/ConnTestBase.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace annotation {
namespace {

using rdr::testing::bytes;

std::string be32(uint32_t v) {
  return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// A viewer of the test protocol with a session of the permissions.
struct Viewer : score::test::ExtViewer {
  using ExtViewer::ExtViewer;
  // The payloads of the "Annotation" messages written since the last call.
  std::vector<std::string> heard() { return ExtViewer::heard(kExtensionName); }
};

// Launches "annotators" whose channel ends in the test.
struct FakeAnnotator : score::UserHelper, io::MsgIpc::Reader, io::MsgIpc::Callback {
  void launch(score::UserHelperCallback* cb, os::LaunchProcess::Config& config) override {
    ++launches;
    launchedFor.push_back(cb);
    args = config.args;
    channel = std::make_unique<io::MsgIpc>(this, "AnnotatorToServer", false, true);
    channel->addReader(kMsgName, this);
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("annotator");
    channel->accept(pair.b);
    cb->launched(this, io::IoPtr(pair.a));
  }
  bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
    std::string b;
    while (!body.atEnd())
      b.push_back(static_cast<char>(body.readU8()));
    got.push_back(b);
    return true;
  }
  void cancel(score::UserHelperCallback* cb) override { cancelled.push_back(cb); }
  void msgIpcClosed(io::MsgIpc&) override { ++closes; }
  void report(bool available) {
    sendAvailability(*channel, available);
    pump();
  }
  std::vector<std::string> take() {
    pump();
    return std::exchange(got, {});
  }
  static void pump() {
    for (int i = 0; i < 20; ++i)
      io::testing::MemIo::turn();
  }

  std::unique_ptr<io::MsgIpc> channel;
  std::vector<plat::String> args;
  std::vector<std::string> got;
  int launches = 0;
  int closes = 0;
  std::vector<score::UserHelperCallback*> launchedFor;
  std::vector<score::UserHelperCallback*> cancelled;
};

class AnnotationModule : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  AnnotationModule() {
    if (!kdauth::Permissions::findDefinition('x'))
      kdauth::Permissions::registerPermission('x', "Allow users to annotate", "fd",
                                              "EnableAnnotation");
    rfb::SConnection::registerProtoFactory(5, &protocol5);
    core.setUserHelper(&annotator);
    feature = new SFeatureAnnotation(&manager);
    attach();
  }
  ~AnnotationModule() override {
    // As the application does: the helper goes before the modules.
    core.setUserHelper(nullptr);
    rfb::SConnection::registerProtoFactory(5, nullptr);
  }

  SModuleAnnotation* module() {
    return static_cast<SModuleAnnotation*>(feature->findModule(&core));
  }
  void activate(Viewer& v) { module()->extension().setActive(&v.conn, true); }
  void deactivate(Viewer& v) { module()->extension().setActive(&v.conn, false); }
  void send(Viewer& v, const std::string& payload) {
    rdr::MemInStream in(payload.data(), static_cast<int>(payload.size()));
    EXPECT_TRUE(module()->extension().processMsg(in, &v.conn));
    FakeAnnotator::pump();
  }
  static std::string addShapes(const std::vector<std::string>& shapes,
                               uint32_t colour = 0xA0FF0000) {
    std::string m =
        bytes({viewer::kAddShapes, int(shapes.size())}) + be32(colour) + be32(2000) + be32(500);
    for (const std::string& s : shapes)
      m += bytes({0, 0}) + s;
    return m;
  }
  static std::string line(int x1, int y1, int x2, int y2, int width = 10) {
    return be32(x1) + be32(x2) + be32(y1) + be32(y2) + be32(width);
  }
  static std::string addMsg(int32_t owner, int x1, int y1, int x2, int y2, int width = 10) {
    return bytes({local::kAdd}) + be32(owner < 0 ? 0xFFFFFFFF : 0) + be32(owner) +
           be32(0xA0FF0000) + be32(2000) + be32(500) + bytes({0}) + line(x1, y1, x2, y2, width);
  }

  rfb::testing::TestProtoFactory protocol5{rfb::Version(5, 0)};
  FakeAnnotator annotator;
  SFeatureAnnotation* feature = nullptr;
};

TEST_F(AnnotationModule, WhatViewersHearAndInWhichOrder) {
  Viewer first("x");
  activate(first);
  // No availability yet: the annotator is launched and reports.
  EXPECT_EQ(first.heard(),
            (std::vector<std::string>{bytes({3}) + be32(0xA048D1CC), bytes({4}) + be32(10),
                                      bytes({0, 0, 2}), bytes({2, 1})}));
  EXPECT_EQ(annotator.launches, 1);
  ASSERT_EQ(annotator.args.size(), 2u);
  EXPECT_STREQ(annotator.args[1].c_str(), "-annotator");
  EXPECT_EQ(annotator.take(), std::vector<std::string>{bytes({local::kClearMonitor})});
  EXPECT_FALSE(module()->isAvailable());
  annotator.report(true);
  EXPECT_EQ(first.heard(), std::vector<std::string>{bytes({1, 1})});
  EXPECT_TRUE(module()->isAvailable());

  Viewer second("");
  activate(second);
  EXPECT_EQ(second.heard(),
            (std::vector<std::string>{bytes({3}) + be32(0xA0FF0000), bytes({4}) + be32(10),
                                      bytes({0, 0, 2}), bytes({1, 1}), bytes({2, 0})}));
  EXPECT_EQ(annotator.launches, 1);

  // Permission x granted later is told.
  kdauth::Permissions before("");
  second.conn.setSession(std::make_unique<kdauth::SSessionWithPerms>(kdauth::Permissions("x")));
  module()->permissionsChanged(&second.conn, before);
  EXPECT_EQ(second.heard(), std::vector<std::string>{bytes({2, 1})});
  module()->permissionsChanged(&second.conn, kdauth::Permissions("x"));
  EXPECT_TRUE(second.heard().empty());
}

TEST_F(AnnotationModule, WhichRequestsReachTheAnnotator) {
  Viewer drawer("x", rfb::Rect(100, 50, 1380, 850));
  Viewer watcher("");
  activate(drawer);
  activate(watcher);
  annotator.take();
  // Not yet available: refused.
  send(drawer, addShapes({line(1, 2, 3, 4)}));
  EXPECT_TRUE(annotator.take().empty());
  annotator.report(true);

  // Without permission x nothing reaches the annotator.
  send(watcher, addShapes({line(1, 2, 3, 4), line(3, 4, 5, 6)}));
  EXPECT_TRUE(annotator.take().empty());

  // Shapes move by the framebuffer's corner into desktop coordinates; one too wide, or far
  // outside the desktop, is dropped; a shape type without a shape ends the message.
  send(drawer, addShapes({line(1, 2, 3, 4), line(0, 0, 5, 5, 300), line(0, 0, 0, 90000),
                          line(3, 4, 5, 6)}));
  const std::vector<std::string> adds = annotator.take();
  ASSERT_EQ(adds.size(), 2u);
  const int32_t owner = static_cast<int32_t>(uint8_t(adds[0][8]));
  EXPECT_NE(owner, 0);
  EXPECT_EQ(adds[0], addMsg(owner, 101, 52, 103, 54));
  EXPECT_EQ(adds[1], addMsg(owner, 103, 54, 105, 56));
  send(drawer, bytes({viewer::kAddShapes, 2}) + be32(1) + be32(0) + be32(0) + bytes({0, 7}) +
                   line(1, 2, 3, 4) + bytes({0, 0}) + line(1, 2, 3, 4));
  EXPECT_TRUE(annotator.take().empty());
  // Count 0 places nothing; an unknown subtype changes nothing.
  send(drawer, addShapes({}));
  send(drawer, bytes({6, 1, 2, 3}));
  EXPECT_TRUE(annotator.take().empty());

  send(drawer, bytes({viewer::kClear, 1}));
  EXPECT_EQ(annotator.take(), std::vector<std::string>{bytes({local::kRemoveOwner}) + be32(0) +
                                                       be32(owner) + bytes({1})});
}

TEST_F(AnnotationModule, TheLastViewerEndsTheAnnotatorAndTheNextStartsAfresh) {
  {
    Viewer a("x"), b("x");
    activate(a);
    activate(b);
    annotator.report(true);
    annotator.take();
    a.heard();
    deactivate(b);
    ASSERT_EQ(annotator.take().size(), 1u) << "b's annotations go";
    EXPECT_EQ(a.heard(), std::vector<std::string>{bytes({1, 1})});
    deactivate(a);
    const std::vector<std::string> last = annotator.take();
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0], bytes({local::kRemoveAll, 0}));
    EXPECT_EQ(last[1].substr(0, 1), bytes({local::kRemoveOwner}));
    EXPECT_EQ(last[1].back(), '\0');
    EXPECT_EQ(annotator.closes, 1);
    // The helper forgets the launcher that goes with the annotator.
    EXPECT_EQ(annotator.cancelled, annotator.launchedFor);
  }
  Viewer c("x");
  activate(c);
  EXPECT_EQ(c.heard().front(), bytes({3}) + be32(0xA048D1CC));
  EXPECT_EQ(annotator.launches, 2);
}

TEST_F(AnnotationModule, ALostAnnotatorIsTakenBackAfterAWhile) {
  Viewer v("x");
  activate(v);
  annotator.report(true);
  v.heard();
  annotator.channel->close(true);
  FakeAnnotator::pump();
  std::vector<std::string> heard;
  ASSERT_TRUE(io::test::runUntil(loop, [&] {
    for (std::string& m : v.heard())
      heard.push_back(m);
    return !heard.empty();
  }));
  EXPECT_EQ(heard, std::vector<std::string>{bytes({1, 0})});
  EXPECT_FALSE(module()->isAvailable());
  // Launched again after 5 s.
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return annotator.launches == 2; }));
  annotator.report(true);
  EXPECT_EQ(v.heard(), std::vector<std::string>{bytes({1, 1})});
}

// A viewer that leaves after the annotator has gone ends normally: nothing is drawn, so there is
// nothing to remove and no error to log.
TEST_F(AnnotationModule, AViewerLeavingAfterTheAnnotatorLogsNoError) {
  plat::test::CollectDest log("annotation-collect");
  plat::applyLogParameter("IPCAnnotator:annotation-collect:100");
  {
    Viewer v("x");
    activate(v);
    annotator.report(true);
    annotator.channel->close(true);
    FakeAnnotator::pump();
    deactivate(v);
  }
  plat::applyLogParameter("");
  std::vector<std::string> errors;
  for (const plat::test::LogRecord& r : log.take())
    if (r.level <= 5) errors.push_back(r.text);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(AnnotationModule, SwitchedOffBySetting) {
  Viewer v("x");
  activate(v);
  ASSERT_NE(module(), nullptr);
  {
    plat::test::ParamSetting off("EnableAnnotation", "0");
    EXPECT_FALSE(feature->isEnabled());
    EXPECT_EQ(module(), nullptr);
    FakeAnnotator::pump();
    EXPECT_EQ(annotator.closes, 1);
  }
  EXPECT_NE(module(), nullptr);
}

}  // namespace
}  // namespace annotation
