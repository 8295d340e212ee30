// The audio sender end to end: a tone played into a PulseAudio null sink, captured, encoded and
// sent as RTP over plain UDP, to GStreamer's depayloaders and decoder, or to the test itself.

#include <rtp/AudioCodec.h>
#include <rtp/AudioSender.h>
#include <rtp/RtpPeerConnection.h>
#include <rtp/linux/AudioSourcePulse.h>
#include <rtp/tests/PulseServer.h>

#include <io/FdManager.h>
#include <io/IpInfo.h>
#include <io/UdpDgram.h>
#include <io/testing/QueueDgram.h>
#include <io/tests/RunLoop.h>
#include <plat/tests/Child.h>
#include <plat/tests/ParamSetting.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace rtp {
namespace {

using test::PulseServer;

// The viewer in these tests takes only RTP: the reports go nowhere.
class RtpOnly : public io::DgramWrapper {
 public:
  explicit RtpOnly(std::unique_ptr<io::UdpDgram> udp)
      : DgramWrapper(udp.get()), udp(std::move(udp)) {}
  void send(const io::PacketBufs& bufs) override {
    const io::Packet& first = bufs.bufs[0];
    if (first.length >= 2 && first.data[1] >= 200 && first.data[1] <= 206) return;
    inner->send(bufs);
  }
  std::unique_ptr<io::UdpDgram> udp;
};

struct Owner : RtpPeerConnectionCallback {
  void trackOffered(Track* track) override {
    if (track->kind == Track::kAudio && !track->sender()) {
      auto s = std::make_unique<AudioSender>(track, source);
      sender = s.get();
      track->setSender(std::move(s));
    }
  }
  void trackRemoved(Track*) override {}
  void sendOffer(const char*) override { offers++; }

  aud::AudioSource* source = nullptr;
  AudioSender* sender = nullptr;
  int offers = 0;
};

std::string viewerOffer(const std::string& formats, const std::string& rtpmaps) {
  return "v=0\r\no=- 77 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE a\r\n"
         "m=audio 9 RTP/AVPF " +
         formats + "\r\na=mid:a\r\n" + rtpmaps +
         "a=rtcp-fb:* ccm pause nowait\r\na=recvonly\r\na=rtcp-mux";
}

int freeUdpPort() {
  io::UdpDgram probe(io::IpInfo(0, true, AF_INET));
  return io::IpInfo(probe.socket, true).getPort();
}

std::vector<float> readFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> f(bytes.size() / 4);
  if (!f.empty()) memcpy(f.data(), bytes.data(), f.size() * 4);
  return f;
}

class AudioSenderTest : public ::testing::Test {
 protected:
  AudioSenderTest() {
    AudioEncoderMgr& mgr = AudioEncoderMgr::instance();
    mgr.registerFactory(&opusFactory(), true);
    mgr.registerFactory(&pcm16Factory(), true);
    mgr.registerFactory(&pcm24Factory(), true);
  }
  void SetUp() override { ASSERT_TRUE(pulse.ready) << pulse.dir.read("pulse.log"); }

  // The sender's end, on a UDP socket sending to port.
  void start(const std::string& offer, int port) {
    auto udp = std::make_unique<io::UdpDgram>(io::IpInfo(0, true, AF_INET));
    udp->connect(io::IpInfo(port, true, AF_INET));
    dgram = plat::SharedPtr<io::Dgram>(new RtpOnly(std::move(udp)));
    owner.source = &source;
    pc = std::make_unique<RtpPeerConnection>(&owner, dgram, "viewer");
    ASSERT_TRUE(pc->handleRemoteOffer(offer.c_str(), true));
    pc->takeLocalAnswer(false);
    ASSERT_TRUE(owner.sender);
  }

  // GStreamer's decoding of what reaches port, as 48 kHz stereo floats in a file.
  std::unique_ptr<plat::test::Child> gstreamer(int port, const std::string& caps,
                                               const std::vector<std::string>& decoder) {
    std::vector<std::string> argv{"gst-launch-1.0", "-q", "udpsrc", "port=" + std::to_string(port),
                                  "caps=" + caps};
    for (const std::string& element : decoder)
      argv.insert(argv.end(), {"!", element});
    for (const char* element :
         {"audioconvert", "audioresample", "audio/x-raw,format=F32LE,rate=48000,channels=2"})
      argv.insert(argv.end(), {"!", element});
    argv.insert(argv.end(), {"!", "filesink", "location=" + (pulse.dir / "out.f32")});
    return std::make_unique<plat::test::Child>(argv);
  }

  // Waits until the decoded file gains another second in which 1 kHz dominates.
  bool decodedToneGrows() {
    const size_t from = readFloats(pulse.dir / "out.f32").size();
    return io::test::runUntil(loop, [&] {
      const std::vector<float> all = readFloats(pulse.dir / "out.f32");
      if (all.size() < from + 96000) return false;
      const std::vector<float> last(all.end() - 96000, all.end());
      return test::dominantIs1kHz(last, 2, 48000);
    });
  }

  io::FdManager loop;
  PulseServer pulse;
  aud::AudioSourcePulse source{pulse.address().c_str()};
  Owner owner;
  plat::SharedPtr<io::Dgram> dgram;
  std::unique_ptr<RtpPeerConnection> pc;
};

