// Real-time video, two measures.
//
// Encoding: a 1920 x 1080 desktop frame through the RTP video payload (VideoEncoderRfb: pieces,
// per-packet resets, fragments of at most 1188 bytes) beside the same encoder writing the frame
// as a plain RFB update, in the same run, for Raw, Hextile, ZRLE, ZRLE2 and JPEG; items are
// pixels, so "items_per_second" reads as pixels per second. The ratio of the two is the cost
// of the payload's independence of packets.
//
// Latency: a 1280 x 720 desktop whose 128 x 128 box of photo-like pixels moves 30 times a
// second is sent by the video sender (threaded packetiser, ZRLE) over an in-memory link
// (32 Mbit/s, 10 ms each way) to a receiver that reports every 20 ms and NACKs every gap. A move is
// complete when records from frames grabbed after it have covered the box's new place; the counters
// give the median, the 95th percentile and the largest time to that, in ms, at 0 and 2 % loss.

#include <rfbsec/VideoEncoderRfb.h>

#include <rtp/ReceptionStats.h>
#include <rtp/RtpPacket.h>
#include <rtp/RtpPeerConnection.h>
#include <rtp/VideoSender.h>

#include <rfb/Encoder.h>
#include <rfb/ManagedPixelBuffer.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/UpdateTracker.h>
#include <rfb/VarInt.h>
#include <rfbenc/StandardEncoders.h>
#include <rfbenc/tests/ScreenContent.h>
#include <rfbsec/tests/RtpTestViewer.h>

#include <io/Dgram.h>
#include <io/FdManager.h>
#include <io/testing/LossyLink.h>

#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/TimerManager.h>
#include <plat/time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using rfb::ManagedPixelBuffer;
using rfb::PixelFormat;
using rfb::Rect;
using rfb::Region;

constexpr int64_t kMs = plat::kTicksPerMs;

void registerEncoders() {
  static const bool registered = (rfb::registerStandardEncoders(), true);
  (void)registered;
}

// --- encoding --------------------------------------------------------------------------------

const ManagedPixelBuffer& desktop1080() {
  static ManagedPixelBuffer pb(PixelFormat::rgb888Native(), Rect(0, 0, 1920, 1080));
  static const bool filled = (rfb::testing::fillDesktop(pb, 1), true);
  (void)filled;
  return pb;
}

// Counts the payloads the RTP encoder hands on.
struct PayloadSink : rtp::VideoEncoderCallback {
  uint16_t packet(bool, int64_t, const uint8_t*, int length, const Region&, bool) override {
    bytes += length;
    return static_cast<uint16_t>(packets++);
  }
  int64_t bytes = 0;
  int64_t packets = 0;
};

// The writer of a plain update: one stream for every rectangle, scratch memory as asked.
struct UpdateSink : rfb::EncoderCallback {
  rdr::OutStream& startRect(const Rect&, int, bool) override { return out; }
  void endRect(bool) override {}
  uint8_t* getImageBuf(int bytesPerPixel, int required, int requested, int* count) override {
    const size_t n = size_t(std::max(required, std::min(requested, 1 << 16))) * bytesPerPixel;
    if (scratch.size() < n) scratch.resize(n);
    if (count) *count = static_cast<int>(scratch.size() / bytesPerPixel);
    return scratch.data();
  }
  int getProtocolMajor() override { return 5; }
  rdr::MemOutStream out{1 << 20};
  std::vector<uint8_t> scratch;
};

void payloadPath(benchmark::State& state, int encoding) {
  registerEncoders();
  const ManagedPixelBuffer& pb = desktop1080();
  PayloadSink sink;
  rfb::VideoEncoderRfb encoder(
      &sink,
      rtp::MediaFormat(96, "RFB", 100000, nullptr, ("enc=" + std::to_string(encoding)).c_str()),
      -1);
  rtp::VideoFrame frame;
  frame.clientFrame = &pb;
  frame.nativeFrame = &pb;
  frame.changed = Region(pb.getRect());
  frame.maxPayload = 1188;
  for (auto _ : state) {
    sink.bytes = sink.packets = 0;
    encoder.startFrame(frame);
    int pixels = 0;
    while (!encoder.encodeSome(pixels)) {
    }
  }
  state.SetItemsProcessed(state.iterations() * pb.getRect().area());
  state.counters["out_bytes"] = double(sink.bytes);
  state.counters["packets"] = double(sink.packets);
}

