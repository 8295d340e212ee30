// What the viewer tells a video sender, arbitrary: RTCP compounds (receiver reports, NACKs,
// FIRs, whatever parses) mixed with frames and the passing of time. The sender and its queue
// must keep their books: bytes queued and in flight equal their packets' sizes, copy packets
// are counted while unacknowledged, and every frame asked for comes back.
//
// Input: a sequence of steps; each starts with a byte: 0 a frame of 1 to 8 rectangles (next
// byte), 1 time passes (next byte, ms), 2 an RTCP compound (next byte: its length).

#include <rfbsec/VideoEncoderRfb.h>

#include <rtp/RtpPacket.h>
#include <rtp/RtpPeerConnection.h>
#include <rtp/VideoSendQueue.h>
#include <rtp/VideoSender.h>

#include <rfb/Encoder.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/UpdateTracker.h>
#include <rfbenc/StandardEncoders.h>

#include <io/Dgram.h>
#include <io/testing/LossyLink.h>
#include <io/testing/QueueDgram.h>

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr uint32_t kViewerSsrc = 777;

// Frames on demand, with a copy in every other one.
struct Desktop : rtp::VideoSource {
  Desktop() : native(rfb::PixelFormat::rgb888(), rfb::Rect(0, 0, 64, 48)) {
    view.setPf(native.getPf());
    view.setSource(&native);
  }
  void requestFrame(rtp::VideoSourceCallback* cb) override {
    if (waiting) abort();
    waiting = cb;
  }
  void addVideoRegion(rtp::VideoSourceCallback*, const rfb::Region& r, bool, bool) override {
    if (!r.intersected(rfb::Region(getRect())).subtracted(r).isEmpty()) abort();
  }
  rfb::Rect getRect() override { return native.getRect(); }
  void setPixelFormat(const rfb::PixelFormat& pf) override { view.setPf(pf); }
  rfb::PixelFormat getPixelFormat() override { return view.getPf(); }
  void stopVideo(rtp::VideoSourceCallback*) override { waiting = nullptr; }

  void frame(int rects, int n) {
    if (!waiting) return;
    rfb::UpdateInfo u;
    for (int i = 0; i < rects; ++i)
      u.changed.unite(rfb::Rect(i * 8, (n * 3) % 40, i * 8 + 8, (n * 3) % 40 + 8));
    if (n % 2) {
      u.copied = rfb::Region(rfb::Rect(0, 40, 64, 48));
      u.copyDelta = rfb::Point(0, -2);
    }
    std::exchange(waiting, nullptr)->frameGrabbed(view, native, u);
  }

  rfb::ManagedPixelBuffer native;
  rfb::TransPixelBuffer view;
  rtp::VideoSourceCallback* waiting = nullptr;
};

struct Session : rtp::RtpPeerConnectionCallback, rfb::VideoEncoderFactoryRfb::Callback {
  Session() : raw(new io::testing::QueueDgram) {
    pc = std::make_unique<rtp::RtpPeerConnection>(this, plat::SharedPtr<io::Dgram>(raw), "viewer");
    const std::string offer =
        "v=0\r\no=- 77 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v\r\n"
        "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16,1\r\n"
        "a=rtcp-fb:* nack\r\na=ssrc:" +
        std::to_string(kViewerSsrc) + " cname:v\r\na=recvonly\r\na=rtcp-mux\r\n";
    pc->handleRemoteOffer(offer.c_str(), true);
    pc->takeLocalAnswer(false);
  }
  ~Session() override { pc.reset(); }

  void trackOffered(rtp::Track* track) override {
    auto s = std::make_unique<rtp::VideoSender>(track, &desktop, &factory);
    sender = s.get();
    track->setSender(std::move(s));
  }
  void trackRemoved(rtp::Track*) override {}
  void sendOffer(const char*) override {}
  std::span<const int> encodings() override { return rfb::Encoder::getEncodings(); }
  rfb::PixelFormat serverPixelFormat() override { return rfb::PixelFormat::rgb888(); }
  rfb::Rect frameRect() override { return desktop.getRect(); }
  int preferredEncoding() override { return -1; }

  // The queue's counts against its packets.
  void check() {
    rtp::VideoSender::Queue& q = sender->queue();
    int64_t queued = 0, inFlight = 0;
    int copies = 0;
    for (size_t i = 0; i < q.sendQueue.size(); ++i) {
      queued += q.sendQueue[i].length();
      copies += q.sendQueue[i].hasCopies;
    }
    for (size_t i = 0; i < q.inFlightPkts.size(); ++i) {
      inFlight += q.inFlightPkts[i].len;
      copies += q.inFlightPkts[i].hasCopies;
    }
    for (size_t i = 0; i < q.rtodPkts.size(); ++i)
      copies += q.rtodPkts[i].hasCopies;
    if (queued != q.bytesQueued || inFlight != q.bytesInFlight || copies != q.copyPkts) abort();
    if (q.drainTime() < 0) abort();
  }

  io::testing::SimClock clock;
  io::testing::QueueDgram* raw;
  Desktop desktop;
  rfb::VideoEncoderFactoryRfb factory{this};
  std::unique_ptr<rtp::RtpPeerConnection> pc;
  rtp::VideoSender* sender = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // Simulated time: the encoding runs on this thread's timers.
  static const bool registered =
      (rfb::registerStandardEncoders(),
       plat::Configuration::global()->get("_VideoPacketiserType")->setFromString("Timer", 10),
       true);
  (void)registered;
  Session s;
  if (!s.sender) abort();
  rtp::RtcpReader reader;
  int frames = 0;
  for (size_t i = 0; i + 1 < size;) {
    const uint8_t op = data[i] % 3, arg = data[i + 1];
    i += 2;
    if (op == 0) {
      s.desktop.frame(arg % 8 + 1, frames++);
    } else if (op == 1) {
      s.clock.runFor(int64_t(arg) * plat::kTicksPerMs);
    } else {
      const int len = static_cast<int>(std::min<size_t>(arg, size - i));
      if (reader.parse(data + i, len)) {
        const uint32_t ssrc = s.pc->tracks()[0]->ssrc;
        for (int k = 0; k < reader.size(); ++k) {
          const rtp::RtcpReader::Info& info = reader[k];
          for (const rtp::ReportBlock& b : info.reportBlocks)
            s.sender->rtcpReport(s.clock.now(), int64_t(b.lsr), b.extHighestSeq, b.cumulativeLost);
          if (!info.nackSequences.empty()) s.sender->nackReceived(info.nackSequences);
          if (!info.firSsrcs.empty()) {
            plat::SmallVector<uint32_t, 2> firs;
            for (uint32_t f : info.firSsrcs)
              firs.push_back(f);
            firs.push_back(ssrc);
            s.sender->firReceived(firs);
          }
        }
      }
      i += size_t(len);
    }
    s.check();
    // Encoding takes a turn of the loop.
    s.clock.runFor(1);
  }
  s.clock.runFor(5 * plat::kTicksPerSecond);
  s.check();
  return 0;
}
