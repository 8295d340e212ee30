// Limits repeated failed authentication per remote host.
//
// Every attempt is counted from beginAuth until it fails (authFailed) or ends otherwise
// (endAuth). Once outstanding plus failed attempts reach "BlacklistThreshold", the host is
// blocked for "BlacklistTimeout" seconds; after a block one attempt is let through and the next
// block is twice as long, until the host authenticates. Blocks are checked lazily, against
// plat::monotonicNow. Hosts are numeric address texts: every loopback address shares one entry,
// IPv6 addresses share one per /64 network and IPv4-mapped IPv6 addresses count as the IPv4
// address. A cloud connection names its viewer's principal ("[kivcloud:...]"), never the relay
// it came through. Thread-bound: the owner's thread only.

#pragma once

#include <plat/LogSrc.h>
#include <plat/String.h>

#include <cstdint>
#include <map>

namespace io {

class Blacklist {
 public:
  explicit Blacklist(plat::LogSrc& log) : log(log) {}

  // True: reject this connection. Otherwise the attempt is counted and must be closed by
  // exactly one authFailed or endAuth.
  bool beginAuth(const char* host);
  void authFailed(const char* host);
  // Clears the host's failures; comes before the endAuth of the attempt.
  void authSucceeded(const char* host);
  void endAuth(const char* host);

  // The order of hosts, after folding loopback, IPv4-mapped addresses and IPv6 /64 networks.
  static bool keyLess(const char* a, const char* b);
  // The text a host is counted under.
  static plat::String foldKey(const char* host);

 private:
  struct Entry {
    bool rejecting = false;
    int ready = 0;     // attempts begun and not yet ended
    int failures = 0;  // since the last success
    int64_t blockedUntil = 0;
    int64_t timeout = 0;  // the next blocking period, 100-ns ticks
  };

  static bool overThreshold(const Entry& e);

  // Keyed by the folded host text.
  std::map<plat::String, Entry> blm;
  plat::LogSrc& log;
};

}  // namespace io