void updatePath(benchmark::State& state, int encoding) {
  registerEncoders();
  const ManagedPixelBuffer& pb = desktop1080();
  UpdateSink sink;
  std::unique_ptr<rfb::Encoder> encoder = rfb::Encoder::createEncoder(encoding, &sink);
  const Region all(pb.getRect());
  for (auto _ : state) {
    sink.out.clear();
    Region sent = all;
    encoder->writeRects(all, pb, pb, sent);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.SetItemsProcessed(state.iterations() * pb.getRect().area());
  state.counters["out_bytes"] = double(sink.out.length());
}

#define NB_ENCODING(name, number)                                              \
  BENCHMARK_CAPTURE(payloadPath, name, number)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(updatePath, name, number)->Unit(benchmark::kMillisecond);
NB_ENCODING(raw, rfb::encodingRaw)
NB_ENCODING(hextile, rfb::encodingHextile)
NB_ENCODING(zrle, rfb::encodingZRLE)
NB_ENCODING(zrle2, rfb::encodingZRLE2)
NB_ENCODING(jpeg, rfb::encodingJPEG)
#undef NB_ENCODING

// --- latency ---------------------------------------------------------------------------------

constexpr uint32_t kViewerSsrc = 4711;

// A desktop whose box moves every 33 ms; each move is remembered with its time.
class MovingBox : public rtp::VideoSource, public plat::Timer::Callback {
 public:
  struct Move {
    int64_t time;
    Rect place;
  };

  static constexpr int kBox = 128;

  MovingBox() : pb_(PixelFormat::rgb888(), Rect(0, 0, 1280, 720)) {
    rfb::testing::fillDesktop(pb_, 3);
    view_.setPf(pb_.getPf());
    view_.setSource(&pb_);
    changed_ = Region(pb_.getRect());
    animate_.start(33);
  }

  void requestFrame(rtp::VideoSourceCallback* cb) override {
    waiting_ = cb;
    deliverSoon();
  }
  void addVideoRegion(rtp::VideoSourceCallback*, const Region& r, bool, bool) override {
    changed_.unite(r.intersected(Region(pb_.getRect())));
    deliverSoon();
  }
  Rect getRect() override { return pb_.getRect(); }
  void setPixelFormat(const PixelFormat& pf) override { view_.setPf(pf); }
  PixelFormat getPixelFormat() override { return view_.getPf(); }
  void stopVideo(rtp::VideoSourceCallback*) override { waiting_ = nullptr; }

  // Times of the frames handed over, in order (the first is kept).
  std::deque<int64_t> frameTimes;
  std::deque<Move> moves;

 private:
  bool timerFired(plat::Timer* t) override {
    if (t == &deliver_) {
      rfb::UpdateInfo u;
      u.changed = std::exchange(changed_, Region());
      frameTimes.push_back(plat::monotonicNow());
      std::exchange(waiting_, nullptr)->frameGrabbed(view_, pb_, u);
      return false;
    }
    // The old place gets the background back; the new one a colour of its own.
    const Rect old = Rect::fromSize(box_, kBox, kBox);
    pb_.fillRect(old, pb_.getPf().pixelFromRGB(rfb::Colour(0x20, 0x50, 0x80), nullptr));
    ++step_;
    box_ = rfb::Point((step_ * 13) % (1280 - kBox), (step_ * 7) % (720 - kBox));
    const Rect now = Rect::fromSize(box_, kBox, kBox);
    // Photo-like: a gradient under noise, new at every step, so that a move costs many packets.
    uint32_t seed = uint32_t(step_) * 2654435761u;
    for (int y = now.y1; y < now.y2; ++y) {
      for (int x = now.x1; x < now.x2; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const rfb::Colour c((x - now.x1) * 2 + int(seed >> 28), (y - now.y1) * 2 + int(seed >> 29),
                            (step_ * 40 + int(seed >> 27)) & 255);
        const uint32_t pixel = pb_.getPf().pixelFromRGB(c, nullptr);
        pb_.putPixels(Rect(x, y, x + 1, y + 1), &pixel);
      }
    }
    changed_.unite(old);
    changed_.unite(now);
    moves.push_back({plat::monotonicNow(), now});
    deliverSoon();
    return true;
  }
  void deliverSoon() {
    if (waiting_ && !deliver_.isRunning() && !changed_.isEmpty()) deliver_.start(0);
  }

  ManagedPixelBuffer pb_;
  rfb::TransPixelBuffer view_;
  rtp::VideoSourceCallback* waiting_ = nullptr;
  Region changed_;
  rfb::Point box_;
  int step_ = 0;
  plat::Timer animate_{this};
  plat::Timer deliver_{this};
};

// The viewer's end, reading which rectangles each packet completes (a record cut into fragments
// completes when its last one arrives in sequence).
class Receiver {
 public:
  explicit Receiver(io::Dgram* dgram) : viewer_(dgram, kViewerSsrc) {
    viewer_.onPacket = [this](const rtp::RtpReader& r, const io::Packet&) {
      rects_.clear();
      readRecords(r.payload, r.payloadLen, r.sequence);
      if (onRects) onRects(r.timestamp, rects_);
    };
  }

  // Called with the packet's RTP timestamp and the rectangles it completed.
  std::function<void(uint32_t, const std::vector<Rect>&)> onRects;

 private:
  void readRecords(const uint8_t* p, int len, uint16_t seq) {
    int pos = len > 0 && (p[0] & 0x80) ? 26 : 2;
    int x = 0, y = 0, w = 0, h = 0;
    while (pos + 2 <= len) {
      const int v = (p[pos] & 0x7f) | (p[pos + 1] << 7);
      pos += 2;
      const int n = std::min(v >> 2, len - pos);
      const bool first = v & 2, last = v & 1;
      if (first) {
        rdr::MemInStream in(p + pos, n);
        rfb::readVarS16(in);
        x += rfb::readVarS32(in);
        y += rfb::readVarS32(in);
        w += rfb::readVarS32(in);
        h += rfb::readVarS32(in);
        open_ = Rect(x, y, x + w, y + h);
        openSeq_ = seq;
        openValid_ = true;
      } else if (!openValid_ || static_cast<uint16_t>(openSeq_ + 1) != seq) {
        openValid_ = false;
      } else {
        openSeq_ = seq;
      }
      if (last && openValid_) rects_.push_back(open_);
      if (last) openValid_ = false;
      pos += n;
    }
  }

  rfb::test::RtpTestViewer viewer_;
  std::vector<Rect> rects_;
  Rect open_;
  uint16_t openSeq_ = 0;
  bool openValid_ = false;
};

// The sending end: a peer connection whose video track sends the moving box.
class Sender : public rtp::RtpPeerConnectionCallback, public rfb::VideoEncoderFactoryRfb::Callback {
 public:
  explicit Sender(io::Dgram* dgram) {
    pc = std::make_unique<rtp::RtpPeerConnection>(
        this, plat::SharedPtr<io::Dgram>(new io::DgramWrapper(dgram)), "viewer");
    const std::string offer =
        "v=0\r\no=- 77 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\na=group:BUNDLE v\r\n"
        "m=video 9 RTP/AVPF 96\r\na=mid:v\r\na=rtpmap:96 RFB/100000\r\na=fmtp:96 enc=16,1,0\r\n"
        "a=rtcp-fb:* nack\r\na=rtcp-fb:* ccm fir\r\na=ssrc:" +
        std::to_string(kViewerSsrc) + " cname:viewer\r\na=recvonly\r\na=rtcp-mux\r\n";
    pc->handleRemoteOffer(offer.c_str(), true);
    pc->takeLocalAnswer(false);
  }
  ~Sender() override { pc.reset(); }

  void trackOffered(rtp::Track* track) override {
    if (track->kind != rtp::Track::kVideo || track->sender()) return;
    track->setSender(std::make_unique<rtp::VideoSender>(track, &desktop, &factory));
  }
  void trackRemoved(rtp::Track*) override {}
  void sendOffer(const char*) override {}
  std::span<const int> encodings() override { return rfb::Encoder::getEncodings(); }
  PixelFormat serverPixelFormat() override { return PixelFormat::rgb888(); }
  Rect frameRect() override { return desktop.getRect(); }
  int preferredEncoding() override { return -1; }

  MovingBox desktop;
  rfb::VideoEncoderFactoryRfb factory{this};
  std::unique_ptr<rtp::RtpPeerConnection> pc;
};

void frameLatency(benchmark::State& state, double loss) {
  registerEncoders();
  std::vector<double> latencies;
  for (auto _ : state) {
    io::FdManager loop;
    io::testing::LinkConfig down{.rate = 4'000'000, .delay = 10 * kMs, .queueBytes = 300'000};
    io::testing::LossyLink link(down, io::testing::LinkConfig{.delay = 10 * kMs}, 11);
    Receiver viewer(link.b());
    Sender sender(link.a());
    MovingBox& desktop = sender.desktop;

    // Moves still waiting for their place to arrive.
    struct Pending {
      int64_t time;
      Region left;
    };
    std::deque<Pending> pending;
    bool measuring = false;
    // The first packet is of the first frame: its timestamp (10-us units) fixes the origin.
    uint32_t firstTimestamp = 0;
    bool haveFirst = false;
    viewer.onRects = [&](uint32_t timestamp, const std::vector<Rect>& rects) {
      if (!haveFirst) {
        if (desktop.frameTimes.empty()) return;
        firstTimestamp = timestamp;
        haveFirst = true;
      }
      const int64_t frameTime =
          desktop.frameTimes.front() + int64_t(int32_t(timestamp - firstTimestamp)) * 100;
      const int64_t now = plat::monotonicNow();
      for (Pending& p : pending) {
        if (frameTime < p.time) break;
        for (const Rect& r : rects)
          p.left.subtract(Region(r));
      }
      while (!pending.empty() && pending.front().left.isEmpty()) {
        if (measuring) latencies.push_back(double(now - pending.front().time) / kMs);
        pending.pop_front();
      }
    };
    auto runFor = [&](int ms) {
      const int64_t end = plat::monotonicNow() + ms * kMs;
      while (plat::monotonicNow() < end) {
        loop.getMessage(nullptr, 5);
        for (; !desktop.moves.empty(); desktop.moves.pop_front())
          pending.push_back({desktop.moves.front().time, Region(desktop.moves.front().place)});
      }
    };
    runFor(1000);
    link.config(0).loss = loss;
    measuring = true;
    runFor(10000);
  }
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) {
    state.SkipWithError("no move arrived");
    return;
  }
  state.counters["moves"] = double(latencies.size());
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
  state.counters["max_ms"] = latencies.back();
}

BENCHMARK_CAPTURE(frameLatency, loss_0, 0.0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(frameLatency, loss_2pct, 0.02)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
