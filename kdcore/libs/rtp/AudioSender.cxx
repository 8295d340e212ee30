/*
 * Sends one audio track's RTP. It builds a threaded packetizer when the packetizer type parameter
 * says Threaded (any case) and the process is below its thread limit, and a direct one otherwise.
 * Negotiation calls pass the packetizer's capture format to the encoder manager, and negotiated
 * hands the chosen format and the track's SSRC to the packetizer. Packets go out one datagram
 * each, and only while the track sends and plays. Each change of that state pauses or resumes the
 * capture. RTCP reports build up a loss fraction that reaches the encoder at most once per
 * kLossUpdateTicks.
 */
#include <rtp/AudioSender.h>

#include <io/Dgram.h>
#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <strings.h>

#include <cstring>

namespace rtp {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("AudioSender");
  return log;
}

plat::StringParameter audioPacketizerType("_AudioPacketizerType",
                                          "How audio is packetized: Threaded or on the main thread",
                                          "Threaded", true);
// Default 1; a limit of 0 means every sender packetizes on the main thread.
plat::IntParameter audioPacketizerThreadsMax("_AudioPacketizerThreadsMax",
                                             "The most audio packetizer threads of the process", 1,
                                             true, nullptr, 0, 2147483647);

// Threaded packetizers of the process (main thread).
int threadedCount = 0;

// The shortest gap, in the units of plat::monotonicNow and the now passed to rtcpReport, between
// two loss-rate updates.
constexpr int64_t kLossUpdateTicks = 50000000;

}  // namespace

// Both packetizer constructors report a format before they return; constructing_ makes
// formatChanged ignore that report.
AudioSender::AudioSender(Track* track, aud::AudioSource* source)
    : track_(track), source_(source), lossUpdate_(plat::monotonicNow()) {
  format_.payloadType = -1;
  if (strcasecmp(audioPacketizerType.getValue(), "Threaded") == 0 &&
      threadedCount < audioPacketizerThreadsMax.getValue()) {
    packetizer_ = std::make_unique<AudioPacketizerThreaded>(this, source, track->maxRtpPayload(),
                                                            track->peerName());
    threaded_ = true;
    threadedCount++;
  } else {
    packetizer_ = std::make_unique<AudioPacketizerImpl>(this, source, track->maxRtpPayload(),
                                                        track->peerName());
  }
  PLAT_ASSERT(packetizer_->getFormat().isValid());
  constructing_ = false;
}

AudioSender::~AudioSender() {
  vlog().debug("Sent %llu packets, %llu bytes", static_cast<unsigned long long>(packets_),
               static_cast<unsigned long long>(bytes_));
  // Frees the thread slot so a later sender can be threaded.
  if (threaded_) threadedCount--;
  packetizer_.reset();
}

void AudioSender::negotiated() {
  // A copy of the remote media; at least one remote format is required.
  const SdpMedia media = track_->remoteMedia;
  PLAT_ASSERT(!media.formats.empty());
  PLAT_ASSERT(packetizer_);
  const MediaFormat* chosen =
      AudioEncoderMgr::instance().chooseFormat(media, packetizer_->getFormat());
  if (!chosen) {
    vlog().info("No media format with good match: using first format");
    chosen = &media.formats.front();
  }
  format_ = *chosen;
  vlog().info("Using format %d %s", format_.payloadType, format_.encodingName.c_str());
  packetizer_->setMediaFormat(format_);
  packetizer_->updateDesc(track_->ssrc);
  // A new SSRC restarts the counts that getSenderInfo reports and the cumulative loss baseline.
  if (track_->ssrc != ssrc_) {
    ssrc_ = track_->ssrc;
    ssrcPackets_ = ssrcOctets_ = 0;
    reportLost_ = 0;
  }
  updateSendEnabled();
}

void AudioSender::pauseStateChanged() {
  updateSendEnabled();
}

void AudioSender::updateSendEnabled() {
  // A pending PAUSE is completed with the last sequence number sent, which is 0xFFFFFFFF before
  // any packet.
  if (track_->pauseState == Track::kPausing) track_->pauseCompleted(lastSentSeq_);
  const bool enabled = track_->sends() && track_->pauseState == Track::kPlaying;
  // The capture is paused or resumed only when the state really changes.
  if (enabled == sendEnabled_) return;
  sendEnabled_ = enabled;
  packetizer_->pauseCapture(!enabled);
}

void AudioSender::addToOffer(SdpMedia& media, int& next) {
  const aud::AudioFormat capture = packetizer_->getFormat();
  AudioEncoderMgr::instance().addToOffer(media, next, &capture);
}

