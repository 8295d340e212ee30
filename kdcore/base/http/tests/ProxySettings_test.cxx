/*
 * Tests how proxy settings become a proxy URL and credentials for a destination. It covers manual
 * lists with bypass rules, proxy environment variables, the per-user credentials file, settings
 * stored through ProxyConfigParam, and connectors that tunnel where the fetcher points. ask reads
 * the answer straight after fetch, so these fetchers must answer within fetch. Environment saves
 * each variable before changing it and puts it back at scope end, so cases cannot leak into each
 * other. TestConnector replaces makeConnector so HTTP CONNECT and SOCKS5 tunnels, and direct
 * connections, all dial a loopback port the test controls.
 */
#include <http/HttpConnectConnector.h>
#include <http/HttpTexts.h>
#include <http/ProxyConfig.h>
#include <http/ProxyFetcherConnector.h>
#include <http/SystemProxySettings.h>

#include <io/FdManager.h>
#include <io/Socks5Connector.h>
#include <io/tests/Loopback.h>
#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/File.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace http {
namespace {

// The answer of a source.
struct Answer : io::ProxyFetcherCallback {
  // A failure writes its message into url, so one string comparison checks both outcomes.
  std::string url, user, password;
  void proxyFound(io::ProxyFetcher*, const char* u, const io::ProxyCredentials& c) override {
    url = u;
    user = c.user.c_str() ? c.user.c_str() : "";
    password = c.password.c_str() ? c.password.c_str() : "";
  }
  void proxyFetchFailed(io::ProxyFetcher*, plat::Exception& e) override { url = e.str(); }
};

// Reads the answer straight after fetch; a fetcher that answered later would leave url empty.
Answer ask(io::ProxyFetcher& fetcher) {
  Answer answer;
  fetcher.fetch(&answer);
  return answer;
}

TEST(SystemProxySettings, ManualListAndBypass) {
  struct {
    const char* host;
    const char* proxy;
    const char* bypass;
    const char* url;
  } cases[] = {
      {"h.example.com", "http=p1:8080;https=p2:8443;socks=p3", nullptr, "socks://p3:1080"},
      {"h.example.com", "http=p1:8080 https=p2:8443", nullptr, "http://p2:8443"},
      {"h.example.com", "p1:3128", nullptr, "http://p1:3128"},
      {"h.example.com", "ftp=p1:21", nullptr, "direct://"},
      {"h.example.com", "http=p1:8080;<DIRECT>;socks=p3", nullptr, "direct://"},
      {"h.example.com", "socks=http://p3:1080;http=p1", nullptr, "http://p1:80"},
      {"h.example.com", "https=https://p2", nullptr, "http://p2:443"},
      {"h.example.com", "socks=socks5://[::1]:1081", nullptr, "socks://[::1]:1081"},
      {"intranet", "p1:3128", "<local>", "direct://"},
      {"h.example.com", "p1:3128", "<local>", "http://p1:3128"},
      {"H.Example.COM", "p1:3128", "other.org;*.example.com", "direct://"},
      {"h.example.com", "p1:3128", "http://*.example.com", "direct://"},
      {"h.example.com", "p1:3128", "*.example.com:80", "http://p1:3128"},
      // A host that would not read back as itself from the answer's URL is no proxy.
      {"h.example.com", "u@p1@p2:8080", nullptr, "direct://"},
      {"h.example.com", "https=https://u@p1@p2;http=p5:3128", nullptr, "http://p5:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.proxy);
    SystemProxySettings settings(c.host, 443);
    auto fetcher = settings.fromManualList(c.proxy, c.bypass, io::ProxyCredentials());
    EXPECT_EQ(ask(*fetcher).url, c.url);
  }
  // Credentials in the proxy's URL go with the answer.
  SystemProxySettings settings("h", 80);
  // The user name in the URL is percent-decoded, so %40 becomes @, and the credentials come back
  // apart from the URL.
  Answer answer = ask(*settings.fromManualList("http=http://al%40ce:pw@p1:8080", nullptr, {}));
  EXPECT_EQ(answer.url, "http://p1:8080");
  EXPECT_EQ(answer.user, "al@ce");
  EXPECT_EQ(answer.password, "pw");
}

// Sets environment variables for one scope and restores them after.
class Environment {
 public:
  // Saves the old value once per call, null when the variable was unset. A name set twice is saved
  // twice, and the reverse restore in the destructor leaves the earliest value.
  void set(const char* name, const char* value) {
    const char* old = getenv(name);
    saved.emplace_back(name, old ? std::make_unique<std::string>(old) : nullptr);
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Restores in reverse order of the set calls, so each variable ends as it was before this scope.
  ~Environment() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<std::string>>> saved;
};

// Both lower and upper case forms are cleared through env, so the caller's scope brings them back.
void clearProxyEnvironment(Environment& env) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    env.set(name, nullptr);
}

TEST(SystemProxySettings, FromTheEnvironment) {
  {
    Environment env;
    clearProxyEnvironment(env);
    // https_proxy serves the port-443 destination, and the upper-case HTTP_PROXY is dropped from
    // the result.
    env.set("https_proxy", "http://p2:8443");
    env.set("HTTP_PROXY", "http://ignored:1");
    // Each no_proxy entry becomes the name itself plus a *. pattern, with a leading dot removed
    // and entries joined by ';'. That is why corp.example itself is bypassed too.
    env.set("no_proxy", "localhost, .corp.example");
    plat::String proxy, bypass;
    SystemProxySettings::fromEnvironment(&proxy, &bypass);
    EXPECT_STREQ(proxy.c_str(), "https=http://p2:8443");
    EXPECT_STREQ(bypass.c_str(), "localhost;*.localhost;corp.example;*.corp.example");
    EXPECT_EQ(ask(*SystemProxySettings("a.b", 443).getFetcher({})).url, "http://p2:8443");
    EXPECT_EQ(ask(*SystemProxySettings("x.corp.example", 443).getFetcher({})).url, "direct://");
    EXPECT_EQ(ask(*SystemProxySettings("corp.example", 443).getFetcher({})).url, "direct://");
  }
  {
    Environment env;
    clearProxyEnvironment(env);
    // ALL_PROXY wins over http_proxy, even for a port-80 destination.
    env.set("ALL_PROXY", "socks5://s:1085");
    env.set("http_proxy", "http://p1:3128");
    EXPECT_EQ(ask(*SystemProxySettings("a.b", 80).getFetcher({})).url, "socks://s:1085");
  }
  {
    Environment env;
    clearProxyEnvironment(env);
    EXPECT_EQ(ask(*SystemProxySettings("a.b", 80).getFetcher({})).url, "direct://");
  }
  // A proxy is used whichever variable names it, or its failure is reported: never skipped.
  const struct {
    const char* name;
    const char* value;
    const char* answer;
  } kNamed[] = {
      {"https_proxy", "socks5://s:1085", "socks://s:1085"},
      {"HTTPS_PROXY", "socks5h://s", "socks://s:1080"},
      {"http_proxy", "socks://s:1086", "socks://s:1086"},
      {"https_proxy", "socks4://s:1080",
       "Proxy error via https_proxy: Unsupported proxy type (BadProtocol)"},
      {"all_proxy", "ftp://p:21",
       "Proxy error via all_proxy: Unsupported proxy type (BadProtocol)"},
      {"https_proxy", "http://[::1",
       "Proxy error via https_proxy: Invalid proxy address (BadProtocol)"},
      {"https_proxy", "http://p:99999",
       "Proxy error via https_proxy: Invalid proxy address (BadProtocol)"},
  };
  for (const auto& c : kNamed) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    Environment env;
    clearProxyEnvironment(env);
    env.set(c.name, c.value);
    EXPECT_EQ(ask(*SystemProxySettings("a.b", 443).getFetcher({})).url, c.answer);
    // A destination that bypasses proxies does not care.
    env.set("no_proxy", "a.b");
    EXPECT_EQ(ask(*SystemProxySettings("a.b", 443).getFetcher({})).url, "direct://");
  }
}

// The credentials the user keeps for a proxy host go to that proxy when the system names it;
// credentials in the proxy's URL come first; an unsafe store is not read.
TEST(SystemProxySettings, StoredCredentialsOfTheProxyHost) {
  os::AppInfo::set("Nimbrel", "Kandrel");
  plat::test::TempDir config;
  Environment env;
  // Points the config home at the temp dir so the credentials file is found under
  // Kandrel/credentials.
  env.set("XDG_CONFIG_HOME", config.c_str());
  plat::mkDirs((config / "Kandrel/credentials").c_str());
  // Each line holds a host, a user and a password; the password keeps characters such as ':', '@',
  // '/' and '%' as written.
  const std::string store = config.write("Kandrel/credentials/generic.conf",
                                         "p1 alice s3cret:@/%\n"
                                         "::1 bob v6\n");
  // 0600 makes the file private to its owner; at 0644 the fetcher ignores it.
  chmod(store.c_str(), 0600);
  struct {
    const char* proxy;
    const char* url;
    const char* user;
    const char* password;
  } cases[] = {
      {"http=P1:8080", "http://P1:8080", "alice", "s3cret:@/%"},
      {"socks=socks5://[::1]:1081", "socks://[::1]:1081", "bob", "v6"},
      {"http=http://carol:pw@p1:8080", "http://p1:8080", "carol", "pw"},
      {"http=p2:8080", "http://p2:8080", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    Answer answer = ask(*SystemProxySettings("h", 443).fromManualList(c.proxy, nullptr, {}));
    EXPECT_EQ(answer.url, c.url);
    EXPECT_EQ(answer.user, c.user);
    EXPECT_EQ(answer.password, c.password);
  }
  // A PAC script's proxy: the stored credentials go in the record, never into the URL.
  Answer pac = ask(*SystemProxySettings("h", 443).fromProxyResult("PROXY p1:3128", {}));
  EXPECT_EQ(pac.url, "http://p1:3128");
  EXPECT_EQ(pac.user, "alice");
  EXPECT_EQ(pac.password, "s3cret:@/%");

  chmod(store.c_str(), 0644);
  Answer answer = ask(*SystemProxySettings("h", 443).fromManualList("p1:8080", nullptr, {}));
  EXPECT_EQ(answer.user, "");
  EXPECT_EQ(answer.password, "");
}

class ProxyConfigTest : public ::testing::Test {
 protected:
  // Every parameter is set and unset at this one priority, so TearDown removes exactly what the
  // tests set.
  static constexpr int kPriority = 50;
  void TearDown() override {
    for (const char* name : {"ProxyServer", "ProxyUserName", "ProxyPassword", "ProxyType"})
      plat::Configuration::global()->getParameter(name)->unset(kPriority, false);
  }
  // The option value 7 passed here comes back from getOption.
  ProxyConfigParam config{kPriority, plat::Configuration::global(), 7};
};

TEST_F(ProxyConfigTest, ServerTypeAndPassword) {
  // An unset server and "_msiesettings_" both read as <system>.
  EXPECT_STREQ(config.getProxyServer().c_str(), "<system>");
  config.setProxyServer("_msiesettings_");
  EXPECT_STREQ(config.getProxyServer().c_str(), "<system>");
  config.setProxyServer("proxy:3128");
  EXPECT_STREQ(config.getProxyServer().c_str(), "proxy:3128");
  auto* type = plat::Configuration::global()->getParameter("ProxyType");
  // ProxyType adds its scheme to a server written without one, and a server that already has a
  // scheme is left as it is.
  type->setFromString("httpconnect", kPriority);
  EXPECT_STREQ(config.getProxyServer().c_str(), "http://proxy:3128");
  type->setFromString("socks", kPriority);
  EXPECT_STREQ(config.getProxyServer().c_str(), "socks://proxy:3128");
  config.setProxyServer("http://u:p@other:8080");
  EXPECT_STREQ(config.getProxyServer().c_str(), "http://u:p@other:8080");

  EXPECT_TRUE(config.getPassword().isNull());
  config.setPassword("s3cret");
  EXPECT_STREQ(config.getPassword().c_str(), "s3cret");
  EXPECT_EQ(config.getOption(), 7);
  // Setting an empty password clears it back to null.
  config.setPassword("");
  EXPECT_TRUE(config.getPassword().isNull());
  // A stored form that does not decode is no password.
  plat::Configuration::global()->getParameter("ProxyPassword")->setFromString("0102", kPriority);
  EXPECT_TRUE(config.getPassword().isNull());
}

// The descriptions of the proxy settings in every language of the program.
TEST_F(ProxyConfigTest, DescriptionsInEveryLanguage) {
  // Registers the translations, so the loc lookups below can find the language tables.
  registerTranslations();
  const struct {
    const char* language;
    const char* server;  // the start of ProxyServer's description
  } kCases[] = {
      {"en", "The URL of a proxy server"},   {"de", "Die URL eines Proxyservers"},
      {"es", "La URL de un servidor proxy"}, {"fr", "L'URL d'un serveur proxy"},
      {"pt", "A URL de um servidor proxy"},
  };
  const char* const kKeys[] = {"http_httpconnect_connection_type",
                               "http_proxy_param_proxyautoconfig",
                               "http_proxyconfigparam_param_proxypassword",
                               "http_proxyconfigparam_param_proxyusername",
                               "http_proxyconfigparam_param_proxyserver_mac",
                               "http_proxyconfigparam_param_proxyserver_unix"};
  // The English texts, taken under an "en" locale, are the baseline each other language must
  // differ from.
  std::vector<std::string> english;
  {
    loc::LocaleSetter en("en");
    for (const char* key : kKeys)
      english.push_back(loc::trRaw(key));
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.language);
    loc::LocaleSetter setter(c.language);
    const std::string server =
        loc::tr(plat::Configuration::global()->getParameter("ProxyServer")->getDescriptionKey());
    // rfind with a start of 0 only matches at position 0, so this checks that the description
    // begins with c.server.
    EXPECT_EQ(server.rfind(c.server, 0), 0u) << server;
    if (std::string(c.language) == "en") continue;
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      // Each key must exist in the language and differ from its English text.
      const char* text = loc::tryTranslate(kKeys[i], true);
      ASSERT_NE(text, nullptr) << kKeys[i];
      EXPECT_NE(text, english[i]) << kKeys[i];
    }
  }
}

