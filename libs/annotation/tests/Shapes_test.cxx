// The shapes' wire forms and bounds, the limits a received shape must keep, the colours viewers
// are given, and the local channel's messages from writer to reader.

#include <annotation/AnnotationMsgs.h>
#include <annotation/AnnotatorWorker.h>
#include <annotation/Shapes.h>

#include <io/MsgIpc.h>
#include <io/testing/MemIo.h>
#include <plat/Exception.h>
#include <rdr/InStream.h>
#include <rdr/testing/Bytes.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace annotation {
namespace {

using rdr::testing::bytes;
using rdr::testing::contents;

// Builds the four bytes of a value most significant first, as the wire carries integers; be32(10)
// gives 0, 0, 0, 10.
std::string be32(uint32_t v) {
  return bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

TEST(AnnotationShapes, LineWireFormBoundsAndDescription) {
  // x1, x2, y1, y2, width: not x1, y1, x2, y2.
  const std::string wire = be32(10) + be32(30) + be32(20) + be32(40) + be32(3);
  rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
  std::unique_ptr<ShapeData> shape = ShapeData::create(Line);
  ASSERT_NE(shape, nullptr);
  shape->read(in);
  auto* line = static_cast<LineData*>(shape.get());
  EXPECT_EQ(line->start, (LinePoint{10, 20}));
  EXPECT_EQ(line->end, (LinePoint{30, 40}));
  // The bounds grow by the whole width on every side, not half of it: 10-3=7, 20-3=17, 30+3=33,
  // 40+3=43.
  EXPECT_EQ(shape->bounds(), (Bounds{7, 17, 33, 43}));
  EXPECT_EQ(shape->describe(), "Line, width: 3 point: 10,20 point: 30,40");
  rdr::MemOutStream out;
  shape->write(out);
  // Writing the shape back must give the bytes it was read from, so read and write agree on the
  // field order.
  EXPECT_EQ(contents(out), wire);
  // A line sequence is never made from received data.
  EXPECT_EQ(ShapeData::create(LineSequence), nullptr);
  // A type number that no shape uses also gives null rather than throwing.
  EXPECT_EQ(ShapeData::create(7), nullptr);
}

TEST(AnnotationShapes, BoundsOfExtremeValuesDoNotOverflow) {
  LineData line({INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, INT32_MAX);
  // Each bound is computed in 64 bits, so INT32_MIN minus the width and INT32_MAX plus the width
  // would overflow if done in int32; the expected values are twice the extremes.
  EXPECT_EQ(line.bounds(), (Bounds{int64_t(INT32_MIN) - INT32_MAX, int64_t(INT32_MIN) - INT32_MAX,
                                   int64_t(INT32_MAX) * 2, int64_t(INT32_MAX) * 2}));
  LineSequenceData sequence(5);
  // With no points, the bounds are the width around the origin.
  EXPECT_EQ(sequence.bounds(), (Bounds{-5, -5, 5, 5}));
  sequence.add({100, 10});
  sequence.add({-20, 50});
  // Every point counts, not only the first.
  EXPECT_EQ(sequence.bounds(), (Bounds{-25, 5, 105, 55}));
}

TEST(AnnotationShapes, LineSequencePointLimit) {
  // The two counts sit on either side of kMaxPoints: the first is read and written back, the
  // second must throw.
  for (uint32_t count : {0xFFFFu, 0x10000u}) {
    SCOPED_TRACE(count);
    std::string wire = be32(4) + be32(count);
    // Point bytes, eight zeros per point, are appended only for the accepted count. The refused
    // case has no point data, so the expected ProtocolError can only come from the check on the
    // count.
    if (count <= LineSequenceData::kMaxPoints) wire += std::string(size_t(count) * 8, '\0');
    rdr::MemInStream in(wire.data(), static_cast<int>(wire.size()));
    LineSequenceData sequence;
    if (count <= LineSequenceData::kMaxPoints) {
      sequence.read(in);
      EXPECT_EQ(sequence.points.size(), count);
      rdr::MemOutStream out;
      sequence.write(out);
      EXPECT_EQ(contents(out), wire);
    } else {
      try {
        sequence.read(in);
        ADD_FAILURE() << "read";
      } catch (const plat::ProtocolError& e) {
        EXPECT_STREQ(e.str(), "Maximum number of annotation line sequence points exceeded");
      }
    }
  }
}

TEST(AnnotationShapes, Limits) {
  const rfb::Rect desktop(0, 0, 1280, 800);
  struct Case {
    LineData line;
    // Each case pairs a line with whether withinLimits accepts it against a 1280x800 desktop.
    // Coordinates may reach kCoordinateMargin beyond the edge but not one further. Widths run from
    // 1 to kMaxWidth inclusive.
    bool within;
  } cases[] = {
      {{{0, 0}, {1279, 799}, 10}, true},
      {{{-kCoordinateMargin, 0}, {10, 10}, 1}, true},
      {{{-kCoordinateMargin - 1, 0}, {10, 10}, 1}, false},
      {{{0, 0}, {1280 + kCoordinateMargin, 10}, 1}, false},
      {{{0, 0}, {10, 10}, kMaxWidth}, true},
      {{{0, 0}, {10, 10}, kMaxWidth + 1}, false},
      {{{0, 0}, {10, 10}, 0}, false},
      {{{0, 0}, {10, 10}, -3}, false},
      {{{INT32_MIN, 0}, {10, 10}, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.describe());
    EXPECT_EQ(c.line.withinLimits(desktop), c.within);
  }
  // A sequence is refused as soon as any one of its points is out of range, even though its first
  // point is fine.
  LineSequenceData sequence(3);
  sequence.add({5, 5});
  EXPECT_TRUE(sequence.withinLimits(desktop));
  sequence.add({5, 900 + kCoordinateMargin});
  EXPECT_FALSE(sequence.withinLimits(desktop));
}

TEST(AnnotationShapes, PaletteRotation) {
  EXPECT_EQ(colourPalette(0), kDefaultColour);
  EXPECT_EQ(colourPalette(1), 0xA0FF0000u);
  EXPECT_EQ(colourPalette(8), 0xA0008B8Bu);
  EXPECT_EQ(colourPalette(31), 0xA0BDB76Bu);
  // Index 0 gives the default colour, and index 32 gives it again.
  EXPECT_EQ(colourPalette(32), kDefaultColour);
}

// --- The local channel -------------------------------------------------------------------------

struct RecordingWorker : AnnotatorWorker {
  // Records each operation as one string in call order, so a test compares a whole session at
  // once. The calls that change nothing return at once.
  void start() override {}
  void addAnnotation(int32_t owner, int type, std::unique_ptr<ShapeData> shape, int64_t timing,
                     uint32_t colour) override {
    calls.push_back("add " + std::to_string(owner) + " " + std::to_string(type) + " " +
                    std::to_string(timingDelay(timing)) + "/" +
                    std::to_string(timingDuration(timing)) + " " + std::to_string(colour) + " " +
                    shape->describe());
  }
  void removeAnnotations(int32_t owner, bool fade) override {
    calls.push_back("remove " + std::to_string(owner) + (fade ? " fade" : ""));
  }
  void removeAll(bool fade) override { calls.push_back(fade ? "all fade" : "all"); }
  void desktopChanged() override { calls.push_back("desktop"); }
  bool isAvailable() override { return true; }
  void relaunch() override {}
  void setMonitor(const char* name) override {
    // A null name is recorded as <all>; an empty name sent on the channel arrives this way.
    calls.push_back(std::string("monitor ") + (name ? name : "<all>"));
  }
  std::vector<std::string> calls;
};

// Both ends of a channel; what arrives at the annotator's end is read whole and dispatched.
class LocalChannel : public ::testing::Test, public io::MsgIpc::Reader, io::MsgIpc::Callback {
 protected:
  LocalChannel() {
    // One end is written by the server channel, and the other is read by the annotator channel for
    // messages named kMsgName.
    io::testing::MemIo::Pair pair = io::testing::MemIo::makePair("annotator");
    server.accept(pair.a);
    annotator.accept(pair.b);
    annotator.addReader(kMsgName, this);
  }
  bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
    // The position is taken before dispatch, so raw holds exactly the bytes that dispatchToWorker
    // consumed for this message.
    const uint8_t* start = body.getPtr();
    dispatchToWorker(body, worker);
    raw.emplace_back(reinterpret_cast<const char*>(start), body.getPtr() - start);
    return true;
  }
  void msgIpcClosed(io::MsgIpc&) override {}
  void pump() {
    // Turns the in-memory transport repeatedly so queued writes reach the reader and are
    // dispatched.
    for (int i = 0; i < 20; ++i)
      io::testing::MemIo::turn();
  }

  plat::TimerManager timers;
  // Declared before the channels: their connection ends finish shutting down once they are gone.
  struct Drain {
    // Members are destroyed in reverse order, so this runs after both channels and turns the
    // transport while their ends close.
    ~Drain() {
      for (int i = 0; i < 10; ++i)
        io::testing::MemIo::turn();
    }
  } drain;
  io::MsgIpc server{this, "Annotator", false, true};
  io::MsgIpc annotator{this, "AnnotatorToServer", false, true};
  RecordingWorker worker;
  std::vector<std::string> raw;
};

TEST_F(LocalChannel, EveryMessageArrivesAsItsOperation) {
  // The colour 0xA0FF0000 prints as 2701066240. The delay of 500 and the duration of -1 come back
  // unchanged through the packed timing.
  sendAdd(server, -1, 0xA0FF0000, 500, -1, LineData({1, 2}, {3, 4}, 10));
  sendRemoveOwner(server, INT32_MIN, true);
  sendRemoveAll(server, false);
  sendDesktopChanged(server);
  sendSetMonitor(server, "DP-1");
  // An empty name arrives as null.
  sendSetMonitor(server, "");
  pump();
  EXPECT_EQ(worker.calls,
            (std::vector<std::string>{
                "add -1 0 500/-1 2701066240 Line, width: 10 point: 1,2 point: 3,4",
                "remove -2147483648 fade", "all", "desktop", "monitor DP-1", "monitor <all>"}));
  ASSERT_EQ(raw.size(), 6u);
  // The owner travels sign-extended: all bits set is -1.
  EXPECT_EQ(raw[0].substr(0, 9), bytes({8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // The owner INT32_MIN travels as eight bytes, FF FF FF FF 80 00 00 00, followed by a byte of 1
  // for the fade.
  EXPECT_EQ(raw[1], bytes({5, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 1}));
}

TEST_F(LocalChannel, UnknownSubtypesShapeTypesAndLongNamesAreRefusedQuietly) {
  // Sends any body as one kMsgName message, bypassing the send helpers, so malformed messages can
  // be built.
  auto send = [&](const std::string& body) {
    rdr::FramedOutStream& out = server.writeMsg(kMsgName);
    out.writeBytes(body.data(), static_cast<int>(body.size()));
    out.endMsg(true);
  };
  // Subtype 42 matches no operation and gives no call.
  send(bytes({42, 1, 2, 3}));
  // An Add of a line sequence: a shape the annotator never takes from the server.
  send(bytes({8}) + std::string(8, '\0') + be32(1) + be32(0) + be32(0) + bytes({1}) + be32(2) +
       be32(0));
  pump();
  EXPECT_TRUE(worker.calls.empty());
  // A monitor name above 1024 bytes breaks the channel.
  send(bytes({9}) + be32(1025) + std::string(1025, 'a'));
  pump();
  EXPECT_TRUE(worker.calls.empty());
  // This refusal closes the annotator's end of the channel and still gives no call.
  EXPECT_FALSE(annotator.connected());
}

}  // namespace
}  // namespace annotation
