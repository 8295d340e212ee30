// The server's protocol object for version 6: the security and authentication of version 5,
// then media through RTP. The client's initialisation carries an SDP offer, the server's an
// answer; the desktop goes out as RTP video on the connection's datagram channel and the RFB
// stream keeps input, clipboard, extensions, the cursor shape and media renegotiation.
// Event-loop thread only.

#pragma once

#include <rfbsec/SProtoV5.h>
#include <rfbsec/VideoEncoderRfb.h>

#include <rtp/RtpPeerConnection.h>

#include <rdr/ByteReader.h>

#include <memory>

namespace rtp {
class AudioSource;
class VideoSource;
}  // namespace rtp

namespace rfb {

class SMsgWriterV6;

// Version 6 without media: what needs none of it, the rest forbidden.
class SProtoV6NoRtp : public SProtoV5Up {
 public:
  static constexpr int msgTypeReInit = 25;

  SProtoV6NoRtp(SConnection* conn, std::unique_ptr<SMsgWriterV6> writer);

  void writeServerInit() override;
  void writeSetColourMapEntries(int first, int count, const ColourMap& cm) override;
  bool readInitData(rdr::InStream& in) override;
  virtual bool readReInitData(rdr::InStream& in);
  // Pointer events (absolute or relative) and re-initialisations.
  bool processExtraMsg(int type) override;

 protected:
  SMsgWriterV6& writerV6();

 private:
  bool readPointerEventV6(rdr::InStream& in);
};

class SProtoV6 : public SProtoV6NoRtp,
                 public rtp::RtpPeerConnectionCallback,
                 public VideoEncoderFactoryRfb::Callback {
 public:
  SProtoV6(SConnection* conn, std::unique_ptr<SMsgWriterV6> writer);
  ~SProtoV6() override;

  void writeServerInit() override;
  void writeSetColourMapEntries(int first, int count, const ColourMap& cm) override;
  void mediaSourcesChanged() override;
  void stopMedia() override;
  void rtpDgramChanged() override;
  bool readInitData(rdr::InStream& in) override;
  bool readReInitData(rdr::InStream& in) override;

  rtp::RtpPeerConnection* peerConnection() const { return peer_.get(); }
  rtp::Track* videoTrack() const { return videoTrack_; }
  rtp::Track* audioTrack() const { return audioTrack_; }

  // rtp::RtpPeerConnectionCallback
  void trackOffered(rtp::Track* track) override;
  void trackRemoved(rtp::Track* track) override;
  void sendOffer(const char* sdp) override;

  // VideoEncoderFactoryRfb::Callback
  std::span<const int> encodings() override;
  PixelFormat serverPixelFormat() override { return encoderPf_; }
  Rect frameRect() override;
  int preferredEncoding() override;

 private:
  bool readInitSdp(rdr::InStream& in);
  bool readReInitSdp(rdr::InStream& in);
  plat::String takeAnswer();
  void startVideoSender();
  void startAudioSender();

  PixelFormat encoderPf_;
  rdr::ByteReader sdpReader_;
  bool answering_ = false;
  bool shared_ = false;
  bool reInitOffer_ = false;
  bool provisional_ = false;
  // Tracks of the peer connection that carry this side's video and audio.
  rtp::Track* videoTrack_ = nullptr;
  rtp::Track* audioTrack_ = nullptr;
  // The sources the senders were made for (borrowed; compared to notice a change).
  rtp::VideoSource* videoSource_ = nullptr;
  rtp::AudioSource* audioSource_ = nullptr;
  VideoEncoderFactoryRfb videoEncoderFactory_{this};
  std::unique_ptr<rtp::RtpPeerConnection> peer_;
};

class SProtoV6NoRtpFactory : public SProtoFactory {
 public:
  std::unique_ptr<SProto> create(SConnection* conn) override;
  // (6, 0) while the version is not yet known; then only over a path that carries datagrams
  // and, as for version 5, with a cipher registry that can offer some suite.
  Version supportedVersion(SConnection* conn) override;
};

class SProtoV6Factory : public SProtoV6NoRtpFactory {
 public:
  std::unique_ptr<SProto> create(SConnection* conn) override;
};

// Registers (or with null removes) the version-6 protocol.
void registerProtoV6(bool enable);

}  // namespace rfb
