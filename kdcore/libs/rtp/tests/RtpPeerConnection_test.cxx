#include <rtp/RtpPeerConnection.h>

#include <io/FdManager.h>
#include <io/UdpDgram.h>
#include <io/testing/LossyLink.h>
#include <io/testing/QueueDgram.h>
#include <io/tests/RunLoop.h>

#include <plat/tests/LogTestDest.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace rtp {
namespace {

constexpr int64_t kMs = 10'000;
constexpr uint32_t kViewerVideo = 1111;

// Records what the track hands its sender.
struct TestSender : Sender {
  explicit TestSender(int kind) : kind(kind) {}
  void addToOffer(SdpMedia& media, int& next) override {
    if (kind == Track::kVideo)
      media.formats.emplace_back(next++, "RFB", 90000);
    else
      media.formats.emplace_back(next++, "opus", 48000, "2");
  }
  bool acceptRtpmap(const MediaFormat&, MediaFormat&) override { return true; }
  bool getSenderInfo(int& clockRate, uint32_t& packetCount, uint32_t& octetCount) override {
    clockRate = 90000;
    packetCount = 7;
    octetCount = 700;
    return true;
  }
  void nackReceived(const plat::SmallVector<uint16_t, 17>& s) override {
    for (uint16_t seq : s)
      nacks.push_back(seq);
  }
  void firReceived(const plat::SmallVector<uint32_t, 2>& s) override { firs += int(s.size()); }
  void rtcpReport(int64_t, int64_t, uint32_t, int32_t lost) override { losses.push_back(lost); }
  void pauseStateChanged() override { ++pauseChanges; }

  const int kind;
  std::vector<uint16_t> nacks;
  std::vector<int32_t> losses;
  int firs = 0;
  int pauseChanges = 0;
};

struct Owner : RtpPeerConnectionCallback {
  void trackOffered(Track* track) override {
    if (receiveAudio && track->kind == Track::kAudio) {
      if (!track->receiver()) track->setReceiver(std::make_unique<Receiver>());
      return;
    }
    if (giveSenders && !track->sender()) {
      auto s = std::make_unique<TestSender>(track->kind);
      senders[track->kind] = s.get();
      track->setSender(std::move(s));
    }
  }
  void trackRemoved(Track* track) override { ++removed; }
  void sendOffer(const char* sdp) override { offers.emplace_back(sdp); }

  bool giveSenders = true;
  bool receiveAudio = false;
  TestSender* senders[2] = {};
  std::vector<std::string> offers;
  int removed = 0;
};

// The viewer's offer: audio it receives, video both ways (with its own SSRC), and extra sections.
std::string viewerOffer(int version, const std::string& extra = {},
                        uint32_t videoSsrc = kViewerVideo) {
  return "v=0\r\no=- 77 " + std::to_string(version) +
         " IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE a v\r\n"
         "m=audio 9 RTP/AVPF 111\r\na=mid:a\r\na=rtpmap:111 opus/48000/2\r\n"
         "a=rtcp-fb:* ccm pause nowait\r\na=recvonly\r\na=rtcp-mux\r\n"
         "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/90000\r\na=rtcp-fb:* nack\r\n"
         "a=rtcp-fb:* ccm fir\r\na=rtcp-fb:* goog-remb\r\na=ssrc:" +
         std::to_string(videoSsrc) + " cname:viewer\r\na=sendrecv\r\na=rtcp-mux" + extra;
}

// The viewer's answer to one of our offers: every section taken, in the mirrored direction.
std::string answerFor(const std::string& offerText, uint64_t version) {
  SdpSession o = SdpSession::parse(offerText.c_str());
  SdpSession a("-", o.sessionId, version);
  a.bundleGroup().mids = o.bundleGroup().mids;
  for (const SdpMedia& m : o.media) {
    SdpMedia s(m.media.c_str(), 9, m.protocol.c_str(), m.formats);
    s.mid = m.mid;
    s.direction = sdpSwapped(m.direction);
    s.attributes.emplace_back("rtcp-mux");
    s.ssrcs.push_back({kViewerVideo, "viewer", {}});
    a.media.push_back(s);
  }
  return a.toString().c_str();
}

class RtpPeerConnectionTest : public ::testing::Test {
 protected:
  RtpPeerConnectionTest() : raw(new io::testing::QueueDgram), dgram(raw) {}

