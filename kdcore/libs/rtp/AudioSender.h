// The sending end of an audio track: speaks for the audio codecs in the SDP negotiation, picks
// the format to send, owns the packetizer that captures and encodes, sends its packets on the
// track's datagram channel, starts and stops the capture as the negotiated direction and the
// peer's PAUSE requests demand, and turns reception reports into a loss rate for the encoder.
// Main thread only.

#pragma once

#include <rtp/AudioPacketizer.h>
#include <rtp/Track.h>

#include <plat/String.h>

#include <cstdint>
#include <memory>

namespace aud {
class AudioSource;
}

namespace rtp {

class AudioSender : public Sender, public AudioPacketizer::Callback {
 public:
  AudioSender(Track* track, aud::AudioSource* source);
  ~AudioSender() override;

  // Sender.
  void negotiated() override;
  void pauseStateChanged() override;
  void addToOffer(SdpMedia& media, int& nextPayloadType) override;
  void offerRtpmap(const MediaFormat& accepted, SdpMedia& media, int& nextPayloadType) override;
  bool acceptRtpmap(const MediaFormat& remote, MediaFormat& local) override;
  void selectRtpmaps(const std::vector<MediaFormat>& remote, std::vector<MediaFormat>& localOut,
                     std::vector<MediaFormat>& remoteOut) override;
  void rtcpReport(int64_t now, int64_t rtt, uint32_t extHighestSeq,
                  int32_t cumulativeLost) override;
  bool getSenderInfo(int& clockRate, uint32_t& packetCount, uint32_t& octetCount) override;

  bool sendEnabled() const { return sendEnabled_; }
  bool threaded() const { return threaded_; }
  const MediaFormat& sendFormat() const { return format_; }
  AudioPacketizer* packetizer() const { return packetizer_.get(); }
  uint64_t packetsSent() const { return packets_; }

  // AudioPacketizer::Callback.
  void formatChanged() override;
  void packetsReady(AudioRtpPackets& packets) override;

 private:
  void updateSendEnabled();
  void send(const AudioRtpPacket& packet);

  Track* track_;
  [[maybe_unused]] aud::AudioSource* source_;  // read by the packetizer, which has it too
  bool constructing_ = true;
  bool threaded_ = false;
  std::unique_ptr<AudioPacketizer> packetizer_;
  MediaFormat format_;
  bool sendEnabled_ = false;
  uint32_t lastSentSeq_ = 0xFFFFFFFF;
  uint32_t ssrc_ = 0;
  uint32_t ssrcPackets_ = 0;
  uint32_t ssrcOctets_ = 0;
  uint64_t packets_ = 0;
  uint64_t bytes_ = 0;
  uint32_t reportSeq_ = 0xFFFFFFFF;
  int32_t reportLost_ = 0;
  int64_t lossPackets_ = 0;
  int64_t lossCount_ = 0;
  int64_t lossUpdate_;
  plat::String lastError_;
  bool canEncodeSeen_ = false;
};

}  // namespace rtp
