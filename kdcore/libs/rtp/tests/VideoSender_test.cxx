/*
 * Tests a video sender and a threaded packetiser against scripted collaborators. The first fixture
 * builds a peer connection over a queued datagram link from a fixed SDP offer. Its trackOffered
 * callback installs a VideoSender fed by ManualSource and RectEncoderFactory. Tests then deliver
 * frames, advance the simulated clock and feed RTCP reports and NACKs, and check the sent sequence
 * numbers, the send queue and what the sender asked the source to send again. The second fixture
 * runs ThreadedVideoPacketiser with BatchEncoder; a shared mutex and condition variable keep its
 * batches exact.
 */
#include <rtp/VideoSender.h>

#include <rtp/RtpPeerConnection.h>
#include <rtp/ThreadedVideoPacketiser.h>
#include <rtp/VideoSendQueue.h>

#include <rfb/ManagedPixelBuffer.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <io/testing/LossyLink.h>
#include <io/testing/QueueDgram.h>
#include <io/tests/RunLoop.h>

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/time.h>

#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rtp {
namespace {

// Converts milliseconds to plat ticks, so clock steps and expected delays read in ms.
constexpr int64_t kMs = plat::kTicksPerMs;
// Written into the offer's a=ssrc line as the viewer's source.
constexpr uint32_t kViewerSsrc = 5151;

// An encoder that writes one 100-byte payload per rectangle, its last the frame's end.
class RectEncoder : public VideoEncoder {
 public:
  using VideoEncoder::VideoEncoder;
  // Copied boxes (flag true) go before changed boxes (flag false), so a frame's copy packets get
  // the lowest sequence numbers. The frame time is kept for every packet of the frame.
  void startFrame(const VideoFrame& frame) override {
    rects.clear();
    for (const rfb::RgnRect& b : frame.copied.boxes())
      rects.push_back({rfb::toRect(b), true});
    for (const rfb::RgnRect& b : frame.changed.boxes())
      rects.push_back({rfb::toRect(b), false});
    time = frame.time;
  }
  // Writes every rectangle in one call and returns true, so each frame ends in a single step. Only
  // the last packet carries the end flag, and each rectangle's area is added to pixels. For
  // example, frame(3) gives three 100-byte packets, the third ending the frame.
  bool encodeSome(int& pixels) override {
    const uint8_t payload[100] = {};
    for (size_t i = 0; i < rects.size(); ++i) {
      callback->packet(i + 1 == rects.size(), time, payload, sizeof payload,
                       rfb::Region(rects[i].first), rects[i].second);
      pixels += static_cast<int>(rects[i].first.area());
    }
    return true;
  }
  void alignRegion(rfb::Region&, const rfb::Rect&) const override {}
  const rfb::PixelFormat* pixelFormat() const override { return nullptr; }
  bool isLossy() const override { return false; }