  void start(const std::string& offer = viewerOffer(1)) {
    pc = std::make_unique<RtpPeerConnection>(&owner, dgram, "viewer");
    ASSERT_TRUE(pc->handleRemoteOffer(offer.c_str(), true));
    answer = pc->takeLocalAnswer(false).c_str();
    video = pc->tracks().size() > 1 ? pc->tracks()[1].get() : nullptr;
  }

  void deliver(const uint8_t* data, int len) {
    raw->queue.emplace_back(reinterpret_cast<const char*>(data), len);
    static_cast<io::DgramHandler*>(pc.get())->dgramReadable(raw);
  }
  void deliver(RtcpWriter& w) { deliver(w.data(), w.length()); }
  void deliverRtp(uint32_t ssrc, uint16_t seq) {
    uint8_t buf[64];
    RtpWriter w(buf, sizeof buf);
    w.writePacket(false, 96, seq, seq * 3000u, ssrc, "abcd", 4);
    deliver(buf, w.length());
  }

  // What one RTCP packet sent said.
  struct Sent {
    int packetType;
    int pauseResume;
    uint16_t pauseId;
    uint32_t pauseParameter;
    uint32_t senderSsrc;
    uint32_t byeSsrc;
    std::string byeReason;
    uint32_t reportedSsrc;  // of the first report block
    uint32_t reportedSeq;
  };

  // The RTCP packets sent since the last call.
  std::vector<Sent> sentRtcp() {
    std::vector<Sent> out;
    while (!raw->sent.empty()) {
      std::string d = raw->sent.front();
      raw->sent.pop_front();
      RtcpReader r;
      EXPECT_TRUE(r.parse(reinterpret_cast<const uint8_t*>(d.data()), int(d.size())));
      for (int i = 0; i < r.size(); ++i) {
        const RtcpReader::Info& p = r[i];
        uint32_t sender = p.senderSsrc;
        if (!p.sdesChunks.empty()) sender = p.sdesChunks[0].ssrc;
        out.push_back({p.packetType, p.pauseResume, p.pauseId, p.pauseParameter, sender,
                       p.byeSsrcs.empty() ? 0 : p.byeSsrcs[0],
                       p.byeReason.isNull() ? "" : p.byeReason.c_str(),
                       p.reportBlocks.empty() ? 0 : p.reportBlocks[0].ssrc,
                       p.reportBlocks.empty() ? 0 : p.reportBlocks[0].extHighestSeq});
      }
    }
    return out;
  }
  // The packets of a type (and PAUSE-RESUME type) sent by the SSRC (0: any).
  static int count(const std::vector<Sent>& sent, int type, int pauseType = -1, uint32_t ssrc = 0) {
    return int(std::count_if(sent.begin(), sent.end(), [&](const Sent& i) {
      return i.packetType == type && (pauseType < 0 || i.pauseResume == pauseType) &&
             (!ssrc || i.senderSsrc == ssrc);
    }));
  }

