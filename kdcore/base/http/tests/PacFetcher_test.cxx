// Proxy auto-config: the answers of PAC scripts, the blacklist, the fetcher's course through
// its worker (a scripted stand-in) and the real worker against a PAC file served on loopback,
// cross-checked with python3-pacparser.

#include <http/PacFetcher.h>
#include <http/PacResolver.h>
#include <http/ProxyFetcherConnector.h>
#include <http/SystemProxySettings.h>

#include <io/FdManager.h>
#include <io/IpResolver.h>
#include <io/tests/Loopback.h>
#include <os/AppInfo.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/ManualClock.h>
#include <plat/tests/Peer.h>
#include <plat/tests/Skip.h>
#include <plat/tests/SourceRoot.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace http {
namespace {

// Records whichever callback fires. reports counts both outcomes so run can insist on exactly one,
// and source checks which fetcher answered.
struct Answer : io::ProxyFetcherCallback {
  int reports = 0;
  io::ProxyFetcher* source = nullptr;
  std::string url, user, password, error;
  void proxyFound(io::ProxyFetcher* s, const char* u, const io::ProxyCredentials& c) override {
    ++reports;
    source = s;
    url = u;
    // A missing user or password arrives as a null c_str() and is stored as an empty string.
    user = c.user.c_str() ? c.user.c_str() : "";
    password = c.password.c_str() ? c.password.c_str() : "";
  }
  void proxyFetchFailed(io::ProxyFetcher* s, plat::Exception& e) override {
    ++reports;
    source = s;
    error = e.str();
  }
};

// Reads the answer straight after fetch, so it shows a URL only for a fetcher that answers within
// fetch. A failure, or no report yet, reads as "throws".
std::string answerOf(io::ProxyFetcher& fetcher) {
  Answer answer;
  fetcher.fetch(&answer);
  return answer.url.empty() ? "throws" : answer.url;
}

TEST(PacAnswer, FirstEntryGivesTheProxy) {
  struct {
    const char* answer;
    const char* url;  // "throws": an answer the fetcher falls back from
  } cases[] = {
      {"PROXY p:8080; DIRECT", "http://p:8080"},
      {"proxy p", "http://p:80"},
      {"HTTPS p", "http://p:443"},
      {"SOCKS s", "socks://s:1080"},
      {"SOCKS5 [::1]:1081; PROXY p:1", "socks://[::1]:1081"},
      {"DIRECT; PROXY p:1", "direct://"},
      {"", "direct://"},
      {" ;  ; PROXY p:3128", "http://p:3128"},
      {"SOCKS4 s:1080", "throws"},
      {"PROXY", "throws"},
      {"PROXY a b", "throws"},
      {"PROXY p:99999", "throws"},
      {"PROXY [::1", "throws"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string url;
    try {
      // fromProxyResult may throw at once or return a fetcher that fails; both read as "throws".
      url = answerOf(*SystemProxySettings("h", 443).fromProxyResult(c.answer, {}));
    } catch (plat::Exception&) {
      url = "throws";
    }
    EXPECT_EQ(url, c.url);
  }
}

TEST(PacAnswer, WpadUrlsStopBeforeTheTopLevelDomain) {
  using V = std::vector<std::string>;
  // Walks up through the parent domains that keep at least two labels, then adds plain wpad.
  // pc.a.corp.example.com gives three domain URLs and stops before wpad.com; a trailing dot is
  // ignored.
  EXPECT_EQ(wpadUrls("pc.a.corp.example.com"),
            (V{"http://wpad.a.corp.example.com/wpad.dat", "http://wpad.corp.example.com/wpad.dat",
               "http://wpad.example.com/wpad.dat", "http://wpad/wpad.dat"}));
  EXPECT_EQ(wpadUrls("pc.example.com."),
            (V{"http://wpad.example.com/wpad.dat", "http://wpad/wpad.dat"}));
  EXPECT_EQ(wpadUrls("pc.com"), V{"http://wpad/wpad.dat"});
  EXPECT_EQ(wpadUrls("pc"), V{"http://wpad/wpad.dat"});
}

// A stand-in for the worker: answers by the script it is given.
constexpr const char* kFakeWorker =
    "#!/bin/sh\n"
    "read script\n"
    "case \"$script\" in\n"
    "auto) echo none ;;\n"
    "http://hang/*) exec sleep 600 ;;\n"
    "http://bad/*) echo 'error boom' ;;\n"
    "http://mute/*) ;;\n"
    "http://socks/*) echo \"found SOCKS5 127.0.0.1:${script##*/}\" ;;\n"
    "*) echo \"found PROXY p:8080; DIRECT\" ;;\n"
    "esac\n";

class PacFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::AppInfo::set("Nimbrel", "Kandrel");
    // Clears the blacklist so a URL timed out in an earlier test still goes to the worker.
    SystemProxySettings::clearPacBlacklist();
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY",
                             "no_proxy", "NO_PROXY"})
      unsetenv(name);
    // The script reads one line. For "auto" it prints none; URLs under hang, bad and mute hang,
    // report an error, or print nothing. Under socks it prints a SOCKS5 proxy whose port is the
    // URL's last path segment; any other URL gets "PROXY p:8080; DIRECT".
    const std::string worker = dir.write("worker.sh", kFakeWorker);
    // Mode 0755 lets the fetcher run the file as a program.
    chmod(worker.c_str(), 0755);
    PacResolver::setWorkerPath(worker.c_str());
  }
  void TearDown() override {
    // Restores the default worker and removes the https_proxy that ScriptAnswerAndFallbacks sets,
    // so no later test sees a fallback proxy.
    PacResolver::setWorkerPath(nullptr);
    SystemProxySettings::clearPacBlacklist();
    unsetenv("https_proxy");
  }

  std::unique_ptr<io::ProxyFetcher> fetcher(bool autoDetect, const char* url,
                                            const char* proxy = nullptr) {
    // A null url or proxy becomes a null plat::String, the same as leaving the field unset.
    SystemProxySettings::Config config;
    config.autoDetect = autoDetect;
    config.autoConfigUrl = plat::String(url);
    config.proxy = plat::String(proxy);
    return SystemProxySettings("dest.example", 443).fromConfig(config, {});
  }
  // Runs the fetcher to its one answer.
  Answer run(io::ProxyFetcher& fetcher, plat::ManualClock* clock = nullptr) {
    Answer answer;
    fetcher.fetch(&answer);
    // With a clock, pumping the manager 20 times lets the worker start and read its line.
    // Advancing by kTimeoutMs then makes the timeout fire on the next pump.
    if (clock) {
      for (int i = 0; i < 20; ++i)
        manager.getMessage(nullptr, 10);
      clock->advanceMs(SystemProxySettings::PacFetcher::kTimeoutMs);
    }
    EXPECT_TRUE(io::test::runUntil(manager, [&] { return answer.reports > 0; }));
    // Extra pumps after the first report give a second report time to show up and fail the count
    // check.
    for (int i = 0; i < 5; ++i)
      manager.getMessage(nullptr, 1);
    EXPECT_EQ(answer.reports, 1);
    EXPECT_EQ(answer.source, &fetcher);
    return answer;
  }

  plat::test::TempDir dir;
  io::FdManager manager;
};

