/*
 * Encodes and decodes STUN/TURN messages: parseStunMessage walks a datagram's header and
 * attributes into a StunMessage whose attributes point back into that datagram, with decodeValue
 * filling each attribute's typed fields, and checks MESSAGE-INTEGRITY with an HMAC under the
 * caller's key. StunWriter does the reverse into its fixed buffer: it patches each attribute's
 * length after writing the value, and the header's length last. parseStunAnswer adds a transaction
 * and method check on top of the parser. StunRetransmit gives each transaction its doubling
 * retransmission intervals. The datagram must outlive any message parsed from it.
 */
#include <hosted/native/StunMessage.h>

#include <rdr/BigEndian.h>

#include <crypto/Hmac.h>

#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/String.h>
#include <plat/utf8.h>

#include <sys/socket.h>

#include <climits>
#include <cstring>

namespace hosted {

// Read by StunRetransmit::start at the start of each transaction, so a change applies from the
// next transaction on.
plat::IntParameter stunRetransmitTime("_StunRetransmitTime", "Initial STUN retransmit time (ms)",
                                      500, true, nullptr, 1, INT_MAX);

namespace {

// The XOR mask of an address: the cookie, then (IPv6) the transaction id, as in the header.
void xorMask(const uint8_t* transactionId, uint8_t* mask) {
  // These four bytes are kStunMagicCookie in big-endian order. The first 4 mask bytes serve IPv4
  // and all 16 serve IPv6; the port is XOR-ed separately with the cookie's top half.
  mask[0] = 0x21;
  mask[1] = 0x12;
  mask[2] = 0xA4;
  mask[3] = 0x42;
  std::memcpy(mask + 4, transactionId, kStunTransactionIdSize);
}

void integrityDigest(const uint8_t* start, int length, int keyLength, const uint8_t* key,
                     uint8_t* out) {
  // The parser and the writer both pass the message from its header up to, but not including, the
  // MESSAGE-INTEGRITY attribute. The digest therefore covers the header, with its length field,
  // and every earlier attribute.
  crypto::Hmac mac(160, key, keyLength);
  mac.update(start, length);
  mac.finish(out, kStunIntegritySize);
}

// Decodes the value of one attribute; false when it is ill-formed.
bool decodeValue(StunAttribute& a, const uint8_t* v, const uint8_t* transactionId) {
  // Each case checks the length for its type and moves the value into the typed fields. Types held
  // in fields set length to 0, so only byte-valued types keep length and bytes. Unlisted types are
  // accepted with length 0, so matchAttributes and dump still see them.
  switch (a.type) {
    case StunUsername:
    case StunDataAttr:
    case StunSoftware:
      a.bytes = v;
      return true;
    case StunErrorCode:
      // Bytes 0 and 1 are reserved, byte 2 is the class (hundreds) and byte 3 the number; e.g. 04
      // 01 gives code 401. The reason phrase after them becomes bytes and length.
      if (a.length < 4 || v[2] > 9 || v[3] > 99) return false;
      a.code = v[2] * 100 + v[3];
      a.bytes = v + 4;
      a.length -= 4;
      return true;
    case StunUnknownAttributes:
      // Each entry is a 16-bit type, so an odd length cannot be split into pairs; unknownType
      // reads the pairs in place.
      if (a.length % 2) return false;
      a.bytes = v;
      return true;
    case StunChannelNumber:
      // The channel number is the first two bytes; the other two are reserved and not checked.
      if (a.length != 4) return false;
      a.number = rdr::loadU16(v);
      a.length = 0;
      return true;
    case StunLifetime:
      if (a.length != 4) return false;
      a.number = rdr::loadU32(v);
      a.length = 0;
      return true;
    case StunXorPeerAddress:
    case StunXorRelayedAddress:
    case StunXorMappedAddress: {
      if (a.length < 4) return false;
      int size;
      // Family byte 1 needs an 8-byte value (4 leading bytes plus IPv4), and family byte 2 needs a
      // 20-byte value (IPv6). Any other combination is ill-formed.
      if (v[1] == 1 && a.length == 8) {
        a.family = AF_INET;
        size = 4;
      } else if (v[1] == 2 && a.length == 20) {
        a.family = AF_INET6;
        size = 16;
      } else {
        return false;
      }
      // The port is XOR-ed with the cookie's top 16 bits, 0x2112; e.g. a wire value of 0x2C84
      // gives port 0x0D96 (3478).
      a.port = rdr::loadU16(v + 2) ^ (kStunMagicCookie >> 16);
      uint8_t mask[16];
      xorMask(transactionId, mask);
      for (int i = 0; i < size; ++i)
        a.address[i] = v[4 + i] ^ mask[i];
      a.length = 0;
      return true;
    }
    case StunRequestedTransport:
      if (a.length != 4) return false;
      // Only the first byte is kept; the three bytes after it are ignored.
      a.number = v[0];
      a.length = 0;
      return true;
    case StunDontFragment:
      // DONT-FRAGMENT carries no value, so any content makes the whole message invalid.
      return a.length == 0;
    default:
      a.length = 0;
      return true;
  }
}

}  // namespace

plat::String stunMethodName(unsigned method) {
  switch (method) {
    case StunBinding:
      return "Binding";
    case StunAllocate:
      return "Allocate";
    case StunRefresh:
      return "Refresh";
    case StunSend:
      return "Send";
    case StunData:
      return "Data";
    case StunCreatePermission:
      return "CreatePermission";
    case StunChannelBind:
      return "ChannelBind";
    default:
      // Methods without a name print as hex; e.g. 0xA gives "<unknown method a>".
      return plat::strFormat("<unknown method %x>", method);
  }
}

const char* stunClassName(int clazz) {
  static const char* const names[] = {"request", "indication", "success response",
                                      "error response"};
  // Classes come from the two bits parseStunMessage extracts, so 0 to 3; anything else prints "?".
  return clazz >= 0 && clazz < 4 ? names[clazz] : "?";
}

// --- StunAttribute -----------------------------------------------------------------------------

StunAttribute StunAttribute::text(uint16_t type, const char* s) {
  // A null text gives an attribute with null bytes and length 0, which writeMessage writes as an
  // empty value.
  return data(type, s, s ? int(std::strlen(s)) : 0);
}

StunAttribute StunAttribute::data(uint16_t type, const void* p, int len) {
  StunAttribute a{.type = type, .length = len, .bytes = static_cast<const uint8_t*>(p)};
  return a;
}

StunAttribute StunAttribute::integer(uint16_t type, uint32_t value) {
  // number is what writeMessage writes for CHANNEL-NUMBER, LIFETIME and REQUESTED-TRANSPORT; the
  // other fields stay zero.
  StunAttribute a{.type = type};
  a.number = value;
  return a;
}

StunAttribute StunAttribute::errorCode(int code, const char* reason) {
  StunAttribute a = text(StunErrorCode, reason);
  // writeMessage splits code into class and number, so code must be below 1000; e.g. 438 is
  // written as 4 and 38.
  a.code = code;
  return a;
}

StunAttribute StunAttribute::ipAddress(uint16_t type, const io::IpInfo& address) {
  StunAttribute a{.type = type};
  a.family = address.getFamily();
  // The port is truncated to 16 bits. The address is stored plain and XOR-ed only when written.
  a.port = uint16_t(address.getPort());
  rdr::Span bin = address.getBinaryAddress();
  // Only IPv4 and IPv6 addresses fit address[16] and can be written.
  PLAT_ASSERT(bin.length == 4 || bin.length == 16);
  std::memcpy(a.address, bin.data, bin.length);
  return a;
}

plat::String StunAttribute::unknownList() const {
  plat::DString s;
  // Types print in decimal and are comma-separated, e.g. "1, 32802".
  for (int i = 0; i < unknownCount(); ++i)
    s.appendFmt(i ? ", %u" : "%u", unsigned(unknownType(i)));
  return plat::String(s.c_str());
}

io::IpInfo StunAttribute::toIpInfo() const {
  // Any family other than AF_INET6 is read as 4 IPv4 bytes.
  return io::IpInfo(rdr::Span{family == AF_INET6 ? 16 : 4, address}, port);
}

// --- StunMessage -------------------------------------------------------------------------------

StunMessage::StunMessage(unsigned m, int c, const uint8_t* id) : method(m), clazz(c) {
  // Attributes start empty and valid stays false. Messages built this way are for writing, where
  // valid is not used.
  std::memcpy(transactionId, id, kStunTransactionIdSize);
}

StunMessage& StunMessage::operator=(StunMessage&& other) noexcept {
  method = other.method;
  clazz = other.clazz;
  valid = other.valid;
  std::memcpy(transactionId, other.transactionId, kStunTransactionIdSize);
  // Clearing before the swap leaves other empty, rather than holding this message's old
  // attributes.
  attributes.clear();
  attributes.swap(other.attributes);
  return *this;
}

bool StunMessage::matchAttributes(StunAttrSpec* expected, int count) const {
  for (const StunAttribute& a : attributes) {
    StunAttrSpec* slot = nullptr;
    for (int i = 0; i < count && !slot; ++i)
      if (expected[i].type == a.type) slot = &expected[i];
    if (!slot) {
      // Types below 0x8000 are comprehension-required in STUN, so one the caller did not list
      // fails the match. Types from 0x8000 up, such as SOFTWARE, are skipped.
      if (a.type < 0x8000) return false;
    } else if (!slot->bound) {
      // Later attributes of an already bound type are ignored. bound must be null on entry, or the
      // spec keeps its old pointer.
      slot->bound = &a;
    }
  }
  for (int i = 0; i < count; ++i)
    if (!expected[i].optional && !expected[i].bound) return false;
  return true;
}

bool StunMessage::checkErrorResponse(plat::LogSrc& log) const {
  PLAT_ASSERT(clazz == StunErrorResponse);
  StunAttrSpec expected[] = {
      {StunErrorCode}, {StunUnknownAttributes, true}, {StunMessageIntegrity, true}};
  plat::String name = stunMethodName(method);
  if (!matchAttributes(expected)) {
    log.debug("Invalid %s error response", name.c_str());
    return false;
  }
  // expected[0] is not optional, so a successful match guarantees its bound pointer.
  log.error("Received %s error (code=%d)", name.c_str(), expected[0].bound->code);
  if (expected[1].bound)
    log.error("  UNKNOWN-ATTRIBUTES = %s", expected[1].bound->unknownList().c_str());
  return true;
}

void StunMessage::dump(plat::LogSrc& log, int level, const char* label) const {
  // All formatting is skipped when the level is not logged.
  if (!log.admits(level)) return;
  log.log(level, "%s STUN/TURN %s %s", label, stunMethodName(method).c_str(), stunClassName(clazz));
  auto text = [](const StunAttribute& a) {
    const char* p = reinterpret_cast<const char*>(a.bytes);
    // Text values come from the peer and may hold any bytes, so they are made valid UTF-8 before
    // logging.
    return plat::makeValidUtf8(p, p + a.length);
  };
  for (const StunAttribute& a : attributes) {
    switch (a.type) {
      case StunUsername:
        log.log(level, "  USERNAME = %s", text(a).c_str());
        break;
      case StunMessageIntegrity:
        log.log(level, "  MESSAGE-INTEGRITY");
        break;
      case StunErrorCode:
        log.log(level, "  ERROR_CODE = %d (%s)", a.code, text(a).c_str());
        break;
      case StunUnknownAttributes:
        log.log(level, "  UNKNOWN-ATTRIBUTES = %s", a.unknownList().c_str());
        break;
      case StunChannelNumber:
        log.log(level, "  CHANNEL-NUMBER = %u", a.number);
        break;
      case StunLifetime:
        log.log(level, "  LIFETIME = %u", a.number);
        break;
      case StunXorPeerAddress:
        log.log(level, "  XOR-PEER-ADDRESS = %s", a.toIpInfo().getEndpointText());
        break;
      case StunDataAttr:
        log.log(level, "  DATA");
        break;
      case StunXorRelayedAddress:
        log.log(level, "  XOR-RELAYED-ADDRESS = %s", a.toIpInfo().getEndpointText());
        break;
      case StunRequestedTransport:
        log.log(level, "  REQUESTED-TRANSPORT = %d", int(a.number));
        break;
      case StunDontFragment:
        log.log(level, "  DONT-FRAGMENT");
        break;
      case StunAccessToken:
        log.log(level, "  ACCESS-TOKEN");
        break;
      case StunXorMappedAddress:
        log.log(level, "  XOR-MAPPED-ADDRESS = %s", a.toIpInfo().getEndpointText());
        break;
      case StunSoftware:
        log.log(level, "  SOFTWARE = %s", text(a).c_str());
        break;
      default:
        log.log(level, "  unknown attribute %x", unsigned(a.type));
        break;
    }
  }
}

StunMessage parseStunMessage(int length, const uint8_t* p, int keyLength, const uint8_t* key) {
  StunMessage m;
  // Datagrams shorter than the header, or whose first two bits are set (such as ChannelData), are
  // returned with valid false.
  if (length < kStunHeaderSize || (p[0] & 0xC0)) return m;
  uint16_t type = rdr::loadU16(p);
  // The 14-bit type interleaves method and class: bits 0-3, 5-7 and 9-13 hold the method, and bits
  // 4 and 8 the class. E.g. 0x0113 gives method 3 (Allocate) and class 3 (error response).
  m.method = (type & 0x000F) | (type & 0x00E0) >> 1 | (type & 0x3E00) >> 2;
  m.clazz = (type & 0x0010) >> 4 | (type & 0x0100) >> 7;
  int bodyLength = rdr::loadU16(p + 2);
  // The header's length must be a multiple of 4 and account for exactly the rest of the datagram,
  // so trailing bytes make the message invalid.
  if (bodyLength % 4 || bodyLength != length - kStunHeaderSize) return m;
  if (rdr::loadU32(p + 4) != kStunMagicCookie) return m;
  std::memcpy(m.transactionId, p + 8, kStunTransactionIdSize);

  bool verified = false;
  int pos = kStunHeaderSize;
  while (pos < length) {
    if (length - pos < 4) return m;
    StunAttribute a{.type = rdr::loadU16(p + pos), .length = rdr::loadU16(p + pos + 2)};
    const uint8_t* value = p + pos + 4;
    // Values are padded to 4 bytes; e.g. a 5-byte value occupies 8, and the padding must also fit
    // in the datagram.
    int padded = (a.length + 3) & ~3;
    if (padded > length - pos - 4) return m;
    if (a.type == StunMessageIntegrity) {
      if (a.length != kStunIntegritySize) return m;
      uint8_t digest[kStunIntegritySize];
      // The digest covers everything before this attribute, using the header length as received.
      integrityDigest(p, pos, keyLength, key, digest);
      // With no key, verified stays false, so requests and success responses cannot be valid.
      verified = key && plat::constTimeEqual(digest, value, kStunIntegritySize);
      a.length = 0;
      m.attributes.push_back(a);
      // Parsing stops at MESSAGE-INTEGRITY: attributes after it are neither decoded nor added.
      break;
    }
    if (!decodeValue(a, value, m.transactionId)) return m;
    m.attributes.push_back(a);
    pos += 4 + padded;
  }
  // Indications and error responses need no integrity; requests and success responses do. Every
  // early return above leaves valid false.
  m.valid = verified || m.clazz == StunIndication || m.clazz == StunErrorResponse;
  return m;
}

// --- StunWriter --------------------------------------------------------------------------------

void StunWriter::setU16(int offset, uint16_t v) {
  // A big-endian store into a position already written, used to patch length fields.
  buf_[offset] = uint8_t(v >> 8);
  buf_[offset + 1] = uint8_t(v);
}

void StunWriter::pad(int valueLength) {
  static const uint8_t zeros[3] = {};
  // Writes zero bytes up to the next multiple of 4: a 5-byte value gets 3, an 8-byte value gets
  // none.
  writeBytes(zeros, (4 - valueLength % 4) % 4);
}

void StunWriter::finish() {
  // Called after attributes are written, so the header always describes the message so far.
  setU16(2, uint16_t(length() - kStunHeaderSize));
}

void StunWriter::writeMessage(const StunMessage& m, int keyLength, const uint8_t* key) {
  // A writer holds one message; writing another needs a fresh StunWriter.
  PLAT_ASSERT(length() == 0);
  unsigned method = m.method;
  // The inverse of the parser's split; e.g. method 3 with class 2 (success response) gives 0x0103.
  uint16_t type = (method & 0x000F) | (method & 0x0070) << 1 | (method & 0x0F80) << 2 |
                  (m.clazz & 1) << 4 | (m.clazz & 2) << 7;
  writeU16(type);
  // A placeholder length, set by finish once the attributes are in.
  writeU16(0);
  writeU32(kStunMagicCookie);
  writeBytes(m.transactionId, kStunTransactionIdSize);

  for (const StunAttribute& a : m.attributes) {
    int start = length();
    writeU16(a.type);
    // A placeholder value length, patched below once the value is written.
    writeU16(0);
    switch (a.type) {
      case StunUsername:
      case StunDataAttr:
      case StunSoftware:
      case StunAccessToken:
        writeBytes(a.bytes, a.length);
        break;
      case StunMessageIntegrity: {
        uint8_t digest[kStunIntegritySize] = {};
        writeBytes(digest, kStunIntegritySize);
        // The header length must already include this attribute when the digest is taken, as the
        // receiver sees it. The digest covers the bytes before start and then replaces the zero
        // placeholder.
        finish();
        integrityDigest(buf_, start, keyLength, key, digest);
        std::memcpy(buf_ + start + 4, digest, kStunIntegritySize);
        break;
      }
      case StunErrorCode:
        // Two reserved zero bytes, then the class and the number.
        writeU16(0);
        writeU8(uint8_t(a.code / 100));
        writeU8(uint8_t(a.code % 100));
        writeBytes(a.bytes, a.length);
        break;
      case StunUnknownAttributes:
        writeBytes(a.bytes, a.length);
        break;
      case StunChannelNumber:
        writeU16(uint16_t(a.number));
        // Two reserved bytes follow the channel number.
        writeU16(0);
        break;
      case StunLifetime:
        writeU32(a.number);
        break;
      case StunXorPeerAddress:
      case StunXorRelayedAddress:
      case StunXorMappedAddress: {
        int size = a.family == AF_INET ? 4 : a.family == AF_INET6 ? 16 : 0;
        // Only AF_INET and AF_INET6 addresses can be written.
        if (!size) PLAT_ASSERT(false);
        writeU8(0);
        writeU8(size == 4 ? 1 : 2);
        writeU16(a.port ^ (kStunMagicCookie >> 16));
        uint8_t mask[16];
        xorMask(m.transactionId, mask);
        for (int i = 0; i < size; ++i)
          writeU8(a.address[i] ^ mask[i]);
        break;
      }
      case StunRequestedTransport:
        // The value goes in the first byte with three zero bytes after it, the layout decodeValue
        // reads.
        writeU32(a.number << 24);
        break;
      case StunDontFragment:
        break;
      default:
        // Attribute types not listed above cannot be written.
        PLAT_ASSERT(false);
    }
    int valueLength = length() - start - 4;
    setU16(start + 2, uint16_t(valueLength));
    // The stored length excludes padding; the padding keeps the next attribute 4-aligned.
    pad(valueLength);
  }
  finish();
}

// Appends after whatever is already in the buffer and gathers the buffers into one value; the
// header length is updated at the end.
void StunWriter::writeDataAttribute(const std::vector<rdr::Span>& buffers) {
  int start = length();
  writeU16(StunDataAttr);
  writeU16(0);
  for (const rdr::Span& b : buffers)
    writeBytes(b.data, b.length);
  int valueLength = length() - start - 4;
  setU16(start + 2, uint16_t(valueLength));
  pad(valueLength);
  finish();
}

// --- StunRetransmit ----------------------------------------------------------------------------

int StunRetransmit::start() {
  // The parameter is read at each transaction's start, so each transaction restarts from the
  // configured interval.
  interval = stunRetransmitTime.getValue();
  return interval;
}

int StunRetransmit::backoff() {
  ++retransmissions;
  // Doubles per retransmission when the caller retransmits on each expiry. With the default 500 ms
  // the intervals run 500, 1000, 2000 … 32000. After the sixth retransmission exhausted() is true,
  // about 63.5 s after the first send.
  interval *= 2;
  return interval;
}

StunMessage parseStunAnswer(int length, const uint8_t* datagram, int keyLength, const uint8_t* key,
                            unsigned method, const uint8_t* transactionId, plat::LogSrc& log,
                            const char* protocol) {
  // Parse failures and unauthenticated packets return here with valid false, before anything is
  // dumped.
  StunMessage m = parseStunMessage(length, datagram, keyLength, key);
  if (!m.valid) {
    log.verbose("Discarding invalid/unauthenticated %s packet", protocol);
    return m;
  }
  m.dump(log, plat::LogSrc::kVerbose, "Received");
  // A valid message for another transaction or method is logged but returned with valid false, so
  // callers need only check valid.
  if (std::memcmp(m.transactionId, transactionId, kStunTransactionIdSize) != 0 ||
      m.method != method) {
    log.verbose("Received mismatched %s packet", protocol);
    m.valid = false;
  }
  return m;
}

}  // namespace hosted