  // Each rectangle paired with whether it came from the copied region.
  std::vector<std::pair<rfb::Rect, bool>> rects;
  int64_t time = 0;
};

// Acts as its own codec info. It counts the encoders it makes and offers and accepts only "RFB".
class RectEncoderFactory : public VideoEncoderFactory, public VideoCodecInfo {
 public:
  VideoCodecInfo& getCodecInfo() override { return *this; }
  std::unique_ptr<VideoEncoder> createEncoder(VideoEncoderCallback* cb,
                                              const MediaFormat& f) override {
    ++created;
    return std::make_unique<RectEncoder>(cb, f);
  }
  const char* name() const override { return "RFB"; }
  void addToOffer(SdpMedia& media, int pt) override {
    // 100000 is the clock rate the tests later expect from getSenderInfo.
    media.formats.emplace_back(pt, "RFB", 100000);
  }
  bool acceptFormat(const MediaFormat& remote, MediaFormat*) override {
    // Only the encoding name is compared; the output format is left untouched.
    return remote.encodingName == plat::String("RFB");
  }
  int created = 0;
};

// A source whose frames the test hands out: each request waits for deliver().
class ManualSource : public VideoSource {
 public:
  // A 1920 x 1080 native buffer with a view of the same pixel format over it. The key-frame slice
  // sizes in the tests follow from this size.
  ManualSource() : native(rfb::PixelFormat::rgb888(), rfb::Rect(0, 0, 1920, 1080)) {
    view.setPf(native.getPf());
    view.setSource(&native);
  }
  // Only one request may be outstanding; the EXPECT catches a second one made before deliver().
  void requestFrame(VideoSourceCallback* cb) override {
    EXPECT_EQ(waiting, nullptr);
    waiting = cb;
    ++requests;
  }
  // Regions the sender asks for again are united into added, which the next deliver() folds into
  // changed. addedCalls keeps each call apart for the tests, and the flags record only the latest
  // call.
  void addVideoRegion(VideoSourceCallback*, const rfb::Region& r, bool serverWide,
                      bool noCopies) override {
    added.unite(r);
    addedCalls.push_back(r);
    lastNoCopies = noCopies;
    lastServerWide = serverWide;
  }
  rfb::Rect getRect() override { return native.getRect(); }
  void setPixelFormat(const rfb::PixelFormat&) override {}
  rfb::PixelFormat getPixelFormat() override { return view.getPf(); }
  // Dropping the callback makes a later deliver() return false.
  void stopVideo(VideoSourceCallback*) override { waiting = nullptr; }

  // Gives the waiting sender a frame: changed (and copied), plus what was asked for again.
  bool deliver(const rfb::Region& changed, const rfb::Region& copied = {}, rfb::Point delta = {}) {
    // Returning false lets the tests' ASSERT_TRUE(deliver(...)) check that the sender had asked
    // for a frame.
    if (!waiting) return false;
    rfb::UpdateInfo u;
    // Regions asked for again join this frame's changes and are then forgotten, as a source would
    // resend them.
    u.changed = changed.united(added);
    u.copied = copied;
    u.copyDelta = delta;
    added.clear();
    // waiting is cleared before frameGrabbed runs, because the sender may ask for the next frame
    // inside that call and requestFrame expects no callback waiting.
    std::exchange(waiting, nullptr)->frameGrabbed(view, native, u);
    return true;
  }

  rfb::ManagedPixelBuffer native;
  rfb::TransPixelBuffer view;
  VideoSourceCallback* waiting = nullptr;
  int requests = 0;
  rfb::Region added;
  std::vector<rfb::Region> addedCalls;
  bool lastNoCopies = false;
  bool lastServerWide = false;
};

// The fixture is itself the peer connection's callback, so it sees the track when it is offered.
class VideoSenderTest : public ::testing::Test, public RtpPeerConnectionCallback {
 protected:
  // raw stays a plain pointer for reading sent datagrams; dgram holds the ownership.
  VideoSenderTest() : raw(new io::testing::QueueDgram), dgram(raw) {}
  // The connection, and the sender the track owns, go before any member, while source, factory and
  // clock are still alive.
  ~VideoSenderTest() override { pc.reset(); }

  // Handling a recvonly offer with one video line (payload 96 RFB/100000, NACK and FIR feedback,
  // rtcp-mux) calls trackOffered, which is what sets sender.
  void start() {
    pc = std::make_unique<RtpPeerConnection>(this, dgram, "viewer");
    const std::string offer =
        "v=0\r\no=- 77 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v\r\n"
        "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=rtcp-fb:* nack\r\n"
        "a=rtcp-fb:* ccm fir\r\na=ssrc:" +
        std::to_string(kViewerSsrc) + " cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
    ASSERT_TRUE(pc->handleRemoteOffer(offer.c_str(), true));
    pc->takeLocalAnswer(false);
    ASSERT_NE(sender, nullptr);
  }

  // The track takes ownership of the sender; the fixture keeps a raw pointer for its checks.
  void trackOffered(Track* track) override {
    auto s = std::make_unique<VideoSender>(track, &source, &factory);
    sender = s.get();
    track->setSender(std::move(s));
  }
  void trackRemoved(Track*) override {}
  void sendOffer(const char*) override {}

