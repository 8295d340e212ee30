/*
 * Offers and negotiates RTP audio formats, and encodes captured audio into packets as Opus or as
 * big-endian linear PCM, with factories for 16 and 24 bits. The codec info objects add formats to
 * an SDP media description, decide whether a remote format is acceptable, and report whether a
 * capture can be encoded into it. AudioCodecMgr dispatches these calls to its factories by
 * encoding name, and the singleton AudioEncoderMgr picks the first encodable format of a media
 * description and hands out the factory that builds its encoder. Each encoder converts capture
 * frames to its own format, restarts its RTP timestamp from the capture position whenever a call
 * does not follow on from the last, and passes packets with a marker flag to its callback,
 * dropping silent packets in some cases.
 */
#include <rtp/AudioCodec.h>

#include <plat/Assertion.h>
#include <plat/ConfigParameter.h>
#include <plat/String.h>

#include <opus/opus.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rtp {

namespace {

// The bitrate and complexity are read through the getters only in the encoder constructor, so a
// change affects encoders made later, not running ones.
plat::IntParameter opusBitrate(
    "_OpusBitrate",
    "The Opus encoder's target bitrate in bits/s, or 0 to pick a transparent-quality bitrate "
    "automatically",
    0, true, nullptr, 0, 510000);
plat::ThreadSafeParamGetter<int> opusBitrateGetter(&opusBitrate);
plat::IntParameter opusComplexity(
    "_OpusComplexity",
    "The Opus encoder's computational complexity, with 10 representing the highest complexity", 7,
    true, nullptr, 0, 10);
plat::ThreadSafeParamGetter<int> opusComplexityGetter(&opusComplexity);
// enabledFor switches on the index into this list: 0 is Never, 1 is IfStereoOrMono and 2 is
// Always. The nullptr ends the list.
const char* opusEnableChoices[] = {"Never", "IfStereoOrMono", "Always", nullptr};
plat::EnumParameter opusEnable(
    "_OpusEnable",
    "Offer to encode audio using Opus (Never | IfStereoOrMono | Always); the default is not to "
    "offer Opus for surround sound to avoid downmixing",
    "IfStereoOrMono", opusEnableChoices, true);

// Every Opus format is offered and accepted with a 48000 RTP clock, whatever the capture rate.
constexpr const char* kOpusFmtp = "stereo=1;useinbandfec=1;usedtx=1";
constexpr int kOpusClock = 48000;

// With a capture format it appends sprop-stereo, which is 1 for two or more channels, and the
// capture rate rounded up to an Opus rate. A 44100 mono capture adds
// ";sprop-stereo=0;sprop-maxcapturerate=48000".
plat::String opusFmtp(const aud::AudioFormat* capture) {
  char text[128];
  snprintf(text, sizeof text, "%s", kOpusFmtp);
  if (capture) {
    const size_t len = strlen(text);
    snprintf(text + len, sizeof text - len, ";sprop-stereo=%d;sprop-maxcapturerate=%d",
             capture->channels >= 2 ? 1 : 0, AudioCodecInfoOpus::opusRate(capture->sampleRate));
  }
  return plat::String(text);
}

// Two null strings count as equal, and a null string never equals a non-null one; otherwise the
// texts are compared.
bool sameText(const plat::String& a, const plat::String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
  return strcmp(a.c_str(), b.c_str()) == 0;
}

// The remote's channel count from its parameters: 1 without, 0 when they are not 1 to 6.
int remoteChannels(const MediaFormat& f) {
  if (f.encodingParams.isNull()) return 1;
  int n = 0;
  return aud::tryParseChannelCount(f.encodingParams.c_str(), &n) ? n : 0;
}

// A float capture counts as 16 bits, so it matches the L16 codec when formats are offered and
// accepted.
int sampleWidth(const aud::AudioFormat& capture) {
  return capture.coding == aud::AudioFormat::Float ? 16 : capture.depth;
}

}  // namespace

// The message has the form "operation: Opus error text (code)", and the raw code is kept in code.
OpusException::OpusException(const char* operation, int code_)
    : plat::Exception("%s: %s (%d)", operation, opus_strerror(code_), code_), code(code_) {
  setTypeName("OpusException");
}

// --- Opus ------------------------------------------------------------------------------------

bool AudioCodecInfoOpus::enabledFor(const aud::AudioFormat& capture) {
  switch (opusEnable.getValue()) {
    case 2:
      return true;
    case 1:
      return capture.channels <= 2;
    default:
      return false;
  }
}

