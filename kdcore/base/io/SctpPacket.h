// SCTP packets and chunks as this system speaks them (RFC 4960 reduced: one stream each way,
// every DATA chunk a whole message, no addresses, checksum written as 0 and never checked).
//
// Writers append to an SctpPacketWriter over a fixed buffer and throw rdr::OutStreamFull when
// it is full. Readers take one chunk (its length field's worth of bytes), return false for a
// malformed one and never throw: every byte they see comes from the network before any
// authentication.

#pragma once

#include <io/Dgram.h>

#include <plat/RangeSet.h>
#include <plat/String.h>

#include <rdr/OutStream.h>

#include <cstdint>

namespace io {

inline bool tsnLess(uint32_t a, uint32_t b) {
  return plat::serialLess(a, b);
}

namespace sctp {

constexpr int kCommonHeaderLen = 12;
constexpr int kChunkHeaderLen = 4;
constexpr int kDataHeaderLen = 16;
constexpr int kInitFixedLen = 20;
constexpr int kSackFixedLen = 16;
constexpr int kMaxPacket = 1500;
constexpr int kCookieLen = 76;

enum ChunkType : uint8_t {
  kData = 0,
  kInit = 1,
  kInitAck = 2,
  kSack = 3,
  kHeartbeat = 4,
  kHeartbeatAck = 5,
  kAbort = 6,
  kShutdown = 7,
  kShutdownAck = 8,
  kError = 9,
  kCookieEcho = 10,
  kCookieAck = 11,
  kShutdownComplete = 14,
  kPad = 0x84,
};

// DATA chunk flags.
constexpr uint8_t kFlagEnd = 0x01;
constexpr uint8_t kFlagBegin = 0x02;
constexpr uint8_t kFlagUnordered = 0x04;
constexpr uint8_t kFlagImmediate = 0x08;
// ABORT and SHUTDOWN COMPLETE: the tag is the sender's own (reflected).
constexpr uint8_t kFlagTagReflected = 0x01;

enum ParamType : uint16_t {
  kParamHeartbeatInfo = 1,
  kParamStateCookie = 7,
  kParamPad = 0x8005,
};

enum CauseCode : uint16_t {
  kCauseUnrecognizedChunk = 6,
  kCauseCookieWhileShuttingDown = 10,
  kCauseUserAbort = 12,
};

// The name the association logs for a chunk type, or null for a type it does not know.
const char* chunkName(uint8_t type);

inline int padded(int length) {
  return (length + 3) & ~3;
}

}  // namespace sctp

struct SctpCommonHeader {
  uint16_t sourcePort = 0;
  uint16_t destPort = 0;
  uint32_t verificationTag = 0;
};

// False for a datagram shorter than a common header.
bool parseCommonHeader(Packet packet, SctpCommonHeader& out);

// Walks the chunks after the common header. Stops at the end, or at a chunk whose length field
// is below 4 or reaches past the packet (invalid() tells which).
class SctpChunkWalker {
 public:
  explicit SctpChunkWalker(Packet packet) : packet_(packet), offset_(sctp::kCommonHeaderLen) {}

  // The next chunk, its length being its length field (padding excluded).
  bool next(Packet& chunk);
  bool invalid() const { return invalid_; }

 private:
  Packet packet_;
  int offset_;
  bool invalid_ = false;
};

struct SctpDataInfo {
  uint8_t flags = 0;
  uint32_t tsn = 0;
  uint16_t streamId = 0;
  uint16_t ssn = 0;  // 0 for an unordered chunk, whatever the bytes say
  uint32_t ppid = 0;
  Packet data;
};

struct SctpInitInfo {
  uint32_t initiateTag = 0;
  uint32_t arwnd = 0;
  uint16_t outStreams = 0;
  uint16_t inStreams = 0;
  uint32_t initialTsn = 0;
};

struct SctpCookieInfo {
  uint32_t peerTag = 0;
  uint32_t peerArwnd = 0;  // as received, not clamped
  uint32_t peerInitialTsn = 0;
  uint32_t ownInitialTsn = 0;
  int64_t created = 0;
};

bool parseDataChunk(Packet chunk, SctpDataInfo& out);
// a_rwnd of 2^31 and above reads as 2^31 - 1.
bool parseInitChunk(Packet chunk, SctpInitInfo& out);
// The cookie is copied into cookieBuf; a cookie larger than bufSize makes the chunk invalid.
bool parseInitAckChunk(Packet chunk, SctpInitInfo& out, uint8_t* cookieBuf, int bufSize,
                       int& cookieLen);
// The gap blocks become ranges [ack + start, ack + end + 1), appended to the cleared list.
bool parseSackChunk(Packet chunk, uint32_t& cumulativeAck, uint32_t& arwnd,
                    plat::RangeList& ranges);
bool parseHeartbeatInfo(Packet chunk, Packet& info);
// A cookie this association wrote, at most 600 s ago. ownTag is the association's tag; while it
// is 0 any tag is accepted and stored. An invalid cookie changes nothing.
bool validateStateCookie(Packet cookie, Packet secret, uint32_t& ownTag, SctpCookieInfo& out);
// The causes of a received ABORT or ERROR, for the log.
plat::String describeErrorCauses(Packet chunk);

class SctpPacketWriter : public rdr::FixedMemOutStream {
 public:
  SctpPacketWriter(void* buf, int size) : rdr::FixedMemOutStream(buf, size) {}