  // The RTP packets sent since the last call, by sequence number.
  std::vector<uint16_t> sentRtp() {
    std::vector<uint16_t> out;
    // Each datagram is popped once read, so the next call sees only newer ones. RTCP shares the
    // socket under rtcp-mux and is skipped.
    for (; !raw->sent.empty(); raw->sent.pop_front()) {
      const std::string& d = raw->sent.front();
      RtpReader r;
      if (!isRtcp(reinterpret_cast<const uint8_t*>(d.data()), int(d.size())) &&
          r.parse(reinterpret_cast<const uint8_t*>(d.data()), int(d.size())))
        out.push_back(r.sequence);
    }
    return out;
  }
  // A frame with n rectangles of changes.
  void frame(int n) {
    // Rectangles 10 x 10 wide every 20 pixels stay separate boxes; n = 3 gives x 0-10, 20-30 and
    // 40-50.
    rfb::Region r;
    for (int i = 0; i < n; ++i)
      r.unite(rfb::Rect(i * 20, 0, i * 20 + 10, 10));
    ASSERT_TRUE(source.deliver(r));
    // One millisecond lets the timer packetiser encode and the pacing send on this thread.
    clock.runFor(1 * kMs);
  }
  // Feeds the sender a receiver report at the current simulated time.
  void report(uint32_t extHighestSeq, int32_t lost) {
    sender->rtcpReport(clock.now(), 0, extHighestSeq, lost);
  }

