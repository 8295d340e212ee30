/*
 * Keeps an endpoint as raw sockaddr_in or sockaddr_in6 bytes in a buffer and reads family, port
 * and address by casting that buffer. The host and endpoint texts are built on first request into
 * mutable strings, and every change to the bytes drops them. getAddrInfo copies the resolver's
 * list into entries that own their addresses, so the system list is freed at once; fromNumericText
 * relies on it. NetMask parses text into 4 or 16 address and mask bytes, storing the address
 * already masked so that matching is a byte-wise AND and compare.
 */
#include <io/IpInfo.h>

#include <io/Endpoint.h>
#include <io/IoTexts.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/Number.h>
#include <plat/Translate.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace io {

namespace {

// Registers the catalogue while this unit's statics are initialised, so the io_error_eai_* keys
// used by userText can be found.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

// The message the way plat::SystemException builds one: operation, the resolver's text, code.
plat::Exception gaiMessage(const char* operation, int code) {
  // With EAI_SYSTEM the cause is in errno, so its text is used instead of the resolver's generic
  // one.
  const char* text = code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code);
  return plat::Exception("%s: %s (%d)", operation, text, code);
}

}  // namespace

// --- GetAddrInfoException --------------------------------------------------------------------

GetAddrInfoException::GetAddrInfoException(const char* operation, int code) noexcept
    : plat::Exception(gaiMessage(operation, code)), code(code) {
  setTypeName("GetAddrInfo");
}

const char* GetAddrInfoException::userText() const {
  // Only EAI_NONAME and EAI_AGAIN have translated texts; every other code falls back to the full
  // message.
  switch (code) {
    case EAI_NONAME:
      return plat::translate("io_error_eai_noname");
    case EAI_AGAIN:
      return plat::translate("io_error_eai_again");
    default:
      return str();
  }
}

// --- IpInfo ----------------------------------------------------------------------------------

IpInfo::IpInfo(rdr::Span binAddr, int port) {
  PLAT_ASSERT(binAddr.length == 4 || ((binAddr.length) == 16));
  if (binAddr.length == 4) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // The port is cut to 16 bits and stored in network order; 70000 becomes 4464.
    sin.sin_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sin.sin_addr, binAddr.data, 4);
    address.assign(sizeof sin, reinterpret_cast<const uint8_t*>(&sin));
  } else {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(static_cast<uint16_t>(port));
    std::memcpy(&sin6.sin6_addr, binAddr.data, 16);
    address.assign(sizeof sin6, reinterpret_cast<const uint8_t*>(&sin6));
  }
}

IpInfo::IpInfo(int port, bool loopback, int family) {
  // The family is checked before any bytes are chosen, so an unknown family throws instead of
  // producing an address.
  if (family != AF_INET && family != AF_INET6) {
    throw plat::AssertionFail("family == AF_INET || family == AF_INET6", __FILE__, __LINE__);
  }
  uint8_t bytes[16] = {};
  if (family == AF_INET && loopback) {
    bytes[0] = 127;
    bytes[3] = 1;
  } else if (loopback) {
    bytes[15] = 1;
  }
  *this = IpInfo(rdr::Span{family == AF_INET ? 4 : 16, bytes}, port);
}

IpInfo::IpInfo(int socket, bool local) {
  // getsockname and getpeername need a zeroed 128-byte buffer to write into; len goes in as its
  // capacity and comes back as the length actually written.
  resetStorage();
  socklen_t len = kStorageSize;
  int r = local ? ::getsockname(socket, sockAddr(), &len) : ::getpeername(socket, sockAddr(), &len);
  if (r != 0) throw plat::SystemException(local ? "getsockname" : "getpeername", errno);
  // Only the recorded size shrinks to the kernel's length; the bytes stay, and checkFamily then
  // rejects any other family or length.
  address.size = static_cast<int>(len);
  checkFamily("slen == sizeof(sockaddr_in) || slen == sizeof(sockaddr_in6)");
}

IpInfo::IpInfo(const sockaddr* addr, int length) {
  // The bytes are copied as given and only then validated, so a bad length throws after the copy.
  address.assign(length, reinterpret_cast<const uint8_t*>(addr));
  checkFamily("len == sizeof(sockaddr_in) || len == sizeof(sockaddr_in6)");
}

