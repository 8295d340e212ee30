/*
 * Parses and writes the SCTP chunks this association uses. Parsing returns plain structs and views
 * that point into the received bytes. Writing builds chunks on SctpPacketWriter's buffer, with
 * length fields that leave out the padding that follows them. The state cookie is written in
 * writeStateCookie and checked in validateStateCookie, and the two must agree on its byte layout.
 * The file ends with a chunk copy that moves only the bytes in use, and with SackDeltaIterator,
 * which walks the TSNs whose acknowledgement changed between two SACKs.
 */
#include <io/SctpPacket.h>

#include <rdr/BigEndian.h>

#include <crypto/Hmac.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/time.h>

#include <algorithm>
#include <cstring>

namespace io {

namespace {

using namespace sctp;

constexpr uint8_t kCookieMarker[12] = {'K', 'd', 'S', 'c', 't', 'p', 'C', 'o', 'o', 'k', 'i', 'e'};
// The cookie layout is marker 0..11, own tag 12, the peer INIT's tag, arwnd, stream counts and
// initial TSN 16..31, own initial TSN 32, creation time 36..43, and the MAC over those 44 bytes at
// 44..75.
constexpr int kCookieMacOffset = 44;
constexpr int kCookieMacLen = 32;
constexpr int64_t kCookieLifetime = 6'000'000'000;  // 600 s
constexpr uint32_t kMaxArwnd = 0x7fffffff;
constexpr uint32_t kMinArwnd = 100;

// Records how many State Cookie parameters were seen; cookie keeps only the last, so callers that
// need exactly one check the count.
struct ParamWalk {
  int cookies = 0;
  Packet cookie;
};

// The parameters of an INIT or INIT ACK; false when one is malformed.
bool walkParams(Packet chunk, ParamWalk& walk) {
  // No room for a parameter after the fixed part counts as success, as does a trailing stub of
  // four bytes or less after the last parameter.
  if (chunk.length <= kInitFixedLen + 4) return true;
  int offset = kInitFixedLen;
  for (;;) {
    if (chunk.length - offset < 4) return false;
    uint16_t type = rdr::loadU16(chunk.data + offset);
    int length = rdr::loadU16(chunk.data + offset + 2);
    if (length < 4 || length > chunk.length - offset) return false;
    if (type == kParamStateCookie) {
      ++walk.cookies;
      walk.cookie = Packet{length - 4, chunk.data + offset + 4};
    }
    // A parameter's padding may reach past the chunk end; the difference then goes negative and
    // the walk ends successfully.
    offset += padded(length);
    if (chunk.length - offset <= 4) return true;
  }
}

bool parseInitFixed(Packet chunk, SctpInitInfo& out) {
  if (chunk.length < kInitFixedLen) return false;
  // Offsets count from the chunk start, so they include the 4-byte chunk header. The fixed part
  // ends after initialTsn at byte 20.
  out.initiateTag = rdr::loadU32(chunk.data + 4);
  out.arwnd = rdr::loadU32(chunk.data + 8);
  out.outStreams = rdr::loadU16(chunk.data + 12);
  out.inStreams = rdr::loadU16(chunk.data + 14);
  out.initialTsn = rdr::loadU32(chunk.data + 16);
  // Rejects a zero initiate tag, an arwnd below kMinArwnd and zero inbound streams.
  return out.initiateTag != 0 && out.arwnd >= kMinArwnd && out.inStreams != 0;
}

const char* const kCauseNames[] = {
    "Invalid Stream Identifier",
    "Missing Mandatory Parameter",
    "Stale Cookie Error",
    "Out of Resource",
    "Unresolvable Address",
    "Unrecognized Chunk Type",
    "Invalid Mandatory Parameter",
    "Unrecognized Parameters",
    "No User Data",
    "Cookie Received While Shutting Down",
    "Restart of an Association with New Addresses",
    "User Initiated Abort",
    "Protocol Violation",
};

}  // namespace

// Returns nullptr for types it does not name, so callers must check before printing.
const char* sctp::chunkName(uint8_t type) {
  switch (type) {
    case kData:
      return "DATA";
    case kInit:
      return "INIT";
    case kInitAck:
      return "INIT ACK";
    case kSack:
      return "SACK";
    case kHeartbeat:
      return "HEARTBEAT";
    case kHeartbeatAck:
      return "HEARTBEAT ACK";
    case kAbort:
      return "ABORT";
    case kShutdown:
      return "SHUTDOWN";
    case kShutdownAck:
      return "SHUTDOWN ACK";
    case kError:
      return "ERROR";
    case kCookieEcho:
      return "COOKIE ECHO";
    case kCookieAck:
      return "COOKIE ACK";
    case kShutdownComplete:
      return "SHUTDOWN COMPLETE";
    case kPad:
      return "PAD";
    default:
      return nullptr;
  }
}

bool parseCommonHeader(Packet packet, SctpCommonHeader& out) {
  // Only the ports and verification tag are read; the checksum at bytes 8..11 is left to the
  // caller.
  if (packet.length < kCommonHeaderLen) return false;
  out.sourcePort = rdr::loadU16(packet.data);
  out.destPort = rdr::loadU16(packet.data + 2);
  out.verificationTag = rdr::loadU32(packet.data + 4);
  return true;
}

bool SctpChunkWalker::next(Packet& chunk) {
  // Trailing bytes shorter than a chunk header end the walk quietly. A bad length sets invalid_,
  // which makes every later call return false.
  if (invalid_ || packet_.length - offset_ < kChunkHeaderLen) return false;
  int length = rdr::loadU16(packet_.data + offset_ + 2);
  if (length < kChunkHeaderLen || length > packet_.length - offset_) {
    invalid_ = true;
    return false;
  }
  chunk = Packet{length, packet_.data + offset_};
  offset_ += padded(length);
  return true;
}

bool parseDataChunk(Packet chunk, SctpDataInfo& out) {
  // At least one payload byte is required. The resulting data view points into the chunk, so it
  // lives only as long as the packet buffer.
  if (chunk.length < kDataHeaderLen + 1) return false;
  out.flags = chunk.data[1];
  out.tsn = rdr::loadU32(chunk.data + 4);
  out.streamId = rdr::loadU16(chunk.data + 8);
  out.ssn = (out.flags & kFlagUnordered) ? 0 : rdr::loadU16(chunk.data + 10);
  out.ppid = rdr::loadU32(chunk.data + 12);
  out.data = Packet{chunk.length - kDataHeaderLen, chunk.data + kDataHeaderLen};
  return true;
}

bool parseInitChunk(Packet chunk, SctpInitInfo& out) {
  ParamWalk walk;
  // The peer must offer exactly one outbound stream, matching the single stream this side sends.
  // The arwnd is clamped so it fits a signed 32-bit window.
  if (!parseInitFixed(chunk, out) || out.outStreams != 1 || !walkParams(chunk, walk)) return false;
  out.arwnd = std::min(out.arwnd, kMaxArwnd);
  return true;
}

bool parseInitAckChunk(Packet chunk, SctpInitInfo& out, uint8_t* cookieBuf, int bufSize,
                       int& cookieLen) {
  ParamWalk walk;
  if (!parseInitFixed(chunk, out) || out.outStreams == 0 || !walkParams(chunk, walk) ||
      walk.cookies != 1 || walk.cookie.length > bufSize)
    return false;
  // The cookie is copied out because the view returned by walkParams points into the packet.
  if (walk.cookie.length > 0) memcpy(cookieBuf, walk.cookie.data, walk.cookie.length);
  cookieLen = walk.cookie.length;
  return true;
}

bool parseSackChunk(Packet chunk, uint32_t& cumulativeAck, uint32_t& arwnd,
                    plat::RangeList& ranges) {
  // Cleared first, so ranges is empty on every failure; cumulativeAck and arwnd are written only
  // on success.
  ranges.clear();
  if (chunk.length < kSackFixedLen) return false;
  int blocks = rdr::loadU16(chunk.data + 12);
  if (chunk.length - kSackFixedLen < 4 * blocks) return false;
  uint32_t ack = rdr::loadU32(chunk.data + 4);
  uint32_t minStart = 1;
  for (int i = 0; i < blocks; ++i) {
    const uint8_t* p = chunk.data + kSackFixedLen + 4 * i;
    uint32_t start = rdr::loadU16(p);
    uint32_t end = rdr::loadU16(p + 2);
    // Blocks must be ascending and separated by at least one missing TSN. For example, with ack
    // 100, block (2,4) becomes [102,105), and the next block's start must then be at least 6.
    if (end < start || start < minStart) {
      ranges.clear();
      return false;
    }
    ranges.pushBack(plat::SerialRange{ack + start, ack + end + 1});
    minStart = end + 2;
  }
  cumulativeAck = ack;
  arwnd = std::min(rdr::loadU32(chunk.data + 8), kMaxArwnd);
  return true;
}

bool parseHeartbeatInfo(Packet chunk, Packet& info) {
  if (chunk.length < 8) return false;
  // The parameter starts at chunk offset 4, and its length includes its own 4-byte header.
  int length = rdr::loadU16(chunk.data + 6);
  if (rdr::loadU16(chunk.data + 4) != kParamHeartbeatInfo || length < 4 ||
      length > chunk.length - 4)
    return false;
  info = Packet{length - 4, chunk.data + 8};
  return true;
}

bool validateStateCookie(Packet cookie, Packet secret, uint32_t& ownTag, SctpCookieInfo& out) {
  if (cookie.length != kCookieLen) return false;
  const uint8_t* p = cookie.data;
  uint32_t tag = rdr::loadU32(p + 12);
  // An ownTag of zero accepts any tag and is replaced by the cookie's tag once the cookie is
  // valid.
  if (ownTag != 0 && tag != ownTag) return false;
  int64_t created = static_cast<int64_t>(rdr::loadU64(p + 36));
  // Compared as created >= now - lifetime, so a forged time cannot overflow.
  if (created < plat::monotonicNow() - kCookieLifetime) return false;
  // The cheap checks on tag, age and marker run before the HMAC is computed.
  if (memcmp(p, kCookieMarker, sizeof(kCookieMarker)) != 0 || secret.length <= 0) return false;
  uint8_t mac[kCookieMacLen];
  crypto::Hmac hmac(256, secret);
  hmac.update(p, kCookieMacOffset);
  hmac.finish(mac, sizeof(mac));
  // A constant-time comparison of the recomputed MAC. The local copy is then scrubbed.
  bool valid = plat::constTimeEqual(mac, p + kCookieMacOffset, kCookieMacLen);
  plat::secureZero(mac, sizeof(mac));
  if (!valid) return false;
  ownTag = tag;
  out.peerTag = rdr::loadU32(p + 16);
  out.peerArwnd = rdr::loadU32(p + 20);
  out.peerInitialTsn = rdr::loadU32(p + 28);
  out.ownInitialTsn = rdr::loadU32(p + 32);
  out.created = created;
  return true;
}

plat::String describeErrorCauses(Packet chunk) {
  plat::DString text;
  int offset = kChunkHeaderLen;
  bool first = true;
  while (chunk.length - offset >= 4) {
    int code = rdr::loadU16(chunk.data + offset);
    int length = rdr::loadU16(chunk.data + offset + 2);
    if (length < 4 || length > chunk.length - offset) break;
    // Codes 1..13 index kCauseNames at code-1.
    if (code >= 1 && code <= 13) {
      if (!first) text.append(",");
      text.append(kCauseNames[code - 1]);
    } else {
      text.appendFmt("%s<unknown cause %d>", first ? "" : ", ", code);
    }
    // For a user abort, the reason text is escaped and appended after the cause name.
    if (code == kCauseUserAbort) {
      plat::String info(reinterpret_cast<const char*>(chunk.data + offset + 4), length - 4);
      plat::String escaped;
      text.appendFmt(" - %s", plat::escapeText(info.c_str(), '\\', escaped));
    }
    first = false;
    // The walk stops at the first cause whose length is malformed, keeping what was already
    // described.
    offset += padded(length);
  }
  // An empty DString may have no buffer, so a null c_str becomes an empty string.
  return plat::String(text.c_str() ? text.c_str() : "");
}

// --- writing ------------------------------------------------------------------------------

void SctpPacketWriter::writeChunkHeader(uint8_t type, uint8_t flags, int length) {
  writeU8(type);
  writeU8(flags);
  writeU16(static_cast<uint16_t>(length));
}

void SctpPacketWriter::writeBody(Packet bytes) {
  if (bytes.length > 0) writeBytes(bytes.data, bytes.length);
}

void SctpPacketWriter::writeZeros(int n) {
  if (n <= 0) return;
  // overrun is asked to make room before the raw memset writes through ptr.
  if (spaceLeft() < n) overrun(n, 1);
  memset(ptr, 0, n);
  ptr += n;
}

void SctpPacketWriter::writePadding(int length) {
  writeZeros(padded(length) - length);
}

void SctpPacketWriter::writeCommonHeader(uint16_t sourcePort, uint16_t destPort,
                                         uint32_t verificationTag) {
  writeU16(sourcePort);
  writeU16(destPort);
  writeU32(verificationTag);
  // The checksum field is written as zero here.
  writeU32(0);
}

void SctpPacketWriter::writeDataHeader(bool unordered, bool immediate, uint32_t tsn,
                                       uint16_t streamId, uint16_t ssn, int dataLength) {
  // Begin and End are always both set, so each DATA chunk carries one whole message. The payload
  // protocol id written below is zero.
  uint8_t flags = kFlagBegin | kFlagEnd;
  if (unordered) flags |= kFlagUnordered;
  if (immediate) flags |= kFlagImmediate;
  writeChunkHeader(kData, flags, kDataHeaderLen + dataLength);
  writeU32(tsn);
  writeU16(streamId);
  writeU16(unordered ? 0 : ssn);
  writeU32(0);
}

void SctpPacketWriter::writeDataChunk(bool unordered, bool immediate, uint32_t tsn,
                                      uint16_t streamId, uint16_t ssn, Packet data) {
  writeDataHeader(unordered, immediate, tsn, streamId, ssn, data.length);
  writeBody(data);
  writePadding(kDataHeaderLen + data.length);
}

int SctpPacketWriter::writeDataChunkLeavingData(bool unordered, bool immediate, uint32_t tsn,
                                                uint16_t streamId, uint16_t ssn, int length) {
  writeDataHeader(unordered, immediate, tsn, streamId, ssn, length);
  // Reserves the payload without writing it and returns the offset where it starts, so the caller
  // can fill it in place later.
  const int at = this->length();
  if (length > 0) {
    if (spaceLeft() < length) overrun(length, 1);
    ptr += length;
  }
  writePadding(kDataHeaderLen + length);
  return at;
}

void SctpPacketWriter::writeInitChunk(uint32_t initiateTag, uint32_t arwnd, uint16_t outStreams,
                                      uint16_t inStreams, uint32_t initialTsn, int wantedSize) {
  int used = length();
  // This pads the whole packet to wantedSize with a PAD parameter. For example, with 12 bytes
  // already used, a 20-byte fixed part and wantedSize 1200, length is 1188. The parameter then
  // spans 1168 bytes, which is 4 bytes of header and 1164 zeros.
  int length = wantedSize > used + kInitFixedLen ? padded(wantedSize - used) : kInitFixedLen;
  writeChunkHeader(kInit, 0, length);
  writeU32(initiateTag);
  writeU32(arwnd);
  writeU16(outStreams);
  writeU16(inStreams);
  writeU32(initialTsn);
  if (length > kInitFixedLen) {
    writeU16(kParamPad);
    writeU16(static_cast<uint16_t>(length - kInitFixedLen));
    writeZeros(length - kInitFixedLen - 4);
  }
}

void SctpPacketWriter::writeInitAckChunk(uint32_t initiateTag, uint32_t arwnd, uint16_t outStreams,
                                         uint16_t inStreams, uint32_t initialTsn, Packet cookie) {
  // The chunk length covers the fixed part, the parameter header and the cookie, but not the
  // padding after the cookie.
  writeChunkHeader(kInitAck, 0, kInitFixedLen + 4 + cookie.length);
  writeU32(initiateTag);
  writeU32(arwnd);
  writeU16(outStreams);
  writeU16(inStreams);
  writeU32(initialTsn);
  writeU16(kParamStateCookie);
  writeU16(static_cast<uint16_t>(cookie.length + 4));
  writeBody(cookie);
  writePadding(cookie.length);
}

void SctpPacketWriter::writeStateCookie(Packet secret, uint32_t ownTag, Packet peerInit,
                                        uint32_t ownInitialTsn) {
  // The 16 bytes copied from peerInit are its tag, arwnd, stream counts and initial TSN. These are
  // the offsets that parseInitFixed reads.
  PLAT_ASSERT(peerInit.length >= kInitFixedLen);
  int startLen = length();
  writeBytes(kCookieMarker, sizeof(kCookieMarker));
  writeU32(ownTag);
  writeBytes(peerInit.data + 4, 16);
  writeU32(ownInitialTsn);
  writeU64(static_cast<uint64_t>(plat::monotonicNow()));
  uint8_t mac[kCookieMacLen];
  crypto::Hmac hmac(256, secret);
  // The MAC covers everything this call wrote so far, which is the 44 bytes that
  // validateStateCookie hashes.
  hmac.update(start + startLen, length() - startLen);
  hmac.finish(mac, sizeof(mac));
  writeBytes(mac, sizeof(mac));
  plat::secureZero(mac, sizeof(mac));
}

void SctpPacketWriter::writeCookieEchoChunk(Packet cookie) {
  writeChunkHeader(kCookieEcho, 0, kChunkHeaderLen + cookie.length);
  writeBody(cookie);
  writePadding(cookie.length);
}

void SctpPacketWriter::writeSackChunk(uint32_t cumulativeAck, uint32_t arwnd,
                                      const plat::RangeList& ranges, int n) {
  // n may be less than ranges.size(), so the chunk length follows n.
  writeChunkHeader(kSack, 0, kSackFixedLen + 4 * n);
  writeU32(cumulativeAck);
  writeU32(arwnd);
  writeU16(static_cast<uint16_t>(n));
  writeU16(0);
  for (int i = 0; i < n; ++i) {
    // This is the inverse of parseSackChunk. The half-open range [102,105) with ack 100 goes back
    // to offsets 2 and 4.
    writeU16(static_cast<uint16_t>(ranges[i].start - cumulativeAck));
    writeU16(static_cast<uint16_t>(ranges[i].end - cumulativeAck - 1));
  }
}

// type lets the same layout serve both HEARTBEAT and HEARTBEAT ACK, echoing the info unchanged.
void SctpPacketWriter::writeHeartbeat(uint8_t type, Packet info) {
  writeChunkHeader(type, 0, info.length + 8);
  writeU16(kParamHeartbeatInfo);
  writeU16(static_cast<uint16_t>(info.length + 4));
  writeBody(info);
  writePadding(info.length);
}

void SctpPacketWriter::writePadChunk(int wantedSize) {
  if (length() >= wantedSize) return;
  // For example, at length 100 with wantedSize 1200, n is 1100. A gap of 1 rounds to a bare 4-byte
  // header with no zeros.
  int n = padded(wantedSize - length());
  writeChunkHeader(kPad, 0, n);
  writeZeros(n - kChunkHeaderLen);
}

void SctpPacketWriter::writeShutdownChunk(uint32_t cumulativeAck) {
  writeChunkHeader(kShutdown, 0, 8);
  writeU32(cumulativeAck);
}

void SctpPacketWriter::writeAbortChunk(const char* reason) {
  int len = plat::strLen(reason);
  // The reason goes into a User-Initiated Abort cause, and both length fields exclude the padding.
  writeChunkHeader(kAbort, 0, len + 8);
  writeU16(kCauseUserAbort);
  writeU16(static_cast<uint16_t>(len + 4));
  writeBody(Packet{len, reinterpret_cast<const uint8_t*>(reason)});
  writePadding(len);
}

void SctpPacketWriter::writeUnrecognizedChunkError(Packet chunk) {
  // When the offending chunk does not fit, the error is still sent, with an empty cause body.
  if (spaceLeft() < chunk.length + 8) chunk = Packet{};
  writeChunkHeader(kError, 0, chunk.length + 8);
  writeU16(kCauseUnrecognizedChunk);
  writeU16(static_cast<uint16_t>(chunk.length + 4));
  writeBody(chunk);
  writePadding(chunk.length);
}

void SctpPacketWriter::writeCookieWhileShuttingDownError() {
  writeChunkHeader(kError, 0, 8);
  writeU16(kCauseCookieWhileShuttingDown);
  writeU16(4);
}

// --- queued chunks and SACK deltas -------------------------------------------------------------

SctpDataChunk& SctpDataChunk::operator=(const SctpDataChunk& other) {
  if (this == &other) return *this;
  // Clamping bounds the memcpy to the array, and only the bytes in use are copied.
  length = std::clamp(other.length, 0, kMaxData);
  memcpy(data, other.data, length);
  tsn = other.tsn;
  ssn = other.ssn;
  streamId = other.streamId;
  flags = other.flags;
  present = other.present;
  return *this;
}

// Starts one TSN early and calls next(), so startTsn itself is examined first.
SackDeltaIterator::SackDeltaIterator(const plat::RangeList& previous,
                                     const plat::RangeList& current, uint32_t startTsn,
                                     uint32_t endTsn, uint32_t highestTsn)
    : previous_(previous),
      current_(current),
      endTsn_(endTsn),
      highestTsn_(highestTsn),
      tsn_(startTsn - 1) {
  PLAT_ASSERT(!tsnLess(endTsn, startTsn));
  next();
}

// This stops at TSNs that are gap-acked now but not before (acked_ true) or were gap-acked before
// but are not now. It also stops at TSNs in neither list up to highestTsn. Runs where the two
// lists agree, and unreported TSNs above highestTsn, are skipped by jumping. For example, with
// previous [105,108), current [105,110), start 101, end 112 and highest 111, it stops at 101..104,
// jumps from 105 to 108, reports 108 and 109 as acked, then stops at 110 and 111.
void SackDeltaIterator::next() {
  ++tsn_;
  acked_ = false;
  while (tsnLess(tsn_, endTsn_)) {
    while (prevIndex_ < previous_.size() && !tsnLess(tsn_, previous_[prevIndex_].end))
      ++prevIndex_;
    while (curIndex_ < current_.size() && !tsnLess(tsn_, current_[curIndex_].end))
      ++curIndex_;
    bool inOld = prevIndex_ < previous_.size() && !tsnLess(tsn_, previous_[prevIndex_].start);
    bool inNew = curIndex_ < current_.size() && !tsnLess(tsn_, current_[curIndex_].start);
    if (inNew && !inOld) {
      acked_ = true;
      return;
    }
    if (inOld && !inNew) return;
    if (!inOld && !inNew && !tsnLess(highestTsn_, tsn_)) return;
    // When both lists cover tsn_, it jumps to the nearer range end, where one of them changes.
    if (inOld && inNew) {
      uint32_t a = previous_[prevIndex_].end;
      uint32_t b = current_[curIndex_].end;
      tsn_ = tsnLess(a, b) ? a : b;
    } else {
      // When neither list covers tsn_ and tsn_ is past highestTsn, it jumps to the next range
      // start, or to endTsn_ when none is left.
      uint32_t a = prevIndex_ < previous_.size() ? previous_[prevIndex_].start : endTsn_;
      uint32_t b = curIndex_ < current_.size() ? current_[curIndex_].start : endTsn_;
      tsn_ = tsnLess(a, b) ? a : b;
    }
  }
}

}  // namespace io
