// The directory operations end to end: the command-line join against the cloud stand-in, with
// its fault switches for each failure the session logic tells apart.

#include <hosted/tests/CloudStandin.h>

#include <io/tests/Loopback.h>
#include <plat/tests/Peer.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class JoinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin.running()); }

  // Runs the command-line join; its output.
  plat::test::PeerRun join(const std::string& args) {
    // The command is a single string as a shell reads it, so the package path is single-quoted to
    // stay one argument. Every run gets HostedRequestTimeout=10.
    return plat::test::runPeer(std::string(CLOUDJOIN) + " '" + standin.packagePath() + "' " + args +
                               " HostedRequestTimeout=10");
  }
  std::vector<std::string> routes(int* violations) {
    std::vector<std::string> out;
    for (const std::string& line : standin.requests(violations))
      out.push_back(line.substr(0, line.find(' ')));
    return out;
  }

  hosted::test::CloudStandin standin{{"--session", "123456789"}};
};

}  // namespace

TEST_F(JoinTest, JoinsThenFindsTheBrokerAndAudits) {
  // discover=connection-broker and audit=1 add the discovery and audit steps after the join and
  // connection ones.
  plat::test::PeerRun run = join("123456789 discover=connection-broker audit=1");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> lines = plat::test::lines(run.out);
  // One line each for joined, connection, service and audit, in that order.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // rfind(prefix, 0) == 0 is a starts-with test: it only searches from position 0.
  EXPECT_EQ(lines[0].rfind("joined principal=viewer", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" session=sessions/"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "connection principal=" + standin.session("host_principal"));
  EXPECT_EQ(lines[2], "service connection-broker " + standin.url("connection_broker"));
  EXPECT_EQ(lines[3], "audit complete");
  // Starts at -1 so that a run where requests never set the count fails the check below.
  int violations = -1;
  // The requests must arrive in exactly this order, with two discovery requests in a row.
  std::vector<std::string> expected = {"bootstrap", "availability", "join", "connection",
                                       "discovery", "discovery",    "audit"};
  EXPECT_EQ(routes(&violations), expected);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(JoinTest, FailuresTheSessionLogicTellsApart) {
  // These sessions give the cases their codes: 222333444 belongs to TeamA, 333444555 replies with
  // TeamC instead, and 444555666 and 555666777 carry an unusable viewer_url.
  standin.callJson("POST", "/_test/sessions", R"({"code": "222333444", "team_id": "TeamA"})");
  standin.callJson("POST", "/_test/sessions",
                   R"({"code": "333444555", "team_id": "TeamA", "reply_team_id": "TeamC"})");
  standin.callJson("POST", "/_test/sessions", R"({"code": "444555666", "viewer_url": "../up"})");
  standin.callJson("POST", "/_test/sessions", R"({"code": "555666777", "viewer_url": null})");
  const struct {
    const char* fault;  // null: none
    const char* args;
    const char* line;  // the start of the last line
  } kCases[] = {
      {nullptr, "999999999", "failed join DIRNbBadCode: Hosted Application error: The code is"},
      // Refused here, before any request.
      {nullptr, "12345678", "failed join DIRNbBadCode:"},
      {nullptr, "12345678x", "failed join DIRNbBadCode:"},
      {nullptr, "222333444 TeamB", "failed join DIRNbWrongTeam:"},
      // The directory accepted it, but for another team than the one asked for.
      {nullptr, "333444555 TeamA", "failed join DIRNbWrongTeam:"},
      {nullptr, "444555666", "failed join DIRNbBadLocation:"},
      {nullptr, "555666777", "failed join DIRNbBadLocation:"},
      {R"({"route": "join", "status": 200, "body": "not JSON"})", "123456789", "failed join JSON:"},
      {R"({"route": "join", "status": 200, "body": {"principalName": "v"}})", "123456789",
       "failed join JSON:"},
      {R"({"route": "join", "status": 402})", "123456789",
       "failed join CAPSObsolete: Hosted Application error: Software update required"},
      {R"({"route": "availability", "status": 404})", "123456789",
       "failed availability HTTPNotFound:"},
      {R"({"route": "connection", "status": 401})", "123456789",
       "failed connection DIRNbSessionGone:"},
      {R"({"route": "connection", "status": 200, "body": {"principalName": 1}})", "123456789",
       "failed connection JSON:"},
      // Retried on a new node: the directory's only address is used up, and the last
      // response's error is reported.
      {R"({"route": "connection", "status": 500, "times": null})", "123456789",
       "failed connection HTTPInternalServerError: Hosted Application error"},
      {R"({"route": "availability", "status": 503, "retry_after": 1})", "123456789",
       "connection principal="},
      {R"({"route": "join", "status": 307, "location": "/directory/1.0/viewers/123456789"})",
       "123456789", "connection principal="},
  };
  // Faults and the request log are cleared before each case, so one case's fault or requests never
  // reach the next.
  for (const auto& c : kCases) {
    standin.callJson("DELETE", "/_test/faults");
    standin.callJson("DELETE", "/_test/log");
    if (c.fault) standin.addFault(c.fault);
    plat::test::PeerRun run = join(c.args);
    const std::vector<std::string> lines = plat::test::lines(run.out);
    // Empty output compares as "", so the prefix check fails and prints the output instead of
    // calling back() on an empty vector.
    const std::string last = lines.empty() ? "" : lines.back();
    EXPECT_EQ(last.rfind(c.line, 0), 0u) << c.args << " " << (c.fault ? c.fault : "") << "\n"
                                         << run.out << run.err;
    // The expected status comes from the first letter: "failed ..." expects 1, and "connection
    // principal=" expects 0.
    EXPECT_EQ(run.status, c.line[0] == 'f' ? 1 : 0);
    int violations = -1;
    const std::vector<std::string> seen = routes(&violations);
    EXPECT_EQ(violations, 0) << c.args << "\n" << standin.logText();
    // Picks out the malformed codes, such as "12345678" and "12345678x". They share the valid
    // code's first eight digits but are not equal to it, and must produce no join request.
    if (std::string(c.args).rfind("12345678", 0) == 0 && std::string(c.args) != "123456789") {
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "join"), 0) << standin.logText();
    }
  }
}

