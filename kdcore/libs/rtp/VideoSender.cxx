/*
 * Runs one video stream's frame cycle. A frame is requested from the source (ST_GRABBING), handed
 * to a packetiser (ST_ENCODING), and its packets are queued on the Queue. The sender then waits
 * (ST_WAITING) until the queue's drain time falls below the expected delay of the next frame. RTCP
 * reports, NACKs and FIRs arrive through rtcpReport, nackReceived and firReceived; areas that may
 * have been lost go back to the source, and losses among copied areas bring key frames. Key frames
 * are spread over several frames as slices of keyRegion_, and time in each state is summed for the
 * statistics logged on destruction.
 */
#include <rtp/VideoSender.h>

#include <rtp/ThreadedVideoPacketiser.h>
#include <rtp/VideoSendQueue.h>

#include <rfb/ColourMap.h>
#include <rfb/PixelBuffer.h>
#include <rfb/TransPixelBuffer.h>
#include <rfb/UpdateTracker.h>

#include <io/Dgram.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <strings.h>
#include <algorithm>
#include <climits>

namespace rtp {

namespace {

plat::LogSrc vlog("RtpVideoSender");

plat::IntParameter keyIntervalFrames("RtpKeyIntervalFrames",
                                     "Frames at least between periodic RTP video key frames", 100,
                                     true, nullptr, 1, INT_MAX);
plat::IntParameter keyRefreshPeriod("RtpKeyRefreshPeriod",
                                    "Frames an RTP video key frame is spread over", 15, true,
                                    nullptr, 1, 10000);
plat::IntParameter keyIntervalMs("RtpKeyIntervalMs",
                                 "Milliseconds at least between periodic RTP video key frames",
                                 5000, true, nullptr, 1, INT_MAX / 2);
plat::BoolParameter keyFramesEnabled("_RtpKeyFramesEnabled", "Send RTP video key frames", true,
                                     true);
plat::IntParameter shortKeyIntervalMs("_RtpShortKeyIntervalMs",
                                      "Delay of an RTP video key frame that repairs a loss (ms)",
                                      2000, true, nullptr, 0, INT_MAX);
plat::IntParameter maxPacketizeDelay("_RtpMaxPacketizeDelay",
                                     "Ceiling of the expected RTP video encoding time (ms)", 100,
                                     true, nullptr, 0, 100000);
plat::StringParameter packetiserType("_VideoPacketiserType",
                                     "Where RTP video is encoded: Threaded or on the main thread",
                                     "Threaded", true);
// The older spelling; it wins when it was set with a higher priority.
plat::StringParameter packetizerType("_VideoPacketizerType",
                                     "Where RTP video is encoded: Threaded or on the main thread",
                                     "Threaded", true);
plat::IntParameter packetiserThreadsMax("_VideoPacketizerThreadsMax",
                                        "The most RTP video packetiser threads of the process", 4,
                                        true, nullptr, 0, INT_MAX);
plat::IntParameter captureDelay("_RtpCaptureDelay",
                                "Expected time from requesting a frame to getting it (ms)", 10,
                                true, nullptr, 0, 100000);

// Threaded packetisers of the process (main thread).
int threadedCount = 0;

bool wantsThreaded() {
  // The parameter set with the higher priority decides, and on equal priority _VideoPacketiserType
  // does. Any value other than Threaded, in any letter case, selects the timer packetiser.
  const plat::StringParameter& type =
      packetizerType.getPriority() > packetiserType.getPriority() ? packetizerType : packetiserType;
  return strcasecmp(type.getValue(), "Threaded") == 0;
}

using plat::kTicksPerMs;
using plat::kTicksPerSecond;

// 16-bit serial numbers: a is after b.
bool after(uint16_t a, uint16_t b) {
  // Same serial-number order as in the send queue: after(2, 65535) is true.
  return static_cast<int16_t>(a - b) > 0;
}

double percent(int64_t part, int64_t whole) {
  return 100.0 * double(part) / double(whole);
}

}  // namespace

VideoSender::VideoSender(Track* track, VideoSource* source, VideoEncoderFactory* factory)
    : track_(track),
      source_(source),
      factory_(factory),
      debugLog_(track->debugLog.level()),
      keyIntervalFrames_(keyIntervalFrames.getValue()),
      keyRefreshPeriod_(keyRefreshPeriod.getValue()),
      keyIntervalTicks_(int64_t(keyIntervalMs.getValue()) * kTicksPerMs),
      startTime_(plat::monotonicNow()),
      lastKeyTime_(startTime_),
      lastStateChange_(startTime_) {
  // The queue is built first, because its constructor reads the track's datagram channel through
  // this sender.
  queue_ = std::make_unique<Queue>(this);
  // Threaded packetisers are limited per process; past the limit a sender encodes on the event
  // loop in timer steps. The destructor gives threadedCount back.
  if (wantsThreaded() && threadedCount < packetiserThreadsMax.getValue()) {
    packetiser_ = std::make_unique<ThreadedVideoPacketiser>(this);
    threaded_ = true;
    ++threadedCount;
  } else {
    packetiser_ = std::make_unique<TimerVideoPacketiser>(this);
  }
  // Sets the new queue's counters to zero and logs the empty queues.
  queue_->discardPackets();
}

VideoSender::~VideoSender() {
  // At least one tick, so the percentages never divide by zero.
  const int64_t elapsed = std::max<int64_t>(plat::monotonicNow() - startTime_, 1);
  debugLog_.print(0, "Session time: %llds", static_cast<long long>(elapsed / kTicksPerSecond));
  debugLog_.print(0, "    %4.1f%% waiting for changes", percent(waitingForChanges_, elapsed));
  debugLog_.print(0, "    %4.1f%% encoding (and sending)", percent(encodingTime_, elapsed));
  debugLog_.print(0, "    %4.1f%% waiting for frames to be sent",
                  percent(waitingForSend_, elapsed));
  if (encodingTime_ && rawBytes_) {
    const double pps = double(encodedPixels_) * kTicksPerSecond / double(encodingTime_);
    // 800x600 is 480000 pixels, so pps / 480000 is frames of that size per second: 12,000,000 px/s
    // reads as 25.0 f/s.
    debugLog_.print(0, "Encoding performance: %.0f px/s (%.1f f/s @ 800x600)", pps, pps / 480000);
    debugLog_.print(0, "             encoded: %llu pixels",
                    static_cast<unsigned long long>(encodedPixels_));
    debugLog_.print(0, "         compression: %.1f%% of raw",
                    double(encodedBytes_) / double(rawBytes_) * 100);
  }
  source_->stopVideo(this);
  if (threaded_) --threadedCount;
}

rfb::Rect VideoSender::sourceRect() {
  return source_->getRect();
}

void VideoSender::colourMapChanged(int first, int count) {
  // Widens the pending range to cover entries first to first + count - 1. After the reset to 0..0
  // in frameGrabbed, the range then starts at entry 0.
  colourFirst_ = std::min(colourFirst_, first);
  colourEnd_ = std::max(colourEnd_, first + count);
}

// --- negotiation -----------------------------------------------------------------------------

void VideoSender::negotiated() {
  // A new SSRC starts new numbering: counters tied to the old one are reset, and its unsent and
  // unacknowledged packets are dropped.
  if (track_->ssrc != ssrc_) {
    ssrc_ = track_->ssrc;
    lastAckLoss_ = nackedCount_ = 0;
    packetsSent_ = octetsSent_ = 0;
    queue_->discardPackets();
    rtoTimer_.stop();
  }
  // The encoder is not changed mid-frame; frameEncoded calls setupEncoder once the frame is done.
  if (state_ != ST_ENCODING) setupEncoder();
  updateActive();
}

void VideoSender::pauseStateChanged() {
  updateActive();
}

void VideoSender::addToOffer(SdpMedia& media, int& nextPayloadType) {
  // The codec takes the next payload type number, and the caller's counter moves past it.
  factory_->getCodecInfo().addToOffer(media, nextPayloadType++);
}

bool VideoSender::acceptRtpmap(const MediaFormat& remote, MediaFormat& local) {
  return factory_->getCodecInfo().acceptFormat(remote, &local);
}

bool VideoSender::getSenderInfo(int& clockRate, uint32_t& packetCount, uint32_t& octetCount) {
  if (track_->formats().empty()) return false;
  clockRate = track_->formats().front().clockRate;
  // The totals are truncated to the 32 bits that are reported.
  packetCount = static_cast<uint32_t>(packetsSent_);
  octetCount = static_cast<uint32_t>(octetsSent_);
  return true;
}

void VideoSender::setupEncoder() {
  PLAT_ASSERT(state_ != ST_ENCODING);
  // Stays false when no format fits or setCodec throws; frameGrabbed and grabAheadIfDue then do
  // not encode.
  encoderReady_ = false;
  // The first format of the negotiation that is this codec's.
  const MediaFormat* format = nullptr;
  for (const MediaFormat& f : track_->formats()) {
    if (factory_->getCodecInfo().acceptFormat(f, nullptr)) {
      format = &f;
      break;
    }
  }
  if (!format) {
    vlog.debug("Error setting up encoder RTP video: %s", "No codec negotiated");
    return;
  }
  try {
    VideoEncoder* encoder = packetiser_->setCodec(*format, *factory_);
    encoderReady_ = true;
    const bool lossy = encoder->isLossy();
    // Going from a lossy to a lossless codec resends the whole frame, so that approximated pixels
    // at the viewer are replaced.
    if (!lossy && lastLossy_) resendWholeFrame();
    lastLossy_ = lossy;
    const rfb::PixelFormat* pf = encoder->pixelFormat();
    // The source's pixel format is set the first time an encoder asks for one, and afterwards only
    // when it differs; each time it is set, the whole frame is resent in the new format.
    if (!pf || (pixelFormatSet_ && pf->equal(source_->getPixelFormat()))) return;
    source_->setPixelFormat(*pf);
    pixelFormatSet_ = true;
    resendWholeFrame();
  } catch (plat::Exception& e) {
    vlog.error("Error setting up encoder RTP video: %s", plat::ExceptionText(e).c_str());
  }
}

void VideoSender::resendWholeFrame() {
  source_->addVideoRegion(this, rfb::Region(sourceRect()), false, true);
}

// --- the frame cycle -------------------------------------------------------------------------

void VideoSender::setState(int state, int64_t now) {
  // Time since the last change is added to the bucket of the state being left: ST_WAITING counts
  // as waiting for send, ST_GRABBING as waiting for changes, and any other state as encoding.
  const int64_t spent = now - lastStateChange_;
  if (state_ == ST_WAITING)
    waitingForSend_ += spent;
  else if (state_ == ST_GRABBING)
    waitingForChanges_ += spent;
  else
    encodingTime_ += spent;
  lastStateChange_ = now;
  state_ = state;
}

void VideoSender::requestNextFrame(int64_t now) {
  PLAT_ASSERT(state_ == ST_WAITING);
  if (keyFramesEnabled.getValue()) {
    // A periodic key frame starts only when none is in progress and both keyIntervalFrames_ frames
    // and keyIntervalTicks_ have passed since the last one. Every request during a key frame adds
    // its next slice.
    if (keyRegion_.isEmpty() && framesSinceKey_ >= keyIntervalFrames_ &&
        now - lastKeyTime_ >= keyIntervalTicks_)
      startKeyFrame();
    if (!keyRegion_.isEmpty()) addKeyFrameSlice();
  }
  debugLog_.print(2, "Requesting frame%s", keyRegion_.isEmpty() ? "" : " (key frame slice)");
  setState(ST_GRABBING, now);
  source_->requestFrame(this);
  // Status is logged only at level exactly 1, once per request.
  if (debugLog_.level() == 1) {
    debugLog_.print(1, "Last ack seq: %u", static_cast<unsigned>(lastAckSeq_));
    debugLog_.print(1, "Last ack loss: %d", lastAckLoss_);
    debugLog_.print(1, "RTO interval: %dms", queue_->rtoMs());
    queue_->bbr.logStatus();
  }
}

void VideoSender::frameGrabbed(rfb::TransPixelBuffer& clientView, const rfb::PixelBuffer& native,
                               const rfb::UpdateInfo& update) {
  const int64_t now = plat::monotonicNow();
  debugLog_.print(2, "Frame grabbed");
  PLAT_ASSERT(state_ == ST_GRABBING);
  // When the sender cannot encode now, the update's areas go back to the source to be grabbed
  // again, and this frame is dropped.
  if (!active_ || track_->pauseState == Track::kPausing || !encoderReady_) {
    source_->addVideoRegion(this, update.copied.united(update.changed), false, true);
    setState(ST_WAITING, now);
    return;
  }
  setState(ST_ENCODING, now);
  const rfb::Rect frameRect = clientView.getRect();
  rfb::Region changed = update.changed;
  rfb::Region copied = update.copied;
  rfb::Point delta = update.copyDelta;
  // The packetiser may enlarge the changed region to its alignment, so the result is clipped to
  // the frame.
  packetiser_->alignRegion(changed, frameRect);
  changed.intersect(frameRect);
  if (!keyRegion_.isEmpty()) {
    // Copies whose source the viewer has not refreshed yet are sent as pixels.
    rfb::Region valid = copied.translated(-delta);
    valid.subtract(keyRegion_);
    valid.translate(delta);
    changed.unite(copied.subtracted(valid));
    copied = valid;
    if (valid.isEmpty()) delta = rfb::Point();
    // Whatever this frame sends leaves the key region. When the region is empty the key frame is
    // complete and counts as the last one, and a key frame that fell due meanwhile starts at once.
    keyRegion_.subtract(changed);
    keyRegion_.subtract(copied);
    if (keyRegion_.isEmpty()) {
      framesSinceKey_ = 0;
      lastKeyTime_ = now;
      if (keyDue_) startKeyFrame();
    }
  } else {
    // Arms the non-urgent key timer if none is running. A frame whose changed region is the whole
    // frame counts as a key frame.
    scheduleKeyFrame(false);
    if (changed == rfb::Region(frameRect)) {
      framesSinceKey_ = 0;
      lastKeyTime_ = now;
    } else {
      ++framesSinceKey_;
    }
  }
  const rfb::ColourMap* cm = clientView.getColourMap();
  // Colour map entries count only for a colour-mapped client format; with true colour the range
  // shrinks to 0..0.
  const int entries = !clientView.getPf().trueColour && cm ? cm->size() : 0;
  colourFirst_ = std::min(colourFirst_, entries);
  colourEnd_ = std::min(colourEnd_, entries);
  handoffTime_ = now;
  ++frameCounter_;
  // A frame with nothing changed or copied is sent in full.
  if (changed.isEmpty() && copied.isEmpty()) changed = rfb::Region(frameRect);

  VideoFrame frame;
  frame.clientFrame = &clientView;
  frame.nativeFrame = &native;
  frame.colourFirst = colourFirst_;
  frame.colourEnd = colourEnd_;
  frame.copied = std::move(copied);
  frame.copyDelta = delta;
  frame.changed = std::move(changed);
  frame.time = now;
  frame.maxPayload = track_->maxRtpPayload();
  double bandwidth = -1.0;
  // A value of -1 tells the packetiser that the model has no bandwidth estimate yet.
  if (!queue_->bbr.maxBandwidth(bandwidth)) bandwidth = -1.0;
  frame.bandwidth = bandwidth;
  packetiser_->packetise(frame, track_->ssrc);
  // The colour range now belongs to this frame; later colourMapChanged calls build the next one.
  colourFirst_ = colourEnd_ = 0;
}

void VideoSender::packetised(VideoPackets& packets, uint32_t ssrc, bool frameDone) {
  const int64_t now = plat::monotonicNow();
  // Packets of an SSRC given up meanwhile are dropped; their frame still ends.
  if (ssrc == ssrc_) {
    // The filter gets the time since hand-off for a frame's first batch, then the time since the
    // previous batch; estimatedFrameDelay reads it.
    delayFilter_.update(frameCounter_, now - handoffTime_);
    handoffTime_ = now;
    if (active_) {
      // After a loss noticed during this frame, its copy packets bring an urgent key frame.
      if (lossWhileEncoding_ && std::any_of(packets.begin(), packets.end(),
                                            [](const VideoPacket& p) { return p.hasCopies; }))
        scheduleKeyFrame(true);
      if (!packets.empty()) lastFrameNumber_ = packets.back().frameNumber;
      queue_->enqueuePackets(packets, now);
    }
  }
  // frameDone is honoured even for a dropped SSRC, so the cycle always leaves ST_ENCODING.
  if (frameDone) frameEncoded(now);
}

void VideoSender::packetiseError(const char* text) {
  vlog.error("Error packetising RTP frame: %s", text);
  frameEncoded(plat::monotonicNow());
}

void VideoSender::frameEncoded(int64_t now) {
  PLAT_ASSERT(state_ == ST_ENCODING);
  debugLog_.print(2, "Frame encoded");
  setState(ST_WAITING, now);
  // Applies any format negotiated while the frame was encoding, which negotiated skipped.
  setupEncoder();
  lossWhileEncoding_ = false;
  packetiser_->getStats(encodedPixels_, rawBytes_, encodedBytes_);
  grabAheadIfDue(now);
  if (pauseCheck()) updateActive();
}

bool VideoSender::pauseCheck() {
  // A pause completes once the active sender has nothing being encoded or queued, and the track
  // learns the last extended sequence number sent. A true result tells the caller to recompute
  // active_.
  if (!active_ || track_->pauseState != Track::kPausing || state_ == ST_ENCODING ||
      queue_->bytesQueued != 0)
    return false;
  track_->pauseCompleted(lastSentExtSeq_);
  return true;
}

void VideoSender::grabAheadIfDue(int64_t now) {
  if (!active_ || track_->pauseState == Track::kPausing || state_ != ST_WAITING || !encoderReady_)
    return;
  const int64_t drain = queue_->drainTime();
  const int64_t delay = estimatedFrameDelay();
  // Example: the queue drains in 30 ms, and 10 ms of capture plus 25 ms of encoding are expected,
  // so the frame is requested 5 ms early. If the queue takes longer, a later sentPackets call
  // checks again.
  if (drain >= delay) return;
  debugLog_.print(2, "Grabbing frame %.2f ms in advance (estimated delay: %.2f ms)",
                  double(delay - drain) / kTicksPerMs, double(delay) / kTicksPerMs);
  requestNextFrame(now);
}

int64_t VideoSender::estimatedFrameDelay() const {
  const int64_t capture = int64_t(captureDelay.getValue()) * kTicksPerMs;
  int64_t delay = 0;
  // Without a filtered value the estimate is the capture delay plus 5 ms. The encoding part is
  // capped: 150 ms filtered, with a 100 ms ceiling and 10 ms of capture, gives 110 ms.
  if (!delayFilter_.firstWithin(frameCounter_, delay)) return capture + 5 * kTicksPerMs;
  return std::min(delay, int64_t(maxPacketizeDelay.getValue()) * kTicksPerMs) + capture;
}

void VideoSender::sentPackets(int64_t now, int count, int bytes, uint32_t lastExtSeq) {
  packetsSent_ += static_cast<uint64_t>(count);
  octetsSent_ += static_cast<uint64_t>(bytes);
  if (count > 0) lastSentExtSeq_ = lastExtSeq;
  // restartRtoTimer starts the timer only when it is idle, so sending keeps the running deadline.
  restartRtoTimer(now);
  grabAheadIfDue(now);
  if (pauseCheck()) updateActive();
}

void VideoSender::updateActive() {
  pauseCheck();
  // Active means the track sends and is not paused; a track still pausing stays active until
  // pauseCheck completes the pause.
  const bool nowActive = track_->sends() && track_->pauseState != Track::kPaused;
  if (nowActive == active_) return;
  active_ = nowActive;
  const int64_t now = plat::monotonicNow();
  if (active_) {
    grabAheadIfDue(now);
    // Packets kept through a pause are offered to the model again.
    if (!queue_->sendQueue.empty()) queue_->bbr.dataQueued(now);
  } else if (!track_->sends()) {
    queue_->bbr.pacingTimer.stop();
    queue_->discardPackets();
    rtoTimer_.stop();
  }
}

// --- feedback --------------------------------------------------------------------------------

void VideoSender::restartRtoTimer(int64_t now) {
  // Times the oldest in-flight packet's RTO, rounded up to whole milliseconds and at least 1: a
  // packet sent 5 ms ago with a 200 ms RTO makes the timer fire in 195 ms.
  if (rtoTimer_.isRunning() || queue_->inFlightPkts.empty()) return;
  const int64_t due =
      queue_->inFlightPkts.front().send.sentTime + int64_t(queue_->rtoMs()) * kTicksPerMs - now;
  const int64_t ms = due <= 0 ? 1 : (due + kTicksPerMs - 1) / kTicksPerMs;
  rtoTimer_.start(static_cast<int>(std::clamp<int64_t>(ms, 1, INT_MAX)));
}

void VideoSender::rtcpReport(int64_t now, int64_t latency, uint32_t extHighestSeq,
                             int32_t cumulativeLost) {
  debugLog_.print(2, "Ack %lld latency, %u seq, %d total packets lost",
                  static_cast<long long>(latency), extHighestSeq, cumulativeLost);
  Queue& q = *queue_;
  const int64_t outstanding = int64_t(q.rtodPkts.size() + q.inFlightPkts.size());
  // acked is how far the highest sequence number moved, capped at the records still held. lost is
  // the change in the cumulative loss count and may be negative.
  const int acked =
      static_cast<int>(std::min<int64_t>(int64_t(extHighestSeq) - lastAckSeq_, outstanding));
  const int lost = cumulativeLost - lastAckLoss_;
  const int copiesBefore = q.copyPkts;
  Queue::AckResult r = q.processAck(now, latency, acked, lost);
  // An unaccepted report changes nothing, so the next report is measured from the same base.
  if (!r.accepted) return;

  if (r.lossNoticed) {
    // More losses than NACKs received means some losses went un-NACKed, so the possibly lost areas
    // are sent again. An urgent key frame follows when copy packets were outstanding before the
    // report; while encoding, the current frame's copies decide it instead.
    if (nackedCount_ < cumulativeLost) {
      debugLog_.print(2, "Detected missing NACKs: %d lost, %d NACKed%s", cumulativeLost,
                      nackedCount_, copiesBefore > 0 ? " (copyrects detected)" : "");
      source_->addVideoRegion(this, r.region, false, true);
      if (copiesBefore > 0)
        scheduleKeyFrame(true);
      else if (state_ == ST_ENCODING)
        lossWhileEncoding_ = true;
    } else if (cumulativeLost < nackedCount_) {
      debugLog_.print(2, "Detected unexpected NACKs: %d lost, %d NACKed", cumulativeLost,
                      nackedCount_);
    }
    // The NACK count is brought level with the receiver's loss count for the next comparison.
    nackedCount_ = cumulativeLost;
  }
  lastAckSeq_ = static_cast<int>(extHighestSeq);
  lastAckLoss_ = cumulativeLost;
  // Once the model has a minimum round trip, it is shared with the datagram channel.
  if (io::Dgram* dgram = track_->dgram(); dgram && q.bbr.rtProp != io::BbrModel::kNoRtProp)
    dgram->setRtt(q.bbr.rtProp);

  const int d = acked - lost;
  // Outside recovery, a new loss with packets in flight starts fast recovery, to last until that
  // many packets are delivered. recoveryEndSeq marks where cwnd growth is restored; 0 means none,
  // so a computed 0 becomes 1.
  if (q.bbr.recovery == io::BbrModel::kNoRecovery) {
    if (lost > 0 && !q.inFlightPkts.empty()) {
      q.recoveryPktsLeft = static_cast<int32_t>(q.inFlightPkts.size());
      q.recoveryEndSeq = static_cast<int32_t>(extHighestSeq + q.bbr.recoveryRoundPackets());
      if (q.recoveryEndSeq == 0) q.recoveryEndSeq = 1;
      q.bbr.enterFastRecovery(std::max(r.bytesAcked, 0));
    }
  } else if (d > 0) {
    // During recovery, each report's net delivered packets (acked minus lost) count down; at zero,
    // recovery ends. In fast recovery, the acknowledgement that reaches recoveryEndSeq restores
    // cwnd growth once.
    q.recoveryPktsLeft -= std::min(d, q.recoveryPktsLeft);
    if (q.recoveryPktsLeft == 0) {
      q.bbr.exitRecovery();
    } else if (q.bbr.recovery == io::BbrModel::kFastRecovery && q.recoveryEndSeq != 0 &&
               static_cast<int32_t>(extHighestSeq - uint32_t(q.recoveryEndSeq)) >= 0) {
      q.recoveryEndSeq = 0;
      q.bbr.restoreCwndGrowth();
    }
  }
  // The timer is stopped first so that it restarts from the oldest record still in flight.
  rtoTimer_.stop();
  restartRtoTimer(now);
  q.bbr.resumePacing(now);
}

void VideoSender::nackReceived(const plat::SmallVector<uint16_t, 17>& sequences) {
  if (!source_) return;
  rfb::Region region;
  queue_->findNacked(sequences, [&](const Queue::SentPkt& p, Queue::Where) {
    // Only packets of frames after the current key frame began are resent, because the key frame
    // refreshes the older ones' areas. Each record found counts as a NACK either way.
    if (after(p.frameNumber, keyStartFrame_)) region.unite(p.region);
    ++nackedCount_;
  });
  if (region.isEmpty()) return;
  source_->addVideoRegion(this, region, false, true);
  // Outstanding copy packets bring an urgent key frame; while encoding, the current frame's copies
  // decide it instead.
  if (queue_->copyPkts > 0)
    scheduleKeyFrame(true);
  else if (state_ == ST_ENCODING)
    lossWhileEncoding_ = true;
}

void VideoSender::firReceived(const plat::SmallVector<uint32_t, 2>& ssrcs) {
  // Only a FIR naming this track's SSRC resends the whole frame.
  if (!source_ || std::find(ssrcs.begin(), ssrcs.end(), track_->ssrc) == ssrcs.end()) return;
  source_->addVideoRegion(this, rfb::Region(sourceRect()), true, true);
}

// --- key frames ------------------------------------------------------------------------------

void VideoSender::scheduleKeyFrame(bool urgent) {
  if (!keyFramesEnabled.getValue()) return;
  const int shortMs = shortKeyIntervalMs.getValue();
  // Non-urgent key frames wait twice keyIntervalMs, and urgent ones wait _RtpShortKeyIntervalMs. A
  // running timer is only ever shortened, by an urgent request, when more than the short delay is
  // left.
  int ms = urgent ? shortMs : 2 * keyIntervalMs.getValue();
  if (keyTimer_.isRunning()) {
    // A pending key frame comes no later than a loss needs it; one due sooner stays.
    if (!urgent || keyTimer_.timeLeft() <= int64_t(shortMs) * kTicksPerMs) return;
    ms = shortMs;
  }
  keyTimer_.start(ms);
  debugLog_.print(2, "Key frame scheduled for %d ms", ms);
}

void VideoSender::startKeyFrame() {
  rfb::Rect r = sourceRect();
  // The key region is clipped to the 16-bit signed coordinate range.
  r = r.intersect(rfb::Rect(INT16_MIN, INT16_MIN, INT16_MAX, INT16_MAX));
  keyRegion_ = r.isEmpty() ? rfb::Region() : rfb::Region(r);
  keyTimer_.stop();
  // Packets of frames up to this number are no longer resent on NACK.
  keyStartFrame_ = lastFrameNumber_;
  keyDue_ = false;
  colourFirst_ = 0;
  // Makes the next frames carry colour entries 0 to 255, clipped to the map's size in
  // frameGrabbed.
  colourEnd_ = 256;
}

void VideoSender::addKeyFrameSlice() {
  const rfb::Rect r = sourceRect();
  // Each slice is the source area divided by keyRefreshPeriod_, rounded up: 1920x1080 over 15
  // frames gives 138240 pixels, which is 72 full rows of a 1920-wide region.
  const int64_t area = (r.area() + keyRefreshPeriod_ - 1) / keyRefreshPeriod_;
  source_->addVideoRegion(this, takeSlice(keyRegion_, area), false, false);
}

rfb::Region VideoSender::takeSlice(const rfb::Region& region, int64_t area) {
  rfb::Region slice;
  int64_t remaining = area;
  // Whole boxes are taken in region order until one covers what remains; from that box only enough
  // top rows are taken, rounded up. For example, 250 pixels of a 100-wide box take 3 rows, or 300
  // pixels. An empty region gives an empty slice.
  for (const rfb::RgnRect& box : region.boxes()) {
    const rfb::Rect r = rfb::toRect(box);
    if (r.area() >= remaining) {
      const int64_t rows = (remaining + r.width() - 1) / r.width();
      slice.unite(rfb::Rect(r.x1, r.y1, r.x2, r.y1 + static_cast<int>(rows)));
      break;
    }
    slice.unite(r);
    remaining -= r.area();
  }
  return slice;
}

bool VideoSender::timerFired(plat::Timer* timer) {
  const int64_t now = plat::monotonicNow();
  // An RTO moves timed-out packets aside, rearms the timer for the next in-flight packet and asks
  // for an urgent key frame.
  if (timer == &rtoTimer_) {
    debugLog_.print(1, "RTO hit");
    queue_->recordRto(now);
    restartRtoTimer(now);
    scheduleKeyFrame(true);
  } else if (keyRegion_.isEmpty()) {
    debugLog_.print(1, "Key frame timeout");
    startKeyFrame();
    addKeyFrameSlice();
  } else {
    keyDue_ = true;
  }
  return false;
}

}  // namespace rtp
