/*
 * Runs one connection's media session. The offer/answer calls move state_ between STABLE and the
 * offer and pranswer states. Each builds or checks SDP and then calls rebuildTracks, which
 * reconciles tracks_ and rebuilds the two SSRC maps that route packets. Datagrams arrive through
 * dgramReadable: handleDatagram passes RTP to the track that owns its remote SSRC, and handleRtcp
 * passes each RTCP record to the track it names. A datagram with an unknown SSRC is copied into
 * packetQueue_ and retried after the next rebuild, or discarded if queueTimer_ expires first.
 * negotiationTimer_ turns a pending request into a local offer once the state is STABLE.
 */
#include <rtp/RtpPeerConnection.h>

#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/Uuid.h>

#include <algorithm>
#include <cstring>

namespace rtp {

namespace {

plat::LogSrc logSrc("RtpPeerConnection");

// "[type] message", at most 255 characters.
void exceptionText(const plat::Exception& e, char (&text)[256]) {
  text[0] = '\0';
  // The bracketed prefix is added only when the exception has a non-empty type name; otherwise the
  // message stands alone.
  if (e.typeName() && *e.typeName())
    plat::strAppendFmt(text, "[%s] %s", e.typeName(), e.str());
  else
    plat::strAppendFmt(text, "%s", e.str());
}

// Seeds the session's generator from the first eight bytes of a random UUID, so each connection
// draws its own SSRCs, mids and session ids.
uint64_t randomSeed() {
  plat::Uuid id = plat::Uuid::random();
  uint64_t seed;
  memcpy(&seed, id.bytes, sizeof seed);
  return seed;
}

// Holds 62 characters; newMid draws indexes below sizeof - 1, which leaves the terminating NUL
// out.
const char kMidChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

const char* RtpPeerConnection::stateName(int state) {
  switch (state) {
    case STABLE:
      return "STABLE";
    case REMOTE_OFFER:
      return "REMOTE_OFFER";
    case LOCAL_PRANSWER:
      return "LOCAL_PRANSWER";
    case LOCAL_OFFER:
      return "LOCAL_OFFER";
    case REMOTE_PRANSWER:
      return "REMOTE_PRANSWER";
  }
  // Reached for any value outside the five State constants, so a bad value still logs as text.
  return "unknown";
}

RtpPeerConnection::RtpPeerConnection(RtpPeerConnectionCallback* callback,
                                     const plat::SharedPtr<io::Dgram>& dgram, const char* name)
    : callback_(callback), dgram_(dgram), name_(name), random_(randomSeed(), false) {
  // From here on, datagrams on the channel reach dgramReadable.
  if (dgram_) dgram_->setHandler(this);
}

RtpPeerConnection::~RtpPeerConnection() {
  owner_.check("~RtpPeerConnection");
  // The handler is detached first, so no datagram callback can arrive while the members below are
  // torn down.
  if (dgram_) dgram_->setHandler(nullptr);
  packetQueue_.clear();
  currentLocal_.reset();
  currentRemote_.reset();
  pendingLocal_.reset();
  pendingRemote_.reset();
  remoteSsrcs_.clear();
  localSsrcs_.clear();
  // Tracks report their removal through the callback as they go.
  std::vector<plat::SharedPtr<Track>> tracks = std::move(tracks_);
  tracks.clear();
}

// --- signalling
// -----------------------------------------------------------------------------------

void RtpPeerConnection::checkState(const char* operation, int allowed1, int allowed2) {
  // Passing the same state twice allows exactly one state.
  if (state_ == allowed1 || state_ == allowed2) return;
  throw plat::ExceptionFmt("%s state %s, expected %s/%s", operation, stateName(state_),
                           stateName(allowed1), stateName(allowed2));
}

bool RtpPeerConnection::handleRemoteOffer(const char* sdp, bool cancelLocal) {
  owner_.check("handleRemoteOffer");
  logSrc.info("Received SDP media stream Offer");
  // Glare, when both sides offered at once. With cancelLocal the pending local offer is dropped
  // and the tracks' reserved SSRCs are released. sdpPending_ becomes OFFER, so a fresh local offer
  // is sent once this exchange returns to STABLE.
  if (state_ == LOCAL_OFFER) {
    logSrc.info("Simultaneous Offers: %s", cancelLocal ? "cancelling local" : "ignoring remote");
    if (!cancelLocal) return false;
    state_ = STABLE;
    pendingLocal_.reset();
    for (const plat::SharedPtr<Track>& track : tracks_)
      track->pendingSsrc = 0;
    sdpPending_ = SdpPending::OFFER;
  }
  // Any state other than STABLE (after the glare branch) throws here, before the offer is parsed.
  checkState("handleRemoteOffer", STABLE, STABLE);
  // The offer is fully parsed and checked before pendingRemote_ or state_ change, so a bad offer
  // throws and leaves the session as it was.
  auto offer = std::make_unique<SdpSession>(SdpSession::parse(sdp));
  offer->log(logSrc);
  offer->checkBundle();
  offer->checkOfferPorts();
  pendingRemote_ = std::move(offer);
  state_ = REMOTE_OFFER;
  // A local offer waiting on the timer would be refused in REMOTE_OFFER; the answer path restarts
  // the timer once the state is STABLE again.
  negotiationTimer_.stop();
  return true;
}

plat::String RtpPeerConnection::takeLocalAnswer(bool provisional) {
  owner_.check("takeLocalAnswer");
  checkState("takeLocalAnswer", REMOTE_OFFER, LOCAL_PRANSWER);
  // A second answer after a pranswer is built from currentRemote_, because the first call already
  // moved the offer out of pendingRemote_.
  std::unique_ptr<SdpSession> answer =
      buildAnswer(state_ == REMOTE_OFFER ? *pendingRemote_ : *currentRemote_);
  plat::String text = answer->toString();
  currentLocal_ = std::move(answer);
  if (state_ == REMOTE_OFFER) currentRemote_ = std::move(pendingRemote_);
  // An answer satisfies an OFFER_OR_ANSWER request but not OFFER. For example, an OFFER request
  // left by glare survives, and the timer below then sends that offer at once.
  if (!provisional && sdpPending_ == SdpPending::OFFER_OR_ANSWER) sdpPending_ = SdpPending::NONE;
  state_ = provisional ? LOCAL_PRANSWER : STABLE;
  if (!provisional && sdpPending_ != SdpPending::NONE) negotiationTimer_.start(0);
  logSrc.info("Sending SDP media stream %sAnswer", provisional ? "Pr" : "");
  currentLocal_->log(logSrc);
  return text;
}

void RtpPeerConnection::takeLocalOffer() {
  checkState("takeLocalOffer", STABLE, STABLE);
  // Reached only through negotiationTimer_, which is started only while something is pending.
  PLAT_ASSERT(sdpPending_ != SdpPending::NONE);
  pendingLocal_ = buildOffer();
  sdpPending_ = SdpPending::NONE;
  negotiationTimer_.stop();
  state_ = LOCAL_OFFER;
  logSrc.info("Sending SDP media stream Offer");
  pendingLocal_->log(logSrc);
  plat::String text = pendingLocal_->toString();
  callback_->sendOffer(text.c_str());
}

void RtpPeerConnection::handleRemoteAnswer(const char* sdp, bool provisional) {
  owner_.check("handleRemoteAnswer");
  checkState("handleRemoteAnswer", LOCAL_OFFER, REMOTE_PRANSWER);
  auto answer = std::make_unique<SdpSession>(SdpSession::parse(sdp));
  logSrc.info("Received SDP media stream %sAnswer", provisional ? "Pr" : "");
  answer->log(logSrc);
  answer->checkBundle();
  // The answer is checked against the local offer still held in pendingLocal_, section by section,
  // before any track changes.
  answer->checkAnswer(*pendingLocal_);
  applyAnswer(*answer);
  if (provisional) {
    // After a provisional answer pendingLocal_ is kept, so the final answer is checked against the
    // same offer.
    pendingRemote_ = std::move(answer);
    state_ = REMOTE_PRANSWER;
  } else {
    currentLocal_ = std::move(pendingLocal_);
    currentRemote_ = std::move(answer);
    pendingRemote_.reset();
    state_ = STABLE;
  }
  if (state_ == STABLE && sdpPending_ != SdpPending::NONE) negotiationTimer_.start(0);
}

void RtpPeerConnection::requestNegotiation(bool offerRequired) {
  // OFFER is sticky: a later request that an answer would cover does not weaken it.
  if (sdpPending_ != SdpPending::OFFER)
    sdpPending_ = offerRequired ? SdpPending::OFFER : SdpPending::OFFER_OR_ANSWER;
  // Outside STABLE the timer is not started here; whichever call returns the state to STABLE
  // starts it.
  if (state_ == STABLE) negotiationTimer_.start(0);
}

std::unique_ptr<SdpSession> RtpPeerConnection::buildAnswer(const SdpSession& offer) {
  auto answer = std::make_unique<SdpSession>("-", offer.sessionId, offer.sessionVersion);
  SdpGroup& group = answer->bundleGroup();
  group.mids = offer.bundleGroup().mids;
  std::vector<plat::SharedPtr<Track>> answered;
  for (const SdpMedia& section : offer.media) {
    // Sections that are not RTP audio/video, carry no mid, or lie outside the bundle are answered
    // with a rejected copy and dropped from the answer's bundle group.
    if (!section.isRtpAudioVideo() || section.mid.isNull() ||
        !group.contains(section.mid.c_str())) {
      answer->media.push_back(section.rejectedCopy());
      if (!section.mid.isNull()) answer->bundleGroup().remove(section.mid.c_str());
      continue;
    }
    plat::SharedPtr<Track> track;
    // Tracks are matched to sections by mid. An unmatched section gets a new track, which is added
    // to tracks_ at once so that newMid and allocSsrc see it.
    for (const plat::SharedPtr<Track>& t : tracks_)
      if (t->mid == section.mid) track = t;
    if (!track) {
      track = plat::SharedPtr<Track>(
          new Track(this, Track::kindFromName(section.media.c_str()), "RTP/AVPF"));
      tracks_.push_back(track);
    }
    track->answerRemoteMedia(offer, section, *answer);
    answered.push_back(track);
  }
  // Only tracks answered in this offer keep their place; rebuildTracks decides what happens to the
  // rest.
  rebuildTracks(std::move(answered));
  return answer;
}

void RtpPeerConnection::applyAnswer(const SdpSession& answer) {
  std::vector<plat::SharedPtr<Track>> noted;
  const SdpGroup& group = answer.bundleGroup();
  for (size_t i = 0; i < answer.media.size(); ++i) {
    const SdpMedia& section = answer.media[i];
    // Answer and offer sections are paired by position, and the track by identity == trackId. A
    // section with port 0 is skipped unless it is bundle-only.
    SdpMedia offered = pendingLocal_->media[i];
    if (!section.isRtpAudioVideo() || section.mid.isNull() ||
        !group.contains(section.mid.c_str()) ||
        (section.port == 0 && !section.hasAttribute("bundle-only")))
      continue;
    for (const plat::SharedPtr<Track>& track : tracks_) {
      if (track->identity == offered.trackId) {
        track->applyRemoteAnswer(section, offered);
        noted.push_back(track);
        break;
      }
    }
  }
  rebuildTracks(std::move(noted));
}

std::unique_ptr<SdpSession> RtpPeerConnection::buildOffer() {
  // A follow-up offer keeps the session id and raises the version by one. For example, after
  // version 3 was current, the next offer carries version 4.
  const SdpSession* previous = pendingLocal_ ? pendingLocal_.get() : currentLocal_.get();
  std::unique_ptr<SdpSession> offer;
  if (previous) {
    offer = std::make_unique<SdpSession>("-", previous->sessionId, previous->sessionVersion + 1);
  } else {
    // The top bit is cleared, so the id fits in 63 bits and stays positive if read as a signed
    // 64-bit number.
    uint64_t id = random_.readU64() & ~(uint64_t(1) << 63);
    offer = std::make_unique<SdpSession>("-", id, 1);
  }
  for (const plat::SharedPtr<Track>& track : tracks_)
    track->addToOffer(*offer);
  SdpGroup& group = offer->bundleGroup();
  for (SdpMedia& section : offer->media) {
    // Sections the tracks left without a mid get a fresh one, and every section's mid joins the
    // bundle group.
    if (section.mid.isNull()) section.mid = newMid(group);
    group.mids.push_back(section.mid);
  }
  return offer;
}

plat::String RtpPeerConnection::newMid(const SdpGroup& group) {
  // The length grows as 5, 11, 23, 47 and is then held at 63, the most the buffer takes with its
  // NUL, so repeated clashes only lengthen the candidate.
  for (int length = 5;; length = length * 2 + 1) {
    char mid[64] = {};
    length = std::min(length, static_cast<int>(sizeof mid) - 1);
    for (int i = 0; i < length; ++i)
      mid[i] = kMidChars[random_.readUniform(sizeof kMidChars - 1)];
    bool used = group.contains(mid);
    for (const plat::SharedPtr<Track>& track : tracks_)
      used = used || track->mid == mid;
    if (!used) return plat::String(mid);
  }
}

void RtpPeerConnection::rebuildTracks(std::vector<plat::SharedPtr<Track>> newTracks) {
  std::vector<plat::SharedPtr<Track>> old = std::move(tracks_);
  tracks_ = std::move(newTracks);
  for (plat::SharedPtr<Track>& track : old) {
    bool kept = std::any_of(tracks_.begin(), tracks_.end(), [&](const plat::SharedPtr<Track>& t) {
      return t.get() == track.get();
    });
    // A dropped track survives only if it never had a mid, that is, it was never negotiated; any
    // other dropped track is released below.
    if (!kept && track->mid.isNull()) tracks_.push_back(track);
  }
  localSsrcs_.clear();
  remoteSsrcs_.clear();
  // Releasing the old list may destroy tracks; the maps no longer hold them.
  old.clear();
  for (const plat::SharedPtr<Track>& track : tracks_) {
    if (track->ssrc) localSsrcs_[track->ssrc] = track;
    for (const SdpSsrc& s : track->remoteMedia.ssrcs)
      remoteSsrcs_[s.ssrc] = track;
  }
  // The new maps may name sources of queued datagrams, so the queue is replayed at once, both from
  // the timer and on the next dgramReadable.
  replayQueued_ = true;
  queueTimer_.start(0);
}

uint32_t RtpPeerConnection::allocSsrc(const std::vector<uint32_t>& avoid) {
  // Collisions are rare among four billion values; the bound only guards against a broken
  // generator.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    // The + 1 keeps zero out; rebuildTracks treats an SSRC of zero as none. Values already used as
    // a remote SSRC, or as a current or pending local SSRC, are refused too.
    uint32_t ssrc = 1 + random_.readUniform(0xFFFFFFFEu);
    if (std::find(avoid.begin(), avoid.end(), ssrc) != avoid.end()) continue;
    if (remoteSsrcs_.count(ssrc)) continue;
    bool used =
        std::any_of(tracks_.begin(), tracks_.end(), [ssrc](const plat::SharedPtr<Track>& t) {
          return t->ssrc == ssrc || t->pendingSsrc == ssrc;
        });
    if (!used) return ssrc;
  }
  throw plat::Exception("No free RTP SSRC");
}

// --- the channel
// ----------------------------------------------------------------------------------

int RtpPeerConnection::maxPayload() {
  if (!dgram_) return 0;
  int estimate = dgram_->getPayloadEstimate();
  // A positive estimate wins, clamped to 128..1500: an estimate of 9000 gives 1500. Otherwise the
  // channel's maximum is clamped to 512..1200 and cached until setDgram, so 1400 gives 1200.
  if (estimate > 0) return std::clamp(estimate, 128, kMaxPacket);
  if (maxPayloadCache_ < 0) maxPayloadCache_ = std::clamp(dgram_->getMaxPayload(), 512, 1200);
  return maxPayloadCache_;
}

void RtpPeerConnection::sendPacket(const uint8_t* data, int len, const char* name) {
  try {
    if (!dgram_) throw plat::Exception("No media channel");
    io::Packet packet{len, data};
    dgram_->send(io::PacketBufs{1, &packet});
  } catch (const plat::Exception& e) {
    char text[256];
    exceptionText(e, text);
    // Send errors are logged only when the text differs from the last one logged, so a failing
    // channel does not flood the log.
    if (lastSendError_ == text) return;
    logSrc.info("Error sending RTCP %s packet: %s", name, text);
    lastSendError_ = text;
  }
}

void RtpPeerConnection::setDgram(const plat::SharedPtr<io::Dgram>& dgram) {
  if (dgram.get() == dgram_.get()) return;
  if (dgram_) dgram_->setHandler(nullptr);
  dgram_ = dgram;
  // The cached payload belongs to the old channel.
  maxPayloadCache_ = -1;
  if (dgram_) dgram_->setHandler(this);
}

void RtpPeerConnection::dgramReadable(io::Dgram* from) {
  owner_.check("dgramReadable");
  // Queued datagrams are replayed before new ones are read, so they keep their order ahead of
  // them.
  if (replayQueued_) flushQueue();
  int batch = plat::params::dgramBatchSize.getValue();
  try {
    // At most batch datagrams per call. A missing packet or one under four bytes ends the batch,
    // and any exception ends it too, after being logged.
    for (int i = 0; i < batch && dgram_; ++i) {
      io::Packet packet = dgram_->receive();
      if (!packet.data || packet.length < 4) break;
      // false means the SSRC was unknown: the datagram is copied for a later retry.
      if (!handleDatagram(packet.data, packet.length)) queuePacket(packet.data, packet.length);
    }
  } catch (const plat::Exception& e) {
    char text[256];
    exceptionText(e, text);
    logSrc.info("Error handling packet: %s", text);
  }
}

void RtpPeerConnection::queuePacket(const uint8_t* data, int len) {
  // Oversized datagrams and any beyond kMaxQueued are dropped. The timer is not restarted by later
  // packets, so the oldest packet in the queue decides when it expires.
  if (len > kMaxPacket || packetQueue_.size() >= kMaxQueued) return;
  QueuedPacket packet;
  packet.length = len;
  packet.data.reset(new uint8_t[kMaxPacket]);
  memcpy(packet.data.get(), data, len);
  packetQueue_.pushBack(std::move(packet));
  if (!queueTimer_.isRunning()) queueTimer_.start(kQueueMs);
}

void RtpPeerConnection::flushQueue() {
  queueTimer_.stop();
  plat::CircularVector<QueuedPacket> taken;
  // The queue is swapped out first, so packets that still fail are queued afresh and start a new
  // kQueueMs window.
  taken.swap(packetQueue_);
  bool replay = replayQueued_;
  if (!taken.empty())
    debugLog.print(1, "%s %u queued packet(s)", replay ? "Handling" : "Discarding",
                   static_cast<unsigned>(taken.size()));
  // With no rebuild since the last flush, a timer expiry only discards what waited.
  if (!replay) return;
  replayQueued_ = false;
  while (!taken.empty()) {
    QueuedPacket packet = taken.popFront();
    if (!handleDatagram(packet.data.get(), packet.length))
      queuePacket(packet.data.get(), packet.length);
  }
}

bool RtpPeerConnection::timerFired(plat::Timer* timer) {
  if (timer == &negotiationTimer_) {
    takeLocalOffer();
  } else if (timer == &queueTimer_) {
    try {
      flushQueue();
    } catch (const plat::Exception& e) {
      char text[256];
      exceptionText(e, text);
      logSrc.info("Error handling packet: %s", text);
    }
  }
  return false;
}

plat::SharedPtr<Track> RtpPeerConnection::findTrack(
    const std::map<uint32_t, plat::SharedPtr<Track>>& map, uint32_t ssrc) const {
  auto it = map.find(ssrc);
  return it == map.end() ? plat::SharedPtr<Track>() : it->second;
}

Track* RtpPeerConnection::trackForRemoteSsrc(uint32_t ssrc) const {
  return findTrack(remoteSsrcs_, ssrc).get();
}

bool RtpPeerConnection::handleDatagram(const uint8_t* data, int len) {
  // true means consumed, including RTCP compounds that are incomplete and RTP packets that fail to
  // parse; those are dropped, not queued.
  if (isRtcp(data, len)) return handleRtcp(data, len);
  RtpReader packet;
  if (!packet.parse(data, len)) return true;
  if (plat::SharedPtr<Track> track = findTrack(remoteSsrcs_, packet.ssrc)) {
    track->handleRtp(packet);
    return true;
  }
  // An incoming packet that carries one of our own SSRCs is reported to that track, and the
  // datagram is still queued as unknown.
  if (plat::SharedPtr<Track> track = findTrack(localSsrcs_, packet.ssrc))
    track->handleSsrcCollision();
  debugLog.print(1, "Received RTP packet with unknown SSRC");
  return false;
}

bool RtpPeerConnection::handleRtcp(const uint8_t* data, int len) {
  RtcpReader& reader = rtcpReader_;
  if (!reader.parse(data, len)) return true;
  bool unknown = false;
  for (int i = 0; i < reader.size(); ++i) {
    const RtcpReader::Info& info = reader[i];
    // NACKs are handled first, in a pass of their own. One counts only when the track owning the
    // media SSRC locally also owns the sender's SSRC remotely.
    if (info.packetType != kRtcpRtpfb || info.format != kFmtNack) continue;
    plat::SharedPtr<Track> track = findTrack(localSsrcs_, info.mediaSsrc);
    if (track && track.get() == findTrack(remoteSsrcs_, info.senderSsrc).get())
      track->handleNack(info.nackSequences);
    else
      unknown = true;
  }
  for (int i = 0; i < reader.size(); ++i) {
    const RtcpReader::Info& info = reader[i];
    // Every record is routed by its sender SSRC, except PAUSE/RESUME requests, which are routed by
    // target. A single unknown SSRC makes the whole compound return false; it is then queued and
    // replayed in full, known records included.
    plat::SharedPtr<Track> sender = findTrack(remoteSsrcs_, info.senderSsrc);
    switch (info.packetType) {
      case kRtcpSr:
      case kRtcpRr:
      case kRtcpXr:
        if (sender)
          sender->handleReports(info);
        else
          unknown = true;
        break;
      case kRtcpSdes:
        break;
      case kRtcpBye: {
        for (uint32_t ssrc : info.byeSsrcs)
          remoteSsrcs_.erase(ssrc);
        if (logSrc.admits(plat::LogSrc::kDebug)) {
          plat::DString list;
          for (uint64_t j = 0; j < info.byeSsrcs.size(); ++j)
            list.appendFmt(j ? ",%u" : "%u", info.byeSsrcs[j]);
          logSrc.debug("Received BYE (SSRC=%s reason=%s)", list.c_str(),
                       info.byeReason.isNull() ? "<unknown>" : info.byeReason.c_str());
        }
        break;
      }
      case kRtcpApp:
        if (sender)
          sender->handleResumeAck(info.pauseId);
        else
          unknown = true;
        break;
      case kRtcpRtpfb:
        if (info.format != kFmtPauseResume) break;
        if (info.pauseResume == RtcpReader::PAUSE || info.pauseResume == RtcpReader::RESUME) {
          if (plat::SharedPtr<Track> target = findTrack(localSsrcs_, info.targetSsrc))
            target->handlePauseResumeRequest(info);
          else
            unknown = true;
        } else if (info.targetSsrc == info.senderSsrc) {
          if (sender)
            sender->handlePauseResumeNotification(info);
          else
            unknown = true;
        }
        break;
      case kRtcpPsfb:
        if (info.format != kFmtFir) break;
        // FIR is accepted only when the sender's track also owns the media SSRC locally.
        if (sender && findTrack(localSsrcs_, info.mediaSsrc).get() == sender.get())
          sender->handleFir(info.firSsrcs);
        else
          unknown = true;
        break;
      default:
        debugLog.print(1, "Received unknown RTCP packet");
        break;
    }
  }
  if (unknown) debugLog.print(1, "Received RTCP packet with unknown SSRC");
  return !unknown;
}

}  // namespace rtp