TEST_F(PacFetcherTest, ScriptAnswerAndFallbacks) {
  // This is the machine's default setting that the fetcher falls back to when a script fails.
  setenv("https_proxy", "http://fallback:3128", 1);
  struct {
    bool autoDetect;
    const char* url;
    const char* proxy;
    const char* expected;
  } cases[] = {
      {false, "http://pac/proxy.pac", nullptr, "http://p:8080"},
      // Nothing detected: the PAC URL next, else the manual list, else direct.
      {true, "http://pac/proxy.pac", nullptr, "http://p:8080"},
      {true, nullptr, "socks=s:1085", "socks://s:1085"},
      {true, nullptr, nullptr, "direct://"},
      // A failing script or a worker without an answer: the machine's default settings.
      {false, "http://bad/proxy.pac", "socks=s:1085", "http://fallback:3128"},
      {false, "http://mute/proxy.pac", nullptr, "http://fallback:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.autoDetect ? "auto " : "") + (c.url ? c.url : ""));
    auto pac = fetcher(c.autoDetect, c.url, c.proxy);
    EXPECT_EQ(run(*pac).url, c.expected);
  }
  // Without the worker program, too.
  PacResolver::setWorkerPath((dir / "missing").c_str());
  EXPECT_EQ(run(*fetcher(false, "http://pac/proxy.pac")).url, "http://fallback:3128");
}

// A resolution that hangs ends after 60 s in the fallback; having taken 9 s or more, it keeps
// that PAC URL out for 120 s, while a quick failure does not.
TEST_F(PacFetcherTest, TimeOutBlacklistsTheScript) {
  plat::ManualClock clock;
  // There is no https_proxy here, so after the timeout the default is direct; the manual list
  // p1:3128 is not used.
  auto hanging = fetcher(false, "http://hang/proxy.pac", "p1:3128");
  EXPECT_EQ(run(*hanging, &clock).url, "direct://");
  hanging.reset();

  // The URL is now blacklisted, so the fetcher skips the script and answers from the manual list
  // inside fetch, which is why answerOf sees a URL.
  auto skipped = fetcher(false, "http://hang/proxy.pac", "p1:3128");
  EXPECT_EQ(answerOf(*skipped), "http://p1:3128");  // the manual list, at once
  // 121 s is just past the 120 s blacklist period, so the next fetcher runs the script again.
  clock.advanceMs(121000);
  auto retried = fetcher(false, "http://hang/proxy.pac", "p1:3128");
  EXPECT_EQ(dynamic_cast<SystemProxySettings::PacFetcher*>(retried.get()) != nullptr, true);

  // The bad URL fails at once, well under 9 s, so it is not blacklisted and the next fetcher for
  // it still goes through the worker.
  auto quick = fetcher(false, "http://bad/proxy.pac", "p1:3128");
  EXPECT_EQ(run(*quick).url, "direct://");
  EXPECT_NE(dynamic_cast<SystemProxySettings::PacFetcher*>(
                fetcher(false, "http://bad/proxy.pac", nullptr).get()),
            nullptr);
}

// The connector waits for the script's answer and tunnels through the proxy it names.
TEST_F(PacFetcherTest, ConnectorTunnelsWhereTheScriptSays) {
  io::IpResolverViaThread resolver;
  // Set for this thread so proxy host names can be resolved, and cleared again at the end of the
  // test.
  io::setThreadIpResolver(&resolver);
  io::test::Scripted destination("[\"echo\"]");
  const int socksPort = io::test::freePort();
  plat::test::Child socks(
      {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)});
  ASSERT_TRUE(io::test::waitListening(socksPort));
  io::ProxyFetcherConnector connector(
      "127.0.0.1", destination.port,
      fetcher(false, ("http://socks/" + std::to_string(socksPort)).c_str()));
  // Until the script answers, the method name gives no proxy; once the tunnel is up, it names
  // SOCKS5.
  EXPECT_STREQ(connector.getMethodName(false).c_str(), "Direct TCP via proxy settings");
  io::test::Outcome outcome;
  connector.start(&outcome);
  ASSERT_TRUE(io::test::runUntil(manager, [&] { return outcome.reports > 0; }));
  ASSERT_TRUE(outcome.tunnel) << outcome.message;
  EXPECT_EQ(io::test::echo(outcome.tunnel.get(), "as the script says"), "as the script says");
  EXPECT_NE(std::string(connector.getMethodName(false).c_str()).find("SOCKS5"), std::string::npos);
  outcome.tunnel.reset();
  io::setThreadIpResolver(nullptr);
}