TEST_F(ProxyConfigTest, SourceForADestination) {
  Environment env;
  clearProxyEnvironment(env);
  config.setUserName("alice");
  config.setPassword("pw");
  config.setProxyServer("proxy:3128");  // no scheme: direct
  // Without a scheme, and with no ProxyType set, the server reads as direct.
  EXPECT_EQ(ask(*createProxyFetcher(&config, "h", 443)).url, "direct://");
  config.setProxyServer("socks5://proxy");
  Answer fixed = ask(*createProxyFetcher(&config, "h", 443));
  // A fixed server is answered as written, together with the configured user and password.
  EXPECT_EQ(fixed.url, "socks5://proxy");
  EXPECT_EQ(fixed.user, "alice");
  EXPECT_EQ(fixed.password, "pw");
  // A proxy that the system names never gets the configured credentials.
  env.set("https_proxy", "http://p2:8443");
  config.setProxyServer("<system>");
  Answer system = ask(*createProxyFetcher(&config, "h", 443));
  EXPECT_EQ(system.url, "http://p2:8443");
  EXPECT_EQ(system.user, "");
  EXPECT_EQ(system.password, "");
  // Settings that cannot be read fail the connection instead of going around the proxy; the
  // message does not show the setting's text, which may hold a password.
  config.setProxyServer("http://u:pw@[::1");
  const std::string failure = ask(*createProxyFetcher(&config, "h", 443)).url;
  EXPECT_EQ(failure.rfind("Proxy error via ProxyServer: ", 0), 0u) << failure;
  EXPECT_EQ(failure.find("pw"), std::string::npos) << failure;
  // With no config given, the https URL is sent to the system settings, which here is https_proxy.
  // An ftp URL throws at once.
  EXPECT_EQ(ask(*proxyFetcherForUrl(nullptr, "https://h/some/path")).url, "http://p2:8443");
  EXPECT_THROW(proxyFetcherForUrl(nullptr, "ftp://h/x"), plat::Exception);
}

