// The join by code end to end: the command-line join against the cloud stand-in, with its
// fault switches for each failure the session logic tells apart.

#include <hosted/tests/CloudStandin.h>

#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CapsJoinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin.running()); }

  // Runs the command-line join; its output.
  plat::test::PeerRun join(const std::string& args) {
    // The package path is single-quoted for the shell, and a 10 s request timeout follows the
    // test's own arguments.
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

// Expects four output lines: the join, the connection with the host principal, the discovered
// broker and the audit. Discovery shows up twice among the logged requests.
TEST_F(CapsJoinTest, JoinsThenFindsTheBrokerAndAudits) {
  plat::test::PeerRun run = join("123456789 discover=connection-broker audit=1");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::vector<std::string> lines = plat::test::lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0].rfind("joined principal=viewer", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("team=StandinTeam"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "connection principal=" + standin.session("host_principal"));
  EXPECT_EQ(lines[2], "service connection-broker " + standin.url("connection_broker"));
  EXPECT_EQ(lines[3], "audit complete");
  int violations = -1;
  std::vector<std::string> expected = {"bootstrap", "availability", "join", "connection",
                                       "discovery", "discovery",    "audit"};
  EXPECT_EQ(routes(&violations), expected);
  EXPECT_EQ(violations, 0) << standin.logText();
}

TEST_F(CapsJoinTest, FailuresTheSessionLogicTellsApart) {
  // A second session, 222333444, belongs to TeamA, so joining it with TeamB is a conflict.
  standin.callJson("POST", "/_test/sessions", R"({"code": "222333444", "team_id": "TeamA"})");
  // Cases whose expected line starts with "joined" show that a 503 with Retry-After and a 307 back
  // to the same path are recovered from.
  const struct {
    const char* fault;  // null: none
    const char* args;
    const char* line;  // the start of the output
  } kCases[] = {
      {nullptr, "999999999", "failed join HTTPNotFound NotFound: Hosted Application error"},
      {nullptr, "222333444 TeamB", "failed join HTTPConflict WrongTeam:"},
      {R"({"route": "join", "status": 402})", "123456789",
       "failed join CAPSObsolete Injected: Hosted Application error: Software update required"},
      {R"({"route": "connection", "status": 401})", "123456789",
       "failed connection HTTPUnauthorized Injected:"},
      // Retried on a new node: the directory's only address is used up, and the last
      // response's error is reported.
      {R"({"route": "connection", "status": 500, "times": null})", "123456789",
       "failed connection HTTPInternalServerError : Hosted Application error"},
      {R"({"route": "availability", "status": 503, "retry_after": 1})", "123456789",
       "joined principal="},
      {R"({"route": "join", "status": 307, "location": "/directory/1.0/viewers/123456789"})",
       "123456789", "joined principal="},
  };
  for (const auto& c : kCases) {
    // Faults are cleared before each case, so none carries into the next one.
    standin.callJson("DELETE", "/_test/faults");
    if (c.fault) standin.addFault(c.fault);
    plat::test::PeerRun run = join(c.args);
    EXPECT_EQ(run.out.rfind(c.line, 0), 0u) << c.args << " " << (c.fault ? c.fault : "") << "\n"
                                            << run.out << run.err;
    // Exit status 1 is expected exactly when the expected line starts with 'f', i.e. "failed".
    EXPECT_EQ(run.status, c.line[0] == 'f' ? 1 : 0);
  }
}