// Destroyed while its worker runs: the worker is killed and the slow query counts as a failure.
TEST_F(PacFetcherTest, DestroyedWhileResolving) {
  plat::ManualClock clock;
  Answer answer;
  {
    auto pac = fetcher(false, "http://hang/proxy.pac");
    pac->fetch(&answer);
    // The pumps let the worker start. Advancing 10 s passes the 9 s mark, so destroying the
    // fetcher inside this block counts as a slow failure.
    for (int i = 0; i < 10; ++i)
      manager.getMessage(nullptr, 5);
    clock.advanceMs(10000);
  }
  // No callback is made after the fetcher is destroyed.
  EXPECT_EQ(answer.reports, 0);
  auto again = fetcher(false, "http://hang/proxy.pac", "p1:3128");
  // The manual-list answer comes inside fetch, which shows the destruction blacklisted the URL.
  EXPECT_EQ(answerOf(*again), "http://p1:3128");
}

// A script with the usual helper functions, served over HTTP and read from a file.
constexpr const char* kScript = R"(
function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || dnsDomainIs(host, ".intranet.example"))
    return "DIRECT";
  if (shExpMatch(host, "*.socks.example"))
    return "SOCKS5 socks.proxy.example:1085; DIRECT";
  if (shExpMatch(url, "https://secure.*"))
    return "HTTPS tls.proxy.example";
  if (localHostOrDomainIs(host, "www.example.com"))
    return "PROXY [::1]:3129";
  return "PROXY proxy.example:8080; DIRECT";
}
)";

