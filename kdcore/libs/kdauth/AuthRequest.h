// Authentication method numbers, their names and the method offer of server message 6.

#pragma once

#include <plat/MBuf.h>
#include <plat/String.h>

#include <cstdint>
#include <vector>

namespace rdr {
class OutStream;
}

namespace kdauth {

enum AuthMethod : int {
  UserPasswd = 1,
  InteractiveText = 2,
  PublicKey = 3,
  SingleSignOn = 4,
  PeerToken = 5,
  CloudSso = 6,
};

// "[unknown authMethod %d]" for a number without a name.
plat::String methodName(int method);

struct AuthOffer {
  int method;
  plat::MBuf<unsigned char> data;
};

class AuthOfferList : public std::vector<AuthOffer> {
 public:
  // U16 count, then per entry U16 method, U16 data length, data.
  void write(rdr::OutStream& os) const;
  // The first entry with that method, or null.
  const AuthOffer* find(int method) const;
};

}  // namespace kdauth
