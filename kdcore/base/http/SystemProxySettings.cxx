#include <http/PacFetcher.h>
#include <http/SystemProxySettings.h>

#include <io/Endpoint.h>
#include <os/CredentialStore.h>
#include <plat/BaseParameters.h>
#include <plat/ConfigParameter.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/WildcardMatch.h>
#include <plat/time.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace http {

namespace {

plat::LogSrc vlog("ProxySettings");

// Monotonic 100-ns ticks.
constexpr int64_t kUnset = INT64_MIN;
// A PAC failure that comes sooner than 9 s after its start is not blacklisted, so quick failures
// are tried again on the next connection.
constexpr int64_t kSlowFailure = 9 * plat::kTicksPerSecond;
// How long a slow-failing source stays skipped, counted from the moment the failure is recorded.
constexpr int64_t kBlacklistTime = 120 * plat::kTicksPerSecond;

// Process-wide, main thread only.
struct PacBlacklist {
  // kUnset means "not blocked"; otherwise the monotonic tick until which auto-detection is
  // skipped.
  int64_t autoDetectUntil = kUnset;
  // Only one PAC URL is held: recording a failure for another URL replaces it and drops the
  // earlier block.
  std::string pacUrl;
  int64_t pacUrlUntil = kUnset;
};

// A function-local static, built on first use, so the blacklist does not depend on static
// initialisation order.
PacBlacklist& blacklist() {
  static PacBlacklist list;
  return list;
}

// The direct answer carries empty credentials, so nothing from the caller reaches a direct
// connection.
std::unique_ptr<io::ProxyFetcher> direct() {
  return std::make_unique<io::ProxyFetcherSync>("direct://", io::ProxyCredentials());
}

// The fixed answer "scheme://host:port" (the port always written).
std::unique_ptr<io::ProxyFetcher> proxyAnswer(const char* scheme, const plat::String& host,
                                              int port, io::ProxyCredentials credentials) {
  // Settings and scripts are outside input: the host must stay a host inside the URL made from
  // it (a host "u@p" would read back as the proxy p with the user u).
  for (const char* p = host.c_str(); *p; ++p) {
    // Only letters, digits, '-', '.', '_' and the brackets and colons of an IPv6 literal pass; for
    // example "u@p" or "a/b" throws before any URL is built.
    if (!isalnum(static_cast<unsigned char>(*p)) && !strchr("-._[]:", *p))
      throw plat::Exception("Malformed proxy host");
  }
  plat::DString url;
  url.appendFmt("%s://%s", scheme, io::formatEndpoint(host.c_str(), port, -1, 0).c_str());
  return std::make_unique<io::ProxyFetcherSync>(url.c_str(), std::move(credentials));
}

// A URL for the log: a user name and password in it become "***".
std::string withoutUserInfo(const char* url) {
  std::string text = url;
  const size_t start = text.find("://");
  if (start == std::string::npos) return text;
  const size_t end = text.find_first_of("/?#", start + 3);
  // Only an '@' before the first '/', '?' or '#' after the scheme counts, so an '@' in the path or
  // query is left alone.
  const size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
  // An '@' that lies before the "://" is not user info.
  if (at == std::string::npos || at < start + 3) return text;
  return text.replace(start + 3, at - start - 3, "***");
}

// Replaces the user name and password of answer with those of own that are set.
void overlay(io::ProxyCredentials& answer, const io::ProxyCredentials& own) {
  // A user that is set replaces the answer's user even when it is empty; a null user leaves the
  // answer's user in place. The password follows the same rule.
  if (own.user.c_str()) answer.user = own.user;
  if (!own.password.isNull()) answer.password = own.password;
}

// ';' plus every ASCII whitespace character, so a list may mix semicolons, spaces and line breaks.
constexpr const char* kSeparators = "; \b\t\n\v\f\r";

// Splits on any single separator character and drops empty pieces: "a;;b " gives {"a", "b"}. A
// null text gives an empty list.
std::vector<std::string> tokens(const char* text, const char* separators) {
  std::vector<std::string> out;
  std::string all(text ? text : "");
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find_first_of(separators, at);
    if (end == std::string::npos) end = all.size();
    if (end > at) out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The variable lower, else upper (when given), when set and not empty; *name, when given, gets
// the name of the one read.
const char* environment(const char* lower, const char* upper, const char** name = nullptr) {
  // The upper-case name is read only when the lower-case one is unset or empty. In that case *name
  // reports the upper-case name even if that variable is also unset.
  const char* value = getenv(lower);
  if (name) *name = lower;
  if ((!value || !*value) && upper) {
    value = getenv(upper);
    if (name) *name = upper;
  }
  // An empty value counts as unset.
  return value && *value ? value : nullptr;
}

// The proxy variables of the environment that count, and their names.
struct EnvironmentProxies {
  const char* http;   // http_proxy, lower case only: CGI puts HTTP_PROXY from a header
  const char* https;  // https_proxy, else HTTPS_PROXY
  const char* all;    // all_proxy, else ALL_PROXY
  const char* httpName;
  const char* httpsName;
  const char* allName;
};

EnvironmentProxies environmentProxies() {
  EnvironmentProxies e{};
  e.http = environment("http_proxy", nullptr, &e.httpName);
  e.https = environment("https_proxy", "HTTPS_PROXY", &e.httpsName);
  e.all = environment("all_proxy", "ALL_PROXY", &e.allName);
  return e;
}

bool isSocks(const char* value) {
  return value && strncasecmp(value, "socks", 5) == 0;
}

// Why value cannot serve as a proxy, or null when it can: an address with an optional scheme
// this program speaks. socks5h (names resolved by the proxy) is what its SOCKS 5 tunnel does.
const char* unusableProxy(const char* value) {
  // The URL and endpoint parsers may throw; any such throw is reported as "Invalid proxy address".
  try {
    io::EndpointUri uri(value);
    const char* scheme = uri.scheme.c_str();
    // The scheme test is case-sensitive, and a missing or empty scheme is accepted as a plain
    // address.
    if (scheme && *scheme && strcmp(scheme, "http") != 0 && strcmp(scheme, "https") != 0 &&
        strcmp(scheme, "socks") != 0 && strcmp(scheme, "socks5") != 0 &&
        strcmp(scheme, "socks5h") != 0)
      return "Unsupported proxy type";
    if (!uri.host.c_str() || !*uri.host.c_str()) return "Invalid proxy address";
    plat::String host;
    int port = 0;
    // Called only to check that the host and port parse; its results are discarded.
    io::parseEndpoint(uri.host.c_str(), &host, &port, 1080, 0);
    return nullptr;
  } catch (const plat::Exception&) {
    return "Invalid proxy address";
  }
}

// "socks5h://" read as "socks5://".
std::string socksValue(const char* value) {
  std::string text = value;
  if (strncasecmp(value, "socks5h://", 10) == 0) text.erase(6, 1);
  return text;
}

// These values index both the Entry array in fromManualList and kLabels.
enum Kind { Http = 0, Https = 1, Socks = 2 };
const char* const kLabels[] = {"HTTP proxy", "HTTPS proxy", "SOCKS proxy"};

struct Entry {
  bool set = false;
  std::string url;
  io::ProxyCredentials stored;
};

}  // namespace

void SystemProxySettings::fromEnvironment(plat::String* proxy, plat::String* bypass) {
  std::string list;
  auto add = [&](const char* kind, const std::string& value) {
    if (value.empty()) return;
    if (!list.empty()) list += ';';
    list += std::string(kind) + "=" + value;
  };
  const EnvironmentProxies e = environmentProxies();
  // A SOCKS proxy may stand in any of them (https_proxy=socks5://...): it is the SOCKS entry,
  // from the most specific variable that names one.
  const char* socks = isSocks(e.https) ? e.https : isSocks(e.http) ? e.http : e.all;
  auto plain = [](const char* value) { return value && !isSocks(value) ? value : ""; };
  // A variable that names a SOCKS proxy gives no plain entry and does not fall back to all_proxy;
  // the fallback happens only when the variable is unset.
  add("http", e.http ? plain(e.http) : plain(e.all));
  add("https", e.https ? plain(e.https) : plain(e.all));
  if (isSocks(socks)) add("socks", socksValue(socks));
  *proxy = list.empty() ? plat::String() : plat::String(list.c_str());

  std::string patterns;
  // no_proxy entries are split on commas, spaces and tabs.
  for (const std::string& name : tokens(environment("no_proxy", "NO_PROXY"), ", \t")) {
    // "example.com" and ".example.com" cover the domain and every host below it.
    const std::string domain = name[0] == '.' ? name.substr(1) : name;
    if (!patterns.empty()) patterns += ';';
    // "example.com" or ".example.com" becomes "example.com;*.example.com"; a lone "*" stays "*"
    // and is matched as a wildcard by bypassed.
    patterns += name == "*" ? "*" : domain + ";*." + domain;
  }
  *bypass = patterns.empty() ? plat::String() : plat::String(patterns.c_str());
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::getFetcher(
    const io::ProxyCredentials& credentials) {
  // When the parameter is non-empty, the environment is never consulted on this path.
  const char* autoConfig = plat::params::proxyAutoConfig.getValue();
  if (*autoConfig) return fromAutoConfigUrl(autoConfig, credentials);
  return fromDefaultConfig(credentials);
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::fromAutoConfigUrl(
    const char* value, const io::ProxyCredentials& credentials) {
  Config config;
  if (strcmp(value, "auto") == 0)
    config.autoDetect = true;
  else
    config.autoConfigUrl = plat::String(value);
  try {
    // Any throw from starting a PAC resolution gives a direct connection, not the environment's
    // proxies.
    return fromConfig(std::move(config), credentials);
  } catch (plat::Exception& e) {
    vlog.debug("%s", e.str());
    return direct();
  }
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::fromDefaultConfig(
    const io::ProxyCredentials& credentials) {
  plat::String proxy, bypass;
  fromEnvironment(&proxy, &bypass);
  // A null proxy list means no usable variable produced an entry, for example when every proxy
  // variable is unset.
  if (!proxy.c_str()) {
    vlog.debug("No system proxy");
    return direct();
  }
  // A proxy that the environment names but this program cannot use fails the connection rather
  // than going around it, unless the destination bypasses proxies anyway.
  if (!bypass.c_str() || !bypassed(bypass.c_str())) {
    // The variables are read again here because fromEnvironment returns only the combined lists.
    // All three are checked, even all_proxy when http_proxy and https_proxy are both set.
    const EnvironmentProxies e = environmentProxies();
    const std::pair<const char*, const char*> named[] = {
        {e.httpName, e.http}, {e.httpsName, e.https}, {e.allName, e.all}};
    for (const auto& [name, value] : named) {
      if (const char* why = value ? unusableProxy(value) : nullptr) {
        vlog.error("%s: %s", name, why);
        return std::make_unique<io::ProxyFetcherFailure>(io::ProxyError("BadProtocol", name, why));
      }
    }
  }
  // Anything fromManualList throws falls back to a direct connection.
  try {
    return fromManualList(proxy.c_str(), bypass.c_str(), credentials);
  } catch (plat::Exception& e) {
    vlog.debug("%s", e.str());
    return direct();
  }
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::fromConfig(
    Config config, const io::ProxyCredentials& credentials) {
  PacBlacklist& list = blacklist();
  const int64_t now = plat::monotonicNow();
  if (config.autoDetect) {
    vlog.debug("PAC: auto-detect");
    // An expired block is treated as no block: it is reset, and auto-detection runs again.
    if (list.autoDetectUntil != kUnset && now < list.autoDetectUntil) {
      vlog.debug("Skipping blacklisted auto-detection URL");
      // Once auto-detection is blocked, the same Config falls through to its PAC URL, and then to
      // the manual list.
      config.autoDetect = false;
    } else {
      list.autoDetectUntil = kUnset;
      // The PAC source receives the whole Config, so its URL and manual list go with it.
      return resolvePac(config, credentials);
    }
  }
  if (config.autoConfigUrl.c_str() && *config.autoConfigUrl.c_str()) {
    vlog.debug("PAC: PAC URL '%s'", withoutUserInfo(config.autoConfigUrl.c_str()).c_str());
    // The block applies only to the URL that was recorded; any other PAC URL is resolved.
    if (list.pacUrlUntil != kUnset && list.pacUrl == config.autoConfigUrl.c_str() &&
        now < list.pacUrlUntil) {
      vlog.debug("Skipping blacklisted PAC URL");
    } else {
      // The timer is cleared only when it belongs to this URL; otherwise the block on the other
      // URL stays in place.
      if (list.pacUrl == config.autoConfigUrl.c_str()) list.pacUrlUntil = kUnset;
      return resolvePac(config, credentials);
    }
  }
  if (config.proxy.c_str() && *config.proxy.c_str()) {
    vlog.debug("PAC: manual proxy config");
    return fromManualList(config.proxy.c_str(), config.proxyBypass.c_str(), credentials);
  }
  vlog.debug("PAC: direct");
  return direct();
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::resolvePac(
    const Config& config, const io::ProxyCredentials& credentials) {
  return std::make_unique<PacFetcher>(host.c_str(), port, credentials, config);
}

void SystemProxySettings::recordPacFailure(int64_t startTime, const char* pacUrl) {
  const int64_t now = plat::monotonicNow();
  // Example: a source started at 0 s that fails at 10 s is blocked until 130 s; if it fails at 5
  // s, or its start time is -1, nothing is recorded.
  if (startTime < 0 || now - startTime < kSlowFailure) return;
  PacBlacklist& list = blacklist();
  if (pacUrl && *pacUrl) {
    list.pacUrl = pacUrl;
    list.pacUrlUntil = now + kBlacklistTime;
  } else {
    list.autoDetectUntil = now + kBlacklistTime;
  }
}

void SystemProxySettings::clearPacBlacklist() {
  // Resets both blocks and the stored URL to their unset values.
  blacklist() = PacBlacklist();
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::fromProxyResult(
    const char* answer, const io::ProxyCredentials& credentials) {
  // Entries are separated by ';'; each is a kind and, but for DIRECT, a host and port.
  const std::vector<std::string> entries = tokens(answer, ";");
  std::vector<std::string> words;
  // Only the first entry that contains any words counts: "; PROXY p:8080; DIRECT" uses "PROXY
  // p:8080", and the later DIRECT is never read.
  for (const std::string& entry : entries) {
    words = tokens(entry.c_str(), " \t");
    if (!words.empty()) break;
  }
  if (words.empty()) {
    vlog.debug("PAC returned no results, using direct");
    return direct();
  }
  const std::string& kind = words[0];
  if (strcasecmp(kind.c_str(), "DIRECT") == 0) {
    vlog.debug("PAC says direct");
    return direct();
  }
  const char* scheme = nullptr;
  int defaultPort = 0;
  if (strcasecmp(kind.c_str(), "PROXY") == 0 || strcasecmp(kind.c_str(), "HTTP") == 0) {
    scheme = "http";
    defaultPort = 80;
  } else if (strcasecmp(kind.c_str(), "HTTPS") == 0) {
    // An HTTPS entry gives the same "http" answer as PROXY; only its default port, 443, differs.
    scheme = "http";
    defaultPort = 443;
  } else if (strcasecmp(kind.c_str(), "SOCKS") == 0 || strcasecmp(kind.c_str(), "SOCKS5") == 0) {
    scheme = "socks";
    defaultPort = 1080;
  } else {
    // %.32s keeps at most 32 characters of an unknown kind in the message.
    throw plat::Exception("PAC got unsupported proxy type %.32s", kind.c_str());
  }
  // Exactly a kind and one address: "PROXY a b" or a bare "PROXY" throws.
  if (words.size() != 2) throw plat::Exception("PAC got a malformed %s entry", kind.c_str());
  plat::String proxyHost;
  int proxyPort = 0;
  // Throws for an address that does not parse; "PROXY p" becomes port 80.
  io::parseEndpoint(words[1].c_str(), &proxyHost, &proxyPort, defaultPort, 0);
  // The user's stored credentials travel in the record, never inside the URL.
  io::ProxyCredentials answerCredentials = credentials;
  overlay(answerCredentials, lookupCredentials(words[1].c_str()));
  return proxyAnswer(scheme, proxyHost, proxyPort, std::move(answerCredentials));
}

// Only the host, without brackets, is the store key: "[::1]:3128" and "::1:8080" both look up
// "::1", so every port of a host shares one set of credentials.
io::ProxyCredentials SystemProxySettings::lookupCredentials(const char* proxy) {
  io::ProxyCredentials found;
  try {
    io::EndpointUri uri(proxy);
    plat::String host;
    int port = 0;
    io::parseEndpoint(uri.host.c_str() ? uri.host.c_str() : "", &host, &port, 8080, 0);
    std::optional<os::StoredCredential> stored =
        os::CredentialStore::forUser().read(io::unbracketHost(host.c_str()).c_str());
    if (stored) {
      found.user = std::move(stored->user);
      found.password = std::move(stored->password);
    }
  } catch (plat::Exception& e) {
    // A parse or store failure gives empty credentials, and only the error text is logged.
    vlog.debug("Failed to fetch credentials: %s", e.str());
  }
  return found;
}

bool SystemProxySettings::bypassed(const char* bypass) const {
  for (const std::string& token : tokens(bypass, kSeparators)) {
    if (strcasecmp(token.c_str(), "<local>") == 0) {
      // "<local>" (in any letter case) matches a host without a dot, such as "intranet"; otherwise
      // matching continues with the next token.
      if (!strchr(host.c_str(), '.')) return true;
      continue;
    }
    std::string pattern = token;
    if (size_t equals = pattern.find('='); equals != std::string::npos)
      pattern = pattern.substr(equals + 1);
    if (size_t scheme = pattern.find("://"); scheme != std::string::npos)
      pattern = pattern.substr(scheme + 3);
    if (plat::wildcardMatch(pattern.c_str(), host.c_str(), false)) return true;
  }
  return false;
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::fromManualList(
    const char* proxy, const char* bypass, const io::ProxyCredentials& credentials) {
  vlog.debug("proxy \"%s\", bypass \"%s\"", proxy ? proxy : "", bypass ? bypass : "");
  // The bypass list is checked before the proxy list, so a bypassed host goes direct even when
  // "<direct>" is absent.
  if (bypass && *bypass && bypassed(bypass)) {
    vlog.debug("Host appears in bypass list");
    return direct();
  }
  Entry entries[3];
  bool any = false;
  for (const std::string& token : tokens(proxy, kSeparators)) {
    std::string kind = "http", value = token;
    if (size_t equals = token.find('='); equals != std::string::npos) {
      kind = token.substr(0, equals);
      value = token.substr(equals + 1);
    }
    if (value.empty()) continue;
    // "<direct>" anywhere in the list ends the search, even after valid entries.
    if (strcasecmp(value.c_str(), "<direct>") == 0) {
      vlog.debug("Explicit <direct> in proxy list");
      return direct();
    }
    int index = kind == "socks" ? Socks : kind == "https" ? Https : kind == "http" ? Http : -1;
    // Unknown kinds such as "ftp=p:21" are ignored; a later token of a known kind replaces an
    // earlier one.
    if (index < 0) continue;
    entries[index].set = true;
    entries[index].url = value.find("://") != std::string::npos ? value : kind + "://" + value;
    // Stored credentials are looked up for each entry while the list is read, including entries
    // that are never used.
    entries[index].stored = lookupCredentials(value.c_str());
    any = true;
  }
  if (!any) {
    vlog.debug("No system proxy");
    return direct();
  }
  // The first usable entry in this order wins; an unset, ill-fitting or invalid entry moves the
  // search on to the next one.
  for (int index : {Socks, Https, Http}) {
    const Entry& entry = entries[index];
    if (!entry.set) {
      vlog.info("%s is not set", kLabels[index]);
      continue;
    }
    try {
      io::EndpointUri uri(entry.url.c_str());
      const char* scheme =
          uri.scheme.c_str() ? uri.scheme.c_str() : (index == Socks ? "socks" : "http");
      const bool hasCredentials = uri.user.c_str() || !uri.password.isNull();
      vlog.debug("%s is %s://%s%s", kLabels[index], scheme, hasCredentials ? "***:***@" : "",
                 uri.host.c_str() ? uri.host.c_str() : "");
      const bool schemeFits = index == Socks
                                  ? strcmp(scheme, "socks") == 0 || strcmp(scheme, "socks5") == 0
                                  : strcmp(scheme, "http") == 0 || strcmp(scheme, "https") == 0;
      // A SOCKS entry needs "socks" or "socks5", and an HTTP or HTTPS entry needs "http" or
      // "https"; any other scheme skips the entry.
      if (!schemeFits || !uri.host.c_str() || !*uri.host.c_str()) continue;
      const int defaultPort = strcmp(scheme, "http") == 0    ? 80
                              : strcmp(scheme, "https") == 0 ? 443
                                                             : 1080;
      plat::String proxyHost;
      int proxyPort = 0;
      io::parseEndpoint(uri.host.c_str(), &proxyHost, &proxyPort, defaultPort, 0);
      io::ProxyCredentials answer = credentials;
      // Credentials written in the entry's URL replace the stored ones only when a user is
      // present; a URL that carries just a password still uses the stored credentials.
      overlay(answer,
              uri.user.c_str() ? io::ProxyCredentials{uri.user, uri.password} : entry.stored);
      // Both HTTP and HTTPS entries answer with the scheme "http"; only the default port taken
      // above differs.
      return proxyAnswer(index == Socks ? "socks" : "http", proxyHost, proxyPort,
                         std::move(answer));
    } catch (plat::Exception& e) {
      vlog.debug("%s is invalid", kLabels[index]);
    }
  }
  // Reached when no entry was usable.
  return direct();
}

}  // namespace http
