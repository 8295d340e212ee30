// A session description as offers and answers carry it: parsed from and printed to the narrow
// dialect spoken with the viewer (CR LF line ends, the session lines in their fixed order,
// exactly one BUNDLE group, RTCP multiplexed on every RTP section), with the checks that decide
// whether a remote offer or answer is acceptable.

#pragma once

#include <rtp/SdpMedia.h>

#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace plat {
class LogSrc;
}

namespace rtp {

struct SdpGroup {
  bool contains(const char* mid) const;
  // Drops every mid equal to it.
  void remove(const char* mid);
  // "group:<semantics> <mid> ..." (the attribute text).
  plat::String toString() const;

  plat::String semantics;
  std::vector<plat::String> mids;
};

class SdpSession {
 public:
  SdpSession() = default;
  // The skeleton of a description we send: one empty BUNDLE group, no media.
  SdpSession(const char* sessionName, uint64_t sessionId, uint64_t sessionVersion);

  // Throws plat::Exception (plat::BadNum for numbers) naming what is wrong.
  static SdpSession parse(const char* text);

  plat::String toString() const;
  void log(plat::LogSrc& logSrc) const;

  SdpGroup& bundleGroup();
  const SdpGroup& bundleGroup() const;
  void checkBundle() const;
  void checkOfferPorts() const;
  // This description, an answer, against the offer it answers.
  void checkAnswer(const SdpSession& offer) const;

  std::vector<uint32_t> allSsrcs() const;
  bool hasSsrc(uint32_t ssrc) const;

  int version = 0;
  plat::String originUser;
  uint64_t sessionId = 0;
  uint64_t sessionVersion = 0;
  plat::String originAddress;
  plat::String sessionName;
  std::vector<plat::String> lines;
  std::vector<plat::String> attributes;
  std::vector<SdpGroup> groups;
  std::vector<SdpMedia> media;
};

}  // namespace rtp
