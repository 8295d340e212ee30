// What the protocol objects ask of the security registries: the cipher suites (versions 5 and
// up) and security types (3.3 to 4) a connection may be offered, and the mechanism for the one
// chosen. The registries themselves are in rfbsec.

#pragma once

#include <rfbsec/Security.h>
#include <rfbsec/cipherSuites.h>

#include <io/Io.h>
#include <kdutil/SecNums.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace plat {
class String;
}

namespace rfb {

class SConnection;

class SCipherFactory {
 public:
  virtual std::unique_ptr<SCipher> create(std::uint32_t suite, SConnection* conn) = 0;
  virtual ~SCipherFactory() = default;
};

class SCipherFactoryMgr : public SCipherFactory {
 public:
  // Appends, in configured order, each configured suite the options allow.
  virtual void supportedSuites(SecNums& out, const io::PropertySet& options) = 0;
  virtual bool isUsable(std::uint32_t suite, const PskHints& hints, SConnection* conn) {
    return true;
  }

  // supportedSuites for the connection's options without the suites that are not usable with
  // the hints, keeping the order.
  void usableSuites(SecNums& out, const PskHints& hints, SConnection* conn);
  // Whether some suite would be offered over a secure transport.
  bool anySuiteOverSecureTransport();
};

// The security-type object of versions 3.3 to 4.
class SSecType : public Security {
 public:
  // Reads the type's messages: true when the exchange is complete, false for more data.
  virtual bool processMsg() = 0;
  virtual void serializeIn(rdr::InStream& is) {}
  virtual void serializeOut(rdr::OutStream& os) {}
};

class SSecTypeFactory {
 public:
  // conn is the protocol object's connection; the type reports through it.
  virtual std::unique_ptr<SSecType> create(std::uint32_t type, SConnection* conn) = 0;
  virtual ~SSecTypeFactory() = default;
};

class SSecTypeFactoryMgr : public SSecTypeFactory {
 public:
  // Appends each configured type offered with these options; with names, the matching
  // authentication-method names too.
  virtual void supportedTypes(SecNums& out, std::vector<plat::String>* names,
                              const io::PropertySet& options) = 0;
};

}  // namespace rfb
