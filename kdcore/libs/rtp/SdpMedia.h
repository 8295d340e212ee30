// One media section of a session description: the "m=" line and the lines below it, parsed,
// printed, summarised in the log, and the checks and lookups that offer and answer apply to it.
// The dialect: CR LF line ends, fields split at single blanks, exact case-sensitive comparisons.

#pragma once

#include <plat/String.h>
#include <plat/Uuid.h>

#include <cstdint>
#include <map>
#include <vector>

namespace plat {
class LogSrc;
}
namespace rdr {
class OutStream;
}

namespace rtp {

// Seen from the description's author: bit 0 it sends, bit 1 it receives.
enum SdpDirection : int {
  kSdpInactive = 0,
  kSdpSendOnly = 1,
  kSdpRecvOnly = 2,
  kSdpSendRecv = 3,
};
const char* sdpDirectionName(int direction);
// The same set seen from the other side.
inline SdpDirection sdpSwapped(int direction) {
  return static_cast<SdpDirection>((direction & 1) << 1 | (direction & 2) >> 1);
}

// The lines of a description being parsed; the parser takes them one at a time. The text is a
// private copy cut in place.
class SdpLines {
 public:
  explicit SdpLines(const char* text);
  ~SdpLines();
  SdpLines(const SdpLines&) = delete;
  SdpLines& operator=(const SdpLines&) = delete;

  bool atEnd() const { return !rest || !*rest; }
  bool nextBegins(const char* prefix) const;
  // The next line, cut off the rest; null at the end.
  char* take();

  // The unparsed text; null once the last line was taken.
  char* rest;

 private:
  char* text_;
};

struct MediaFormat {
  MediaFormat() = default;
  MediaFormat(int payloadType, const char* encodingName, int clockRate,
              const char* encodingParams = nullptr, const char* fmtp = nullptr)
      : payloadType(payloadType),
        clockRate(clockRate),
        encodingName(encodingName),
        encodingParams(encodingParams),
        fmtp(fmtp) {}

  // Same payload type, name, clock rate and parameters; the fmtp is not compared.
  bool sameCodec(const MediaFormat& other) const;
  // The fmtp's "name=value" pieces, split at ";" and trimmed; the later of two names wins.
  std::map<plat::String, plat::String> fmtpParams() const;

  int payloadType = 0;
  int clockRate = -1;
  plat::String encodingName;
  plat::String encodingParams;
  plat::String fmtp;
};

struct SdpRtcpFb {
  // Equal payload type, or "*" on this side, and equal texts.
  bool accepts(const SdpRtcpFb& other) const;
  bool operator==(const SdpRtcpFb&) const = default;

  int payloadType = -1;  // -1: "*", every format
  plat::String type;
  plat::String param;
  plat::String extra;
};

struct SdpSsrc {
  uint32_t ssrc = 0;
  plat::String cname;
  std::vector<plat::String> attributes;
};

class SdpMedia {
 public:
  SdpMedia() = default;
  SdpMedia(const char* media, int port, const char* protocol,
           std::vector<MediaFormat> formats = {});

  // Reads the section at the cursor (which must stand at an "m=" line) and leaves the cursor at
  // the first line that is not the section's. Throws plat::Exception (plat::BadNum for numbers).
  static SdpMedia parse(SdpLines* lines);

  // The printed section, without a leading or trailing CR LF.
  void write(rdr::OutStream& out) const;
  void log(plat::LogSrc& logSrc) const;

  bool isRtpAudioVideo() const;
  // A section a remote description bundles: RTP audio and video need "rtcp-mux", and an SSRC
  // when the remote sends.
  void checkOffered() const;
  // This section of a remote answer against our offer's section at the same position.
  void checkAnswer(const SdpMedia& offer) const;
  // A format of the list whose payload type this section uses for another codec.
  bool conflictsWith(const std::vector<MediaFormat>& list) const;
  const MediaFormat* findFormat(int payloadType) const;
  bool hasAttribute(const char* text) const;
  bool hasSsrc(uint32_t ssrc) const;
  SdpSsrc* findSsrc(uint32_t ssrc);
  // Declines an offered section: port 0, inactive, the same media, protocol, mid and formats.
  SdpMedia rejectedCopy() const;
  // Ours that theirs accept, then theirs that ours accept, without repeats.
  static std::vector<SdpRtcpFb> commonRtcpFbs(const std::vector<SdpRtcpFb>& theirs,
                                              const std::vector<SdpRtcpFb>& ours);

  plat::String media;
  int port = 0;
  plat::String protocol;
  plat::String mid;
  SdpDirection direction = kSdpInactive;
  std::vector<plat::String> lines;
  std::vector<plat::String> attributes;
  std::vector<MediaFormat> formats;
  std::vector<SdpRtcpFb> rtcpFbs;
  std::vector<SdpSsrc> ssrcs;
  // The track that built or adopted the section; neither printed nor parsed.
  plat::Uuid trackId;

 private:
  void parseAttribute(char* text);
  MediaFormat& formatFor(const char* field, const char* attr);
};

// A whole decimal number within 0..max, nothing else: no sign, blank or prefix.
uint64_t parseSdpNumber(const char* text, uint64_t max, const char* message);

}  // namespace rtp
