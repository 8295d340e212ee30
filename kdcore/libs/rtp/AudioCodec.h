// The audio codecs between the SDP negotiation and the packetizer: what each codec offers and
// accepts, the process-wide registry of encoder factories (Opus, L16 and L24, in the order of
// offers), the choice of the send format, and the encoders that turn captured blocks into RTP
// payloads with timestamps, marker bits and silence suppression. Encoders live on the
// packetizer's thread; the registry is filled before the first connection and read after.

#pragma once

#include <rtp/AudioConverter.h>
#include <rtp/AudioFormat.h>
#include <rtp/SdpMedia.h>

#include <plat/Exception.h>

#include <cstdint>
#include <memory>
#include <vector>

struct OpusEncoder;

namespace rtp {

class OpusException : public plat::Exception {
 public:
  OpusException(const char* operation, int code);
  const int code;
};

class AudioCodecInfo {
 public:
  virtual const char* name() const { return nullptr; }
  // Adds this codec's formats to an offer from nextPayloadType on; capture may be null.
  virtual void addToOffer(SdpMedia& media, int& nextPayloadType,
                          const aud::AudioFormat* capture) const {}
  // Offers again a format accepted earlier.
  virtual void offerFormat(const MediaFormat& format, SdpMedia& media, int& nextPayloadType) const {
  }
  // Whether the remote format is taken; local (may be null) gets this side's fmtp. With capture
  // and canEncode given, canEncode says whether the capture can be sent in it.
  virtual bool acceptFormat(const MediaFormat& remote, MediaFormat* local,
                            const aud::AudioFormat* capture, bool* canEncode) const {
    return false;
  }
  virtual ~AudioCodecInfo() = default;
};

class AudioCodec {
 public:
  explicit AudioCodec(const MediaFormat& format) : format(format) {}
  virtual ~AudioCodec() = default;
  const MediaFormat format;
};

class AudioEncoder : public AudioCodec {
 public:
  class Callback {
   public:
    // Returns the sequence number given to the packet.
    virtual uint16_t packet(bool marker, uint64_t timestamp, const uint8_t* payload, int len) = 0;
    virtual ~Callback() = default;
  };

  AudioEncoder(Callback* cb, const MediaFormat& format, const aud::AudioFormat& capture)
      : AudioCodec(format), cb_(cb), capture_(capture) {}

  virtual void encode(const void* data, int frames, uint64_t position, int maxPayload) = 0;
  virtual void setLossRate(float fraction) {}

 protected:
  Callback* const cb_;
  const aud::AudioFormat capture_;
};

class AudioCodecFactory {
 public:
  const char* name() const { return info().name(); }
  virtual const AudioCodecInfo& info() const = 0;
  virtual ~AudioCodecFactory() = default;
};

class AudioEncoderFactory : public AudioCodecFactory {
 public:
  virtual std::unique_ptr<AudioEncoder> createEncoder(AudioEncoder::Callback* cb,
                                                      const MediaFormat& format,
                                                      const aud::AudioFormat& capture) const = 0;
};

// --- Opus ---

class AudioCodecInfoOpus : public AudioCodecInfo {
 public:
  const char* name() const override { return "opus"; }
  void addToOffer(SdpMedia& media, int& nextPayloadType,
                  const aud::AudioFormat* capture) const override;
  void offerFormat(const MediaFormat& format, SdpMedia& media, int& nextPayloadType) const override;
  bool acceptFormat(const MediaFormat& remote, MediaFormat* local, const aud::AudioFormat* capture,
                    bool* canEncode) const override;

  // _OpusEnable allows Opus for this capture.
  static bool enabledFor(const aud::AudioFormat& capture);
  // The first Opus rate not below the capture's (48000 at most).
  static int opusRate(int captureRate);
};

class AudioEncoderFactoryOpus : public AudioEncoderFactory {
 public:
  const AudioCodecInfo& info() const override { return info_; }
  std::unique_ptr<AudioEncoder> createEncoder(AudioEncoder::Callback* cb, const MediaFormat& format,
                                              const aud::AudioFormat& capture) const override;