IpInfo::IpInfo(const IpInfo& other) : address(other.address) {}

IpInfo& IpInfo::operator=(const IpInfo& other) {
  if (this != &other) {
    address = other.address;
    // The cached texts describe the old address and would be stale.
    dropTexts();
  }
  return *this;
}

void IpInfo::checkFamily(const char* lengthCheck) const {
  // Fewer than two bytes hold no family, which counts as 0 and is rejected.
  uint16_t family = address.size >= 2 ? getFamily() : 0;
  if (family != AF_INET && family != AF_INET6) {
    throw plat::AssertionFail("family() == AF_INET || family() == AF_INET6", __FILE__, __LINE__);
  }
  // The size must match the family exactly: AF_INET with 28 bytes fails.
  if (address.size != (family == AF_INET ? int(sizeof(sockaddr_in)) : int(sizeof(sockaddr_in6))))
    throw plat::AssertionFail(lengthCheck, __FILE__, __LINE__);
}

IpInfo IpInfo::fromNumericText(const char* text, int port) {
  // Brackets are removed, so "[::1]" parses like "::1".
  plat::String host = unbracketHost(text);
  addrinfo hints{};
  // AI_NUMERICHOST stops any name lookup, so a host name fails with the resolver's code rather
  // than being resolved.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  char service[16] = "";
  // The port goes in as a decimal service string, so the returned address already carries it.
  plat::strAppendFmt16(service, "%d", port);
  AddrInfo* list = nullptr;
  int code = getAddrInfo(host.c_str(), service, &hints, &list);
  if (code != 0) throw GetAddrInfoException("getaddrinfo", code);
  IpInfo result;
  try {
    // Only the first entry is used; the list is freed on both paths, including when the
    // constructor throws.
    result = IpInfo(list->addr, static_cast<int>(list->addrlen));
  } catch (...) {
    freeAddrInfo(list);
    throw;
  }
  freeAddrInfo(list);
  return result;
}

uint16_t IpInfo::getFamily() const {
  // An empty or too-short buffer reports family 0, which every reader below treats as no address.
  return address.size >= 2 ? sockAddr()->sa_family : 0;
}

int IpInfo::getPort() const {
  uint16_t family = getFamily();
  // Ports are stored in network order; for family 0 the result is 0.
  if (family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address.buf)->sin_port);
  if (family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address.buf)->sin6_port);
  return 0;
}

void IpInfo::setPort(int port) {
  uint16_t family = getFamily();
  if (family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(address.buf)->sin_port = htons(static_cast<uint16_t>(port));
  } else if (family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(address.buf)->sin6_port = htons(static_cast<uint16_t>(port));
  }
  // The texts are dropped even when the family is unknown and no port was written.
  dropTexts();
}

rdr::Span IpInfo::getBinaryAddress() const {
  if (getFamily() == AF_INET6) {
    return {16, reinterpret_cast<const sockaddr_in6*>(address.buf)->sin6_addr.s6_addr};
  }
  // A buffer too short for sockaddr_in yields an empty span, so an empty IpInfo has no address
  // bytes.
  if (address.size < int(sizeof(sockaddr_in))) return {};
  return {4, reinterpret_cast<const uint8_t*>(
                 &reinterpret_cast<const sockaddr_in*>(address.buf)->sin_addr)};
}

const char* IpInfo::getHostText() const {
  // getnameinfo runs once per address with NI_NUMERICHOST, so no name lookup happens; the result
  // is bracketed and kept until the bytes change.
  if (hostText.isNull()) {
    char host[NI_MAXHOST];
    int code = ::getnameinfo(sockAddr(), static_cast<socklen_t>(address.size), host, sizeof host,
                             nullptr, 0, NI_NUMERICHOST);
    if (code != 0) throw GetAddrInfoException("getnameinfo", code);
    hostText = bracketHost(host);
  }
  return hostText.c_str();
}

const char* IpInfo::getEndpointText() const {
  // Built on getHostText, so a getnameinfo failure throws from here as well.
  if (endpointText.isNull()) endpointText = formatEndpoint(getHostText(), getPort(), -1, -1);
  return endpointText.c_str();
}