  io::testing::SimClock clock;
  Owner owner;
  io::testing::QueueDgram* raw;
  plat::SharedPtr<io::Dgram> dgram;
  std::unique_ptr<RtpPeerConnection> pc;
  std::string answer;
  Track* video = nullptr;
};

TEST_F(RtpPeerConnectionTest, AnswersABundledOfferWithOneTrackPerSection) {
  start(viewerOffer(1, "\r\nm=application 9 UDP/DTLS/SCTP 5000\r\na=mid:d"));
  ASSERT_EQ(pc->tracks().size(), 2u);
  EXPECT_EQ(pc->tracks()[0]->kind, Track::kAudio);
  EXPECT_EQ(pc->tracks()[1]->kind, Track::kVideo);
  EXPECT_EQ(pc->state(), RtpPeerConnection::STABLE);

  SdpSession a = SdpSession::parse(answer.c_str());
  EXPECT_EQ(a.sessionId, 77u);
  EXPECT_EQ(a.bundleGroup().mids.size(), 2u);
  ASSERT_EQ(a.media.size(), 3u);
  for (int i : {0, 1}) {
    EXPECT_EQ(a.media[i].port, 9);
    EXPECT_TRUE(a.media[i].hasAttribute("rtcp-mux"));
    EXPECT_TRUE(a.media[i].hasAttribute("rtcp-rsize"));
    EXPECT_EQ(a.media[i].direction, kSdpSendOnly);
    ASSERT_EQ(a.media[i].ssrcs.size(), 1u);
    EXPECT_EQ(a.media[i].ssrcs[0].ssrc, pc->tracks()[i]->ssrc);
    EXPECT_EQ(a.media[i].ssrcs[0].cname.length(), 16);
  }
  // Feedback is what both sides support; the section nobody can carry is declined.
  EXPECT_EQ(a.media[0].rtcpFbs.size(), 1u);
  EXPECT_EQ(a.media[1].rtcpFbs.size(), 2u);
  EXPECT_EQ(a.media[2].port, 0);
  EXPECT_FALSE(a.bundleGroup().contains("d"));
  EXPECT_NE(a.media[0].ssrcs[0].ssrc, a.media[1].ssrcs[0].ssrc);

  // The senders came with this answer: no further offer is owed, and SRs start at once.
  clock.runFor(5 * kMs);
  EXPECT_TRUE(owner.offers.empty());
  std::vector<Sent> sent = sentRtcp();
  EXPECT_EQ(count(sent, kRtcpSr), count(sent, kRtcpSdes));
  EXPECT_GE(count(sent, kRtcpSr, -1, pc->tracks()[0]->ssrc), 1);
  EXPECT_GE(count(sent, kRtcpSr, -1, video->ssrc), 1);
}

TEST_F(RtpPeerConnectionTest, SignallingStatesAndGlare) {
  start();
  EXPECT_THROW(
      {
        try {
          pc->handleRemoteAnswer(answer.c_str(), false);
        } catch (const plat::Exception& e) {
          EXPECT_STREQ(e.str(),
                       "handleRemoteAnswer state STABLE, expected LOCAL_OFFER/REMOTE_PRANSWER");
          throw;
        }
      },
      plat::Exception);
  EXPECT_EQ(pc->state(), RtpPeerConnection::STABLE);
  EXPECT_EQ(pc->pendingLocal(), nullptr);

  // A local offer, then an offer of the viewer that does not cancel it: ignored.
  video->requestNegotiation(true);
  clock.runFor(1 * kMs);
  ASSERT_EQ(owner.offers.size(), 1u);
  EXPECT_EQ(pc->state(), RtpPeerConnection::LOCAL_OFFER);
  SdpSession offer = SdpSession::parse(owner.offers[0].c_str());
  EXPECT_EQ(offer.sessionVersion, 2u);
  EXPECT_EQ(offer.bundleGroup().mids.size(), 2u);
  EXPECT_FALSE(pc->handleRemoteOffer(viewerOffer(2).c_str(), false));
  EXPECT_EQ(pc->state(), RtpPeerConnection::LOCAL_OFFER);

  // One that cancels it is answered, and a new local offer follows the answer.
  ASSERT_TRUE(pc->handleRemoteOffer(viewerOffer(2).c_str(), true));
  EXPECT_EQ(pc->pendingLocal(), nullptr);
  pc->takeLocalAnswer(false);
  clock.runFor(1 * kMs);
  ASSERT_EQ(owner.offers.size(), 2u);
  EXPECT_EQ(pc->state(), RtpPeerConnection::LOCAL_OFFER);

  // The viewer's answer to it: a wrong version is refused, the right one settles.
  uint64_t v = SdpSession::parse(owner.offers[1].c_str()).sessionVersion;
  EXPECT_THROW(pc->handleRemoteAnswer(answerFor(owner.offers[1], v + 1).c_str(), false),
               plat::Exception);
  EXPECT_EQ(pc->state(), RtpPeerConnection::LOCAL_OFFER);
  pc->handleRemoteAnswer(answerFor(owner.offers[1], v).c_str(), false);
  EXPECT_EQ(pc->state(), RtpPeerConnection::STABLE);
  EXPECT_EQ(pc->tracks().size(), 2u);
  EXPECT_EQ(owner.removed, 0);
}

TEST_F(RtpPeerConnectionTest, EarlyPacketsWaitForTheirNegotiation) {
  start(viewerOffer(1, {}, 3333));
  // RTP of an SSRC no section names yet waits; so does RTCP from it.
  deliverRtp(kViewerVideo, 500);
  deliverRtp(kViewerVideo, 501);
  RtcpWriter rr;
  rr.writeReceiverReport(kViewerVideo, nullptr, 0);
  deliver(rr);
  EXPECT_EQ(pc->queuedPackets(), 3);
  EXPECT_EQ(video->stats.extHighestSeq, 0u);

  // The viewer's next offer names it: the queue is handled after the negotiation.
  ASSERT_TRUE(pc->handleRemoteOffer(viewerOffer(2).c_str(), true));
  pc->takeLocalAnswer(false);
  clock.runFor(1 * kMs);
  EXPECT_EQ(pc->queuedPackets(), 0);
  EXPECT_EQ(video->stats.remoteSsrc, kViewerVideo);
  EXPECT_EQ(video->stats.extHighestSeq, 501u);

  // A BYE forgets the SSRC; what comes after it waits again, and goes after 2 s.
  RtcpWriter bye;
  bye.writeBye(kViewerVideo, "gone");
  deliver(bye);
  deliverRtp(kViewerVideo, 502);
  EXPECT_EQ(pc->queuedPackets(), 1);
  clock.runFor(1999 * kMs);
  EXPECT_EQ(pc->queuedPackets(), 1);
  clock.runFor(2 * kMs);
  EXPECT_EQ(pc->queuedPackets(), 0);
  EXPECT_EQ(video->stats.extHighestSeq, 501u);

  // At most 128 wait, and nothing larger than a packet.
  for (int i = 0; i < 130; ++i)
    deliverRtp(4444, uint16_t(i));
  EXPECT_EQ(pc->queuedPackets(), RtpPeerConnection::kMaxQueued);
  clock.runFor(2001 * kMs);
  std::vector<uint8_t> big(1501, 0);
  big[0] = 0x80;
  big[11] = 1;
  deliver(big.data(), int(big.size()));
  EXPECT_EQ(pc->queuedPackets(), 0);
}

TEST_F(RtpPeerConnectionTest, FeedbackReachesTheSender) {
  start();
  TestSender* sender = owner.senders[Track::kVideo];
  ASSERT_TRUE(sender);
  sentRtcp();

  // NACK and FIR of the viewer's SSRC about our video SSRC.
  RtcpWriter w;
  w.writeHeader(false, kFmtNack, kRtcpRtpfb, 3);
  w.writeU32(kViewerVideo);
  w.writeU32(video->ssrc);
  w.writeU16(10);
  w.writeU16(0x8001);
  w.writeHeader(false, kFmtFir, kRtcpPsfb, 4);
  w.writeU32(kViewerVideo);
  w.writeU32(video->ssrc);
  w.writeU32(video->ssrc);
  w.writeU32(0x05000000);
  deliver(w);
  EXPECT_EQ(sender->nacks, (std::vector<uint16_t>{10, 11, 26}));
  EXPECT_EQ(sender->firs, 1);

  // A NACK from an SSRC that no section lists reaches nobody.
  RtcpWriter stray;
  stray.writeHeader(false, kFmtNack, kRtcpRtpfb, 3);
  stray.writeU32(9999);
  stray.writeU32(video->ssrc);
  stray.writeU32(0x00010000);
  deliver(stray);
  EXPECT_EQ(sender->nacks.size(), 3u);
  EXPECT_EQ(pc->queuedPackets(), 1);

  // A report with LSR 0 makes the track send an SR at once.
  clock.runFor(20000 * kMs);
  sentRtcp();
  ReportBlock block;
  block.ssrc = video->ssrc;
  RtcpWriter rr;
  rr.writeReceiverReport(kViewerVideo, &block, 1);
  deliver(rr);
  clock.runFor(0);
  EXPECT_EQ(count(sentRtcp(), kRtcpSr, -1, video->ssrc), 1);

  // A report of more loss than 24 bits can say well changes the SSRC through a new offer.
  block.lsr = 1;
  block.cumulativeLost = -4194303;
  rr.clear();
  rr.writeReceiverReport(kViewerVideo, &block, 1);
  deliver(rr);
  clock.runFor(1 * kMs);
  EXPECT_TRUE(owner.offers.empty());
  block.cumulativeLost = -4194304;
  rr.clear();
  rr.writeReceiverReport(kViewerVideo, &block, 1);
  deliver(rr);
  clock.runFor(1 * kMs);
  ASSERT_EQ(owner.offers.size(), 1u);
  EXPECT_EQ(sender->losses, (std::vector<int32_t>{-4194303, -4194304}));
  SdpSession offer = SdpSession::parse(owner.offers[0].c_str());
  uint32_t old = video->ssrc;
  EXPECT_TRUE(offer.hasSsrc(video->pendingSsrc));
  EXPECT_FALSE(offer.hasSsrc(old));
}

TEST_F(RtpPeerConnectionTest, PauseAndResume) {
  start();
  TestSender* sender = owner.senders[Track::kVideo];
  clock.runFor(1 * kMs);
  sentRtcp();
  uint16_t id = video->pauseId;
  auto request = [&](int type, uint16_t pauseId) {
    RtcpWriter w;
    w.writePauseResume(kViewerVideo, video->ssrc, type, pauseId, 0);
    deliver(w);
    return sentRtcp();
  };

  // A PAUSE with another ID is refused with ours; then it is taken.
  std::vector<Sent> out = request(RtcpReader::PAUSE, uint16_t(id + 5));
  ASSERT_EQ(count(out, kRtcpRtpfb, RtcpReader::REFUSED), 1);
  EXPECT_EQ(out.back().pauseId, id);
  EXPECT_TRUE(request(RtcpReader::PAUSE, id).empty());
  EXPECT_EQ(video->pauseState, Track::kPausing);
  EXPECT_EQ(sender->pauseChanges, 1);

  // The sender finishes: PAUSED goes out, and again with every SR.
  video->pauseCompleted(1234);
  out = sentRtcp();
  ASSERT_EQ(count(out, kRtcpRtpfb, RtcpReader::PAUSED), 1);
  EXPECT_EQ(out.back().pauseParameter, 1234u);
  clock.runFor(20000 * kMs);
  out = sentRtcp();
  EXPECT_GT(count(out, kRtcpSr, -1, video->ssrc), 0);
  EXPECT_EQ(count(out, kRtcpRtpfb, RtcpReader::PAUSED), count(out, kRtcpSr, -1, video->ssrc));

  // A RESUME with a stale ID is acknowledged and refused; the right one plays again.
  out = request(RtcpReader::RESUME, uint16_t(id - 1));
  EXPECT_EQ(count(out, kRtcpApp), 1);
  EXPECT_EQ(count(out, kRtcpRtpfb, RtcpReader::REFUSED), 1);
  out = request(RtcpReader::RESUME, id);
  EXPECT_EQ(count(out, kRtcpApp), 1);
  EXPECT_EQ(out.front().pauseId, id);
  EXPECT_EQ(video->pauseState, Track::kPlaying);
  EXPECT_EQ(video->pauseId, uint16_t(id + 1));
  EXPECT_EQ(sender->pauseChanges, 2);

  // While playing, a RESUME with a wrong ID only gets its acknowledgement.
  out = request(RtcpReader::RESUME, id);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].packetType, kRtcpApp);
}