  io::testing::SimClock clock;
  // Simulated time: the encoding runs on this thread's timers.
  plat::test::ParamSetting timerPacketiser{"_VideoPacketiserType", "Timer"};
  io::testing::QueueDgram* raw;
  plat::SharedPtr<io::Dgram> dgram;
  ManualSource source;
  RectEncoderFactory factory;
  std::unique_ptr<RtpPeerConnection> pc;
  VideoSender* sender = nullptr;
};

// The slice budget is the area divided by 15, rounded up: (2073600 + 14) / 15 = 138240 = 1920 x
// 72.
TEST_F(VideoSenderTest, KeyFramesAreCutIntoSlicesOfWholeRows) {
  // 1920 x 1080 over 15 frames: 72 full-width rows each.
  const rfb::Region full(rfb::Rect(0, 0, 1920, 1080));
  EXPECT_EQ(VideoSender::takeSlice(full, (1920 * 1080 + 14) / 15),
            rfb::Region(rfb::Rect(0, 0, 1920, 72)));
  // A smaller rectangle comes whole, then rows of the next, rounded up.
  rfb::Region two(rfb::Rect(0, 0, 100, 10));
  two.unite(rfb::Rect(0, 50, 200, 100));
  rfb::Region expected(rfb::Rect(0, 0, 100, 10));
  expected.unite(rfb::Rect(0, 50, 200, 53));
  // The first box takes 1000 of the 1401 pixels. The remaining 401 over a width of 200 is 2.005
  // rows, rounded up to 3, so the slice covers rows 50 to 53.
  EXPECT_EQ(VideoSender::takeSlice(two, 1000 + 401), expected);
}

TEST_F(VideoSenderTest, FramesAreGrabbedAheadAndSentPaced) {
  start();
  EXPECT_TRUE(sender->active());
  // With no delay samples yet, the estimate is the default.
  EXPECT_EQ(sender->estimatedFrameDelay(), 15 * kMs) << "no samples yet: 10 ms capture + 5";
  // start() already made one request: the queue was empty, so the sender asked for a frame at
  // once.
  ASSERT_EQ(source.requests, 1) << "the empty queue drains at once";
  frame(3);
  EXPECT_EQ(sentRtp(), (std::vector<uint16_t>{0, 1, 2}));
  EXPECT_EQ(sender->packetsSent(), 3u);
  // Each packet is a 12-byte RTP header plus the encoder's 100-byte payload.
  EXPECT_EQ(sender->octetsSent(), 3u * (12 + 100));
  // Once the frame went out, the sender asked for the next one.
  EXPECT_EQ(source.requests, 2);
  frame(2);
  EXPECT_EQ(sentRtp(), (std::vector<uint16_t>{3, 4}));
  int clockRate = 0;
  uint32_t packets = 0, octets = 0;
  // The clock rate comes from the negotiated format; the packet count covers both frames, 3 + 2.
  ASSERT_TRUE(sender->getSenderInfo(clockRate, packets, octets));
  EXPECT_EQ(clockRate, 100000);
  EXPECT_EQ(packets, 5u);
}

// Checks how receiver reports retire packets in flight and how an unexplained loss resends a whole
// frame.
TEST_F(VideoSenderTest, ReportsAcknowledgeAndLossesComeBackAsRegions) {
  start();
  frame(4);
  auto& q = sender->queue();
  ASSERT_EQ(q.inFlightPkts.size(), 4u);
  // The first report acknowledges extHighestSeq + 1 packets (seq 0 and 1).
  report(1, 0);
  EXPECT_EQ(q.inFlightPkts.size(), 2u);
  // Beyond what was sent: at most what is outstanding.
  report(100, 0);
  EXPECT_TRUE(q.inFlightPkts.empty());
  EXPECT_EQ(q.bytesInFlight, 0);

  // A loss nobody NACKed: the regions of the frame come again.
  frame(3);  // seq 4..6
  source.addedCalls.clear();
  // The cumulative lost count rises to 1. The frame's three rectangles come back in one call,
  // flagged noCopies, and count as one NACK.
  report(106, 1);
  ASSERT_EQ(source.addedCalls.size(), 1u);
  EXPECT_EQ(source.addedCalls[0].numRects(), 3);
  EXPECT_TRUE(source.lastNoCopies);
  EXPECT_EQ(sender->nackedCount(), 1);
}

TEST_F(VideoSenderTest, NacksNameTheLostRegions) {
  start();
  frame(3);  // seq 0..2
  auto nack = [&](uint16_t seq) {
    plat::SmallVector<uint16_t, 17> list;
    list.push_back(seq);
    sender->nackReceived(list);
  };
  // Sequence 1 is the second rectangle of frame(3), x 20-30.
  nack(1);
  ASSERT_EQ(source.addedCalls.size(), 1u);
  EXPECT_EQ(source.addedCalls[0], rfb::Region(rfb::Rect(20, 0, 30, 10)));
  EXPECT_TRUE(source.lastNoCopies);
  EXPECT_EQ(sender->nackedCount(), 1);

  // Acknowledged with a loss before the frame's end, the records wait in possLostPkts; a NACK
  // takes one out, so a second one finds nothing.
  report(1, 1);
  auto& q = sender->queue();
  EXPECT_EQ(q.possLostPkts.size(), 2u);
  // The NACK for sequence 1 takes that record out of possLostPkts and counts it.
  nack(1);
  EXPECT_EQ(q.possLostPkts.size(), 1u);
  EXPECT_EQ(sender->nackedCount(), 2);
  source.addedCalls.clear();
  nack(1);
  EXPECT_TRUE(source.addedCalls.empty());
  EXPECT_EQ(sender->nackedCount(), 2);

  // One NACK takes several records, a repeat among them finding nothing; the rest stay in order.
  frame(4);  // seq 3..6
  // Acknowledges up to sequence 5 with cumulative lost 2. Afterwards exactly sequences 3, 4 and 5
  // wait.
  report(5, 2);
  std::vector<uint16_t> waiting;
  for (size_t i = 0; i < q.possLostPkts.size(); ++i)
    waiting.push_back(q.possLostPkts[i].seq);
  ASSERT_EQ(waiting, (std::vector<uint16_t>{3, 4, 5}));
  plat::SmallVector<uint16_t, 17> list;
  for (uint16_t seq : {3, 5, 5})
    list.push_back(seq);
  // 3 and the first 5 are found, but the repeated 5 is not, so the count rises from 2 to 4 and
  // sequence 4 stays.
  sender->nackReceived(list);
  EXPECT_EQ(sender->nackedCount(), 4);
  ASSERT_EQ(q.possLostPkts.size(), 1u);
  EXPECT_EQ(q.possLostPkts[0].seq, 4);
}

TEST_F(VideoSenderTest, QueueReportEdgeCases) {
  start();
  frame(4);  // seq 0..3
  auto& q = sender->queue();
  // The calls below pass, after the time, the number newly acknowledged and then the change in the
  // lost count.
  const int32_t inFlight = q.bytesInFlight;
  // Nothing acknowledged and no change of loss: declined.
  EXPECT_FALSE(q.processAck(clock.now(), 0, 0, 0).accepted);
  EXPECT_FALSE(q.processAck(clock.now(), 0, -1, 0).accepted);
  // A withdrawn loss with nothing new acknowledged still reaches the model.
  EXPECT_TRUE(q.processAck(clock.now(), 0, 0, -1).accepted);
  EXPECT_EQ(q.bytesInFlight, inFlight);
  // As many losses as acknowledgements: all to possLostPkts, no round-trip sample.
  const double srtt = q.rto.srtt;
  // The time is 50 ms later, which could yield a round-trip sample; the unchanged srtt shows that
  // none was taken.
  VideoSender::Queue::AckResult r = q.processAck(clock.now() + 50 * kMs, 0, 2, 2);
  EXPECT_TRUE(r.accepted);
  EXPECT_EQ(q.possLostPkts.size(), 2u);
  EXPECT_EQ(q.rto.srtt, srtt);
  EXPECT_EQ(q.inFlightPkts.size(), 2u);
}

TEST_F(VideoSenderTest, RetransmissionTimeoutMovesPacketsAndAsksForAKeyFrame) {
  start();
  frame(6);
  auto& q = sender->queue();
  ASSERT_EQ(q.inFlightPkts.size(), 6u);
  // Just past the initial one-second timeout, every packet in flight moves to rtodPkts.
  clock.runFor(1001 * kMs);  // the initial RTO is 1 s
  EXPECT_EQ(q.rtodPkts.size(), 6u);
  EXPECT_EQ(q.recoveryPktsLeft, 4);
  EXPECT_EQ(q.bbr.recovery, io::BbrModel::kRtoRecovery);
  EXPECT_TRUE(sender->keyTimerRunning());
  // After a timeout the key frame is due in 2 s instead of the periodic 10 s.
  EXPECT_EQ(sender->keyTimerIntervalMs(), 2000) << "urgent";

  // After a discard every count is 0.
  q.discardPackets();
  EXPECT_EQ(q.bytesQueued, 0);
  EXPECT_EQ(q.bytesInFlight, 0);
  EXPECT_EQ(q.copyPkts, 0);
  EXPECT_EQ(q.drainTime(), 0);
}

TEST_F(VideoSenderTest, KeyFrameTimersAndSlices) {
  start();
  frame(1);
  // Every frame arms the periodic key frame: twice RtpKeyIntervalMs.
  ASSERT_TRUE(sender->keyTimerRunning());
  EXPECT_EQ(sender->keyTimerIntervalMs(), 10000);
  source.addedCalls.clear();
  // Running the full periodic interval starts the key frame.
  clock.runFor(10000 * kMs);
  // The key frame started: each requested frame carries a 72-row slice of 1920 x 1080.
  ASSERT_FALSE(sender->keyRegion().isEmpty());
  ASSERT_FALSE(source.addedCalls.empty());
  // The first slice asked for is 72 full-width rows, the 1920 x 1080 area split over 15 frames.
  EXPECT_EQ(source.addedCalls.back(), rfb::Region(rfb::Rect(0, 0, 1920, 72)));
  // Frames remove what they cover; the next slice follows.
  int frames = 0;
  // Empty deliveries carry only the slices the sender asks for. The 30-frame cap ends the loop if
  // the key region never empties.
  while (!sender->keyRegion().isEmpty() && frames < 30) {
    ASSERT_TRUE(source.deliver(rfb::Region()));
    clock.runFor(1 * kMs);
    ++frames;
  }
  // 1080 rows in 72-row slices take 15 frames.
  EXPECT_EQ(frames, 15);
}

TEST_F(VideoSenderTest, UrgentKeyFrameAfterALossThatHitACopy) {
  start();
  // Copies in flight, then a NACK: the key frame comes in 2 s.
  ASSERT_TRUE(source.deliver(rfb::Region(rfb::Rect(0, 0, 10, 10)),
                             rfb::Region(rfb::Rect(100, 100, 200, 200)), rfb::Point(0, 5)));
  clock.runFor(1 * kMs);
  // The copied region produced at least one copy packet.
  ASSERT_GT(sender->queue().copyPkts, 0);
  plat::SmallVector<uint16_t, 17> nack;
  nack.push_back(0);
  // Sequence 0 is the copy packet, since RectEncoder writes copied boxes first. Losing it makes
  // the key frame urgent.
  sender->nackReceived(nack);
  EXPECT_TRUE(sender->keyTimerRunning());
  EXPECT_EQ(sender->keyTimerIntervalMs(), 2000);
}

TEST_F(VideoSenderTest, WithoutKeyFramesNoneIsScheduled) {
  // The global setting outlives the test, so it is unset at the end.
  plat::Configuration::global()->setParameter("_RtpKeyFramesEnabled", "0",
                                              plat::kPriorityPreference);
  start();
  frame(1);
  EXPECT_FALSE(sender->keyTimerRunning());
  clock.runFor(1001 * kMs);  // an RTO
  EXPECT_FALSE(sender->keyTimerRunning());
  // Restores the default for later tests.
  plat::Configuration::global()
      ->getParameter("_RtpKeyFramesEnabled")
      ->unset(plat::kPriorityPreference, false);
}

TEST_F(VideoSenderTest, FramesGrabbedWhilePausingGoBackWhole) {
  start();
  frame(1);
  Track* track = pc->tracks()[0].get();
  // The pause state is set directly on the track to test the pausing path.
  track->pauseState = Track::kPausing;
  // Cleared so that only what the sender hands back is checked.
  source.added.clear();
  source.addedCalls.clear();
  const rfb::Region changed(rfb::Rect(0, 0, 50, 50));
  const rfb::Region copied(rfb::Rect(300, 300, 400, 400));
  ASSERT_TRUE(source.deliver(changed, copied, rfb::Point(3, 3)));
  EXPECT_EQ(sender->state(), VideoSender::ST_WAITING);
  ASSERT_EQ(source.addedCalls.size(), 1u);
  // Changed and copied regions come back united in one call, with noCopies set, so the copy is
  // sent as plain changes later.
  EXPECT_EQ(source.addedCalls[0], changed.united(copied));
  EXPECT_TRUE(source.lastNoCopies);
}

// --- the threaded packetiser -----------------------------------------------------------------

// An encoder of n 100-byte payloads per frame, written one per step. Every kBatchPackets-th
// payload waits until the owner took the packets so far, so that the batches are exact; with
// failAt >= 0 the step that would write that payload throws instead.
class BatchEncoder : public VideoEncoder {
 public:
  // Shared between the encoder thread and the fixture's callback. collected counts packets handed
  // over; failAt is a payload index at which to throw, -2 fails in startFrame, -1 never fails.
  struct Shared {
    std::mutex lock;
    std::condition_variable taken;
    size_t collected = 0;
    int perFrame = 45;
    int failAt = -1;
  };
  BatchEncoder(VideoEncoderCallback* cb, const MediaFormat& f, Shared* shared)
      : VideoEncoder(cb, f), shared_(shared) {}
  void startFrame(const VideoFrame& frame) override {
    written_ = 0;
    time_ = frame.time;
    // With failAt -2 the frame cannot start, so no packet is written.
    if (shared_->failAt == -2) throw plat::Exception("no frame for you");
  }
  bool encodeSome(int& pixels) override {
    // The throw happens before the payload at index failAt is written; with failAt 3, payloads 0
    // to 2 exist.
    if (written_ == shared_->failAt) throw plat::Exception("encoder broke");
    const uint8_t payload[100] = {};
    const bool last = ++written_ == shared_->perFrame;
    callback->packet(last, time_, payload, sizeof payload, rfb::Region(rfb::Rect(0, 0, 1, 1)),
                     false);
    ++emitted_;
    pixels += 1;
    // The last payload never waits. emitted_ and collected both run on across frames, so the
    // comparison holds for the second frame too. The 20 s bound keeps a broken handover from
    // hanging the test.
    if (!last && written_ % ThreadedVideoPacketiser::kBatchPackets == 0) {
      std::unique_lock<std::mutex> g(shared_->lock);
      shared_->taken.wait_for(g, std::chrono::seconds(20),
                              [&] { return shared_->collected >= emitted_; });
    }
    return last;
  }
  void alignRegion(rfb::Region&, const rfb::Rect&) const override {}
  const rfb::PixelFormat* pixelFormat() const override { return nullptr; }
  bool isLossy() const override { return false; }

