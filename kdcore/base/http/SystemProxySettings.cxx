#include <http/SystemProxySettings.h>

#include <io/Endpoint.h>
#include <os/CredentialStore.h>
#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/WildcardMatch.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace http {

namespace {

plat::LogSrc vlog("ProxySettings");

constexpr const char* kSeparators = "; \b\t\n\v\f\r";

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

const char* environment(const char* lower, const char* upper) {
  const char* value = getenv(lower);
  if (!value || !*value) value = getenv(upper);
  return value && *value ? value : nullptr;
}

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
  auto add = [&](const char* kind, const char* value) {
    if (!value) return;
    if (!list.empty()) list += ';';
    list += std::string(kind) + "=" + value;
  };
  const char* all = environment("all_proxy", "ALL_PROXY");
  const char* http = getenv("http_proxy");  // only lower case: CGI puts HTTP_PROXY from a header
  if (http && !*http) http = nullptr;
  const char* https = environment("https_proxy", "HTTPS_PROXY");
  const bool allIsSocks = all && strncasecmp(all, "socks", 5) == 0;
  add("http", http ? http : (allIsSocks ? nullptr : all));
  add("https", https ? https : (allIsSocks ? nullptr : all));
  if (allIsSocks) add("socks", all);
  *proxy = list.empty() ? plat::String() : plat::String(list.c_str());

  std::string patterns;
  for (const std::string& name : tokens(environment("no_proxy", "NO_PROXY"), ", \t")) {
    // "example.com" and ".example.com" cover the domain and every host below it.
    const std::string domain = name[0] == '.' ? name.substr(1) : name;
    if (!patterns.empty()) patterns += ';';
    patterns += name == "*" ? "*" : domain + ";*." + domain;
  }
  *bypass = patterns.empty() ? plat::String() : plat::String(patterns.c_str());
}

std::unique_ptr<io::ProxyFetcher> SystemProxySettings::getFetcher(
    const io::ProxyCredentials& credentials) {
  plat::String proxy, bypass;
  fromEnvironment(&proxy, &bypass);
  if (!proxy.c_str()) {
    vlog.debug("No system proxy");
    return std::make_unique<io::ProxyFetcherSync>("direct://", io::ProxyCredentials());
  }
  return fromManualList(proxy.c_str(), bypass.c_str(), credentials);
}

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
    vlog.debug("Failed to fetch credentials: %s", e.str());
  }
  return found;
}

bool SystemProxySettings::bypassed(const char* bypass) const {
  for (const std::string& token : tokens(bypass, kSeparators)) {
    if (strcasecmp(token.c_str(), "<local>") == 0) {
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
  auto direct = [] {
    return std::make_unique<io::ProxyFetcherSync>("direct://", io::ProxyCredentials());
  };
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
    if (strcasecmp(value.c_str(), "<direct>") == 0) {
      vlog.debug("Explicit <direct> in proxy list");
      return direct();
    }
    int index = kind == "socks" ? Socks : kind == "https" ? Https : kind == "http" ? Http : -1;
    if (index < 0) continue;
    entries[index].set = true;
    entries[index].url = value.find("://") != std::string::npos ? value : kind + "://" + value;
    entries[index].stored = lookupCredentials(value.c_str());
    any = true;
  }
  if (!any) {
    vlog.debug("No system proxy");
    return direct();
  }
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
      if (!schemeFits || !uri.host.c_str() || !*uri.host.c_str()) continue;
      const int defaultPort = strcmp(scheme, "http") == 0    ? 80
                              : strcmp(scheme, "https") == 0 ? 443
                                                             : 1080;
      plat::String proxyHost;
      int proxyPort = 0;
      io::parseEndpoint(uri.host.c_str(), &proxyHost, &proxyPort, defaultPort, 0);
      io::ProxyCredentials answer = credentials;
      const io::ProxyCredentials& own =
          uri.user.c_str() ? io::ProxyCredentials{uri.user, uri.password} : entry.stored;
      if (own.user.c_str()) answer.user = own.user;
      if (!own.password.isNull()) answer.password = own.password;
      plat::DString url;
      url.appendFmt("%s://%s", index == Socks ? "socks" : "http",
                    io::formatEndpoint(proxyHost.c_str(), proxyPort, -1, 0).c_str());
      return std::make_unique<io::ProxyFetcherSync>(url.c_str(), std::move(answer));
    } catch (plat::Exception& e) {
      vlog.debug("%s is invalid", kLabels[index]);
    }
  }
  return direct();
}

}  // namespace http