// Reaches proxies and destinations over plain loopback TCP.
class TestConnector : public io::ProxyFetcherConnector {
 public:
  using ProxyFetcherConnector::ProxyFetcherConnector;
  std::string lastProxy;

 protected:
  std::unique_ptr<io::IoConnector> makeConnector(const char* scheme, const char* proxy,
                                                 const io::ProxyCredentials& c) override {
    lastProxy = proxy ? proxy : "";
    std::unique_ptr<io::ProxyTcpConnector> tunnel;
    if (strcmp(scheme, "http") == 0)
      tunnel =
          std::make_unique<io::test::ViaLoopback<HttpConnectConnector>>("127.0.0.1", port(), proxy);
    else if (strcmp(scheme, "socks") == 0)
      tunnel =
          std::make_unique<io::test::ViaLoopback<io::Socks5Connector>>("127.0.0.1", port(), proxy);
    else
      return std::make_unique<io::test::LoopbackConnector>("127.0.0.1", port());
    // Credentials are set only when a user or a password was given, so a direct route or a proxy
    // without credentials gets none.
    if (c.user.c_str() || !c.password.isNull())
      tunnel->setCredentials(c.user.c_str(), c.password.c_str());
    return tunnel;
  }
  int port() const { return destinationPort; }

 public:
  // Set by the test after the connector is built; port() returns it for every connection made.
  int destinationPort = 0;
};