plat::String IpInfo::describe(const char* protocol, const char* host) const {
  plat::String bare;
  if (!host) {
    bare = unbracketHost(getHostText());
    host = bare.c_str();
  }
  return plat::DString("%s::%d (%s)", host, getPort(), protocol).takeString();
}

bool IpInfo::sameAddress(const IpInfo& other) const {
  // An IPv4 and an IPv6 address never compare equal, even when their bytes would match.
  bool v6 = getFamily() == AF_INET6;
  if (v6 != (other.getFamily() == AF_INET6)) return false;
  rdr::Span a = getBinaryAddress(), b = other.getBinaryAddress();
  if (a.length != b.length || std::memcmp(a.data, b.data, a.length) != 0) return false;
  // IPv6 also compares scope and flow information, so fe80::1 on two interfaces counts as two
  // addresses.
  if (!v6) return true;
  auto* x = reinterpret_cast<const sockaddr_in6*>(address.buf);
  auto* y = reinterpret_cast<const sockaddr_in6*>(other.address.buf);
  return x->sin6_scope_id == y->sin6_scope_id && x->sin6_flowinfo == y->sin6_flowinfo;
}

bool IpInfo::equals(const IpInfo& other) const {
  return getPort() == other.getPort() && sameAddress(other);
}

bool IpInfo::isAny() const {
  // Every byte must be zero; an address with no bytes also counts as the wildcard, because the
  // loop does not run.
  rdr::Span a = getBinaryAddress();
  for (int i = 0; i < a.length; ++i) {
    if (a.data[i]) return false;
  }
  return true;
}

bool IpInfo::isLoopback() const {
  static const uint8_t v4[4] = {127, 0, 0, 1};
  rdr::Span a = getBinaryAddress();
  if (a.length == 4) return std::memcmp(a.data, v4, 4) == 0;
  return a.length == 16 && std::memcmp(a.data, in6addr_loopback.s6_addr, 16) == 0;
}

bool IpInfo::isLinkLocal() const {
  rdr::Span a = getBinaryAddress();
  if (a.length == 4) return a.data[0] == 169 && a.data[1] == 254;
  // fe80::/10 means first byte 0xfe and the top two bits of the second byte 10, so second bytes
  // 0x80 to 0xbf match.
  return a.length == 16 && a.data[0] == 0xfe && (a.data[1] & 0xc0) == 0x80;
}

void IpInfo::resetStorage() {
  resize(kStorageSize);
}

void IpInfo::resize(int n) {
  address.resize(n);
  // The zero fill makes getFamily read 0 until a sockaddr is written in.
  std::memset(address.buf, 0, n);
  dropTexts();
}

void IpInfo::dropTexts() {
  endpointText = plat::String();
  hostText = plat::String();
}

// --- name and number translation ---------------------------------------------------------------

int getAddrInfo(const char* host, const char* service, const addrinfo* hints, AddrInfo** out) {
  *out = nullptr;
  addrinfo* sys = nullptr;
  int code = ::getaddrinfo(host, service, hints, &sys);
  // On failure nothing is allocated and out stays null.
  if (code != 0) return code;
  AddrInfo* head = nullptr;
  // tail always points at the last next field, so entries keep the system's order.
  AddrInfo** tail = &head;
  for (const addrinfo* a = sys; a; a = a->ai_next) {
    // Each address must fit the entry's own storage.
    PLAT_ASSERT(a->ai_addrlen <= sizeof(AddrInfo::storage));
    auto* entry = new AddrInfo;
    entry->flags = a->ai_flags;
    entry->family = a->ai_family;
    entry->socktype = a->ai_socktype;
    entry->protocol = a->ai_protocol;
    entry->addrlen = a->ai_addrlen;
    entry->canonname = a->ai_canonname ? plat::strDup(a->ai_canonname) : nullptr;
    std::memcpy(&entry->storage, a->ai_addr, a->ai_addrlen);
    // addr points into the entry's own storage, so it stays valid after the system list is freed
    // and until freeAddrInfo.
    entry->addr = reinterpret_cast<sockaddr*>(&entry->storage);
    *tail = entry;
    tail = &entry->next;
  }
  ::freeaddrinfo(sys);
  *out = head;
  return 0;
}

