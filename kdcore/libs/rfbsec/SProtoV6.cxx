/*
 * Builds the version 6 server protocols on the version 5 one, inheriting its cipher,
 * authentication and framing; processExtraMsg adds a version 6 pointer event and
 * re-initialisation. In SProtoV6NoRtp the initialisation hooks fail an assertion when reached.
 * SProtoV6 carries initialisation as SDP: the client's offer in ClientInit creates an
 * RtpPeerConnection, writeServerInit returns its answer, and re-initialisation messages exchange
 * later offers and answers. Tracks get media senders only while answering_ is set, which
 * takeAnswer does around taking the answer, and each sender is tied to the source the connection
 * callback gives.
 */
#include <rfbsec/SProtoV6.h>

#include <rfb/Encoder.h>
#include <rfb/SConnection.h>
#include <rfb/SMsgWriter.h>
#include <rfbsec/SecurityFactory.h>

#include <rtp/VideoSender.h>

#include <io/DgramSwitch.h>
#include <io/Io.h>
#include <plat/Assertion.h>
#include <plat/LogSrc.h>
#include <rdr/InStream.h>

namespace rfb {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("SProtoV6");
  return log;
}

// Restores a flag when it goes, also on failure.
class FlagScope {
 public:
  // The old value is saved and the new one set at once; the destructor writes the old one back.
  FlagScope(bool& flag, bool value) : flag_(flag), saved_(flag) { flag_ = value; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  const bool saved_;
};

}  // namespace

// --- without media ---------------------------------------------------------------------------

SProtoV6NoRtp::SProtoV6NoRtp(SConnection* c, std::unique_ptr<SMsgWriterV6> writer)
    : SProtoV5Up(c, std::move(writer)) {
  // Version 6 connections always take CopyRect and desktop resizes, and open a datagram channel
  // for RTP.
  c->useCopyRect = true;
  c->supportsDesktopResize = true;
  c->openRtpDgram();
}

SMsgWriterV6& SProtoV6NoRtp::writerV6() {
  // Valid because both constructors only accept an SMsgWriterV6.
  return static_cast<SMsgWriterV6&>(*writer_);
}

void SProtoV6NoRtp::writeServerInit() {
  PLAT_ASSERT_MSG(false, "SProtoV6NoRtp::writeServerInit called");
}

void SProtoV6NoRtp::writeSetColourMapEntries(int, int, const ColourMap&) {
  PLAT_ASSERT_MSG(false, "SProtoV6NoRtp::writeSetColourMapEntries called");
}

bool SProtoV6NoRtp::readInitData(rdr::InStream&) {
  PLAT_ASSERT_MSG(false, "SProtoV6NoRtp::readInitData called");
  return false;
}

bool SProtoV6NoRtp::readReInitData(rdr::InStream&) {
  PLAT_ASSERT_MSG(false, "SProtoV6NoRtp::readReInitData called");
  return false;
}

bool SProtoV6NoRtp::processExtraMsg(int type) {
  // Nothing version-specific before PostAuth; typeStep also only asks once the connection is
  // initialised.
  if (secState_ != PostAuth) return false;
  if (type == msgTypePointerEvent) return setHandler(asHandler(&SProtoV6NoRtp::readPointerEventV6));
  if (type == msgTypeReInit) return setHandler(asHandler(&SProtoV6NoRtp::readReInitData));
  return false;
}

bool SProtoV6NoRtp::readPointerEventV6(rdr::InStream& in) {
  const int x = in.readS32();
  const int y = in.readS32();
  const int mask = static_cast<int>(in.readU32());
  const bool relative = in.readU8() != 0;
  // The message is ended before the event is dispatched, so the event is handled with its frame
  // already consumed.
  setHandler(nullptr);
  const Point pos(x, y);
  // Absolute positions are shifted by the framebuffer's top-left: (10, 5) with fbRect at (100, 50)
  // becomes (110, 55). Relative moves pass unchanged.
  conn->pointerEvent(relative ? pos : pos + conn->fbRect.tl(), mask, relative);
  return true;
}

// --- with media ------------------------------------------------------------------------------

SProtoV6::SProtoV6(SConnection* c, std::unique_ptr<SMsgWriterV6> writer)
    : SProtoV6NoRtp(c, std::move(writer)) {}

