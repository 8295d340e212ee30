/*
 * Tracks authentication attempts per folded host key in the map blm. beginAuth finds or creates
 * the entry, decides whether to reject, and counts an accepted attempt in ready. authFailed turns
 * one outstanding attempt into a failure, endAuth retires one, and authSucceeded clears failures.
 * An entry is erased once it has no outstanding attempts and no failures. Blocks are measured
 * against plat::monotonicNow, and each new block doubles the entry's timeout.
 */
#include <io/Blacklist.h>

#include <io/IpInfo.h>
#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/time.h>

#include <cstring>

namespace io {

namespace {

// Matches on text only: any host beginning "127." and the exact bracketed form "[::1]", with no
// parsing.
bool isLoopbackText(const char* host) {
  return plat::strStartsWith(host, "127.") || std::strcmp(host, "[::1]") == 0;
}

}  // namespace

plat::String Blacklist::foldKey(const char* host) {
  if (!host) return plat::String("");
  if (isLoopbackText(host)) return "127.*";
  if (host[0] == '[') {
    try {
      IpInfo info = IpInfo::fromNumericText(host, 0);
      rdr::Span bin = info.getBinaryAddress();
      // Only 16-byte addresses are folded; any other bracketed text that parses falls through to
      // its own text.
      if (bin.length == 16) {
        static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        // An IPv4 viewer of a dual-stack listener: one host, not one of a /64 of them.
        if (std::memcmp(bin.data, kMappedPrefix, sizeof kMappedPrefix) == 0) {
          // The last four bytes are the IPv4 address, given as plain dotted text so it shares the
          // entry of that host over IPv4; a mapped loopback still folds to "127.*".
          plat::String v4(IpInfo(rdr::Span{4, bin.data + 12}, 0).getHostText());
          return isLoopbackText(v4.c_str()) ? plat::String("127.*") : v4;
        }
        // Keeps the first 8 bytes and zeroes the rest, so every host in one /64 gets the same key
        // text.
        uint8_t prefix[16] = {};
        std::memcpy(prefix, bin.data, 8);
        return plat::String(IpInfo(rdr::Span{16, prefix}, 0).getHostText());
      }
    } catch (const plat::Exception&) {
      // Not an address: counted under its own text.
    }
  }
  return plat::String(host);
}

bool Blacklist::keyLess(const char* a, const char* b) {
  // Compares folded keys, so two texts that fold alike are equivalent under this order.
  return foldKey(a) < foldKey(b);
}

bool Blacklist::overThreshold(const Entry& e) {
  int threshold = plat::params::blacklistThreshold.getValue();
  // Outstanding and failed attempts count together, and a threshold of 0 never blocks. Example:
  // threshold 3, failures 2, ready 1 gives 3 >= 3, so the host is over.
  return threshold != 0 && int64_t{e.failures} + e.ready >= threshold;
}

bool Blacklist::beginAuth(const char* host) {
  const int64_t now = plat::monotonicNow();
  // A new entry starts zeroed; only then is its timeout seeded from BlacklistTimeout, converted to
  // ticks.
  auto [i, created] = blm.try_emplace(foldKey(host));
  Entry& e = i->second;
  if (created)
    e.timeout = int64_t{plat::params::blacklistTimeout.getValue()} * plat::kTicksPerSecond;

  if (overThreshold(e)) {
    // Still inside the block: the attempt is rejected and not counted, so no authFailed or endAuth
    // may follow it.
    if (now < e.blockedUntil) {
      if (!e.rejecting) {
        log.status("rejecting blacklisted connection: %s", host);
      } else {
        log.debug("%s still blacklisted: %llds remaining", host,
                  static_cast<long long>((e.blockedUntil - now) / plat::kTicksPerSecond));
      }
      e.rejecting = true;
      return true;
    }
    // The block has expired while still over: this one attempt is let through and counted, the
    // next block starts now, and the timeout doubles for the one after.
    log.debug("increasing blacklist timeout for %s to %llds", host,
              static_cast<long long>(e.timeout / plat::kTicksPerSecond));
    e.blockedUntil = now + e.timeout;
    e.timeout *= 2;
    e.ready++;
    if (e.rejecting) log.status("blacklist timeout expired for %s", host);
  } else {
    // Counted first so the check below includes this attempt; crossing the threshold here arms a
    // block that starts now.
    e.ready++;
    if (overThreshold(e)) {
      log.debug("initialising blacklist timeout for %s to %llds", host,
                static_cast<long long>(e.timeout / plat::kTicksPerSecond));
      e.blockedUntil = now + e.timeout;
      e.timeout *= 2;
    }
  }
  // Every accepted attempt clears this, so the next rejection logs at status level again.
  e.rejecting = false;
  return false;
}

void Blacklist::authFailed(const char* host) {
  auto i = blm.find(foldKey(host));
  PLAT_ASSERT(i != blm.end());
  // The attempt moves from ready to failures, so the sum tested by overThreshold stays the same.
  PLAT_ASSERT(i->second.ready > 0);
  i->second.ready--;
  i->second.failures++;
}

void Blacklist::authSucceeded(const char* host) {
  auto i = blm.find(foldKey(host));
  if (i == blm.end()) return;
  // Read before failures are cleared, so the log reports only a success that lifted a block.
  bool wasOver = overThreshold(i->second);
  i->second.failures = 0;
  // Other attempts are still outstanding and need the entry for their endAuth, so it stays, with
  // its block lifted but its doubled timeout kept.
  if (i->second.ready != 0) {
    i->second.blockedUntil = 0;
  } else {
    blm.erase(i);
  }
  if (wasOver) log.status("cleared from blacklist: %s", host);
}

void Blacklist::endAuth(const char* host) {
  auto i = blm.find(foldKey(host));
  PLAT_ASSERT(i != blm.end());
  PLAT_ASSERT(i->second.ready > 0);
  // The entry goes only when nothing is outstanding and no failure remains; a later attempt then
  // starts with a freshly seeded timeout.
  if (--i->second.ready == 0 && i->second.failures == 0) blm.erase(i);
}

}  // namespace io
