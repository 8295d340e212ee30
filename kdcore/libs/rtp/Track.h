// One media stream of an RTP peer connection: one audio or video section of the negotiated
// description, with its own SSRC, CNAME, reception statistics, RTCP timers and PAUSE-RESUME
// state. A track feeds a sender or is fed by a receiver, never both; it writes its section of
// every offer and answer, decides when reports are due, answers the remote's PAUSE and RESUME
// requests and hands feedback to its sender. Main thread only.

#pragma once

#include <rtp/ReceptionStats.h>
#include <rtp/RtpPacket.h>
#include <rtp/SdpMedia.h>

#include <plat/String.h>
#include <plat/TimerManager.h>
#include <plat/Uuid.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace io {
class Dgram;
}

namespace rtp {

class RtpPeerConnection;
class SdpSession;

// What a track feeds or is fed by.
class SenderOrReceiver {
 public:
  virtual ~SenderOrReceiver() = default;
  // After every negotiation that touched the track: its SSRC, direction and formats may differ.
  virtual void negotiated() {}
  virtual void pauseStateChanged() {}
  // Adds this side's formats to an offer, from the next free dynamic payload type on.
  virtual void addToOffer(SdpMedia& media, int& nextPayloadType) {}
  // Offers again a format accepted earlier that the offer lacks (audio tracks).
  virtual void offerRtpmap(const MediaFormat& accepted, SdpMedia& media, int& nextPayloadType) {}
  // Whether a remote format is taken; local is the copy to answer with, fmtp cleared.
  virtual bool acceptRtpmap(const MediaFormat& remote, MediaFormat& local) { return false; }
  // The formats an answer takes: local ones to announce and the remote ones they answer.
  virtual void selectRtpmaps(const std::vector<MediaFormat>& remote,
                             std::vector<MediaFormat>& localOut,
                             std::vector<MediaFormat>& remoteOut);
};

class Sender : public SenderOrReceiver {
 public:
  // A report block about the track's SSRC; rtt in clock ticks.
  virtual void rtcpReport(int64_t now, int64_t rtt, uint32_t extHighestSeq,
                          int32_t cumulativeLost) {}
  virtual void nackReceived(const plat::SmallVector<uint16_t, 17>& sequences) {}
  virtual void firReceived(const plat::SmallVector<uint32_t, 2>& ssrcs) {}
  // The data of an SR; false while none can be written.
  virtual bool getSenderInfo(int& clockRate, uint32_t& packetCount, uint32_t& octetCount) {
    return false;
  }
};

class Receiver : public SenderOrReceiver {
 public:
  // False: the remote should pause.
  virtual bool wantsMedia() { return true; }
  virtual void packetReceived(const RtpReader& packet, bool& sendReport) {}
  virtual void rttMeasured(int64_t now, int64_t rtt) {}
  virtual void remotePaused(uint32_t ssrc, uint16_t sequence) {}
  // Appends pending feedback; false when not all of it fitted.
  virtual bool appendFeedback(RtcpWriter& writer) { return true; }
};

class Track : public plat::Timer::Callback {
 public:
  enum Kind { kAudio = 0, kVideo = 1 };
  enum PauseState { kPlaying = 0, kPausing = 1, kPaused = 2 };

  Track(RtpPeerConnection* peerConnection, int kind, const char* protocol);
  ~Track() override;
  Track(const Track&) = delete;
  Track& operator=(const Track&) = delete;

  // "audio" or "video" in any case; -1 for anything else.
  static int kindFromName(const char* media);
  static const char* kindName(int kind);

  // --- for the senders and the RFB connection ---
  // Replaces the sender (none detaches it) and asks for a negotiation.
  void setSender(std::unique_ptr<Sender> sender);
  void setReceiver(std::unique_ptr<Receiver> receiver);
  // A pause asked for has taken effect after extSeq was sent.
  void pauseCompleted(uint32_t extSeq);
  Sender* sender() const { return snd_.get(); }
  Receiver* receiver() const { return rec_.get(); }
  SenderOrReceiver* senderOrReceiver() const;
  bool sends() const { return (remoteMedia.direction & kSdpRecvOnly) != 0; }
  bool remoteSends() const { return (remoteMedia.direction & kSdpSendOnly) != 0; }
  const std::vector<MediaFormat>& formats() const { return remoteMedia.formats; }
  int maxRtpPayload() const;
  io::Dgram* dgram() const;
  const char* peerName() const;
  void requestNegotiation(bool offerRequired);

  // --- for the peer connection ---
  void addToOffer(SdpSession& offer);
  void answerRemoteMedia(const SdpSession& remoteOffer, const SdpMedia& remote, SdpSession& answer);
  void applyRemoteAnswer(const SdpMedia& answer, const SdpMedia& offered);
  void handleRtp(const RtpReader& packet);
  void handleReports(const RtcpReader::Info& info);
  void handlePauseResumeRequest(const RtcpReader::Info& info);
  void handlePauseResumeNotification(const RtcpReader::Info& info);
  void handleResumeAck(uint16_t pauseId);
  void handleNack(const plat::SmallVector<uint16_t, 17>& sequences);
  void handleFir(const plat::SmallVector<uint32_t, 2>& ssrcs);
  void handleSsrcCollision();

  const plat::Uuid identity;
  RtpPeerConnection* const peerConnection;
  const int kind;
  const plat::String protocol;
  plat::String mid;
  const plat::String cname;
  uint32_t ssrc = 0;
  uint32_t pendingSsrc = 0;
  ReceptionStats stats;
  SdpMedia remoteMedia;
  std::vector<MediaFormat> acceptedCodecs;
  bool remotePaused = false;
  uint16_t remotePauseId = 0;
  int pauseState = kPlaying;
  uint16_t pauseId;
  uint32_t pausedSeq = 0xFFFFFFFF;
  uint32_t packetsSinceReport = 0;
  RtpDebugLog debugLog;

  plat::Timer srTimer{this};
  plat::Timer rrTimer{this};
  plat::Timer pauseTimer{this};

 private:
  bool timerFired(plat::Timer* timer) override;

  void sendRtcp(int64_t now, bool forceSr, bool forceRr);
  void sendBye(const char* reason);
  void sendPauseResume(uint32_t target, int type, uint16_t id, uint32_t extSeq, const char* name);
  void send(RtcpWriter& writer, const char* name);
  int rtcpLimit() const;
  // The section's feedback entries, each for every payload type.
  std::vector<SdpRtcpFb> feedback() const;
  void checkCodecChange(const SdpMedia& media);
  void takePendingSsrc();
  void commonTail(SdpMedia& media);
  void refreshAfterNegotiation();
  void updatePauseRequest(int delayMs);
  int usualPauseDelay() const;
  void startPauseTimer(int ms);
  bool receiving() const;
  void notifyReceiver();

  std::unique_ptr<Receiver> rec_;
  std::unique_ptr<Sender> snd_;
  int lastPauseDelay_ = 0;
};

}  // namespace rtp