 private:
  AudioCodecInfoOpus info_;
};

class AudioEncoderOpus : public AudioEncoder {
 public:
  AudioEncoderOpus(Callback* cb, const MediaFormat& format, const aud::AudioFormat& capture);
  ~AudioEncoderOpus() override;

  void encode(const void* data, int frames, uint64_t position, int maxPayload) override;
  void setLossRate(float fraction) override;

  // The Opus frame size (2.5 to 60 ms at rate) that is largest not above frames, or the
  // smallest.
  static int frameSize(int frames, int rate);
  const aud::AudioFormat& encoderFormat() const { return fmt_; }

 private:
  int ctl(const char* name, int request, int value);

  aud::AudioFormat fmt_;
  aud::AudioConverter converter_;
  OpusEncoder* enc_ = nullptr;
  std::vector<float> buf_;
  int bufFrames_ = 0;
  uint64_t expected_ = 0;
  uint64_t timestamp_ = 0;
  int64_t silence_ = 0;
  std::vector<uint8_t> out_;
};

// --- PCM ---

class AudioCodecInfoPcm : public AudioCodecInfo {
 public:
  AudioCodecInfoPcm(int bits);
  const char* name() const override { return name_; }
  void addToOffer(SdpMedia& media, int& nextPayloadType,
                  const aud::AudioFormat* capture) const override;
  void offerFormat(const MediaFormat& format, SdpMedia& media, int& nextPayloadType) const override;
  bool acceptFormat(const MediaFormat& remote, MediaFormat* local, const aud::AudioFormat* capture,
                    bool* canEncode) const override;

  const int bits;

 private:
  char name_[8];
};

class AudioEncoderFactoryPcm : public AudioEncoderFactory {
 public:
  explicit AudioEncoderFactoryPcm(int bits) : info_(bits) {}
  const AudioCodecInfo& info() const override { return info_; }
  std::unique_ptr<AudioEncoder> createEncoder(AudioEncoder::Callback* cb, const MediaFormat& format,
                                              const aud::AudioFormat& capture) const override;

 private:
  AudioCodecInfoPcm info_;
};

class AudioEncoderPcm : public AudioEncoder {
 public:
  AudioEncoderPcm(Callback* cb, const MediaFormat& format, const aud::AudioFormat& capture,
                  int bits);

  void encode(const void* data, int frames, uint64_t position, int maxPayload) override;

  const aud::AudioFormat& outputFormat() const { return out_; }

 private:
  aud::AudioFormat out_;
  aud::AudioConverter converter_;
  uint64_t expected_ = 0;
  uint64_t timestamp_ = 0;
  bool marker_ = false;
};

// --- registry ---

class AudioCodecMgr : public AudioCodecInfo {
 public:
  void addToOffer(SdpMedia& media, int& nextPayloadType,
                  const aud::AudioFormat* capture) const override;
  void offerFormat(const MediaFormat& format, SdpMedia& media, int& nextPayloadType) const override;
  bool acceptFormat(const MediaFormat& remote, MediaFormat* local, const aud::AudioFormat* capture,
                    bool* canEncode) const override;

  bool haveFactories() const { return !factories_.empty(); }

 protected:
  std::vector<const AudioCodecFactory*> factories_;
};

class AudioEncoderMgr : public AudioCodecMgr {
 public:
  static AudioEncoderMgr& instance();

  void registerFactory(const AudioEncoderFactory* factory, bool add);
  // Throws "AudioCodec %s not registered" ("BadAudioCodec").
  const AudioEncoderFactory& getFactory(const char* encodingName) const;
  // The first format of the section that a codec accepts and can encode the capture in.
  const MediaFormat* chooseFormat(const SdpMedia& media, const aud::AudioFormat& capture) const;
};

// The three factories of this program: Opus, L16 and L24.
const AudioEncoderFactory& opusFactory();
const AudioEncoderFactory& pcm16Factory();
const AudioEncoderFactory& pcm24Factory();

}  // namespace rtp
