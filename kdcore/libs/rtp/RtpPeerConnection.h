// The media session of one connection: owns the tracks, runs the offer/answer exchange with the
// viewer through a small signalling state machine, receives every datagram of the shared media
// channel, tells RTP from RTCP and hands each packet to its track, and sends the tracks' RTCP.
// Media sections are bundled and RTCP is multiplexed: one channel, one port for all tracks.
// Datagrams that arrive before a negotiation names their source wait in a short queue and are
// handled once it does. Main thread only.

#pragma once

#include <rtp/ReceptionStats.h>
#include <rtp/SdpSession.h>
#include <rtp/Track.h>

#include <io/Dgram.h>

#include <plat/CircularVector.h>
#include <plat/OwnerThread.h>
#include <plat/SharedPtr.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <rdr/PseudoRandomStream.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace rtp {

class RtpPeerConnectionCallback {
 public:
  // A remote offer's section is about to be answered by the track (install a sender here).
  virtual void trackOffered(Track* track) = 0;
  virtual void trackRemoved(Track* track) = 0;
  // A local offer that must reach the viewer.
  virtual void sendOffer(const char* sdp) = 0;
  virtual void trackNegotiated(Track* track) {}
  virtual ~RtpPeerConnectionCallback() = default;
};

enum class SdpPending { OFFER = 0, OFFER_OR_ANSWER = 1, NONE = 2 };

class RtpPeerConnection : public io::DgramHandler, public plat::Timer::Callback {
 public:
  enum State {
    STABLE = 0,
    REMOTE_OFFER = 1,
    LOCAL_PRANSWER = 2,
    LOCAL_OFFER = 3,
    REMOTE_PRANSWER = 4
  };
  static const char* stateName(int state);

  static constexpr int kMaxQueued = 128;
  static constexpr int kQueueMs = 2000;

  RtpPeerConnection(RtpPeerConnectionCallback* callback, const plat::SharedPtr<io::Dgram>& dgram,
                    const char* name);
  ~RtpPeerConnection() override;
  RtpPeerConnection(const RtpPeerConnection&) = delete;
  RtpPeerConnection& operator=(const RtpPeerConnection&) = delete;

  // Takes an offer of the viewer; false when it was ignored for a local offer in progress
  // (glare without cancelLocal). Throws plat::Exception on a bad description or state.
  bool handleRemoteOffer(const char* sdp, bool cancelLocal);
  // Takes the viewer's answer to the last local offer.
  void handleRemoteAnswer(const char* sdp, bool provisional);
  // Answers the pending remote offer.
  plat::String takeLocalAnswer(bool provisional);
  void setDgram(const plat::SharedPtr<io::Dgram>& dgram);
  // A new local offer is wanted; offerRequired: an answer does not cover it.
  void requestNegotiation(bool offerRequired);

  // For the tracks.
  uint32_t allocSsrc(const std::vector<uint32_t>& avoid);
  int maxPayload();
  void sendPacket(const uint8_t* data, int len, const char* name);
  io::Dgram* dgram() const { return dgram_.get(); }
  const char* name() const { return name_.c_str(); }
  RtpPeerConnectionCallback* callback() const { return callback_; }
  rdr::InStream& random() { return random_; }

  int state() const { return state_; }
  SdpPending sdpPending() const { return sdpPending_; }
  const std::vector<plat::SharedPtr<Track>>& tracks() const { return tracks_; }
  const SdpSession* currentLocal() const { return currentLocal_.get(); }
  const SdpSession* currentRemote() const { return currentRemote_.get(); }
  const SdpSession* pendingLocal() const { return pendingLocal_.get(); }
  const SdpSession* pendingRemote() const { return pendingRemote_.get(); }
  int queuedPackets() const { return static_cast<int>(packetQueue_.size()); }
  Track* trackForRemoteSsrc(uint32_t ssrc) const;

  RtpDebugLog debugLog;

 private:
  struct QueuedPacket {
    int length = 0;
    std::unique_ptr<uint8_t[]> data;
  };

  void dgramReadable(io::Dgram* from) override;
  bool timerFired(plat::Timer* timer) override;

  bool handleDatagram(const uint8_t* data, int len);
  bool handleRtcp(const uint8_t* data, int len);
  void queuePacket(const uint8_t* data, int len);
  void flushQueue();
  void takeLocalOffer();
  void checkState(const char* operation, int allowed1, int allowed2);
  std::unique_ptr<SdpSession> buildAnswer(const SdpSession& offer);
  void applyAnswer(const SdpSession& answer);
  std::unique_ptr<SdpSession> buildOffer();
  plat::String newMid(const SdpGroup& group);
  void rebuildTracks(std::vector<plat::SharedPtr<Track>> newTracks);
  plat::SharedPtr<Track> findTrack(const std::map<uint32_t, plat::SharedPtr<Track>>& map,
                                   uint32_t ssrc) const;

  plat::OwnerThread owner_;
  RtpPeerConnectionCallback* const callback_;
  plat::SharedPtr<io::Dgram> dgram_;
  const plat::String name_;
  int maxPayloadCache_ = -1;
  SdpPending sdpPending_ = SdpPending::NONE;
  int state_ = STABLE;
  plat::Timer negotiationTimer_{this};
  std::vector<plat::SharedPtr<Track>> tracks_;
  std::map<uint32_t, plat::SharedPtr<Track>> remoteSsrcs_;
  std::map<uint32_t, plat::SharedPtr<Track>> localSsrcs_;
  plat::String lastSendError_;
  std::unique_ptr<SdpSession> currentLocal_, currentRemote_, pendingLocal_, pendingRemote_;
  plat::CircularVector<QueuedPacket> packetQueue_;
  plat::Timer queueTimer_{this};
  bool replayQueued_ = false;
  // One generator for every SSRC, mid and session id of this session, seeded once.
  rdr::PseudoRandomStream random_;
  RtcpReader rtcpReader_;
};

}  // namespace rtp