// A new sender on a paused track plays again under a new pause ID and a new SSRC, which the
// next offer announces; the old SSRC says BYE once the answer makes the change.
TEST_F(RtpPeerConnectionTest, NewSenderOnAPausedTrack) {
  start();
  uint16_t id = video->pauseId;
  uint32_t old = video->ssrc;
  RtcpWriter w;
  w.writePauseResume(kViewerVideo, old, RtcpReader::PAUSE, id, 0);
  deliver(w);
  video->pauseCompleted(50);
  ASSERT_EQ(video->pauseState, Track::kPaused);
  clock.runFor(20000 * kMs);
  sentRtcp();

  video->setSender(std::make_unique<TestSender>(Track::kVideo));
  EXPECT_EQ(video->pauseState, Track::kPlaying);
  EXPECT_EQ(video->pauseId, uint16_t(id + 1));
  uint32_t next = video->pendingSsrc;
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, old);
  clock.runFor(0);
  ASSERT_EQ(owner.offers.size(), 1u);
  SdpSession offer = SdpSession::parse(owner.offers[0].c_str());
  EXPECT_TRUE(offer.hasSsrc(next));
  EXPECT_FALSE(offer.hasSsrc(old));
  EXPECT_TRUE(sentRtcp().empty());

  pc->handleRemoteAnswer(answerFor(owner.offers[0], offer.sessionVersion).c_str(), false);
  std::vector<Sent> out = sentRtcp();
  ASSERT_EQ(count(out, kRtcpBye), 1);
  EXPECT_EQ(out[0].byeSsrc, old);
  EXPECT_EQ(out[0].byeReason, "Changed SSRC");
  EXPECT_EQ(video->ssrc, next);
  EXPECT_EQ(video->pendingSsrc, 0u);
}