class ProxyConnectorTest : public ProxyConfigTest {
 protected:
  // Set once for the suite, before any fetcher in it reads the stored credentials.
  static void SetUpTestSuite() { os::AppInfo::set("Nimbrel", "Kandrel"); }

  io::test::Outcome run(TestConnector& connector) {
    io::test::Outcome outcome;
    connector.start(&outcome);
    EXPECT_TRUE(io::test::runUntil(manager, [&] { return outcome.reports > 0; }));
    return outcome;
  }

  io::FdManager manager;
};

TEST_F(ProxyConnectorTest, FollowsTheConfiguredProxy) {
  io::test::Scripted destination("[\"echo\", \"echo\", \"echo\"]");
  const int socksPort = io::test::freePort();
  // The SOCKS server accepts only the user and password given here.
  plat::test::Child socks({"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                           std::to_string(socksPort), "-u", "alice", "-P", "pw"});
  ASSERT_TRUE(io::test::waitListening(socksPort));
  config.setUserName("bob");
  config.setPassword("pw");
  // The URL's user replaces the configured one; the configured password stays.
  config.setProxyServer(("socks5://alice@127.0.0.1:" + std::to_string(socksPort)).c_str());
  {
    TestConnector connector("127.0.0.1", destination.port,
                            createProxyFetcher(&config, "127.0.0.1", destination.port));
    connector.destinationPort = destination.port;
    EXPECT_STREQ(connector.getMethodName(false).c_str(), "Direct TCP via proxy settings");
    io::test::Outcome outcome = run(connector);
    ASSERT_TRUE(outcome.tunnel) << outcome.message;
    EXPECT_EQ(io::test::echo(outcome.tunnel.get(), "socks"), "socks");
    EXPECT_EQ(std::string(connector.getMethodName(false).c_str()),
              "Direct TCP via SOCKS5 proxy 127.0.0.1:" + std::to_string(socksPort));
  }
  // An empty server means direct, so makeConnector receives no proxy.
  config.setProxyServer("");
  {
    TestConnector connector("127.0.0.1", destination.port,
                            createProxyFetcher(&config, "127.0.0.1", destination.port));
    connector.destinationPort = destination.port;
    io::test::Outcome outcome = run(connector);
    ASSERT_TRUE(outcome.tunnel) << outcome.message;
    EXPECT_EQ(connector.lastProxy, "");
  }
  // A proxy that cannot be spoken to fails the connection instead of going around it.
  config.setProxyServer("https://127.0.0.1:1");
  {
    TestConnector connector("127.0.0.1", destination.port,
                            createProxyFetcher(&config, "127.0.0.1", destination.port));
    io::test::Outcome outcome = run(connector);
    // The fetcher gives no tunnel and the code BadProtocol, and no direct connection is made in
    // its place.
    EXPECT_FALSE(outcome.tunnel);
    EXPECT_EQ(outcome.code, "BadProtocol");
  }
}

}  // namespace
}  // namespace http