void freeAddrInfo(AddrInfo* list) {
  // A null list is a no-op; each entry's canonname is released with it.
  while (list) {
    AddrInfo* next = list->next;
    delete[] list->canonname;
    delete list;
    list = next;
  }
}

// --- NetMask ---------------------------------------------------------------------------------

NetMask::NetMask(const char* text) {
  // A null or empty text leaves length 0, which matches every address.
  if (!text || !*text) return;
  const char* slash = std::strchr(text, '/');
  // A length of -1 takes the whole text when there is no slash.
  plat::String addressPart(text, slash ? static_cast<int>(slash - text) : -1);
  parseAddress(addressPart.c_str(), address);
  if (!slash) {
    // Without a prefix the mask is all ones, so only that one address matches.
    std::memset(mask, 0xff, length);
  } else if (std::strpbrk(slash + 1, ".:")) {
    parseAddress(slash + 1, mask);
  } else {
    const char* cursor = slash + 1;
    unsigned prefix = 0;
    // The prefix may be at most 32 for IPv4 or 128 for IPv6.
    if (!plat::tryParseUnsigned(&prefix, &cursor, 10) || prefix > 8u * length)
      throw Exception("Bad IP mask");
    // Each byte gets the bits of the prefix that fall inside it: for /10, byte 0 is 0xff, byte 1
    // is 0xff << 6 cut to 0xc0, and the rest are 0, giving 255.192.0.0.
    for (int i = 0; i < length; ++i) {
      unsigned bits = static_cast<unsigned>(8 * (i + 1));
      if (prefix >= bits) {
        mask[i] = 0xff;
      } else if (prefix <= bits - 8) {
        mask[i] = 0;
      } else {
        mask[i] = static_cast<uint8_t>(0xff << (bits - prefix));
      }
    }
  }
  for (int i = 0; i < length; ++i)
    address[i] &= mask[i];
}

void NetMask::parseAddress(const char* text, uint8_t* bytes) {
  // Any colon makes the text IPv6.
  bool v6 = std::strchr(text, ':') != nullptr;
  // When parsing the mask, length was already set by the address, so the two families must agree.
  if (length && length != (v6 ? 16 : 4)) throw Exception("Mismatched IP mask");
  if (v6) {
    rdr::Span bin;
    IpInfo info;
    try {
      // IPv6 is parsed by the resolver; any failure there is reported as a bad address or mask.
      info = IpInfo::fromNumericText(text, 0);
      bin = info.getBinaryAddress();
    } catch (const plat::Exception&) {
      throw Exception("Bad IP address/mask");
    }
    if (bin.length != 16) throw Exception("Bad IP address/mask");
    std::memcpy(bytes, bin.data, 16);
    length = 16;
    return;
  }
  if (!*text) throw Exception("Bad IP address/mask");
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // A missing dot ends the address early, and the bytes not written keep their zero, so "10"
      // stands for 10.0.0.0.
      if (*p != '.') break;
      ++p;
    }
    // Digits only: the parser would otherwise accept a sign or blanks.
    if (*p < '0' || *p > '9') throw Exception("Bad IP address/mask");
    unsigned part = 0;
    // Each part must be a decimal number from 0 to 255.
    if (!plat::tryParseUnsigned(&part, &p, 10) || part > 255)
      throw Exception("Bad IP address/mask");
    bytes[i] = static_cast<uint8_t>(part);
  }
  length = 4;
}

bool NetMask::matches(const char* text) const {
  // The text is parsed before the empty case is checked, so a non-numeric text throws even for a
  // mask that matches everything.
  IpInfo info = IpInfo::fromNumericText(text, 0);
  if (length == 0) return true;
  rdr::Span bin = info.getBinaryAddress();
  // An address of the other family never matches.
  if (bin.length != length) return false;
  for (int i = 0; i < length; ++i) {
    if ((bin.data[i] & mask[i]) != address[i]) return false;
  }
  return true;
}

bool NetMask::operator==(const NetMask& other) const {
  // Only the first length bytes are compared; two empty masks are equal.
  return length == other.length && std::memcmp(address, other.address, length) == 0 &&
         std::memcmp(mask, other.mask, length) == 0;
}

}  // namespace io