// A receiving track reports after ten audio packets, or 100 ms after the first of fewer.
TEST_F(RtpPeerConnectionTest, ReceiverReportsFollowThePackets) {
  owner.receiveAudio = true;
  std::string offer = viewerOffer(1);
  size_t audio = offer.find("a=recvonly");
  offer.replace(audio, 10, "a=ssrc:2222 cname:viewer\r\na=sendonly");
  start(offer);
  Track* track = pc->tracks()[0].get();
  ASSERT_TRUE(track->receiver());
  EXPECT_EQ(SdpSession::parse(answer.c_str()).media[0].direction, kSdpRecvOnly);
  clock.runFor(0);
  sentRtcp();

  for (uint16_t seq = 1; seq <= 9; ++seq)
    deliverRtp(2222, seq);
  EXPECT_EQ(count(sentRtcp(), kRtcpRr), 0);
  clock.runFor(99 * kMs);
  EXPECT_EQ(count(sentRtcp(), kRtcpRr, -1, track->ssrc), 0);
  clock.runFor(1 * kMs);
  std::vector<Sent> out = sentRtcp();
  ASSERT_EQ(count(out, kRtcpRr, -1, track->ssrc), 1);
  EXPECT_EQ(count(out, kRtcpXr, -1, track->ssrc), 1);
  EXPECT_EQ(out[0].reportedSsrc, 2222u);
  EXPECT_EQ(out[0].reportedSeq, 9u);

  for (uint16_t seq = 10; seq <= 19; ++seq) {
    deliverRtp(2222, seq);
    EXPECT_EQ(count(sentRtcp(), kRtcpRr, -1, track->ssrc), seq == 19 ? 1 : 0) << seq;
  }
}