// The proxy settings a user gives are followed: the join goes through a proxy that works, and
// fails with the proxy's error (never around it) through one that is gone. A system proxy of a
// kind this program cannot speak is a failed proxy discovery, and the join goes direct.
TEST_F(JoinTest, FollowsTheProxySettings) {
  // tinyproxy is configured to listen only on loopback, on a port chosen free just before.
  plat::test::TempDir dir;
  const int httpPort = io::test::freePort();
  const std::string config = dir.write(
      "tinyproxy.conf", "User nobody\nGroup nogroup\nPort " + std::to_string(httpPort) +
                            "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nLogLevel Critical\n");
  plat::test::Child tinyproxy({"/usr/bin/tinyproxy", "-d", "-c", config});
  const int socksPort = io::test::freePort();
  plat::test::Child socks(
      {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)});
  // Both proxies must be accepting connections before any case runs, or a proxied join could fail
  // only because it was too early.
  ASSERT_TRUE(io::test::waitListening(httpPort));
  ASSERT_TRUE(io::test::waitListening(socksPort));
  // A free port on which nothing is started, so a proxy named there refuses every connection.
  const std::string gone = "127.0.0.1:" + std::to_string(io::test::freePort());
  const struct {
    std::string environment;
    std::string setting;
    bool joins;
  } kCases[] = {
      {"", "ProxyServer=http://127.0.0.1:" + std::to_string(httpPort), true},
      {"", "ProxyServer=socks5://127.0.0.1:" + std::to_string(socksPort), true},
      {"https_proxy=socks5://127.0.0.1:" + std::to_string(socksPort), "", true},
      {"", "ProxyServer=http://" + gone, false},
      {"https_proxy=socks5://" + gone, "", false},
      {"HTTPS_PROXY=socks4://127.0.0.1:" + std::to_string(socksPort), "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.environment + c.setting);
    // A non-empty environment string comes before the command as NAME=value, so the variable is
    // set for that one run. An empty setting just leaves an extra space.
    plat::test::PeerRun run =
        plat::test::runPeer(c.environment + " " + CLOUDJOIN + " '" + standin.packagePath() +
                            "' 123456789 " + c.setting + " HostedRequestTimeout=10");
    if (c.joins) {
      EXPECT_EQ(run.out.rfind("joined principal=", 0), 0u) << run.out << run.err;
    } else {
      // A proxy that is gone is expected to fail at the availability request, and the output must
      // name the proxy.
      EXPECT_EQ(run.out.rfind("failed availability ", 0), 0u) << run.out << run.err;
      EXPECT_NE(run.out.find("Proxy"), std::string::npos) << run.out << run.err;
    }
  }
}
