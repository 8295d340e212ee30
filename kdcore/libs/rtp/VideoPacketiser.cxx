/*
 * Holds the encoder and the part of packetising shared by every video packetiser. encodeFrame
 * snapshots the frame's changed and copied pixels, and both colour maps, into buffers of its own
 * and starts the encoder on them. Each encodeStep then encodes one bounded share, and the encoder
 * hands every payload to packet, which stamps the sequence number and RTP timestamp and passes it
 * to the subclass's queuePacket, usually built by appendPacket. Encoder exceptions become failure
 * texts for packetiseFailed. TimerVideoPacketiser drives the steps from a zero-delay timer on the
 * event loop and hands each step's packets to its callback.
 */
#include <rtp/VideoPacketiser.h>

#include <rtp/RtpPacket.h>

#include <rfb/PixelBuffer.h>

#include <rdr/PseudoRandomStream.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/time.h>

#include <utility>

namespace rtp {

namespace {

// Exceptions of the encoder as one text: "[type] message", at most 256 bytes.
plat::String failureText(const plat::Exception& e) {
  char text[256] = "";
  plat::strCopy(text, plat::ExceptionText(e).c_str(), sizeof text);
  return plat::String(text);
}

// fmtp takes part too, so a changed fmtp alone replaces the encoder.
bool sameFormat(const MediaFormat& a, const MediaFormat& b) {
  return a.payloadType == b.payloadType && a.clockRate == b.clockRate &&
         a.encodingName == b.encodingName && a.encodingParams == b.encodingParams &&
         a.fmtp == b.fmtp;
}

}  // namespace

// --- common ----------------------------------------------------------------------------------

VideoPacketiserBase::VideoPacketiserBase() : copy_(rfb::PixelFormat(), rfb::Rect(), &colourMap_) {
  rdr::PseudoRandomStream random(0, false);
  // RTP timestamps of this packetiser count from a random base.
  timestampBase_ = random.readU32();
}

VideoPacketiserBase::~VideoPacketiserBase() = default;

VideoEncoder* VideoPacketiserBase::setCodec(const MediaFormat& format,
                                            VideoEncoderFactory& factory) {
  // The codec cannot change while encodeSome runs. The same format keeps the existing encoder and
  // its state.
  PLAT_ASSERT(!packetising_);
  if (encoder_ && sameFormat(encoder_->format, format)) return encoder_.get();
  encoder_.reset();
  encoder_ = factory.createEncoder(this, format);
  return encoder_.get();
}

void VideoPacketiserBase::alignRegion(rfb::Region& region, const rfb::Rect& frameRect) {
  if (encoder_) encoder_->alignRegion(region, frameRect);
}

// Adds the counts rather than assigning them, so a caller can sum over several packetisers. The
// counts cover the frame since the last encodeFrame.
void VideoPacketiserBase::getStats(uint64_t& pixels, uint64_t& rawBytes, uint64_t& encodedBytes) {
  pixels += static_cast<uint64_t>(pixels_);
  rawBytes += static_cast<uint64_t>(rawBytes_);
  encodedBytes += static_cast<uint64_t>(encodedBytes_);
}

void VideoPacketiserBase::failed(const plat::Exception& e) {
  // The frame number advances on failure, so the next frame's packets carry a new number.
  ++frameNumber_;
  packetiseFailed(failureText(e).c_str());
}

void VideoPacketiserBase::encodeFrame(const VideoFrame& frame, uint32_t ssrc) {
  PLAT_ASSERT(!packetising_);
  try {
    if (!encoder_) throw plat::Exception("No encoder");
    const rfb::PixelBuffer& native = *frame.nativeFrame;
    copy_.setPf(native.getPf());
    copy_.setSize(native.width(), native.height());
    copy_.setPosition(native.getRect().tl());
    const rfb::ColourMap* nativeMap = native.getColourMap();
    // The native palette is copied only for colour-mapped formats, and the map is reallocated only
    // when it is too small.
    if (!native.getPf().trueColour && nativeMap) {
      if (colourMap_.size() < nativeMap->size())
        colourMap_ = rfb::ManagedColourMap(nativeMap->size());
      colourMap_.copyFrom(*nativeMap);
    }
    // The viewer's colour map too may change before the frame is done.
    const rfb::ColourMap* clientMap = frame.clientFrame->getColourMap();
    const bool clientMapped = !frame.clientFrame->getPf().trueColour && clientMap;
    if (clientMapped) {
      if (clientColourMap_.size() < clientMap->size())
        clientColourMap_ = rfb::ManagedColourMap(clientMap->size());
      clientColourMap_.copyFrom(*clientMap);
    }
    view_.setPf(frame.clientFrame->getPf());
    view_.setColourMap(clientMapped ? &clientColourMap_ : nullptr);
    view_.setSource(&copy_);
    // Only the boxes of the changed and copied regions, clipped to the native frame, are copied
    // into the snapshot.
    const rfb::Region all = frame.changed.united(frame.copied);
    for (const rfb::RgnRect& box : all.boxes()) {
      const rfb::Rect r = rfb::toRect(box).intersect(native.getRect());
      if (!r.isEmpty()) native.copyRectTo(copy_, r, r.tl());
    }
    ssrc_ = ssrc;
    pixels_ = rawBytes_ = encodedBytes_ = 0;
    // The encoder gets the snapshots instead of the caller's buffers, so those buffers may change
    // while later steps run.
    VideoFrame own = frame;
    own.clientFrame = &view_;
    own.nativeFrame = &copy_;
    encoder_->startFrame(own);
  } catch (plat::Exception& e) {
    failed(e);
  }
}

bool VideoPacketiserBase::encodeStep() {
  PLAT_ASSERT(!packetising_ && encoder_);
  packetising_ = true;
  int n = 0;
  bool done = true;
  try {
    done = encoder_->encodeSome(n);
    if (done) ++frameNumber_;
    // Bytes per pixel are rounded up: 32 bpp counts 4 bytes and 12 bpp counts 2.
    rawBytes_ += (copy_.getPf().bpp + 7) / 8 * n;
    pixels_ += n;
  } catch (plat::Exception& e) {
    packetising_ = false;
    failed(e);
    // A failed step counts as the end of the frame, so the caller stops stepping.
    return true;
  }
  packetising_ = false;
  return done;
}

uint16_t VideoPacketiserBase::packet(bool endOfFrame, int64_t frameTime, const uint8_t* payload,
                                     int length, const rfb::Region& region, bool hasCopies) {
  // The extended sequence is 32 bits wide; only its low 16 bits go on the wire and back to the
  // encoder.
  const uint32_t seq = extSeq_++;
  // Monotonic ticks per RTP clock unit, in integer division. At a 90000 Hz clock this is 10000000
  // / 90000 = 111, so a frame time of 10000000 becomes 90090.
  const int64_t unit = plat::kTicksPerSecond / encoder_->format.clockRate;
  const uint32_t timestamp = timestampBase_ + static_cast<uint32_t>(frameTime / unit);
  try {
    queuePacket(region, seq, timestamp, frameNumber_, hasCopies, endOfFrame, payload, length,
                ssrc_);
  } catch (plat::Exception& e) {
    // A queuing failure cannot be passed back through the encoder's callback, so it is raised as
    // an assertion failure.
    plat::assertFailed(plat::AssertionFail(failureText(e).c_str(), __FILE__, __LINE__));
  }
  return static_cast<uint16_t>(seq);
}

void VideoPacketiserBase::appendPacket(VideoPackets& out, const rfb::Region& region,
                                       uint32_t extSeq, uint32_t timestamp, bool hasCopies,
                                       bool endOfFrame, const uint8_t* payload, int length) {
  encodedBytes_ += length;
  VideoPacket& p = out.emplace_back();
  p.region = region;
  p.extSeq = extSeq;
  p.timestamp = timestamp;
  p.frameNumber = frameNumber_;
  p.hasCopies = hasCopies;
  p.endOfFrame = endOfFrame;
  // The packet is written into a buffer of kMaxPacket bytes and then shrunk to the written length.
  // encodedBytes_ counts only the payload.
  p.data.resize(kMaxPacket);
  RtpWriter w(p.data.data(), kMaxPacket);
  w.writePacket(endOfFrame, encoder_->format.payloadType, static_cast<uint16_t>(extSeq), timestamp,
                ssrc_, payload, length);
  p.data.resize(w.length());
}

// --- on the event loop -----------------------------------------------------------------------

void TimerVideoPacketiser::packetise(const VideoFrame& frame, uint32_t ssrc) {
  // A new frame may start only after the previous one has ended, when the timer is no longer
  // running.
  PLAT_ASSERT(!timer_.isRunning());
  packets_.clear();
  error_ = plat::String();
  outSsrc_ = ssrc;
  frameDone_ = false;
  // The timer starts before encodeFrame runs, so an error set during encodeFrame is reported on
  // the first firing.
  timer_.start(0);
  encodeFrame(frame, ssrc);
}

void TimerVideoPacketiser::queuePacket(const rfb::Region& region, uint32_t extSeq,
                                       uint32_t timestamp, uint16_t, bool hasCopies,
                                       bool endOfFrame, const uint8_t* payload, int length,
                                       uint32_t ssrc) {
  appendPacket(packets_, region, extSeq, timestamp, hasCopies, endOfFrame, payload, length);
  outSsrc_ = ssrc;
  frameDone_ = endOfFrame;
}

void TimerVideoPacketiser::packetiseFailed(const char* text) {
  // The text is replaced only when it differs, and the packets of the failed frame are dropped.
  if (error_.isNull() || strcmp(error_.c_str(), text) != 0) error_ = plat::String(text);
  packets_.clear();
}

// Each firing runs one step. An error is reported instead of any packets and ends the frame.
// Otherwise the timer is re-armed while the frame lasts, and the step's packets, possibly none, go
// to the callback together with whether the frame is done.
bool TimerVideoPacketiser::timerFired(plat::Timer*) {
  if (error_.isNull()) {
    // A frame whose encoder finished without a last packet is done all the same.
    if (encodeStep()) frameDone_ = true;
  }
  if (!error_.isNull()) {
    const plat::String text = std::exchange(error_, plat::String());
    callback_->packetiseError(text.c_str());
    return false;
  }
  if (!frameDone_) timer_.start(0);
  VideoPackets out = std::exchange(packets_, VideoPackets());
  callback_->packetised(out, outSsrc_, frameDone_);
  return false;
}

}  // namespace rtp