  Packet packet() const { return Packet{static_cast<int>(ptr - start), start}; }
  // Drops what was written after the first length bytes (to reuse a common header).
  void truncate(int length) {
    PLAT_ASSERT(length >= 0 && start + length <= ptr);
    ptr = start + length;
  }

  void writeCommonHeader(uint16_t sourcePort, uint16_t destPort, uint32_t verificationTag);
  // Always a whole message (B and E set); the SSN is written as 0 when unordered.
  void writeDataChunk(bool unordered, bool immediate, uint32_t tsn, uint16_t streamId, uint16_t ssn,
                      Packet data);
  // The same chunk with its length bytes of user data left unwritten, for a sender that gives
  // them from where they lie; the room stays taken and the padding is written. Returns the
  // offset of the data in the packet.
  int writeDataChunkLeavingData(bool unordered, bool immediate, uint32_t tsn, uint16_t streamId,
                                uint16_t ssn, int length);
  // Padded with a PAD parameter so that the packet reaches wantedSize.
  void writeInitChunk(uint32_t initiateTag, uint32_t arwnd, uint16_t outStreams, uint16_t inStreams,
                      uint32_t initialTsn, int wantedSize);
  void writeInitAckChunk(uint32_t initiateTag, uint32_t arwnd, uint16_t outStreams,
                         uint16_t inStreams, uint32_t initialTsn, Packet cookie);
  // The 76-byte state cookie: marker, own tag, bytes 4..19 of the peer's INIT, own initial TSN,
  // creation time, HMAC-SHA-256 under the secret.
  void writeStateCookie(Packet secret, uint32_t ownTag, Packet peerInit, uint32_t ownInitialTsn);
  void writeCookieEchoChunk(Packet cookie);
  void writeCookieAckChunk() { writeEmptyChunk(sctp::kCookieAck); }
  // The first n ranges as gap blocks relative to the cumulative ack.
  void writeSackChunk(uint32_t cumulativeAck, uint32_t arwnd, const plat::RangeList& ranges, int n);
  void writeHeartbeatChunk(Packet info) { writeHeartbeat(sctp::kHeartbeat, info); }
  void writeHeartbeatAckChunk(Packet info) { writeHeartbeat(sctp::kHeartbeatAck, info); }
  // Brings the packet to wantedSize (rounded up to 4); nothing when it is already that long.
  void writePadChunk(int wantedSize);
  void writeShutdownChunk(uint32_t cumulativeAck);
  void writeShutdownAckChunk() { writeEmptyChunk(sctp::kShutdownAck); }
  void writeShutdownCompleteChunk() { writeEmptyChunk(sctp::kShutdownComplete); }
  void writeAbortChunk(const char* reason);
  // Carries the chunk back when the packet has room for it, else an empty cause.
  void writeUnrecognizedChunkError(Packet chunk);
  void writeCookieWhileShuttingDownError();

 private:
  void writeChunkHeader(uint8_t type, uint8_t flags, int length);
  void writeDataHeader(bool unordered, bool immediate, uint32_t tsn, uint16_t streamId,
                       uint16_t ssn, int dataLength);
  void writeEmptyChunk(uint8_t type) { writeChunkHeader(type, 0, sctp::kChunkHeaderLen); }
  void writeHeartbeat(uint8_t type, Packet info);
  void writeBody(Packet bytes);
  void writeZeros(int n);
  void writePadding(int length);
};

// One DATA chunk as the receive and send sides queue it.
struct SctpDataChunk {
  static constexpr int kMaxData = 1500;

  SctpDataChunk() = default;
  SctpDataChunk(const SctpDataChunk& other) { *this = other; }
  SctpDataChunk& operator=(const SctpDataChunk& other);

  uint8_t data[kMaxData];
  int32_t length = 0;
  uint32_t tsn = 0;
  uint16_t ssn = 0;
  uint16_t streamId = 0;
  uint8_t flags = 0;
  bool present = false;
};

// Walks the TSNs in [startTsn, endTsn) whose state a new SACK tells differently from the
// previous one: newly acknowledged ones (acked), ones acknowledged before and no longer, and
// missing ones up to highestTsn. Both lists are sorted disjoint [start, end) ranges.
class SackDeltaIterator {
 public:
  SackDeltaIterator(const plat::RangeList& previous, const plat::RangeList& current,
                    uint32_t startTsn, uint32_t endTsn, uint32_t highestTsn);

  bool done() const { return !tsnLess(tsn_, endTsn_); }
  uint32_t tsn() const { return tsn_; }
  bool acked() const { return acked_; }
  void next();

 private:
  const plat::RangeList& previous_;
  const plat::RangeList& current_;
  uint32_t endTsn_;
  uint32_t highestTsn_;
  size_t prevIndex_ = 0;
  size_t curIndex_ = 0;
  uint32_t tsn_;
  bool acked_ = false;
};

}  // namespace io