// Opus to rtpopusdepay and opusdec: the tone comes through, and keeps coming after the default
// sink moves and after the recorded sink goes away.
TEST_F(AudioSenderTest, OpusToGStreamerAcrossFailures) {
  const int port = freeUdpPort();
  auto gst = gstreamer(port,
                       "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,"
                       "payload=111",
                       {"rtpopusdepay", "opusdec"});
  auto player = pulse.play();
  start(viewerOffer("111", "a=rtpmap:111 opus/48000/2\r\n"), port);
  EXPECT_STREQ(owner.sender->sendFormat().encodingName.c_str(), "opus");
  EXPECT_TRUE(owner.sender->sendEnabled());
  ASSERT_TRUE(decodedToneGrows()) << pulse.dir.read("pulse.log");

  std::string module = pulse.pactl("load-module module-null-sink sink_name=other rate=48000");
  module.erase(module.find_last_not_of("\n") + 1);
  auto other = pulse.play("other");
  pulse.pactl("set-default-sink other");
  ASSERT_TRUE(decodedToneGrows());
  pulse.pactl("unload-module " + module);
  ASSERT_TRUE(decodedToneGrows());
  EXPECT_TRUE(gst->running());
  EXPECT_EQ(owner.offers, 0);  // the format never changed: no renegotiation
}

TEST_F(AudioSenderTest, L16ToGStreamer) {
  const int port = freeUdpPort();
  auto gst = gstreamer(port,
                       "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L16,"
                       "channels=2,payload=97",
                       {"rtpL16depay"});
  auto player = pulse.play();
  start(viewerOffer("97", "a=rtpmap:97 L16/48000/2\r\n"), port);
  EXPECT_STREQ(owner.sender->sendFormat().encodingName.c_str(), "L16");
  ASSERT_TRUE(decodedToneGrows());
}

// On the wire: after the tone stops, two seconds of silence still go, then nothing; the first
// packet of sound after that carries the marker bit.
TEST_F(AudioSenderTest, SilenceSuppressionOnTheWire) {
  io::UdpDgram viewer(io::IpInfo(0, true, AF_INET));
  auto player = pulse.play();
  start(viewerOffer("111", "a=rtpmap:111 opus/48000/2\r\n"),
        io::IpInfo(viewer.socket, true).getPort());

  struct Seen {
    int64_t at;  // arrival, ms
    RtpReader header;
  };
  std::vector<Seen> seen;
  auto receive = [&] {
    for (io::Packet p = viewer.receive(); p.length > 0; p = viewer.receive()) {
      RtpReader r;
      ASSERT_TRUE(r.parse(p.data, p.length));
      r.payload = nullptr;
      seen.push_back({plat::monotonicMs(), r});
    }
  };
  ASSERT_TRUE(io::test::runUntil(loop, [&] {
    receive();
    return seen.size() > 100;
  }));
  player.reset();
  const int64_t stopped = plat::monotonicMs();
  // Quiet: no packet for a whole second.
  ASSERT_TRUE(io::test::runUntil(loop, [&] {
    receive();
    return plat::monotonicMs() - seen.back().at > 1000;
  }));
  const Seen lastBefore = seen.back();
  EXPECT_GT(lastBefore.at - stopped, 1500) << "the hang-over";
  // Only the start of the stream is marked before.
  for (size_t i = 1; i < seen.size(); i++)
    EXPECT_FALSE(seen[i].header.marker) << i;

  const size_t before = seen.size();
  player = pulse.play();
  ASSERT_TRUE(io::test::runUntil(loop, [&] {
    receive();
    return seen.size() > before;
  }));
  EXPECT_TRUE(seen[before].header.marker);
  EXPECT_EQ(static_cast<uint16_t>(lastBefore.header.sequence + 1), seen[before].header.sequence);
  // The timestamps ran on over the gap.
  EXPECT_GT(seen[before].header.timestamp - lastBefore.header.timestamp, 48000u);
}

// One packetizer thread per process by default: later senders packetize on the main thread
// until the threaded one goes.
TEST_F(AudioSenderTest, PacketizerThreadsAreCounted) {
  aud::AudioSourcePulse nowhere(("unix:" + (pulse.dir / "absent")).c_str());
  struct Session {
    Session(aud::AudioSource* source) : dgram(new io::testing::QueueDgram) {
      owner.source = source;
      pc = std::make_unique<RtpPeerConnection>(&owner, dgram, "viewer");
      pc->handleRemoteOffer(viewerOffer("111", "a=rtpmap:111 opus/48000/2\r\n").c_str(), true);
      pc->takeLocalAnswer(false);
    }
    plat::SharedPtr<io::Dgram> dgram;
    Owner owner;
    std::unique_ptr<RtpPeerConnection> pc;
  };
  auto first = std::make_unique<Session>(&nowhere);
  Session second(&nowhere);
  ASSERT_TRUE(first->owner.sender && second.owner.sender);
  EXPECT_TRUE(first->owner.sender->threaded());
  EXPECT_FALSE(second.owner.sender->threaded());
  // Without a capture the sender still answers with the placeholder format.
  EXPECT_EQ(first->owner.sender->packetizer()->getFormat(), aud::AudioFormat::stereo48k());
  first.reset();
  EXPECT_TRUE(Session(&nowhere).owner.sender->threaded());
  {
    plat::test::ParamSetting direct("_AudioPacketizerType", "Direct");
    EXPECT_FALSE(Session(&nowhere).owner.sender->threaded());
  }
  plat::test::ParamSetting lower("_AudioPacketizerType", "threaded");
  EXPECT_TRUE(Session(&nowhere).owner.sender->threaded());
}

}  // namespace
}  // namespace rtp
