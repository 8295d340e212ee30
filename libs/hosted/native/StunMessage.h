// STUN (RFC 5389) and TURN (RFC 5766) messages as this program speaks them: every request is
// signed with MESSAGE-INTEGRITY under a key the cloud hands out (no long-term credentials, no
// FINGERPRINT, REALM or NONCE). A parsed message points into the datagram it came from.

#pragma once

#include <plat/ConfigParameter.h>
#include <plat/SmallVector.h>
#include <plat/String.h>

#include <io/IpInfo.h>

#include <rdr/OutStream.h>

#include <cstdint>
#include <vector>

namespace plat {
class LogSrc;
}

namespace hosted {

// The first retransmission interval of every TURN transaction (ms).
extern plat::IntParameter stunRetransmitTime;

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr int kStunHeaderSize = 20;
constexpr int kStunTransactionIdSize = 12;
constexpr int kStunIntegritySize = 20;
// The largest message the program writes.
constexpr int kStunMaxMessageSize = 1500;

enum StunMethod : uint16_t {
  StunBinding = 1,
  StunAllocate = 3,
  StunRefresh = 4,
  StunSend = 6,
  StunData = 7,
  StunCreatePermission = 8,
  StunChannelBind = 9,
};

enum StunClass {
  StunRequest = 0,
  StunIndication = 1,
  StunSuccessResponse = 2,
  StunErrorResponse = 3
};

enum StunAttrType : uint16_t {
  StunUsername = 0x0006,
  StunMessageIntegrity = 0x0008,
  StunErrorCode = 0x0009,
  StunUnknownAttributes = 0x000A,
  StunChannelNumber = 0x000C,
  StunLifetime = 0x000D,
  StunXorPeerAddress = 0x0012,
  StunDataAttr = 0x0013,
  StunXorRelayedAddress = 0x0016,
  StunRequestedTransport = 0x0019,
  StunDontFragment = 0x001A,
  StunAccessToken = 0x001B,
  StunXorMappedAddress = 0x0020,
  StunSoftware = 0x8022,
};

plat::String stunMethodName(unsigned method);
const char* stunClassName(int clazz);

// One attribute. Which fields carry the value depends on the type; byte values (and the
// UNKNOWN-ATTRIBUTES list, as big-endian pairs) are pointers the attribute does not own.
struct StunAttribute {
  uint16_t type = 0;
  int length = 0;  // of bytes
  const uint8_t* bytes = nullptr;
  int code = 0;         // ERROR-CODE
  uint32_t number = 0;  // CHANNEL-NUMBER, LIFETIME, REQUESTED-TRANSPORT
  uint16_t family = 0;  // AF_INET or AF_INET6, plain (not XOR-ed)
  uint16_t port = 0;
  uint8_t address[16] = {};

  static StunAttribute text(uint16_t type, const char* s);
  static StunAttribute data(uint16_t type, const void* p, int len);
  static StunAttribute integer(uint16_t type, uint32_t value);
  static StunAttribute errorCode(int code, const char* reason);
  static StunAttribute ipAddress(uint16_t type, const io::IpInfo& address);
  static StunAttribute integrity() { return StunAttribute{.type = StunMessageIntegrity}; }

  int unknownCount() const { return length / 2; }
  uint16_t unknownType(int i) const { return uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]); }
  plat::String unknownList() const;
  // The address of an XOR address attribute.
  io::IpInfo toIpInfo() const;
};

// An attribute a received message is expected to carry; matching binds it to the first
// attribute of its type.
struct StunAttrSpec {
  uint16_t type;
  bool optional = false;
  const StunAttribute* bound = nullptr;
};

class StunMessage {
 public:
  StunMessage() = default;
  StunMessage(unsigned method, int clazz, const uint8_t* transactionId);
  StunMessage(StunMessage&& other) noexcept { *this = std::move(other); }
  StunMessage& operator=(StunMessage&& other) noexcept;

  unsigned method = 0;
  int clazz = 0;
  uint8_t transactionId[kStunTransactionIdSize] = {};
  plat::SmallVector<StunAttribute, 8> attributes;
  bool valid = false;

  void add(const StunAttribute& a) { attributes.push_back(a); }
  bool matchAttributes(StunAttrSpec* expected, int count) const;
  template <int N>
  bool matchAttributes(StunAttrSpec (&expected)[N]) const {
    return matchAttributes(expected, N);
  }
  // Logs the error response; false when it lacks what one must carry.
  bool checkErrorResponse(plat::LogSrc& log) const;
  void dump(plat::LogSrc& log, int level, const char* label) const;
};

// Never throws for bad input: valid tells. Requests and success responses are valid only with a
// MESSAGE-INTEGRITY that verifies under key (none when key is null).
StunMessage parseStunMessage(int length, const uint8_t* datagram, int keyLength,
                             const uint8_t* key);

// The answer to our request of method with transactionId among any datagram: parsed as above
// and valid only when it is for that request; what is passed over is logged to log (verbose),
// naming the protocol ("STUN", "TURN").
StunMessage parseStunAnswer(int length, const uint8_t* datagram, int keyLength, const uint8_t* key,
                            unsigned method, const uint8_t* transactionId, plat::LogSrc& log,
                            const char* protocol);

class StunWriter : public rdr::FixedMemOutStream {
 public:
  StunWriter() : rdr::FixedMemOutStream(buf_, sizeof(buf_)) {}
  StunWriter(const StunWriter&) = delete;
  StunWriter& operator=(const StunWriter&) = delete;

  // Throws rdr::OutStreamFull past kStunMaxMessageSize bytes.
  void writeMessage(const StunMessage& message, int keyLength, const uint8_t* key);
  // Sets the header's length to what was written after it.
  void finish();
  // Appends a DATA attribute holding the buffers one after the other, then finishes.
  void writeDataAttribute(const std::vector<rdr::Span>& buffers);

  const uint8_t* data() const { return buf_; }

 private:
  void setU16(int offset, uint16_t v);
  void pad(int valueLength);

  uint8_t buf_[kStunMaxMessageSize];
};

// The retransmission schedule of one stream of TURN transactions.
struct StunRetransmit {
  int interval = 0;  // ms
  int retransmissions = 0;

  int start();
  int backoff();
  bool exhausted() const { return retransmissions > 5; }
};

}  // namespace hosted