 private:
  Shared* const shared_;
  int written_ = 0;
  size_t emitted_ = 0;
  int64_t time_ = 0;
};

// The fixture serves as packetiser callback, encoder factory and codec info.
class ThreadedPacketiserTest : public ::testing::Test,
                               public VideoPacketiser::Callback,
                               public VideoEncoderFactory,
                               public VideoCodecInfo {
 protected:
  ThreadedPacketiserTest() : native(rfb::PixelFormat::rgb888(), rfb::Rect(0, 0, 64, 64)) {
    view.setPf(native.getPf());
    view.setSource(&native);
  }

  // Every batch must carry SSRC 77. collected is updated under the lock after the packets are
  // stored, and then the waiting encoder is woken.
  void packetised(VideoPackets& packets, uint32_t ssrc, bool frameDone) override {
    EXPECT_EQ(ssrc, 77u);
    batches.push_back(int(packets.size()));
    for (VideoPacket& p : packets)
      all.push_back(std::move(p));
    if (frameDone) ++done;
    std::lock_guard<std::mutex> g(shared.lock);
    shared.collected += packets.size();
    shared.taken.notify_all();
  }
  void packetiseError(const char* text) override { errors.push_back(text); }

  VideoCodecInfo& getCodecInfo() override { return *this; }
  std::unique_ptr<VideoEncoder> createEncoder(VideoEncoderCallback* cb,
                                              const MediaFormat& f) override {
    ++created;
    return std::make_unique<BatchEncoder>(cb, f, &shared);
  }
  const char* name() const override { return "RFB"; }
  void addToOffer(SdpMedia&, int) override {}
  bool acceptFormat(const MediaFormat&, MediaFormat*) override { return true; }

  // An 8 x 8 change in a 64 x 64 buffer, captured at 123 ms, with a 1200-byte payload limit.
  VideoFrame frame() {
    VideoFrame f;
    f.clientFrame = &view;
    f.nativeFrame = &native;
    f.changed = rfb::Region(rfb::Rect(0, 0, 8, 8));
    f.time = 123 * kMs;
    f.maxPayload = 1200;
    return f;
  }
  // Runs the FdManager's loop until the predicate holds, returning whether it did.
  bool run(const std::function<bool()>& until) { return io::test::runUntil(manager, until); }

  io::FdManager manager;
  rfb::ManagedPixelBuffer native;
  rfb::TransPixelBuffer view;
  BatchEncoder::Shared shared;
  int created = 0;
  std::vector<int> batches;
  VideoPackets all;
  int done = 0;
  std::vector<std::string> errors;
};

TEST_F(ThreadedPacketiserTest, FramesComeBackInBatchesOfTwenty) {
  ThreadedVideoPacketiser p(this);
  const MediaFormat format(96, "RFB", 100000, nullptr, "enc=0");
  VideoEncoder* encoder = p.setCodec(format, *this);
  for (int n = 0; n < 2; ++n) {
    p.packetise(frame(), 77);
    // Each frame is waited for before the next is queued, so the batches of the two frames do not
    // mix.
    ASSERT_TRUE(run([&] { return done == n + 1 || !errors.empty(); }));
  }
  EXPECT_TRUE(errors.empty());
  // 45 payloads split as 20 + 20 + 5 per frame.
  EXPECT_EQ(batches, (std::vector<int>{20, 20, 5, 20, 20, 5}));
  ASSERT_EQ(all.size(), 90u);
  for (size_t i = 0; i < all.size(); ++i) {
    RtpReader r;
    ASSERT_TRUE(r.parse(all[i].data.data(), all[i].length()));
    // extSeq and the RTP sequence both count 0 to 89 across the two frames.
    EXPECT_EQ(all[i].extSeq, i);
    EXPECT_EQ(r.sequence, i) << "sequence numbers run on across frames";
    EXPECT_EQ(r.marker, i % 45 == 44) << "only on a frame's last packet";
    EXPECT_EQ(all[i].endOfFrame, i % 45 == 44);
    EXPECT_EQ(all[i].frameNumber, i / 45);
    EXPECT_EQ(r.timestamp, all[0].timestamp) << "one capture time, one timestamp";
    EXPECT_EQ(all[i].length(), 12 + 100);
  }
  uint64_t pixels = 0, raw = 0, encoded = 0;
  p.getStats(pixels, raw, encoded);
  // Stats cover one frame: each payload counted one pixel, four raw bytes and 100 encoded bytes.
  EXPECT_EQ(pixels, 45u);
  EXPECT_EQ(raw, 45u * 4);
  EXPECT_EQ(encoded, 45u * 100);

  // The same format keeps the encoder; another fmtp makes a new one.
  EXPECT_EQ(p.setCodec(format, *this), encoder);
  EXPECT_EQ(created, 1);
  p.setCodec(MediaFormat(96, "RFB", 100000, nullptr, "enc=5"), *this);
  EXPECT_EQ(created, 2);
}

TEST_F(ThreadedPacketiserTest, FailuresAreReportedAndEarlierPacketsComeWithTheNextResult) {
  ThreadedVideoPacketiser p(this);
  p.setCodec(MediaFormat(96, "RFB", 100000), *this);
  // Five payloads per frame, failing before the fourth.
  shared.perFrame = 5;
  shared.failAt = 3;
  p.packetise(frame(), 77);
  ASSERT_TRUE(run([&] { return !errors.empty(); }));
  EXPECT_EQ(errors, std::vector<std::string>{"encoder broke"});
  // The three payloads written before the throw are held back, not delivered with the error.
  EXPECT_TRUE(all.empty());

  // A frame that cannot start fails the same way.
  shared.failAt = -2;
  p.packetise(frame(), 77);
  ASSERT_TRUE(run([&] { return errors.size() == 2; }));
  EXPECT_EQ(errors[1], "no frame for you");

  shared.failAt = -1;
  p.packetise(frame(), 77);
  ASSERT_TRUE(run([&] { return done == 1; }));
  // The held three arrive in one batch with the next frame's five.
  ASSERT_EQ(batches, std::vector<int>{3 + 5});
  // Each failed frame used up its number.
  EXPECT_EQ(all[0].frameNumber, 0);
  EXPECT_EQ(all[3].frameNumber, 2);
  // The held packets kept their sequence numbers, so the eight run 0 to 7.
  EXPECT_EQ(all[7].extSeq, 7u);
}

}  // namespace
}  // namespace rtp