SProtoV6::~SProtoV6() {
  // Senders are detached from the tracks before peer_ is released.
  if (videoTrack_ && videoTrack_->sender()) videoTrack_->setSender(nullptr);
  if (audioTrack_ && audioTrack_->sender()) audioTrack_->setSender(nullptr);
  videoTrack_ = audioTrack_ = nullptr;
  peer_.reset();
  sdpReader_.reset();
}

void SProtoV6::writeServerInit() {
  // The pixel format in use at ServerInit is kept for the encoders.
  encoderPf_ = conn->pf;
  const plat::String answer = takeAnswer();
  writerV6().writeServerInitSdp(answer.c_str());
}

plat::String SProtoV6::takeAnswer() {
  PLAT_ASSERT_MSG(peer_, "peer connection");
  // answering_ is set only for this call and restored even if it throws, so trackOffered attaches
  // senders only to tracks offered while the answer is taken.
  FlagScope answering(answering_, true);
  return peer_->takeLocalAnswer(false);
}

void SProtoV6::writeSetColourMapEntries(int first, int count, const ColourMap&) {
  // The entries go with the next video frame.
  if (auto* sender = videoTrack_ ? dynamic_cast<rtp::VideoSender*>(videoTrack_->sender()) : nullptr)
    sender->colourMapChanged(first, count);
}

void SProtoV6::mediaSourcesChanged() {
  SConnCallback* scb = conn->scb();
  // A sender is restarted only for a track that exists and whose source pointer has changed.
  if (videoTrack_ && (scb ? scb->getVideoSource(conn) : nullptr) != videoSource_)
    startVideoSender();
  if (audioTrack_ && (scb ? scb->getAudioSource(conn) : nullptr) != audioSource_)
    startAudioSender();
}

void SProtoV6::stopMedia() {
  videoTrack_ = audioTrack_ = nullptr;
  videoSource_ = nullptr;
  audioSource_ = nullptr;
  peer_.reset();
}

void SProtoV6::rtpDgramChanged() {
  if (peer_) peer_->setDgram(conn->rtpDgram);
}

bool SProtoV6::readInitData(rdr::InStream& in) {
  shared_ = in.readU8() != 0;
  return setHandler(asHandler(&SProtoV6::readInitSdp));
}

bool SProtoV6::readInitSdp(rdr::InStream& in) {
  // readString gives null until the whole SDP, at most kMaxSdpLength, has arrived; returning false
  // waits for more.
  const plat::String offer = sdpReader_.readString(&in, SMsgWriterV6::kMaxSdpLength, true);
  if (offer.isNull()) return false;
  // Cleared so the next SDP message starts a fresh string.
  sdpReader_.reset();
  // Any earlier media state is dropped before the new peer is made, so a second ClientInit starts
  // from scratch.
  videoTrack_ = audioTrack_ = nullptr;
  videoSource_ = nullptr;
  audioSource_ = nullptr;
  peer_.reset();
  const char* peerAddress = conn->transport ? conn->transport->getPeerAddress() : "";
  peer_ = std::make_unique<rtp::RtpPeerConnection>(this, conn->rtpDgram, peerAddress);
  peer_->handleRemoteOffer(offer.c_str(), true);
  // The message is ended before clientInit runs.
  setHandler(nullptr);
  conn->clientInit(shared_);
  return true;
}

bool SProtoV6::readReInitData(rdr::InStream& in) {
  reInitOffer_ = in.readU8() != 0;
  // The provisional byte is present only in answers; the short-circuit skips reading it for an
  // offer.
  provisional_ = !reInitOffer_ && in.readU8() != 0;
  return setHandler(asHandler(&SProtoV6::readReInitSdp));
}

bool SProtoV6::readReInitSdp(rdr::InStream& in) {
  const plat::String sdp = sdpReader_.readString(&in, SMsgWriterV6::kMaxSdpLength, true);
  if (sdp.isNull()) return false;
  sdpReader_.reset();
  if (!peer_) throw plat::ProtocolError("re-initialisation before initialisation");
  // An offer is answered at once with a ReInit carrying the answer; an answer is applied as
  // provisional or final.
  if (reInitOffer_) {
    peer_->handleRemoteOffer(sdp.c_str(), true);
    // Streams that only a renegotiation announces get no sender: the answering flag is clear.
    const plat::String answer = peer_->takeLocalAnswer(false);
    writerV6().writeReInit(false, false, answer.c_str());
  } else {
    peer_->handleRemoteAnswer(sdp.c_str(), provisional_);
  }
  setHandler(nullptr);
  return true;
}