TEST_F(RtpPeerConnectionTest, SenderReportsBackOffAndCarryTheName) {
  start();
  clock.runFor(1 * kMs);
  sentRtcp();
  // After the first SR at once, the intervals double up to 10 s.
  std::vector<int64_t> times;
  int64_t begin = clock.now();
  while (clock.now() - begin < 40000 * kMs) {
    clock.runFor(1 * kMs);
    for (const Sent& i : sentRtcp())
      if (i.packetType == kRtcpSr && i.senderSsrc == video->ssrc)
        times.push_back((clock.now() - begin) / kMs);
  }
  ASSERT_GE(times.size(), 6u);
  for (size_t i = 2; i < times.size(); ++i)
    EXPECT_EQ(times[i] - times[i - 1], std::min<int64_t>(2 * (times[i - 1] - times[i - 2]), 10000))
        << i;
  EXPECT_EQ(times.back() - times[times.size() - 2], 10000);
}

TEST_F(RtpPeerConnectionTest, SsrcCollisionAndChannel) {
  start();
  uint32_t old = video->ssrc;
  sentRtcp();
  deliverRtp(old, 1);
  std::vector<Sent> out = sentRtcp();
  ASSERT_EQ(count(out, kRtcpBye), 1);
  EXPECT_EQ(out[0].byeSsrc, old);
  EXPECT_EQ(out[0].byeReason, "Collision detected");
  EXPECT_NE(video->ssrc, old);
  clock.runFor(1 * kMs);
  EXPECT_EQ(owner.offers.size(), 1u);

  // The payload the tracks may fill follows the channel.
  raw->estimate = 100;
  EXPECT_EQ(pc->maxPayload(), 128);
  raw->estimate = 0;
  raw->maxPayload = 1400;
  EXPECT_EQ(pc->maxPayload(), 1200);

  // One generator for the whole session: SSRCs drawn in a row do not repeat.
  std::set<uint32_t> drawn;
  for (int i = 0; i < 2000; ++i)
    drawn.insert(pc->allocSsrc({}));
  EXPECT_EQ(drawn.size(), 2000u);
  EXPECT_FALSE(drawn.count(0) || drawn.count(0xFFFFFFFF));
}