// Returns the smallest Opus rate at or above the capture rate, or 48000 when the capture is
// faster: 22050 gives 24000 and 96000 gives 48000.
int AudioCodecInfoOpus::opusRate(int captureRate) {
  for (int r : {8000, 12000, 16000, 24000, 48000})
    if (r >= captureRate) return r;
  return 48000;
}

void AudioCodecInfoOpus::addToOffer(SdpMedia& media, int& next,
                                    const aud::AudioFormat* capture) const {
  // The sprop parameters are added only when Opus would be enabled for this capture; the encoding
  // parameters are always "2".
  const bool sprop = capture && enabledFor(*capture);
  media.formats.emplace_back(next++, "opus", kOpusClock, "2",
                             opusFmtp(sprop ? capture : nullptr).c_str());
}

// Echoes the given format's name, clock and parameters, but with the local Opus fmtp rather than
// the remote one.
void AudioCodecInfoOpus::offerFormat(const MediaFormat& format, SdpMedia& media, int& next) const {
  media.formats.emplace_back(next++, format.encodingName.c_str(), format.clockRate,
                             format.encodingParams.c_str(), kOpusFmtp);
}

bool AudioCodecInfoOpus::acceptFormat(const MediaFormat& remote, MediaFormat* local,
                                      const aud::AudioFormat* capture, bool* canEncode) const {
  // Only opus/48000 with parameters "2" is accepted; the remote fmtp is not examined.
  if (!sameText(remote.encodingParams, plat::String("2")) || remote.clockRate != kOpusClock)
    return false;
  if (local) local->fmtp = opusFmtp(capture);
  if (capture && canEncode) *canEncode = enabledFor(*capture);
  return true;
}

std::unique_ptr<AudioEncoder> AudioEncoderFactoryOpus::createEncoder(
    AudioEncoder::Callback* cb, const MediaFormat& format, const aud::AudioFormat& capture) const {
  return std::make_unique<AudioEncoderOpus>(cb, format, capture);
}

namespace {

// The encoder works on 32-bit float at an Opus rate. A mono capture stays mono, and any other
// channel count becomes two channels through the converter.
aud::AudioFormat opusEncoderFormat(const aud::AudioFormat& capture) {
  return aud::AudioFormat(AudioCodecInfoOpus::opusRate(capture.sampleRate),
                          capture.channels == 1 ? 1 : 2, 32, aud::AudioFormat::Float);
}

}  // namespace

// buf_ starts at 250 floats and encode enlarges it as frames build up.
AudioEncoderOpus::AudioEncoderOpus(Callback* cb, const MediaFormat& format,
                                   const aud::AudioFormat& capture)
    : AudioEncoder(cb, format, capture),
      fmt_(opusEncoderFormat(capture)),
      converter_(capture, fmt_),
      buf_(1000 / sizeof(float)) {
  PLAT_ASSERT(format.clockRate == kOpusClock);
  int err = 0;
  // The destructor does not run when a constructor throws, so the catch below destroys enc_ itself
  // before rethrowing.
  enc_ = opus_encoder_create(fmt_.sampleRate, fmt_.channels, OPUS_APPLICATION_AUDIO, &err);
  if (!enc_ || err != OPUS_OK) throw OpusException("opus_encoder_create", err);
  try {
    ctl("opus_encoder_ctl/OPUS_SET_INBAND_FEC", OPUS_SET_INBAND_FEC_REQUEST, 1);
    // A 32-bit capture reports 15 bits; any other depth reports one less than itself, so 24 gives
    // 23.
    ctl("opus_encoder_ctl/OPUS_SET_LSB_DEPTH", OPUS_SET_LSB_DEPTH_REQUEST,
        capture.depth == 32 ? 15 : capture.depth - 1);
    ctl("opus_encoder_ctl/OPUS_SET_COMPLEXITY", OPUS_SET_COMPLEXITY_REQUEST,
        opusComplexityGetter.get());
    const int bitrate = opusBitrateGetter.get();
    ctl("opus_encoder_ctl/OPUS_SET_BITRATE", OPUS_SET_BITRATE_REQUEST,
        bitrate == 0 ? OPUS_AUTO : bitrate);
  } catch (...) {
    opus_encoder_destroy(enc_);
    throw;
  }
}

AudioEncoderOpus::~AudioEncoderOpus() {
  opus_encoder_destroy(enc_);
}

// Throws an OpusException carrying the given name on any error, so a successful call always
// returns OPUS_OK.
int AudioEncoderOpus::ctl(const char* name, int request, int value) {
  const int err = opus_encoder_ctl(enc_, request, value);
  if (err != OPUS_OK) throw OpusException(name, err);
  return err;
}

