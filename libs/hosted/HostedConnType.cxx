/*
 * Turns a comma-separated list of connection type names into a bit mask. "_CloudConnTypes"
 * defaults to all three types, and the boolean "_HostedDirectOffer" is registered as an alias that
 * rewrites its value into that list.
 */
#include <hosted/HostedConnType.h>

#include <plat/Configuration.h>
#include <plat/LogSrc.h>

#include <cstring>
#include <map>
#include <string>

namespace hosted {

plat::StringParameter cloudConnTypes("_CloudConnTypes", "", "PeerToPeer,UdpRelay,TcpRelay", true);

namespace {

plat::LogSrc vlog("HostedConnType");

const char* const kAllTypes = "PeerToPeer,UdpRelay,TcpRelay";

}  // namespace

// "_HostedDirectOffer": the older boolean form of the list.
class HostedDirectOfferAlias : public plat::ParameterAlias {
 public:
  // The static instance below registers the alias during static initialisation.
  HostedDirectOfferAlias() : ParameterAlias("_CloudConnTypes") {
    plat::Configuration::global()->registerAlias("_HostedDirectOffer", this);
  }
  // True gives all three types, false gives only TcpRelay, and a value that does not parse as a
  // boolean is rejected.
  bool expand(const char*, const char* value, std::map<plat::String, plat::String>& out) override {
    bool on = false;
    if (!plat::parseBool(value, &on)) return false;
    out["_CloudConnTypes"] = on ? kAllTypes : "TcpRelay";
    return true;
  }
};

namespace {

HostedDirectOfferAlias directOfferAlias;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Items are trimmed of blanks and empty items are skipped; unknown names are logged and add no
// bit. For example " PeerToPeer , TcpRelay," gives kConnPeerToPeer | kConnTcpRelay, and null text
// gives 0.
int parseConnTypes(const char* text) {
  static const struct {
    const char* name;
    int bit;
  } kTypes[] = {
      {"PeerToPeer", kConnPeerToPeer}, {"UdpRelay", kConnUdpRelay}, {"TcpRelay", kConnTcpRelay}};
  int bits = 0;
  const char* p = text ? text : "";
  for (;;) {
    const char* comma = strchr(p, ',');
    const char* end = comma ? comma : p + strlen(p);
    const char* b = p;
    while (b < end && isBlank(*b))
      ++b;
    const char* e = end;
    while (e > b && isBlank(e[-1]))
      --e;
    std::string item(b, e);
    if (!item.empty()) {
      bool known = false;
      for (const auto& t : kTypes) {
        if (item == t.name) {
          bits |= t.bit;
          known = true;
        }
      }
      if (!known) vlog.error("Unknown connection type: %s", item.c_str());
    }
    if (!comma) break;
    p = comma + 1;
  }
  return bits;
}

}  // namespace hosted