// Serves the directory named by the first argument on a port the system picks, prints that port
// for readLine, and does not log requests.
constexpr const char* kServer =
    "import functools, http.server, sys\n"
    "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "h.func.log_message = lambda *a: None\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

// The same over TLS: certificate chain and key as arguments.
constexpr const char* kTlsServer =
    "import functools, http.server, ssl, sys\n"
    "h = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "h.func.log_message = lambda *a: None\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), h)\n"
    "c = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
    "c.load_cert_chain(sys.argv[2], sys.argv[3])\n"
    "s.socket = c.wrap_socket(s.socket, server_side=True)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

constexpr const char* kReference =
    "import pacparser, sys\n"
    "pacparser.init()\n"
    "pacparser.parse_pac_file(sys.argv[1])\n"
    "for host in sys.argv[2:]:\n"
    "    print(pacparser.find_proxy('https://%s/' % host, host))\n";

TEST(PacWorker, AnswersLikePythonPacparser) {
  os::AppInfo::set("Nimbrel", "Kandrel");
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"})
    unsetenv(name);
  SystemProxySettings::clearPacBlacklist();
  // NB_PAC_WORKER is the real worker program, not the shell script that PacFetcherTest uses.
  PacResolver::setWorkerPath(NB_PAC_WORKER);
  plat::test::TempDir dir;
  const std::string pacFile = dir.write("proxy.pac", kScript);
  plat::test::Child server({"/usr/bin/python3", dir.write("server.py", kServer), dir.path()});
  // readLine waits for the server's first line, its port; an empty line means it never started.
  const std::string port = server.readLine();
  ASSERT_FALSE(port.empty());
  // The script over https, from a server whose chain the system's trusted roots (here the test
  // root named by SSL_CERT_FILE) vouch for. The worker reads the root after giving up root
  // itself, so the folder is open to every account.
  plat::test::TempDir certs;
  chmod(certs.c_str(), 0755);
  const std::string ssl = std::string(NB_SOURCE_ROOT) + "/kdcore/libs/ssl/tests/";
  plat::test::runPeerOk("/usr/bin/python3 '" + ssl + "make_certs.py' '" + certs.path() + "' '" +
                        ssl + "data/published-keys.pem'");
  chmod((certs / "root.pem").c_str(), 0644);
  // The leaf followed by the intermediate, so the TLS server sends both and the client needs only
  // the root.
  const std::string chain =
      certs.write("chain.pem", certs.read("leaf.pem") + certs.read("int.pem"));
  plat::test::Child tlsServer({"/usr/bin/python3", dir.write("tls_server.py", kTlsServer),
                               dir.path(), chain, certs / "leaf.key"});
  const std::string tlsPort = tlsServer.readLine();
  ASSERT_FALSE(tlsPort.empty());
  // Saved so the variable can be put back, or removed again, at the end.
  const char* savedRoots = std::getenv("SSL_CERT_FILE");
  const std::string previousRoots = savedRoots ? savedRoots : "";
  setenv("SSL_CERT_FILE", (certs / "root.pem").c_str(), 1);

  // One host per branch of kScript: a plain name, a domain suffix, a shell pattern on the host, a
  // pattern on the URL, localHostOrDomainIs, and the default return.
  const std::vector<std::string> hosts = {"intranet",        "a.intranet.example",
                                          "x.socks.example", "secure.example.org",
                                          "www.example.com", "www.other.org"};
  std::vector<std::string> args = {"/usr/bin/python3", dir.write("reference.py", kReference),
                                   pacFile};
  args.insert(args.end(), hosts.begin(), hosts.end());
  plat::test::Child reference(args);
  std::vector<std::string> expected;
  for (size_t i = 0; i < hosts.size(); ++i)
    expected.push_back(reference.readLine());
  const std::vector<std::string> urls = {"direct://",
                                         "direct://",
                                         "socks://socks.proxy.example:1085",
                                         "http://tls.proxy.example:443",
                                         "http://[::1]:3129",
                                         "http://proxy.example:8080"};

  auto* parameter = plat::Configuration::global()->getParameter("ProxyAutoConfig");
  io::FdManager manager;
  // The same script is loaded over HTTP, over HTTPS and from a file URL, and every source must
  // give the same six answers.
  for (const std::string& source :
       {"http://127.0.0.1:" + port + "/proxy.pac", "https://127.0.0.1:" + tlsPort + "/proxy.pac",
        "file://" + pacFile}) {
    parameter->setFromString(source.c_str(), 50);
    for (size_t i = 0; i < hosts.size(); ++i) {
      SCOPED_TRACE(source + " " + hosts[i] + " -> " + expected[i]);
      // With ProxyAutoConfig set, the fetcher waits for the real worker, so the answer is awaited
      // through the manager rather than read at once.
      auto fetcher = SystemProxySettings(hosts[i].c_str(), 443).getFetcher({});
      Answer answer;
      fetcher->fetch(&answer);
      ASSERT_TRUE(io::test::runUntil(manager, [&] { return answer.reports > 0; }));
      EXPECT_EQ(answer.url, urls[i]);
      // The reference's first entry names the same proxy.
      const std::string first = expected[i].substr(0, expected[i].find(';'));
      EXPECT_EQ(answerOf(*SystemProxySettings("h", 443).fromProxyResult(first.c_str(), {})),
                urls[i]);
    }
  }
  // Unset at the same priority it was set with, so the next group and later tests start without a
  // PAC URL.
  parameter->unset(50, false);

  // A script that does not compile, and a URL that serves nothing: the default (direct).
  dir.write("broken.pac", "function FindProxyForURL(url, host) { return ");
  for (const std::string& source :
       {"http://127.0.0.1:" + port + "/broken.pac", "http://127.0.0.1:" + port + "/missing.pac"}) {
    SCOPED_TRACE(source);
    parameter->setFromString(source.c_str(), 50);
    auto fetcher = SystemProxySettings("h", 443).getFetcher({});
    Answer answer;
    fetcher->fetch(&answer);
    ASSERT_TRUE(io::test::runUntil(manager, [&] { return answer.reports > 0; }));
    EXPECT_EQ(answer.url, "direct://");
  }
  parameter->unset(50, false);
  PacResolver::setWorkerPath(nullptr);
  if (savedRoots)
    setenv("SSL_CERT_FILE", previousRoots.c_str(), 1);
  else
    unsetenv("SSL_CERT_FILE");
}

// Without a network there is no WPAD script: the worker says so at once.
TEST(PacWorker, AutoDetectionWithoutANetwork) {
  // unshare -n runs the worker with no network, which needs root and the unshare program.
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << plat::test::needsRoot();
  // The worker gets three lines: auto, the URL and the host.
  plat::test::Child worker({"/bin/sh", "-c",
                            "printf 'auto\\nhttps://h.example/\\nh.example\\n' | "
                            "/usr/bin/unshare -n " NB_PAC_WORKER});
  EXPECT_EQ(worker.readLine(), "none");
}

}  // namespace
}  // namespace http
