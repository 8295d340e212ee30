/*
 * Implements a track's part in negotiation and RTCP for its peer connection. Offers and answers
 * pass through addToOffer, answerRemoteMedia or applyRemoteAnswer, and the last two end in
 * refreshAfterNegotiation, which points the reception stats at the remote SSRC, starts the SR
 * timer and tells the sender or receiver and the connection's callback. A new local SSRC (after a
 * sender change, a codec conflict or an extreme loss report) waits in pendingSsrc until
 * takePendingSsrc sends BYE for the old one and switches. Incoming packets arrive through the
 * handle methods, and sendRtcp, driven by handleRtp and the three timers, decides whether an SR,
 * an RR or both go out. PAUSE-RESUME runs both ways: pauseState and pauseId for what the remote
 * asks of this sender, and remotePaused, remotePauseId and pauseTimer for what this receiver asks
 * of the remote.
 */
#include <rtp/Track.h>

#include <rtp/RtpPeerConnection.h>
#include <rtp/SdpSession.h>

#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>

#include <strings.h>

namespace rtp {

namespace {

plat::LogSrc logSrc("Track");

using plat::kTicksPerSecond;
// Upper bound in milliseconds for the doubling SR interval and for the delays between repeated
// pause requests.
constexpr int kMaxSrInterval = 10000;
// A report block whose cumulative loss lies outside plus or minus this value makes the track
// prepare a new SSRC.
constexpr int32_t kMaxReportedLoss = 0x3FFFFF;

// The first 12 bytes of a random UUID, base64-encoded into 16 characters with no padding.
plat::String makeCname() {
  plat::Uuid id = plat::Uuid::random();
  return rdr::base64Encode(id.bytes, 12);
}

// For log lines only; a value outside the four known types gives "unknown".
const char* pauseTypeName(int type) {
  switch (type) {
    case RtcpReader::PAUSE:
      return "PAUSE";
    case RtcpReader::RESUME:
      return "RESUME";
    case RtcpReader::PAUSED:
      return "PAUSED";
    case RtcpReader::REFUSED:
      return "REFUSED";
  }
  return "unknown";
}

}  // namespace

// Each remote format is offered to acceptRtpmap as a copy with its fmtp cleared. Accepted formats
// are pushed in pairs, so localOut[i] always answers remoteOut[i].
void SenderOrReceiver::selectRtpmaps(const std::vector<MediaFormat>& remote,
                                     std::vector<MediaFormat>& localOut,
                                     std::vector<MediaFormat>& remoteOut) {
  for (const MediaFormat& format : remote) {
    MediaFormat local = format;
    local.fmtp = plat::String();
    if (acceptRtpmap(format, local)) {
      localOut.push_back(std::move(local));
      remoteOut.push_back(format);
    }
  }
}

// --- construction --------------------------------------------------------------------------------

Track::Track(RtpPeerConnection* peerConnection, int kind, const char* protocol)
    : identity(plat::Uuid::random()),
      peerConnection(peerConnection),
      kind(kind),
      protocol(protocol),
      cname(makeCname()),
      pauseId(static_cast<uint16_t>(peerConnection->random().readUniform(0x10000))) {}

// The sender and receiver are destroyed before trackRemoved runs, so the callback already finds
// the track detached.
Track::~Track() {
  rec_.reset();
  snd_.reset();
  peerConnection->callback()->trackRemoved(this);
  srTimer.stop();
  rrTimer.stop();
  pauseTimer.stop();
}

// A null name gives -1, like an unknown name.
int Track::kindFromName(const char* media) {
  if (!media) return -1;
  if (strcasecmp(media, "audio") == 0) return kAudio;
  if (strcasecmp(media, "video") == 0) return kVideo;
  return -1;
}

// Any kind other than kVideo is named "audio".
const char* Track::kindName(int kind) {
  return kind == kVideo ? "video" : "audio";
}

// --- senders
// ---------------------------------------------------------------------------------------

SenderOrReceiver* Track::senderOrReceiver() const {
  // The invariant of every track: at most one of the two is set.
  PLAT_ASSERT(!snd_ || !rec_);
  if (snd_) return snd_.get();
  return rec_.get();
}

// The old sender is destroyed and the SR timer stopped before the new one takes over. A new sender
// gets a fresh SSRC, which is announced in the next offer and takes effect when negotiation
// completes.
void Track::setSender(std::unique_ptr<Sender> sender) {
  PLAT_ASSERT(!rec_);
  snd_.reset();
  srTimer.stop();
  snd_ = std::move(sender);
  peerConnection->requestNegotiation(false);
  if (snd_) {
    pendingSsrc = peerConnection->allocSsrc({});
    // Bumping the ID makes requests that still carry the old one fail the ID check in
    // handlePauseResumeRequest and get a refusal.
    if (pauseState == kPaused) ++pauseId;
  }
  pauseState = kPlaying;
}

void Track::setReceiver(std::unique_ptr<Receiver> receiver) {
  PLAT_ASSERT(!snd_);
  rec_ = std::move(receiver);
  peerConnection->requestNegotiation(false);
}

// Called by the sender after a PAUSE was accepted. extSeq is kept so that each later SR and each
// duplicate PAUSE can repeat the same PAUSED notification.
void Track::pauseCompleted(uint32_t extSeq) {
  if (pauseState != kPaused) {
    logSrc.debug("SSRC %u: PAUSE request completed, entered paused state", ssrc);
    pauseState = kPaused;
  }
  pausedSeq = extSeq;
  sendPauseResume(ssrc, RtcpReader::PAUSED, pauseId, pausedSeq, "PAUSED");
}

int Track::maxRtpPayload() const {
  // Clamped at zero when the path's payload is smaller than an RTP header.
  return std::max(0, peerConnection->maxPayload() - kRtpHeaderLen);
}

io::Dgram* Track::dgram() const {
  return peerConnection->dgram();
}

const char* Track::peerName() const {
  return peerConnection->name();
}

void Track::requestNegotiation(bool offerRequired) {
  peerConnection->requestNegotiation(offerRequired);
}

// --- SDP
// ------------------------------------------------------------------------------------------

std::vector<SdpRtcpFb> Track::feedback() const {
  std::vector<SdpRtcpFb> list;
  if (kind == kVideo) {
    list.push_back({-1, "nack", {}, {}});
    list.push_back({-1, "ccm", "fir", {}});
  }
  list.push_back({-1, "ccm", "pause", "nowait"});
  return list;
}

void Track::checkCodecChange(const SdpMedia& media) {
  // A new SSRC is prepared only when none is pending already and the section's formats conflict
  // with the ones last negotiated.
  if (pendingSsrc == 0 && remoteMedia.conflictsWith(media.formats))
    pendingSsrc = peerConnection->allocSsrc({});
}

// The BYE is written while ssrc still holds the old value, so it must come before the assignment.
// A track that had no SSRC sends no BYE.
void Track::takePendingSsrc() {
  if (pendingSsrc == 0) return;
  if (ssrc != 0) sendBye("Changed SSRC");
  ssrc = pendingSsrc;
  pendingSsrc = 0;
  stats.reset(0);
}

void Track::commonTail(SdpMedia& media) {
  if (!mid.isNull()) media.mid = mid;
  // The pending SSRC is announced in preference, since it is the one in use once the negotiation
  // completes. While both are zero, no SSRC line is written.
  uint32_t announced = pendingSsrc ? pendingSsrc : ssrc;
  if (announced) media.ssrcs.push_back({announced, cname, {}});
  media.attributes.emplace_back("rtcp-mux");
  media.attributes.emplace_back("rtcp-rsize");
}

void Track::addToOffer(SdpSession& offer) {
  offer.media.emplace_back(kindName(kind), 9, protocol.c_str());
  SdpMedia& media = offer.media.back();
  media.trackId = identity;
  // Payload types are numbered upwards from the first dynamic RTP payload type.
  int next = 96;
  if (SenderOrReceiver* sr = senderOrReceiver()) sr->addToOffer(media, next);
  // On audio tracks, formats accepted in an earlier answer are offered again. next restarts one
  // past the highest type already present: with types 96 and 97 in the offer, the first format
  // added gets 98.
  if (kind == kAudio) {
    next = 96;
    for (const MediaFormat& f : media.formats)
      next = std::max(next, f.payloadType + 1);
    for (const MediaFormat& accepted : acceptedCodecs) {
      // Formats match on name, clock rate and parameters; payload type and fmtp are ignored.
      bool present =
          std::any_of(media.formats.begin(), media.formats.end(), [&](const MediaFormat& f) {
            return f.encodingName == accepted.encodingName && f.clockRate == accepted.clockRate &&
                   f.encodingParams == accepted.encodingParams;
          });
      if (present) continue;
      if (SenderOrReceiver* sr = senderOrReceiver()) {
        sr->offerRtpmap(accepted, media, next);
      } else {
        MediaFormat copy = accepted;
        copy.payloadType = next++;
        media.formats.push_back(std::move(copy));
      }
    }
  }
  checkCodecChange(media);
  media.rtcpFbs = feedback();
  int direction = kSdpInactive;
  // sendonly needs a sender and at least one format, and recvonly needs a receiver. Because a
  // track never holds both, the section is sendonly, recvonly or inactive.
  if (snd_ && !media.formats.empty()) direction |= kSdpSendOnly;
  if (rec_) direction |= kSdpRecvOnly;
  media.direction = static_cast<SdpDirection>(direction);
  commonTail(media);
}

void Track::answerRemoteMedia(const SdpSession& remoteOffer, const SdpMedia& remote,
                              SdpSession& answer) {
  // The callback runs before senderOrReceiver() is consulted, so a sender or receiver that it
  // attaches already shapes the answer.
  peerConnection->callback()->trackOffered(this);
  std::vector<MediaFormat> local, accepted;
  if (SenderOrReceiver* sr = senderOrReceiver()) sr->selectRtpmaps(remote.formats, local, accepted);
  // When nothing was selected, or there is no sender or receiver, the answer echoes every remote
  // format.
  if (local.empty()) {
    local = remote.formats;
    accepted = remote.formats;
  }
  if (mid.isNull()) mid = remote.mid;

  answer.media.emplace_back(kindName(kind), 9, protocol.c_str());
  SdpMedia& media = answer.media.back();
  media.trackId = identity;
  // The remote side of the accepted formats, which later audio offers add again.
  acceptedCodecs = accepted;
  media.formats = std::move(local);
  checkCodecChange(media);
  media.rtcpFbs = SdpMedia::commonRtcpFbs(remote.rtcpFbs, feedback());

  // Each direction mirrors the remote's. The section is recvonly only if the remote sends and
  // sendonly only if it receives. With no formats it stays inactive.
  int direction = kSdpInactive;
  if (!media.formats.empty()) {
    if (rec_ && (remote.direction & kSdpSendOnly)) direction |= kSdpRecvOnly;
    if (snd_ && (remote.direction & kSdpRecvOnly)) direction |= kSdpSendOnly;
  }
  media.direction = static_cast<SdpDirection>(direction);

  // If the remote offer already uses the SSRC this track would announce, a new one is allocated,
  // avoiding every SSRC in that offer.
  uint32_t announced = pendingSsrc ? pendingSsrc : ssrc;
  if (announced && remoteOffer.hasSsrc(announced))
    pendingSsrc = peerConnection->allocSsrc(remoteOffer.allSsrcs());
  // Recorded before takePendingSsrc clears pendingSsrc.
  bool hadPending = pendingSsrc != 0;
  takePendingSsrc();
  commonTail(media);

  // remoteMedia holds the section as the remote sees it: the remote formats that were accepted,
  // the direction swapped and the remote's SSRCs. For example, an answer of recvonly makes
  // remoteSends() true.
  remoteMedia = media;
  remoteMedia.formats = accepted;
  remoteMedia.direction = sdpSwapped(media.direction);
  remoteMedia.ssrcs = remote.ssrcs;
  if (hadPending && rec_ && !(media.direction & kSdpRecvOnly))
    sendRtcp(plat::monotonicNow(), false, true);
  refreshAfterNegotiation();
}

void Track::applyRemoteAnswer(const SdpMedia& answer, const SdpMedia& offered) {
  if (mid.isNull()) mid = answer.mid;
  checkCodecChange(answer);
  bool hadPending = pendingSsrc != 0;
  takePendingSsrc();
  remoteMedia = answer;
  if (hadPending && rec_ && !(offered.direction & kSdpSendOnly))
    sendRtcp(plat::monotonicNow(), false, true);
  refreshAfterNegotiation();
}

// The stats keep their remote SSRC while it is still announced. Otherwise they restart on the
// first announced SSRC, or on zero when the remote announces none.
void Track::refreshAfterNegotiation() {
  if (!remoteMedia.ssrcs.empty()) {
    if (stats.remoteSsrc == 0 || !remoteMedia.hasSsrc(stats.remoteSsrc))
      stats.reset(remoteMedia.ssrcs.front().ssrc);
  } else {
    stats.reset(0);
  }
  // A start of 0 makes the first SR due at once, and each later SR doubles the interval.
  if (snd_ && sends() && !srTimer.isRunning()) srTimer.start(0);
  if (SenderOrReceiver* sr = senderOrReceiver()) sr->negotiated();
  peerConnection->callback()->trackNegotiated(this);
}

// --- RTCP out -----------------------------------------------------------------------------------

int Track::rtcpLimit() const {
  // A non-positive path payload is taken as unknown, and the limit falls back to kMaxPacket.
  int max = peerConnection->maxPayload();
  return max <= 0 ? kMaxPacket : std::min(max, kMaxPacket);
}

void Track::send(RtcpWriter& writer, const char* name) {
  peerConnection->sendPacket(writer.data(), writer.length(), name);
}

void Track::sendBye(const char* reason) {
  RtcpWriter writer;
  writer.setLimit(rtcpLimit());
  writer.writeBye(ssrc, reason);
  send(writer, "BYE");
}

void Track::sendPauseResume(uint32_t target, int type, uint16_t id, uint32_t extSeq,
                            const char* name) {
  RtcpWriter writer;
  writer.writePauseResume(ssrc, target, type, id, extSeq);
  send(writer, name);
}

// Reception reports need a receiver, a remote that sends and a known remote SSRC.
bool Track::receiving() const {
  return rec_ && remoteSends() && stats.remoteSsrc != 0;
}

void Track::sendRtcp(int64_t now, bool forceSr, bool forceRr) {
  bool isReceiving = receiving();
  // Without a forced RR, an RR goes out only after enough packets: 10 on audio tracks and 3 on
  // video tracks.
  bool wantRr = isReceiving && (forceRr || packetsSinceReport >= (kind == kAudio ? 10u : 3u));
  // Time elapsed since the SR timer was started is its interval minus the time left. With a 4000
  // ms interval and 3000 ms left, 1000 ms have passed, which is short of the 1001 ms threshold.
  bool srDue =
      srTimer.isRunning() &&
      srTimer.intervalMs() * plat::kTicksPerMs - srTimer.timeLeft() >= 1001 * plat::kTicksPerMs;
  bool wantSr = snd_ && sends() && (forceSr || (wantRr && srDue));
  // Every SR doubles the interval, clamped to 1..10000 ms. Starting from 0 the sequence is 1, 2,
  // 4, ..., 8192, then 10000.
  if (wantSr) srTimer.start(std::clamp(srTimer.intervalMs() * 2, 1, kMaxSrInterval));

  // An RR cancels the fallback timer. Packets still unreported arm it for 8 ms on video tracks and
  // 100 ms on audio tracks, so they are reported even below the packet threshold.
  if (wantRr) {
    packetsSinceReport = 0;
    rrTimer.stop();
  } else if (packetsSinceReport > 0 && isReceiving && !rrTimer.isRunning()) {
    rrTimer.start(kind == kVideo ? 8 : 100);
  }
  if (!wantSr && !wantRr) return;

  RtcpWriter writer;
  writer.setLimit(rtcpLimit());
  ReportBlock block;
  // The block is filled only when an RR is wanted, and the SR then carries it as its one report
  // block.
  if (wantRr) block = stats.makeReportBlock(now);

  int clockRate = 0;
  uint32_t packetCount = 0, octetCount = 0;
  // When the sender has no data yet, no SR is written, and the packet falls back to a plain RR or
  // to nothing.
  bool wroteSr = wantSr && snd_->getSenderInfo(clockRate, packetCount, octetCount);
  if (wroteSr) {
    // Monotonic ticks are converted to RTP clock units in 128 bits so that the product cannot
    // overflow. A result above 64 bits saturates to 0xFFFFFFFF; otherwise the low 32 bits are
    // used.
    unsigned __int128 ts = static_cast<unsigned __int128>(now) * clockRate / kTicksPerSecond;
    uint32_t rtpTimestamp = ts >> 64 ? 0xFFFFFFFF : static_cast<uint32_t>(ts);
    writer.writeSenderReport(ssrc, ntpFromTicks(now), rtpTimestamp, packetCount, octetCount, &block,
                             wantRr ? 1 : 0);
    writer.writeSdesCname(ssrc, cname.c_str());
    // While paused, every SR repeats the PAUSED notification with the last sequence sent.
    if (pauseState == kPaused)
      writer.writePauseResume(ssrc, ssrc, RtcpReader::PAUSED, pauseId, pausedSeq);
    // An SR without an RR answers the remote's last RRTR with a DLRR, giving the delay since that
    // RRTR arrived.
    if (!wantRr && stats.haveRrtr)
      writer.writeXrDlrr(ssrc, stats.remoteSsrc, ntpMiddle(stats.rrtrNtp),
                         delayUnits(now - stats.rrtrArrival));
  } else if (wantRr) {
    writer.writeReceiverReport(ssrc, &block, 1);
    // The RRTR lets the remote reply with a DLRR, from which handleReports measures the round trip
    // for the receiver.
    writer.writeXrRrtr(ssrc, ntpFromTicks(now));
    debugLog.print(2, "Sent ack %u seq, %d total packets lost", block.extHighestSeq,
                   block.cumulativeLost);
  } else {
    return;
  }

  bool allFitted = true;
  // The receiver's feedback goes in after the reports. What does not fit is carried by further
  // packets named "NACKS", one for each call to appendFeedback, until it returns true.
  if (isReceiving) allFitted = rec_->appendFeedback(writer);
  send(writer, wroteSr && wantRr ? "SR/RR" : wroteSr ? "SR" : "RR");
  while (!allFitted) {
    writer.setLimit(rtcpLimit());
    allFitted = rec_->appendFeedback(writer);
    send(writer, "NACKS");
  }
}

bool Track::timerFired(plat::Timer* timer) {
  int64_t now = plat::monotonicNow();
  if (timer == &srTimer) {
    sendRtcp(now, true, false);
  } else if (timer == &rrTimer) {
    sendRtcp(now, false, true);
  } else if (timer == &pauseTimer) {
    // Each firing sends the request again and doubles the delay, up to 10000 ms: 200, 400, 800 and
    // so on.
    updatePauseRequest(std::clamp(lastPauseDelay_ * 2, 1, kMaxSrInterval));
  }
  return false;
}

// --- RTCP and RTP in
// ------------------------------------------------------------------------------

void Track::handleRtp(const RtpReader& packet) {
  debugLog.print(2, "Received pkt %hu (%dB, %u ts)", packet.sequence, packet.payloadLen,
                 packet.timestamp);
  int64_t now = plat::monotonicNow();
  stats.update(packet, now, remoteMedia.findFormat(packet.payloadType), debugLog);
  // The remote has resumed once a packet's sequence comes after the pause sequence. The 16-bit
  // signed difference handles wraparound: with pauseSeq 65535 and a packet sequence of 2, the
  // difference is 3. Only the low 16 bits of pauseSeq take part.
  if (remotePaused &&
      static_cast<int16_t>(packet.sequence - static_cast<uint16_t>(stats.pauseSeq)) > 0) {
    ++remotePauseId;
    remotePaused = false;
    notifyReceiver();
    updatePauseRequest(usualPauseDelay());
  }
  bool reportNow = false;
  // The receiver sees packets only while the remote sends and is not paused, and it can set
  // reportNow to force an immediate RR.
  if (rec_ && remoteSends() && !remotePaused) rec_->packetReceived(packet, reportNow);
  ++packetsSinceReport;
  sendRtcp(now, false, reportNow);
}

void Track::handleReports(const RtcpReader::Info& info) {
  int64_t now = plat::monotonicNow();
  // A report from a different sender SSRC restarts the reception stats on that SSRC.
  if (info.senderSsrc != stats.remoteSsrc) stats.reset(info.senderSsrc);
  if (info.packetType == kRtcpSr) stats.srReceived(info.ntpTimestamp, now);
  for (const ReportBlock& block : info.reportBlocks) {
    // Only blocks about this track's own SSRC count, and none count while it has no SSRC.
    if (block.ssrc != ssrc || ssrc == 0) continue;
    // An LSR of zero means the remote has not yet received an SR from this track. Restarting the
    // timer at 0 sends one at once and restarts the interval's doubling.
    if (block.lsr == 0) {
      if (snd_ && sends()) srTimer.start(0);
      continue;
    }
    // An extreme cumulative loss, in either sign, prepares a new SSRC and asks for a negotiation
    // that requires an offer.
    if (pendingSsrc == 0 &&
        (block.cumulativeLost > kMaxReportedLoss || block.cumulativeLost < -kMaxReportedLoss)) {
      pendingSsrc = peerConnection->allocSsrc({});
      peerConnection->requestNegotiation(true);
    }
    if (snd_)
      snd_->rtcpReport(now, rttFromReport(now, block.lsr, block.dlsr), block.extHighestSeq,
                       block.cumulativeLost);
  }
  for (const XrBlock& xr : info.xrBlocks) {
    if (xr.blockType == kXrRrtr) {
      stats.rrtrReceived(xr.ntpTimestamp, now);
    } else if (xr.blockType == kXrDlrr && xr.dlrrCount > 0 && xr.dlrrSsrc == ssrc && rec_) {
      rec_->rttMeasured(now, rttFromReport(now, xr.lrr, xr.dlrr));
    }
  }
}

void Track::handlePauseResumeRequest(const RtcpReader::Info& info) {
  const char* type = pauseTypeName(info.pauseResume);
  uint32_t requester = info.senderSsrc;
  debugLog.print(1, "%s peerSsrc=%u mySsrc=%u id=%u seq=%u myId=%u", type, requester, ssrc,
                 info.pauseId, info.pauseParameter, pauseId);
  // Requests are ignored unless this track has a sender that the negotiation lets send.
  if (!snd_ || !sends()) {
    logSrc.debug("ignoring %s request on inactive track %u", type, ssrc);
    return;
  }
  bool resume = info.pauseResume == RtcpReader::RESUME;
  // A RESUME is acknowledged with the requester's ID before any check, even if it is then refused
  // or is a duplicate.
  if (resume) {
    RtcpWriter writer;
    writer.writeResumeAck(ssrc, info.pauseId);
    send(writer, "RESUME-ACK");
  }
  // A stale ID is answered with a refusal carrying the current pauseId, which the requester adopts
  // when it retries. A RESUME with a stale ID while not paused gets only the acknowledgement.
  if (info.pauseId != pauseId) {
    logSrc.debug("%s request by %u id %u != %u", type, requester, info.pauseId, pauseId);
    if (!resume || pauseState == kPaused)
      sendPauseResume(ssrc, RtcpReader::REFUSED, pauseId, 0, "PAUSE_REFUSED");
    return;
  }
  switch (pauseState) {
    case kPlaying:
      if (resume) {
        logSrc.debug("RESUME request by %u duplicate", requester);
      } else {
        logSrc.debug("PAUSE request by %u accepted, entered pausing state, ID %u", requester,
                     pauseId);
        // The sender finishes the pause itself and reports it through pauseCompleted, which moves
        // the state to kPaused.
        pauseState = kPausing;
        snd_->pauseStateChanged();
      }
      break;
    case kPausing:
      if (resume) {
        logSrc.debug("RESUME request by %u accepted, canceling pausing state", requester);
        pauseState = kPlaying;
      } else {
        logSrc.debug("PAUSE request by %u duplicate during pausing state", requester);
      }
      break;
    case kPaused:
      if (resume) {
        logSrc.debug("RESUME request by %u accepted, entering playing state", requester);
        pauseState = kPlaying;
        // The ID is bumped on resume, which handleResumeAck mirrors on the requesting side with id
        // + 1.
        ++pauseId;
        snd_->pauseStateChanged();
      } else {
        logSrc.debug("PAUSE request by %u duplicate", requester);
        sendPauseResume(ssrc, RtcpReader::PAUSED, pauseId, pausedSeq, "PAUSED");
      }
      break;
  }
}

void Track::notifyReceiver() {
  if (rec_) rec_->pauseStateChanged();
}

int Track::usualPauseDelay() const {
  int64_t rttMs = 0;
  // Twice the path RTT in milliseconds, clamped to 200..10000. With an RTT of 150 ms the delay is
  // 300 ms; with no datagram path the RTT counts as 0 and the delay is 200 ms.
  if (io::Dgram* d = peerConnection->dgram()) rttMs = d->getRtt() / plat::kTicksPerMs;
  return static_cast<int>(std::clamp<int64_t>(2 * rttMs, 200, kMaxSrInterval));
}

void Track::startPauseTimer(int ms) {
  // The delay is remembered so that timerFired can double it.
  lastPauseDelay_ = ms;
  pauseTimer.start(ms);
}

void Track::updatePauseRequest(int delayMs) {
  // A request is needed only while the receiver's wish and the remote's state disagree. PAUSE is
  // sent when media is unwanted and the remote plays; RESUME is sent when media is wanted and the
  // remote is paused. In every other case the retry timer stops.
  if (!rec_ || !remoteSends() || rec_->wantsMedia() != remotePaused) {
    pauseTimer.stop();
    return;
  }
  bool resume = rec_->wantsMedia();
  const char* type = resume ? "RESUME" : "PAUSE";
  logSrc.debug("SSRC %u: %s request sent to %u, ID %u", ssrc, type, stats.remoteSsrc,
               remotePauseId);
  sendPauseResume(stats.remoteSsrc, resume ? RtcpReader::RESUME : RtcpReader::PAUSE, remotePauseId,
                  0, type);
  startPauseTimer(delayMs);
}

void Track::handlePauseResumeNotification(const RtcpReader::Info& info) {
  debugLog.print(1, "%s notification peerSsrc=%u mySsrc=%u id=%u seq=%u peerId=%u",
                 pauseTypeName(info.pauseResume), info.senderSsrc, ssrc, info.pauseId,
                 info.pauseParameter, remotePauseId);
  if (info.pauseResume == RtcpReader::PAUSED) {
    // The 16-bit signed difference orders IDs across wraparound: with remotePauseId 65535, a
    // notification with ID 0 has an age of 1 and is accepted. Older IDs are ignored, and so is the
    // same ID while already paused.
    int16_t age = static_cast<int16_t>(info.pauseId - remotePauseId);
    if (age < 0 || (age == 0 && remotePaused)) return;
    logSrc.debug("Paused notification received from %u", info.senderSsrc);
    remotePaused = true;
    remotePauseId = info.pauseId;
    if (stats.remoteSsrc != info.senderSsrc) stats.reset(info.senderSsrc);
    stats.pauseSeq = info.pauseParameter;
    if (rec_) {
      rec_->remotePaused(info.senderSsrc, static_cast<uint16_t>(info.pauseParameter));
      rec_->pauseStateChanged();
    }
    // An immediate RR follows, and updatePauseRequest then either sends a RESUME, if the receiver
    // wants media again, or stops the retry timer.
    sendRtcp(plat::monotonicNow(), false, true);
    updatePauseRequest(usualPauseDelay());
  } else if (info.pauseResume == RtcpReader::REFUSED) {
    // A refusal of the current ID backs off for the full 10 s. A refusal that carries another ID
    // means the remote expects that ID, so it is adopted and the request is retried at once.
    if (info.pauseId == remotePauseId) {
      logSrc.debug("PAUSE/RESUME request refused by %u, backing off", info.senderSsrc);
      startPauseTimer(kMaxSrInterval);
    } else {
      remotePauseId = info.pauseId;
      logSrc.debug("PAUSE/RESUME request refused by %u, retrying with fresh pause ID",
                   info.senderSsrc);
      updatePauseRequest(usualPauseDelay());
    }
  }
}

void Track::handleResumeAck(uint16_t id) {
  logSrc.debug("Resume ack ID %u", id);
  if (remotePaused && id == remotePauseId) {
    remotePaused = false;
    // The next request uses id + 1, which wraps from 65535 to 0 and matches the ID the remote
    // moved to when it resumed.
    remotePauseId = static_cast<uint16_t>(id + 1);
    notifyReceiver();
    updatePauseRequest(usualPauseDelay());
  }
}

void Track::handleNack(const plat::SmallVector<uint16_t, 17>& sequences) {
  if (snd_) snd_->nackReceived(sequences);
}

void Track::handleFir(const plat::SmallVector<uint32_t, 2>& ssrcs) {
  if (snd_) snd_->firReceived(ssrcs);
}

// Unlike the other SSRC changes, a collision switches the SSRC at once, without going through
// pendingSsrc. The BYE is sent under the old SSRC, and a negotiation that requires an offer then
// announces the new one.
void Track::handleSsrcCollision() {
  if (ssrc == 0) return;
  sendBye("Collision detected");
  ssrc = peerConnection->allocSsrc({});
  pendingSsrc = 0;
  stats.reset(0);
  refreshAfterNegotiation();
  peerConnection->requestNegotiation(true);
}

}  // namespace rtp