void AudioSender::offerRtpmap(const MediaFormat& accepted, SdpMedia& media, int& next) {
  AudioEncoderMgr::instance().offerFormat(accepted, media, next);
}

bool AudioSender::acceptRtpmap(const MediaFormat& remote, MediaFormat& local) {
  // Remote formats with a clock rate the capture cannot be given are refused before the encoder
  // manager is asked.
  if (!aud::AudioFormat::isSupportedRate(remote.clockRate)) return false;
  const aud::AudioFormat capture = packetizer_->getFormat();
  bool canEncode = false;
  const bool accepted =
      AudioEncoderMgr::instance().acceptFormat(remote, &local, &capture, &canEncode);
  // Records that at least one accepted format can be encoded from the current capture.
  if (accepted && canEncode) canEncodeSeen_ = true;
  return accepted;
}

void AudioSender::selectRtpmaps(const std::vector<MediaFormat>& remote,
                                std::vector<MediaFormat>& localOut,
                                std::vector<MediaFormat>& remoteOut) {
  // canEncodeSeen_ is set only by acceptRtpmap; if it is still false after the base selection, a
  // new negotiation is requested.
  canEncodeSeen_ = false;
  Sender::selectRtpmaps(remote, localOut, remoteOut);
  if (!canEncodeSeen_) track_->requestNegotiation(true);
}

void AudioSender::rtcpReport(int64_t now, int64_t rtt, uint32_t extHighestSeq,
                             int32_t cumulativeLost) {
  // Packets since the last report, by unsigned subtraction; reportSeq_ starts at 0xFFFFFFFF, so a
  // first report with highest sequence 99 counts 100 packets.
  lossPackets_ += static_cast<uint32_t>(extHighestSeq - reportSeq_);
  lossCount_ += cumulativeLost - reportLost_;
  // Both enough time and more than 100 packets are needed; for example, 5 lost of 200 gives a rate
  // of 0.025.
  if (now - lossUpdate_ > kLossUpdateTicks && lossPackets_ > 100) {
    packetizer_->setLossRate(static_cast<float>(lossCount_) / static_cast<float>(lossPackets_));
    lossUpdate_ = now;
    lossPackets_ = lossCount_ = 0;
  }
  reportSeq_ = extHighestSeq;
  reportLost_ = cumulativeLost;
  track_->debugLog.print(2, "Ack, latency %lld, highest seq %u, lost %d",
                         static_cast<long long>(rtt), extHighestSeq, cumulativeLost);
}

bool AudioSender::getSenderInfo(int& clockRate, uint32_t& packetCount, uint32_t& octetCount) {
  // The counts are 32 bits since the SSRC last changed and wrap silently.
  clockRate = format_.clockRate;
  packetCount = ssrcPackets_;
  octetCount = ssrcOctets_;
  return true;
}

void AudioSender::formatChanged() {
  if (constructing_) return;
  // The capture has paused itself on the new format; clearing the flag lets the next
  // updateSendEnabled resume it after the renegotiation.
  sendEnabled_ = false;
  track_->requestNegotiation(true);
}

void AudioSender::packetsReady(AudioRtpPackets& packets) {
  // Refreshed on every batch, even while not sending, so later encodes use the track's current
  // limit.
  packetizer_->setMaxPayload(track_->maxRtpPayload());
  // While sending is disabled, the batch is dropped, though its sequence numbers were used.
  if (!sendEnabled_ || packets.empty()) return;
  int bytes = 0;
  for (const AudioRtpPacket& p : packets) {
    send(p);
    bytes += p.len;
  }
  if (track_->debugLog.enabled(2))
    track_->debugLog.print(2, "%zu audio packets, seq %u to %u, %d bytes", packets.size(),
                           packets.front().extSeq, packets.back().extSeq, bytes);
  packets_ += packets.size();
  bytes_ += bytes;
}

void AudioSender::send(const AudioRtpPacket& packet) {
  try {
    io::Dgram* dgram = track_->dgram();
    if (!dgram) throw plat::Exception("No datagram channel");
    const io::Packet buf{packet.len, packet.buf};
    dgram->send(io::PacketBufs{1, &buf});
    // The counters and last sequence advance only for packets that were handed to the channel.
    ssrcPackets_++;
    ssrcOctets_ += static_cast<uint32_t>(packet.len);
    lastSentSeq_ = packet.extSeq;
  } catch (plat::Exception& e) {
    const plat::ExceptionText text(e);
    // An error with the same text as the last one is not logged again; a success does not clear
    // lastError_.
    if (!lastError_.isNull() && strcmp(lastError_.c_str(), text.c_str()) == 0) return;
    vlog().info("Error sending RTP packet: %s", text.c_str());
    lastError_ = text.c_str();
  }
}

}  // namespace rtp