// A channel whose sends fail: the error is logged once per distinct text.
struct FailingDgram : io::testing::QueueDgram {
  void send(const io::PacketBufs&) override { throw plat::Exception(error.c_str()); }
  std::string error = "first";
};

TEST_F(RtpPeerConnectionTest, SendErrorsAreLoggedOncePerText) {
  plat::test::CollectDest log("rtp-collect");
  plat::applyLogParameter("RtpPeerConnection:rtp-collect:30");
  auto* failing = new FailingDgram;
  dgram = plat::SharedPtr<io::Dgram>(failing);
  raw = failing;
  start();
  log.take();
  uint8_t d[4] = {0x80, 200, 0, 0};
  for (const char* e : {"first", "first", "second", "first"}) {
    failing->error = e;
    pc->sendPacket(d, 4, "SR");
  }
  std::vector<std::string> texts;
  for (const std::string& t : log.takeTexts())
    if (t.find("Error sending") != std::string::npos) texts.push_back(t);
  EXPECT_EQ(texts, (std::vector<std::string>{"Error sending RTCP SR packet: first",
                                             "Error sending RTCP SR packet: second",
                                             "Error sending RTCP SR packet: first"}));
}

// The viewer's side played by aiortc's RTP and RTCP code over loopback UDP: our SR and SDES as it
// reads them, then its RTP, NACK, FIR, PAUSE and RESUME (written by hand: aiortc has no
// PAUSE-RESUME) and BYE as we take them.
TEST(RtpPeerConnectionPeers, AiortcOverUdp) {
  static const char* kScript = R"(
import socket, struct, sys, time
from aiortc.rtp import (RtcpPacket, RtcpSrPacket, RtcpSdesPacket, RtcpRrPacket, RtcpByePacket,
                        RtcpRtpfbPacket, RtcpPsfbPacket, RtcpReceiverInfo, RtpPacket)
port, video, pause_id = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
VIEWER = 1111
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
s.connect(('127.0.0.1', port))
print(s.getsockname()[1], flush=True)

def wait_for(found, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        s.settimeout(max(0.01, end - time.monotonic()))
        try:
            data = s.recv(2048)
        except socket.timeout:
            break
        result = found(data)
        if result is not None:
            return result
    sys.exit('timed out')

def sr_with_name(data):
    if data[1] != 200:
        return None
    packets = RtcpPacket.parse(data)
    if not isinstance(packets[0], RtcpSrPacket) or packets[0].ssrc != video:
        return None
    sdes = [p for p in packets if isinstance(p, RtcpSdesPacket)]
    return sdes[0].chunks[0].items[0][1].decode()

def pause_resume(data, kind):
    # PAUSE-RESUME packets of the kind anywhere in the compound: their pause IDs.
    pos = 0
    while pos + 4 <= len(data):
        length = struct.unpack_from('!H', data, pos + 2)[0]
        if data[pos + 1] == 205 and data[pos] & 0x1f == 9 and data[pos + 16] >> 4 == kind:
            return struct.unpack_from('!H', data, pos + 18)[0]
        pos += 4 + 4 * length
    return None

def resume_ack(data):
    if data[1] == 204 and data[8:12] == b'RFB6':
        return struct.unpack_from('!H', data, 12)[0]
    return None

def pause_msg(kind, pid):
    return struct.pack('!BBHLLLBBH', 0x89, 205, 4, VIEWER, 0, video, kind << 4, 0, pid)

print('cname', wait_for(sr_with_name), flush=True)
for seq in range(100, 105):
    s.send(RtpPacket(payload_type=96, sequence_number=seq, timestamp=seq * 3000, ssrc=VIEWER,
                     payload=b'frame').serialize())
s.send(bytes(RtcpRtpfbPacket(fmt=1, ssrc=VIEWER, media_ssrc=video, lost=[10, 11, 26])))
s.send(bytes(RtcpPsfbPacket(fmt=4, ssrc=VIEWER, media_ssrc=video,
                            fci=struct.pack('!LB3x', video, 1))))
s.send(pause_msg(0, (pause_id + 1) & 0xffff))
print('refused', wait_for(lambda d: pause_resume(d, 3)), flush=True)
s.send(pause_msg(0, pause_id))
s.send(pause_msg(1, pause_id))
print('ack', wait_for(resume_ack), flush=True)
s.send(bytes(RtcpByePacket(sources=[VIEWER])))
s.send(RtpPacket(payload_type=96, sequence_number=105, ssrc=VIEWER).serialize())
print('done', flush=True)
)";
  io::FdManager manager;
  Owner owner;
  auto* udp = new io::UdpDgram(io::IpInfo(0, true, AF_INET));
  plat::SharedPtr<io::Dgram> dgram(udp);
  RtpPeerConnection pc(&owner, dgram, "viewer");
  ASSERT_TRUE(pc.handleRemoteOffer(viewerOffer(1).c_str(), true));
  pc.takeLocalAnswer(false);
  Track* video = pc.tracks()[1].get();
  TestSender* sender = owner.senders[Track::kVideo];

  plat::test::TempDir dir;
  std::string script = dir.write("viewer.py", kScript);
  int port = io::IpInfo(udp->socket, true).getPort();
  plat::test::Child viewer({"/usr/bin/python3", script, std::to_string(port),
                            std::to_string(video->ssrc), std::to_string(video->pauseId)});
  std::string peerPort = viewer.readLine();
  ASSERT_FALSE(peerPort.empty());
  udp->connect(io::IpInfo(std::stoi(peerPort), true, AF_INET));

  // The viewer's last packet, sent after its BYE, is the only one that can wait in the queue;
  // the queue is dropped 2 s later, so it is counted as soon as it is there (not after the
  // viewer's exit, which a loaded machine can delay longer).
  EXPECT_TRUE(io::test::runUntil(manager, [&] { return pc.queuedPackets() == 1; }));
  const int queued = pc.queuedPackets();
  std::vector<std::string> lines;
  for (std::string l; lines.size() < 4 && !(l = viewer.readLine()).empty();)
    lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "cname " + std::string(video->cname.c_str()));
  EXPECT_EQ(lines[1], "refused " + std::to_string(video->pauseId));
  EXPECT_EQ(lines[2], "ack " + std::to_string(video->pauseId));
  EXPECT_EQ(lines[3], "done");

  EXPECT_EQ(video->stats.extHighestSeq, 104u);
  EXPECT_EQ(sender->nacks, (std::vector<uint16_t>{10, 11, 26}));
  EXPECT_EQ(sender->firs, 1);
  // PAUSE took, the RESUME that followed before the pause completed cancelled it.
  EXPECT_EQ(sender->pauseChanges, 1);
  EXPECT_EQ(video->pauseState, Track::kPlaying);
  // After its BYE the viewer's SSRC is unknown again: its packet waits.
  EXPECT_EQ(queued, 1);
}

}  // namespace
}  // namespace rtp