// Picks the longest Opus frame duration, from 120 to 2880 samples at 48000 (2.5 to 60 ms) scaled
// to rate, that fits in frames, or the 2.5 ms size when none fits. At 16000 with 300 frames the
// candidates are 40, 80, 160, 320, 640 and 960, so the result is 160.
int AudioEncoderOpus::frameSize(int frames, int rate) {
  int best = 0;
  for (int unit : {120, 240, 480, 960, 1920, 2880}) {
    const int n = rate * unit / 48000;
    if (n <= frames) best = n;
  }
  return best ? best : rate * 120 / 48000;
}

void AudioEncoderOpus::encode(const void* data, int frames, uint64_t position, int maxPayload) {
  const int rate = fmt_.sampleRate;
  const int ch = fmt_.channels;
  // Two seconds of frames at the encoder rate.
  const int64_t longSilence = 2LL * rate;
  // A position that does not follow on from the last call rescales the timestamp to the 48000
  // clock (capture 44100, position 44100 gives 48000). It drops any buffered frames, resets the
  // Opus state, and counts as long silence so the next sound packet gets the marker.
  if (position != expected_) {
    timestamp_ = position * kOpusClock / static_cast<uint64_t>(capture_.sampleRate);
    converter_.reset();
    bufFrames_ = 0;
    silence_ = longSilence;
    const int err = opus_encoder_ctl(enc_, OPUS_RESET_STATE);
    if (err != OPUS_OK) throw OpusException("opus_encoder_ctl/OPUS_RESET_STATE", err);
  }
  expected_ = position + static_cast<uint64_t>(frames);

  int n = 0;
  // The converter output is interleaved float, and because of resampling n may differ from frames.
  const auto* in = static_cast<const float*>(converter_.convert(data, frames, &n));
  const size_t need = static_cast<size_t>(bufFrames_ + n) * ch;
  if (buf_.size() < need) buf_.resize(need);
  // New frames are appended after the remainder left by the previous call.
  std::copy(in, in + static_cast<size_t>(n) * ch, buf_.begin() + bufFrames_ * ch);
  bufFrames_ += n;
  if (out_.size() < static_cast<size_t>(maxPayload)) out_.resize(maxPayload);

  opus_int32 bitrate = 0;
  const int err = opus_encoder_ctl(enc_, OPUS_GET_BITRATE(&bitrate));
  if (err != OPUS_OK) throw OpusException("opus_encoder_ctl/OPUS_GET_BITRATE", err);
  // The longest frame is the one whose bytes at the current bitrate fit in maxPayload, and the max
  // guards against a zero divisor. At 48000 Hz, 64000 bit/s and 1200 bytes, 8000 bytes/s allows
  // 7200 frames, which frameSize turns into 2880.
  const int longest = frameSize(
      static_cast<int>(static_cast<int64_t>(rate) * maxPayload / std::max(bitrate / 8, 1)), rate);
  // The shortest frame is 10 ms (480 at 48000), unless longest is already shorter.
  const int shortest = std::min(longest, frameSize(rate / 100, rate));

  int i = 0;
  while (i < bufFrames_) {
    int size = std::min(longest, bufFrames_ - i);
    // Fewer frames than shortest stay buffered for the next call.
    if (size < shortest) break;
    size = frameSize(size, rate);
    PLAT_ASSERT_MSG(size <= bufFrames_ - i, "n <= bufTicks - i");
    const float* frame = buf_.data() + static_cast<size_t>(i) * ch;
    const int len = opus_encode_float(enc_, frame, size, out_.data(), maxPayload);
    if (len < 0) throw OpusException("opus_encode_float", len);
    const bool silent = fmt_.isSilent(frame, size);
    const bool afterLongSilence = silence_ >= longSilence;
    // Silent frames after two seconds of silence are not sent, and the first sound after such
    // silence carries the marker. The timestamp still advances for skipped frames.
    if (!(silent && afterLongSilence))
      cb_->packet(!silent && afterLongSilence, timestamp_, out_.data(), len);
    timestamp_ += static_cast<uint64_t>(size) * kOpusClock / rate;
    // silence_ counts consecutive silent frames and is reset by any frame with sound.
    silence_ = silent ? silence_ + size : 0;
    i += size;
  }
  // Moves the unencoded remainder to the front of buf_.
  if (i > 0) {
    std::copy(buf_.begin() + static_cast<size_t>(i) * ch,
              buf_.begin() + static_cast<size_t>(bufFrames_) * ch, buf_.begin());
    bufFrames_ -= i;
  }
}