void SProtoV6::trackOffered(rtp::Track* track) {
  vlog().info("Remote offer received for %s media stream", rtp::Track::kindName(track->kind));
  // Tracks already sending, or offered outside takeAnswer, are left alone; only the first video
  // and the first audio track are taken.
  if (track->sender() || !answering_) return;
  if (track->kind == rtp::Track::kVideo && !videoTrack_) {
    videoTrack_ = track;
    startVideoSender();
  } else if (track->kind == rtp::Track::kAudio && !audioTrack_) {
    audioTrack_ = track;
    startAudioSender();
  }
}

void SProtoV6::trackRemoved(rtp::Track* track) {
  if (track == videoTrack_) {
    videoTrack_ = nullptr;
    videoSource_ = nullptr;
  }
  if (track == audioTrack_) {
    audioTrack_ = nullptr;
    audioSource_ = nullptr;
  }
}

void SProtoV6::sendOffer(const char* sdp) {
  writerV6().writeReInit(true, false, sdp);
}

// The senders come with their sources: until a source exists the track sends nothing, and one
// that had a sender loses it.
void SProtoV6::startVideoSender() {
  SConnCallback* scb = conn->scb();
  videoSource_ = scb ? scb->getVideoSource(conn) : nullptr;
  if (videoSource_) {
    videoTrack_->setSender(
        std::make_unique<rtp::VideoSender>(videoTrack_, videoSource_, &videoEncoderFactory_));
  } else if (videoTrack_->sender()) {
    videoTrack_->setSender(nullptr);
  }
}

std::span<const int> SProtoV6::encodings() {
  return Encoder::getEncodings();
}

Rect SProtoV6::frameRect() {
  return conn->fbRect;
}

int SProtoV6::preferredEncoding() {
  SConnCallback* scb = conn->scb();
  // -1 when there is no callback to ask.
  if (!scb) return -1;
  std::span<const int> list = Encoder::getEncodings();
  return scb->preferredEncoding(conn, std::span<const int32_t>(list.data(), list.size()));
}

void SProtoV6::startAudioSender() {
  SConnCallback* scb = conn->scb();
  audioSource_ = scb ? scb->getAudioSource(conn) : nullptr;
  // Only the source is recorded here; a track whose source has gone loses its sender.
  if (!audioSource_ && audioTrack_->sender()) audioTrack_->setSender(nullptr);
}

// --- the factories ---------------------------------------------------------------------------

std::unique_ptr<SProto> SProtoV6NoRtpFactory::create(SConnection* conn) {
  return std::make_unique<SProtoV6NoRtp>(conn,
                                         std::make_unique<SMsgWriterV6>(conn, conn->outStream));
}

Version SProtoV6NoRtpFactory::supportedVersion(SConnection* conn) {
  // Without a cipher registry the protocol object could not even be built.
  SCipherFactoryMgr* cf = conn->scb() ? conn->scb()->getCipherFactory(conn) : nullptr;
  if (!cf) return Version();
  // Before a version is agreed, 6.0 is offered on the registry alone.
  if (conn->version.isNull()) return Version(6, 0);
  // Afterwards the transport must have a datagram switch, and some suite must be supported.
  if (!conn->transport || !conn->transport->getDgramSwitch()) return Version();
  SecNums suites;
  cf->supportedSuites(suites, conn->ioOptions());
  return suites.empty() ? Version() : Version(6, 0);
}

std::unique_ptr<SProto> SProtoV6Factory::create(SConnection* conn) {
  return std::make_unique<SProtoV6>(conn, std::make_unique<SMsgWriterV6>(conn, conn->outStream));
}

void registerProtoV6(bool enable) {
  // One factory lives for the whole program; passing false registers null for major 6.
  static SProtoV6Factory v6;
  SConnection::registerProtoFactory(6, enable ? &v6 : nullptr);
}

}  // namespace rfb
