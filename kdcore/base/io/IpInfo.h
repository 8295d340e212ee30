// Socket addresses: the sockaddr_in / sockaddr_in6 bytes of one endpoint with cached numeric
// texts, the name and number translation beneath them, and address/prefix masks.

#pragma once

#include <plat/Exception.h>
#include <plat/MBuf.h>
#include <plat/String.h>
#include <rdr/Span.h>

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

namespace io {

class PktInfo;

// A failed name or number translation; code is the resolver's EAI_* value.
class GetAddrInfoException : public plat::Exception {
 public:
  // operation: "getaddrinfo" or "getnameinfo".
  GetAddrInfoException(const char* operation, int code) noexcept;
  // A translated text for the common failures (no such host, temporary failure), else the
  // message.
  const char* userText() const;

  int code;
};

class IpInfo {
 public:
  static constexpr int kStorageSize = 128;

  // An empty address; resetStorage prepares it to receive one.
  IpInfo() = default;
  // 4 or 16 address bytes (anything else is a fatal assertion) and a port.
  IpInfo(rdr::Span binAddr, int port);
  // The wildcard or (loopback) the loopback address of AF_INET or AF_INET6.
  IpInfo(int port, bool loopback, int family);
  // The socket's own (local) or its peer's address. Throws plat::SystemException "getsockname"
  // or "getpeername".
  IpInfo(int socket, bool local);
  // A copy of a sockaddr_in or sockaddr_in6.
  IpInfo(const sockaddr* addr, int length);
  // Only the address bytes are copied; the texts are built again when asked for.
  IpInfo(const IpInfo& other);
  IpInfo& operator=(const IpInfo& other);
  IpInfo(IpInfo&& other) noexcept = default;
  IpInfo& operator=(IpInfo&& other) noexcept = default;

  // A numeric IPv4 or IPv6 address ("[...]" accepted); a host name throws
  // GetAddrInfoException.
  static IpInfo fromNumericText(const char* text, int port);
  // The local address a datagram arrived on (packet information) with the port; an IPv6
  // link-local address gets the arrival interface as its scope.
  static IpInfo fromPktInfo(const PktInfo& info, int port);

  uint16_t getFamily() const;
  int getPort() const;
  void setPort(int port);
  // The 16 (AF_INET6) or 4 address bytes.
  rdr::Span getBinaryAddress() const;
  // The numeric address, IPv6 in brackets; cached. Throws GetAddrInfoException.
  const char* getHostText() const;
  // host::port, as in 192.0.2.1::5000 or [2001:db8::1]::443; cached.
  const char* getEndpointText() const;
  // "host::port (protocol)"; a null host stands for the numeric address without brackets.
  plat::String describe(const char* protocol, const char* host = nullptr) const;

  // Same port, family, address and, for IPv6, scope and flow information.
  bool equals(const IpInfo& other) const;
  // equals without the port.
  bool sameAddress(const IpInfo& other) const;
  bool isAny() const;
  // Exactly 127.0.0.1 or ::1.
  bool isLoopback() const;
  // 169.254.0.0/16 or fe80::/10.
  bool isLinkLocal() const;

  // The MTU of the local interface through which this address is reached. Throws
  // plat::SystemException "RTM_GETROUTE" or "SIOCGIFMTU".
  int getInterfaceMtu() const;

  // 128 zero bytes (or n) to receive a sockaddr into. The cached texts are dropped, so texts
  // obtained before are no longer valid.
  void resetStorage();
  void resize(int n);

  const sockaddr* sockAddr() const { return reinterpret_cast<const sockaddr*>(address.buf); }
  sockaddr* sockAddr() { return reinterpret_cast<sockaddr*>(address.buf); }
  int length() const { return address.size; }

 private:
  void checkFamily(const char* lengthCheck) const;
  void dropTexts();

  plat::MBuf<uint8_t> address;
  mutable plat::String endpointText;
  mutable plat::String hostText;
};

// One entry of a translation result, with its own copy of the address.
struct AddrInfo {
  int flags = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  socklen_t addrlen = 0;
  char* canonname = nullptr;
  sockaddr* addr = nullptr;
  AddrInfo* next = nullptr;
  sockaddr_storage storage{};
};

// UTF-8 host and service; 0 with the list in out, else the resolver's EAI_* code (out null).
int getAddrInfo(const char* host, const char* service, const addrinfo* hints, AddrInfo** out);
void freeAddrInfo(AddrInfo* list);

// An address with a prefix: "10.0.0.0/8", "10/8", "10.1.2.3/255.0.0.0", "fe80::/10"; the empty
// text matches everything.
class NetMask {
 public:
  // Messages "Bad IP mask", "Bad IP address/mask" and "Mismatched IP mask".
  class Exception : public plat::Exception {
   public:
    using plat::Exception::Exception;
  };

  NetMask() = default;
  explicit NetMask(const char* text);

  // text must be a numeric address (else GetAddrInfoException).
  bool matches(const char* text) const;

  bool operator==(const NetMask& other) const;

 private:
  void parseAddress(const char* text, uint8_t* bytes);

  uint8_t address[16] = {};
  uint8_t mask[16] = {};
  int length = 0;  // 0 empty, 4 IPv4, 16 IPv6
};

}  // namespace io