void AudioEncoderOpus::setLossRate(float fraction) {
  // The conversion truncates, so 0.029 gives 2; anything above 0.03 also switches the signal hint
  // to voice, and anything else returns it to automatic.
  const int percent = std::clamp(static_cast<int>(fraction * 100), 0, 100);
  ctl("opus_encoder_ctl/OPUS_SET_PACKET_LOSS_PERC", OPUS_SET_PACKET_LOSS_PERC_REQUEST, percent);
  ctl("opus_encoder_ctl/OPUS_SET_SIGNAL", OPUS_SET_SIGNAL_REQUEST,
      fraction > 0.03f ? OPUS_SIGNAL_VOICE : OPUS_AUTO);
}

// --- PCM -------------------------------------------------------------------------------------

AudioCodecInfoPcm::AudioCodecInfoPcm(int bits_) : bits(bits_) {
  snprintf(name_, sizeof name_, "L%d", bits);
}

// The lambda skips a format whose name, clock and parameters are already in the media. When the
// capture width matches, the capture's nearest supported rate and channel count are offered first,
// with no parameters for mono. L16 always adds 48000 stereo and mono, so a 16-bit stereo 48000
// capture ends with two entries.
void AudioCodecInfoPcm::addToOffer(SdpMedia& media, int& next,
                                   const aud::AudioFormat* capture) const {
  auto add = [&](int rate, const char* params) {
    const plat::String p(params);
    for (const MediaFormat& f : media.formats)
      if (strcmp(f.encodingName.c_str(), name_) == 0 && f.clockRate == rate &&
          sameText(f.encodingParams, p))
        return;
    media.formats.emplace_back(next++, name_, rate, params);
  };
  if (capture && sampleWidth(*capture) == bits) {
    const aud::AudioFormat net = capture->nearestSupported();
    char params[8];
    snprintf(params, sizeof params, "%d", net.channels);
    add(net.sampleRate, net.channels == 1 ? nullptr : params);
  }
  if (bits == 16) {
    add(48000, "2");
    add(48000, nullptr);
  }
}

// Echoes the given format as it stands, with no fmtp.
void AudioCodecInfoPcm::offerFormat(const MediaFormat& format, SdpMedia& media, int& next) const {
  media.formats.emplace_back(next++, format.encodingName.c_str(), format.clockRate,
                             format.encodingParams.c_str());
}

// Remote parameters must give 1 to 6 channels. Without a capture any such format is accepted; with
// one, its width must match, and canEncode holds only when the nearest supported rate and channels
// equal the remote's exactly.
bool AudioCodecInfoPcm::acceptFormat(const MediaFormat& remote, MediaFormat*,
                                     const aud::AudioFormat* capture, bool* canEncode) const {
  const int channels = remoteChannels(remote);
  if (channels == 0) return false;
  if (!capture) return true;
  if (sampleWidth(*capture) != bits) return false;
  if (canEncode) {
    const aud::AudioFormat net = capture->nearestSupported();
    *canEncode = net.channels == channels && net.sampleRate == remote.clockRate;
  }
  return true;
}

std::unique_ptr<AudioEncoder> AudioEncoderFactoryPcm::createEncoder(
    AudioEncoder::Callback* cb, const MediaFormat& format, const aud::AudioFormat& capture) const {
  return std::make_unique<AudioEncoderPcm>(cb, format, capture, info_.bits);
}

namespace {

// The RTP clock is used as the sample rate, with one channel when there are no parameters.
aud::AudioFormat pcmOutputFormat(const MediaFormat& format, int bits) {
  const int channels =
      format.encodingParams.isNull() ? 1 : aud::parseChannelCount(format.encodingParams.c_str());
  return aud::AudioFormat(format.clockRate, channels, bits, aud::AudioFormat::IntBE);
}

}  // namespace

AudioEncoderPcm::AudioEncoderPcm(Callback* cb, const MediaFormat& format,
                                 const aud::AudioFormat& capture, int bits)
    : AudioEncoder(cb, format, capture),
      out_(pcmOutputFormat(format, bits)),
      converter_(capture, out_) {}

