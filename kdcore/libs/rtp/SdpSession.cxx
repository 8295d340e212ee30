/*
 * Parses a session description line by line through an SdpLines cursor, taking the session lines
 * in a fixed order and handing each "m=" section to SdpMedia::parse. Printing writes the origin
 * head, then the stored lines, groups, attributes and media sections, each preceded by CR LF.
 * Logging prints either per-section summaries or the whole text. The checks find the single BUNDLE
 * group and compare an answer against its offer.
 */
#include <rtp/SdpSession.h>

#include <rdr/OutStream.h>

#include <plat/ConfigParameter.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>

#include <cstring>

namespace rtp {

namespace {

// When off, log prints only each media section's summary instead of the raw text.
plat::BoolParameter sdpRawLog("_SdpRawLog", "Log session descriptions as their whole text", false,
                              true);

// Writes no line end after the text; callers pass "\r\n" as the prefix, so the printed result
// never ends in CR LF.
void writeLine(rdr::OutStream& out, const char* prefix, const char* text) {
  out.writeBytes(prefix, plat::strLen(prefix));
  out.writeBytes(text, plat::strLen(text));
}

// Only peeks at the next line; the caller takes it afterwards.
void expect(SdpLines& lines, const char* prefix) {
  if (!lines.nextBegins(prefix)) throw plat::ExceptionFmt("Missing SDP line %s", prefix);
}

}  // namespace

// --- SdpGroup ----------------------------------------------------------------------------------

bool SdpGroup::contains(const char* mid) const {
  for (const plat::String& m : mids)
    if (m == mid) return true;
  return false;
}

void SdpGroup::remove(const char* mid) {
  // Removes every copy of the mid, not just the first.
  std::erase_if(mids, [mid](const plat::String& m) { return m == mid; });
}

plat::String SdpGroup::toString() const {
  plat::DString text("group:");
  text.append(semantics.c_str());
  for (const plat::String& m : mids)
    text.append(" ").append(m.c_str());
  return text.takeString();
}

// --- SdpSession --------------------------------------------------------------------------------

SdpSession::SdpSession(const char* sessionName, uint64_t sessionId, uint64_t sessionVersion)
    : originUser("-"),
      sessionId(sessionId),
      sessionVersion(sessionVersion),
      originAddress("IN IP4 0.0.0.0"),
      sessionName(sessionName) {
  // Kept verbatim and printed in order right after the "s=" line.
  lines.emplace_back("c=IN IP4 0.0.0.0");
  lines.emplace_back("t=0 0");
  // The BUNDLE group starts with no mids.
  groups.emplace_back().semantics = "BUNDLE";
}

SdpSession SdpSession::parse(const char* text) {
  SdpLines lines(text);
  SdpSession s;

  expect(lines, "v=");
  // The "+ 2" skips "v="; a non-number throws BadNum from parseSdpNumber, and any version other
  // than 0 is refused here.
  if (parseSdpNumber(lines.take() + 2, UINT64_MAX, "Bad SDP version") != 0)
    throw plat::BadNum("Bad SDP version");

  expect(lines, "o=");
  char* cursor = lines.take() + 2;
  s.originUser = plat::strTokNext(&cursor, ' ');
  const char* id = plat::strTokNext(&cursor, ' ');
  const char* version = plat::strTokNext(&cursor, ' ');
  // A null cursor after the third field means the line ended there, leaving no address part.
  if (!cursor) throw plat::Exception("Bad SDP line o=");
  s.sessionId = parseSdpNumber(id, UINT64_MAX, "Bad SDP line o=");
  s.sessionVersion = parseSdpNumber(version, UINT64_MAX, "Bad SDP line o=");
  s.originAddress = cursor;

  expect(lines, "s=");
  s.sessionName = lines.take() + 2;
  if (s.sessionName.empty()) throw plat::Exception("Bad SDP line s=");

  // Each type is gathered in turn, so order is enforced: an "i=" after a "c=" stays unread, and
  // expect("t=") then throws.
  for (const char* type : {"i=", "u=", "e=", "p=", "c=", "b="})
    while (lines.nextBegins(type))
      s.lines.emplace_back(lines.take());
  expect(lines, "t=");
  while (lines.nextBegins("t=")) {
    s.lines.emplace_back(lines.take());
    // Each "t=" line may carry its own "r=" lines.
    while (lines.nextBegins("r="))
      s.lines.emplace_back(lines.take());
  }
  for (const char* type : {"z=", "k="})
    while (lines.nextBegins(type))
      s.lines.emplace_back(lines.take());

  while (lines.nextBegins("a=")) {
    char* attr = lines.take() + 2;
    // Groups are parsed apart from other attributes and printed before them, so attribute order
    // can change on a round trip.
    if (plat::strStartsWith(attr, "group:")) {
      char* fields = attr + 6;
      SdpGroup& group = s.groups.emplace_back();
      group.semantics = plat::strTokNext(&fields, ' ');
      while (const char* mid = plat::strTokNext(&fields, ' '))
        group.mids.emplace_back(mid);
    } else {
      s.attributes.emplace_back(attr);
    }
  }
  // Each parse stops at the first line outside its section, which is either the next "m=" or
  // unexpected text.
  while (lines.nextBegins("m="))
    s.media.push_back(SdpMedia::parse(&lines));
  // Any line left over, for example a session line after the media, is refused.
  if (!lines.atEnd()) throw plat::Exception("Trailing SDP data");
  return s;
}

plat::String SdpSession::toString() const {
  rdr::MemOutStream out;
  plat::DString head;
  head.appendFmt("v=%d\r\no=%s %llu %llu %s\r\ns=%s", version, originUser.c_str(),
                 static_cast<unsigned long long>(sessionId),
                 static_cast<unsigned long long>(sessionVersion), originAddress.c_str(),
                 sessionName.c_str());
  out.writeBytes(head.c_str(), head.length());
  for (const plat::String& line : lines)
    writeLine(out, "\r\n", line.c_str());
  for (const SdpGroup& group : groups)
    writeLine(out, "\r\na=", group.toString().c_str());
  for (const plat::String& attr : attributes)
    writeLine(out, "\r\na=", attr.c_str());
  for (const SdpMedia& m : media) {
    out.writeBytes("\r\n", 2);
    m.write(out);
  }
  // The zero byte lets data() be read as a C string below.
  out.writeU8(0);
  return plat::String(reinterpret_cast<const char*>(out.data()));
}

void SdpSession::log(plat::LogSrc& logSrc) const {
  // Nothing is printed or built unless debug output is admitted.
  if (!logSrc.admits(plat::LogSrc::kDebug)) return;
  if (!sdpRawLog.getValue()) {
    for (const SdpMedia& m : media)
      m.log(logSrc);
    return;
  }
  plat::String text = toString();
  // strTokStr cuts the copy in place at each CR LF.
  char* cursor = text.data();
  while (const char* line = plat::strTokStr(&cursor, "\r\n"))
    logSrc.debug("  %s", line);
}

const SdpGroup& SdpSession::bundleGroup() const {
  const SdpGroup* found = nullptr;
  for (const SdpGroup& g : groups) {
    if (g.semantics != "BUNDLE") continue;
    // Exactly one BUNDLE group is accepted; none or two both throw.
    if (found) throw plat::Exception("Unsupported SDP: duplicate BUNDLE group");
    found = &g;
  }
  if (!found) throw plat::Exception("Unsupported SDP: no BUNDLE group");
  return *found;
}

SdpGroup& SdpSession::bundleGroup() {
  // Reuses the const lookup; the cast is sound because this object is not const.
  return const_cast<SdpGroup&>(static_cast<const SdpSession*>(this)->bundleGroup());
}

void SdpSession::checkBundle() const {
  // Each bundled mid must name exactly one section, and that section must pass checkOffered.
  for (const plat::String& mid : bundleGroup().mids) {
    const SdpMedia* found = nullptr;
    for (const SdpMedia& m : media) {
      if (m.mid != mid) continue;
      if (found) throw plat::Exception("Bad SDP: duplicate media for MID");
      found = &m;
    }
    if (!found) throw plat::Exception("Bad SDP: missing media for mid");
    found->checkOffered();
  }
}

void SdpSession::checkOfferPorts() const {
  for (const SdpMedia& m : media)
    if (m.port == 0 && !m.hasAttribute("bundle-only")) throw plat::Exception("Bad SDP port");
}

void SdpSession::checkAnswer(const SdpSession& offer) const {
  // The answer must carry the offer's own session id and version.
  if (sessionId != offer.sessionId || sessionVersion != offer.sessionVersion)
    throw plat::Exception("Mismatched SDP answer");
  const SdpGroup& ours = offer.bundleGroup();
  // The answer may bundle fewer mids than the offer, but none it lacks.
  for (const plat::String& mid : bundleGroup().mids)
    if (!ours.contains(mid.c_str())) throw plat::Exception("Mismatched SDP answer");
  if (media.size() != offer.media.size()) throw plat::Exception("Mismatched SDP answer");
  // Sections are paired by position, not by mid.
  for (size_t i = 0; i < media.size(); ++i)
    media[i].checkAnswer(offer.media[i]);
}

std::vector<uint32_t> SdpSession::allSsrcs() const {
  std::vector<uint32_t> result;
  // Section order, then SSRC order within each; a repeated SSRC appears more than once.
  for (const SdpMedia& m : media)
    for (const SdpSsrc& s : m.ssrcs)
      result.push_back(s.ssrc);
  return result;
}

bool SdpSession::hasSsrc(uint32_t ssrc) const {
  for (const SdpMedia& m : media)
    if (m.hasSsrc(ssrc)) return true;
  return false;
}

}  // namespace rtp
