/*
 * Reads and writes SDP media sections and checks them during negotiation. SdpLines keeps its own
 * copy of the description and cuts it into CRLF lines in place. SdpMedia::parse consumes one m=
 * line, then its i=, c=, b= and k= lines, then its a= attributes. It sorts these into formats,
 * SSRCs, feedback entries, the direction and the mid, and keeps other attributes verbatim. write
 * emits them in a fixed order. checkOffered, checkAnswer, conflictsWith and commonRtcpFbs compare
 * sections during offer/answer.
 */
#include <rtp/SdpMedia.h>

#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/Number.h>

#include <cstdarg>
#include <cstring>

namespace rtp {

namespace {

// Indexed by SdpDirection: parseAttribute casts a matching index straight to the enum, so this
// order must follow its values.
const char* const kDirectionNames[] = {"inactive", "sendonly", "recvonly", "sendrecv"};

void writeFmt(rdr::OutStream& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void writeFmt(rdr::OutStream& out, const char* fmt, ...) {
  plat::DString text;
  va_list args;
  va_start(args, fmt);
  text.appendFmtV(fmt, args);
  va_end(args);
  // Only the formatted characters are written, never the terminating NUL.
  out.writeBytes(text.c_str(), text.length());
}

void writeText(rdr::OutStream& out, const char* prefix, const char* text) {
  out.writeBytes(prefix, plat::strLen(prefix));
  out.writeBytes(text, plat::strLen(text));
}

int parsePayloadType(const char* text, const plat::String& protocol) {
  // Under an RTP/ protocol a payload type is limited to 127. For example, 96 passes under RTP/AVPF
  // and 200 throws; other protocols accept any int.
  bool rtp = std::strstr(protocol.c_str() ? protocol.c_str() : "", "RTP/") != nullptr;
  return static_cast<int>(parseSdpNumber(text, rtp ? 127 : 2147483647, "Bad SDP payload type"));
}

[[noreturn]] void badAttr(const char* attr) {
  throw plat::ExceptionFmt("Bad SDP %s attr", attr);
}

}  // namespace

const char* sdpDirectionName(int direction) {
  PLAT_ASSERT(direction >= 0 && direction <= 3);
  return kDirectionNames[direction];
}

uint64_t parseSdpNumber(const char* text, uint64_t max, const char* message) {
  if (!text || !*text) throw plat::BadNum(message);
  uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') throw plat::BadNum(message);
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Overflow is tested before multiplying. With max 127, "127" passes (12 is not above
    // (127-7)/10 = 12), while "128" throws (12 is above 11). Signs, spaces and an empty or null
    // text throw as well.
    if (value > (max - digit) / 10) throw plat::BadNum(message);
    value = value * 10 + digit;
  }
  return value;
}

// --- SdpLines ----------------------------------------------------------------------------------

SdpLines::SdpLines(const char* text) : text_(plat::strDup(text ? text : "")) {
  // Owning a copy lets take() write NULs into it.
  rest = text_;
}

SdpLines::~SdpLines() {
  delete[] text_;
}

bool SdpLines::nextBegins(const char* prefix) const {
  return rest && plat::strStartsWith(rest, prefix);
}

char* SdpLines::take() {
  if (!rest) return nullptr;
  char* line = rest;
  // Only CRLF separates lines: a bare LF stays inside the line. A last line without CRLF sets rest
  // to null, and a final CRLF leaves one empty line to take.
  char* crlf = std::strstr(rest, "\r\n");
  if (crlf) {
    *crlf = '\0';
    rest = crlf + 2;
  } else {
    rest = nullptr;
  }
  return line;
}

// --- formats and feedback ------------------------------------------------------------------------

bool MediaFormat::sameCodec(const MediaFormat& other) const {
  return payloadType == other.payloadType && encodingName == other.encodingName &&
         clockRate == other.clockRate && encodingParams == other.encodingParams;
}

std::map<plat::String, plat::String> MediaFormat::fmtpParams() const {
  std::map<plat::String, plat::String> params;
  if (fmtp.isNull()) return params;
  plat::String copy = fmtp;
  char* cursor = copy.data();
  // Pieces are split on ';' and trimmed, and those without '=' are skipped. For example, "a=1; b"
  // yields only a = "1". A key that repeats keeps its last value.
  while (char* piece = plat::strTokNext(&cursor, ';')) {
    const char* blanks = " \t\r\n\v\f";
    while (*piece && std::strchr(blanks, *piece))
      ++piece;
    char* end = piece + std::strlen(piece);
    while (end > piece && std::strchr(blanks, end[-1]))
      *--end = '\0';
    char* eq = std::strchr(piece, '=');
    if (!eq) continue;
    *eq = '\0';
    params[plat::String(piece)] = plat::String(eq + 1);
  }
  return params;
}

bool SdpRtcpFb::accepts(const SdpRtcpFb& other) const {
  // The wildcard -1 matches on this side only, so accepts is not symmetric.
  return (payloadType == -1 || payloadType == other.payloadType) && type == other.type &&
         param == other.param && extra == other.extra;
}

// --- SdpMedia ----------------------------------------------------------------------------------

SdpMedia::SdpMedia(const char* media, int port, const char* protocol,
                   std::vector<MediaFormat> formats)
    : media(media), port(port), protocol(protocol), formats(std::move(formats)) {}

SdpMedia SdpMedia::parse(SdpLines* lines) {
  PLAT_ASSERT(plat::strStartsWith(lines->rest, "m="));
  SdpMedia m;
  m.direction = kSdpSendRecv;
  // rest must start at "m="; the + 2 skips it.
  char* cursor = lines->take() + 2;
  m.media = plat::strTokNext(&cursor, ' ');
  const char* port = plat::strTokNext(&cursor, ' ');
  m.port = static_cast<int>(parseSdpNumber(port, 65535, "Bad SDP line m= port"));
  m.protocol = plat::strTokNext(&cursor, ' ');
  // A null cursor after the protocol means the m= line lists no formats.
  if (!cursor) throw plat::Exception("Bad SDP line m=");
  while (const char* field = plat::strTokNext(&cursor, ' ')) {
    MediaFormat format;
    format.payloadType = parsePayloadType(field, m.protocol);
    m.formats.push_back(std::move(format));
  }

  // The four types are taken only in this order. A line out of that order, such as c= after b=,
  // ends the section and is left in lines for the caller.
  for (const char* type : {"i=", "c=", "b=", "k="})
    while (lines->nextBegins(type))
      m.lines.emplace_back(lines->take());
  while (lines->nextBegins("a="))
    m.parseAttribute(lines->take() + 2);

  for (const SdpSsrc& s : m.ssrcs)
    if (s.cname.isNull()) throw plat::Exception("Missing SDP ssrc: cname: attr");
  return m;
}

MediaFormat& SdpMedia::formatFor(const char* field, const char* attr) {
  // Attributes may name only payload types listed on the m= line; any other throws through
  // badAttr, which never returns.
  int pt = parsePayloadType(field, protocol);
  for (MediaFormat& f : formats)
    if (f.payloadType == pt) return f;
  badAttr(attr);
}

void SdpMedia::parseAttribute(char* text) {
  for (int d = 0; d < 4; ++d) {
    if (std::strcmp(text, kDirectionNames[d]) == 0) {
      direction = static_cast<SdpDirection>(d);
      return;
    }
  }
  if (plat::strStartsWith(text, "mid:")) {
    mid = text + 4;
  } else if (plat::strStartsWith(text, "ssrc:")) {
    // Lines are grouped by SSRC number into one entry. cname may appear once per SSRC; its other
    // attributes are kept as raw text.
    char* cursor = text + 5;
    const char* number = plat::strTokNext(&cursor, ' ');
    uint32_t ssrc =
        static_cast<uint32_t>(parseSdpNumber(number, 0xFFFFFFFFu, "Bad SDP ssrc: attr"));
    if (!cursor || !*cursor) throw plat::Exception("Truncated SDP attr");
    SdpSsrc* entry = findSsrc(ssrc);
    if (!entry) {
      entry = &ssrcs.emplace_back();
      entry->ssrc = ssrc;
    }
    if (plat::strStartsWith(cursor, "cname:")) {
      if (!entry->cname.isNull()) throw plat::Exception("Repeated SDP ssrc: cname: attr");
      entry->cname = cursor + 6;
    } else {
      entry->attributes.emplace_back(cursor);
    }
  } else if (plat::strStartsWith(text, "rtcp-fb:")) {
    char* cursor = text + 8;
    const char* field = plat::strTokNext(&cursor, ' ');
    SdpRtcpFb fb;
    // "*" is stored as -1, the wildcard that accepts() matches against any payload type.
    fb.payloadType = *field == '*' ? -1 : formatFor(field, "rtcp-fb:").payloadType;
    fb.type = plat::strTokNext(&cursor, ' ');
    fb.param = plat::strTokNext(&cursor, ' ');
    fb.extra = cursor;
    rtcpFbs.push_back(std::move(fb));
  } else if (plat::strStartsWith(text, "rtpmap:")) {
    char* cursor = text + 7;
    MediaFormat& f = formatFor(plat::strTokNext(&cursor, ' '), "rtpmap:");
    if (!f.encodingName.isNull()) throw plat::Exception("Duplicate SDP rtpmap: attr");
    const char* name = plat::strTokNext(&cursor, '/');
    // For example, "111 opus/48000/2" gives the name opus, clock rate 48000 and encodingParams
    // "2"; with no third part encodingParams stays null.
    const char* rate = plat::strTokNext(&cursor, '/');
    if (!name || !rate) badAttr("rtpmap:");
    f.clockRate = static_cast<int>(parseSdpNumber(rate, 2147483647, "Bad SDP rtpmap: attr"));
    f.encodingName = name;
    f.encodingParams = cursor;
  } else if (plat::strStartsWith(text, "fmtp:")) {
    char* cursor = text + 5;
    MediaFormat& f = formatFor(plat::strTokNext(&cursor, ' '), "fmtp:");
    if (!f.fmtp.isNull()) throw plat::Exception("Duplicate SDP fmtp: attr");
    // Everything after the payload type is kept whole; fmtpParams splits it later.
    if (cursor) f.fmtp = cursor;
  } else {
    attributes.emplace_back(text);
  }
}

void SdpMedia::write(rdr::OutStream& out) const {
  PLAT_ASSERT_WARN(!formats.empty());
  // Each line after the m= line is preceded by CRLF; the caller adds the section's final line end.
  writeFmt(out, "m=%s %d %s", media.c_str(), port, protocol.c_str());
  for (const MediaFormat& f : formats)
    writeFmt(out, " %d", f.payloadType);
  for (const plat::String& line : lines)
    writeText(out, "\r\n", line.c_str());
  if (!mid.isNull()) writeText(out, "\r\na=mid:", mid.c_str());
  for (const MediaFormat& f : formats) {
    // Formats with no encoding name get no rtpmap or fmtp line; only their payload type appears on
    // the m= line.
    if (f.encodingName.isNull()) continue;
    writeFmt(out, "\r\na=rtpmap:%d %s/%d", f.payloadType, f.encodingName.c_str(), f.clockRate);
    if (!f.encodingParams.isNull()) writeText(out, "/", f.encodingParams.c_str());
    if (!f.fmtp.isNull()) writeFmt(out, "\r\na=fmtp:%d %s", f.payloadType, f.fmtp.c_str());
  }
  for (const SdpRtcpFb& fb : rtcpFbs) {
    out.writeBytes("\r\na=rtcp-fb:", 12);
    if (fb.payloadType == -1)
      out.writeU8('*');
    else
      writeFmt(out, "%d", fb.payloadType);
    for (const plat::String* s : {&fb.type, &fb.param, &fb.extra})
      if (!s->isNull()) writeText(out, " ", s->c_str());
  }
  for (const SdpSsrc& s : ssrcs) {
    writeFmt(out, "\r\na=ssrc:%u cname:%s", s.ssrc, s.cname.c_str());
    for (const plat::String& a : s.attributes)
      writeFmt(out, "\r\na=ssrc:%u %s", s.ssrc, a.c_str());
  }
  // RTP sections always state their direction; other sections state it only when it is not the
  // sendrecv default.
  if (std::strstr(protocol.c_str() ? protocol.c_str() : "", "RTP/") || direction != kSdpSendRecv)
    writeText(out, "\r\na=", sdpDirectionName(direction));
  for (const plat::String& a : attributes)
    writeText(out, "\r\na=", a.c_str());
}

void SdpMedia::log(plat::LogSrc& logSrc) const {
  if (!logSrc.admits(plat::LogSrc::kDebug)) return;
  plat::DString line;
  line.appendFmt("  %s %s stream (", protocol.c_str(), media.c_str());
  if (!mid.isNull()) line.appendFmt("mid=%s", mid.c_str());
  line.append(" SSRC=");
  for (size_t i = 0; i < ssrcs.size(); ++i)
    line.appendFmt(i ? ",%u" : "%u", ssrcs[i].ssrc);
  line.appendFmt(" direction=%s)", sdpDirectionName(direction));
  logSrc.debug("%s", line.c_str());
  for (const MediaFormat& f : formats) {
    if (f.encodingName.isNull()) {
      logSrc.debug("    <%d>", f.payloadType);
      continue;
    }
    plat::DString text;
    text.appendFmt("    format %d: %s/%d", f.payloadType, f.encodingName.c_str(), f.clockRate);
    if (!f.encodingParams.isNull()) text.appendFmt("/%s", f.encodingParams.c_str());
    if (!f.fmtp.isNull()) text.appendFmt(" fmtp:%s", f.fmtp.c_str());
    logSrc.debug("%s", text.c_str());
  }
}

bool SdpMedia::isRtpAudioVideo() const {
  return (media == "audio" || media == "video") &&
         (protocol == "RTP/AVP" || protocol == "RTP/AVPF");
}

void SdpMedia::checkOffered() const {
  if (!isRtpAudioVideo()) return;
  if (!hasAttribute("rtcp-mux")) throw plat::Exception("Unsupported SDP: no RTCP-mux");
  // A section whose direction has the sendonly bit must list at least one SSRC, so its packets can
  // be routed.
  if ((direction & kSdpSendOnly) && ssrcs.empty()) throw plat::Exception("No RTP SSRC mapping");
}

void SdpMedia::checkAnswer(const SdpMedia& offer) const {
  // The answer must keep the offered media, protocol and mid. It may echo the port or use 0, and
  // it may use only the direction bits of the offer's swapped direction.
  bool fits = media == offer.media && (port == 0 || port == offer.port) &&
              protocol == offer.protocol && (offer.mid.isNull() || mid == offer.mid) &&
              (direction & ~sdpSwapped(offer.direction)) == 0;
  // Each answered format must equal an offered codec, payload type included, and each feedback
  // entry must be accepted by an offered one; an empty list in the answer passes.
  if (fits && !formats.empty()) {
    fits = !offer.formats.empty();
    for (const MediaFormat& f : formats) {
      bool found = false;
      for (const MediaFormat& o : offer.formats)
        found = found || f.sameCodec(o);
      fits = fits && found;
    }
  }
  if (fits && !rtcpFbs.empty()) {
    fits = !offer.rtcpFbs.empty();
    for (const SdpRtcpFb& fb : rtcpFbs) {
      bool found = false;
      for (const SdpRtcpFb& o : offer.rtcpFbs)
        found = found || o.accepts(fb);
      fits = fits && found;
    }
  }
  if (!fits) throw plat::Exception("Mismatched SDP answer");
  for (const plat::String& a : attributes)
    if (plat::strStartsWith(a.c_str(), "extmap:"))
      throw plat::Exception("Mismatched SDP answer (contains extmap)");
}

bool SdpMedia::conflictsWith(const std::vector<MediaFormat>& list) const {
  for (const MediaFormat& f : list) {
    // Only payload types present in both lists are compared; a type found in just one of them is
    // no conflict.
    const MediaFormat* mine = findFormat(f.payloadType);
    if (mine && !mine->sameCodec(f)) return true;
  }
  return false;
}

const MediaFormat* SdpMedia::findFormat(int payloadType) const {
  for (const MediaFormat& f : formats)
    if (f.payloadType == payloadType) return &f;
  return nullptr;
}

bool SdpMedia::hasAttribute(const char* text) const {
  for (const plat::String& a : attributes)
    if (a == text) return true;
  return false;
}

bool SdpMedia::hasSsrc(uint32_t ssrc) const {
  // The non-const search changes nothing here; the cast only reuses it.
  return const_cast<SdpMedia*>(this)->findSsrc(ssrc) != nullptr;
}

SdpSsrc* SdpMedia::findSsrc(uint32_t ssrc) {
  for (SdpSsrc& s : ssrcs)
    if (s.ssrc == ssrc) return &s;
  return nullptr;
}

SdpMedia SdpMedia::rejectedCopy() const {
  // A rejected section keeps its formats, so the m= line still lists them, but it drops its
  // attributes, SSRCs and feedback. It keeps its mid, with port 0 and direction inactive.
  SdpMedia copy(media.c_str(), 0, protocol.c_str(), formats);
  copy.mid = mid;
  copy.direction = kSdpInactive;
  return copy;
}

std::vector<SdpRtcpFb> SdpMedia::commonRtcpFbs(const std::vector<SdpRtcpFb>& theirs,
                                               const std::vector<SdpRtcpFb>& ours) {
  std::vector<SdpRtcpFb> result;
  auto add = [&result](const SdpRtcpFb& fb) {
    for (const SdpRtcpFb& r : result)
      if (r == fb) return;
    result.push_back(fb);
  };
  // Our entries accepted by theirs come first, then their entries accepted by ours, without
  // duplicates. For example, theirs "* nack" and ours "96 nack" give one entry: 96 accepts only
  // 96.
  for (const SdpRtcpFb& o : ours)
    for (const SdpRtcpFb& t : theirs)
      if (t.accepts(o)) {
        add(o);
        break;
      }
  for (const SdpRtcpFb& t : theirs)
    for (const SdpRtcpFb& o : ours)
      if (o.accepts(t)) {
        add(t);
        break;
      }
  return result;
}

}  // namespace rtp