void AudioEncoderPcm::encode(const void* data, int frames, uint64_t position, int maxPayload) {
  // PCM timestamps count output samples, so the position is rescaled from the capture rate to the
  // output rate. A gap sets the marker for the next packet.
  if (position != expected_) {
    timestamp_ = position * static_cast<uint64_t>(out_.sampleRate) /
                 static_cast<uint64_t>(capture_.sampleRate);
    converter_.reset();
    marker_ = true;
  }
  expected_ = position + static_cast<uint64_t>(frames);
  int n = 0;
  const auto* p = static_cast<const uint8_t*>(converter_.convert(data, frames, &n));
  const int frameBytes = out_.bytesPerFrame();
  // Whole frames per packet: 1200 bytes of 16-bit stereo (4 bytes a frame) gives 300.
  const int perPacket = maxPayload / frameBytes;
  PLAT_ASSERT_MSG(perPacket > 0, "ticksPerPkt > 0");
  for (int i = 0; i < n; i += perPacket) {
    const int size = std::min(perPacket, n - i);
    const uint8_t* chunk = p + static_cast<size_t>(i) * frameBytes;
    const bool silent = out_.isSilent(chunk, size);
    // A silent chunk is dropped when it follows a silent chunk or a gap, and a packet after a
    // silent chunk carries the marker. The timestamp advances in both cases.
    if (!(silent && marker_)) cb_->packet(marker_, timestamp_, chunk, size * frameBytes);
    timestamp_ += static_cast<uint64_t>(size);
    marker_ = silent;
  }
}

// --- registry --------------------------------------------------------------------------------

void AudioCodecMgr::addToOffer(SdpMedia& media, int& next, const aud::AudioFormat* capture) const {
  // Formats are offered in factory order, and at least one factory must be registered.
  PLAT_ASSERT(haveFactories());
  for (const AudioCodecFactory* f : factories_)
    f->info().addToOffer(media, next, capture);
}

// Every factory whose name matches adds a format; with no match nothing is added.
void AudioCodecMgr::offerFormat(const MediaFormat& format, SdpMedia& media, int& next) const {
  for (const AudioCodecFactory* f : factories_)
    if (strcmp(f->name(), format.encodingName.c_str()) == 0)
      f->info().offerFormat(format, media, next);
}

bool AudioCodecMgr::acceptFormat(const MediaFormat& remote, MediaFormat* local,
                                 const aud::AudioFormat* capture, bool* canEncode) const {
  // A format without an encoding name is never accepted.
  if (remote.encodingName.isNull()) return false;
  for (const AudioCodecFactory* f : factories_)
    if (strcmp(f->name(), remote.encodingName.c_str()) == 0 &&
        f->info().acceptFormat(remote, local, capture, canEncode))
      return true;
  return false;
}

AudioEncoderMgr& AudioEncoderMgr::instance() {
  static AudioEncoderMgr mgr;
  return mgr;
}

// Adding a factory already present, or removing one that is absent, changes nothing.
void AudioEncoderMgr::registerFactory(const AudioEncoderFactory* factory, bool add) {
  auto it = std::find(factories_.begin(), factories_.end(), factory);
  if (add && it == factories_.end()) factories_.push_back(factory);
  if (!add && it != factories_.end()) factories_.erase(it);
}

// A null or unregistered name throws with type name BadAudioCodec.
const AudioEncoderFactory& AudioEncoderMgr::getFactory(const char* encodingName) const {
  for (const AudioCodecFactory* f : factories_)
    if (encodingName && strcmp(f->name(), encodingName) == 0)
      return static_cast<const AudioEncoderFactory&>(*f);
  throw plat::Exception("AudioCodec %s not registered", encodingName ? encodingName : "(null)")
      .setTypeName("BadAudioCodec");
}

// The media's own order decides the preference: the first format that is accepted and encodable
// wins. A format with an unregistered encoding name makes getFactory throw, which ends the search.
const MediaFormat* AudioEncoderMgr::chooseFormat(const SdpMedia& media,
                                                 const aud::AudioFormat& capture) const {
  for (const MediaFormat& f : media.formats) {
    bool canEncode = false;
    if (getFactory(f.encodingName.c_str()).info().acceptFormat(f, nullptr, &capture, &canEncode) &&
        canEncode)
      return &f;
  }
  return nullptr;
}

// Each factory is a function-local static, built on first use.
const AudioEncoderFactory& opusFactory() {
  static AudioEncoderFactoryOpus f;
  return f;
}

const AudioEncoderFactory& pcm16Factory() {
  static AudioEncoderFactoryPcm f(16);
  return f;
}

const AudioEncoderFactory& pcm24Factory() {
  static AudioEncoderFactoryPcm f(24);
  return f;
}

}  // namespace rtp
