// The presence client against the cloud stand-in, whose broker answers the presence polls
// through fault rules (one rule per answer, taken in order; once they are used up the stand-in
// answers 404, which ends the polling).

#include <hosted/native/HostedPresences.h>

#include <hosted/native/ConnectionBrokerRequest.h>
#include <hosted/tests/CloudStandin.h>
#include <hosted/tests/FakeDiscovery.h>

#include <io/tests/RunLoop.h>

#include <plat/ManualClock.h>
#include <plat/tests/LogTestDest.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace hosted;

namespace {

// Records each presence callback as text such as "alice=0", in arrival order. In these traces 0
// follows a present answer, 1 an absent one and 2 the end of polling.
struct Changes : PresenceListener {
  void presenceChanged(const char* principal, int state) override {
    told.push_back(std::string(principal) + "=" + std::to_string(state));
  }
  // std::exchange returns what was told and leaves the list empty, so each check sees only the
  // changes since the previous take.
  std::vector<std::string> take() { return std::exchange(told, {}); }
  std::vector<std::string> told;
};

// Builds one fault rule: an answer of status 200 with a BED body whose "cnn/presences" array holds
// the given comma-separated entries. For example, answer(R"({"any/name": "alice"})") answers one
// poll with a list holding only alice.
std::string answer(const std::string& presences) {
  return R"({"route": "unknown", "path": "/cb/1.6/connectivity", "status": 200, )"
         R"("content_type": "application/vnd.kandrel.bed", "body": {"cnn/presences": [)" +
         presences + "]}}";
}

// Alice present with two connectivity options, o1 and o2; OptionsStayWhilePresent checks for those
// two elements.
const char* const kAliceWithOptions =
    R"({"any/name": "alice", "cnn/present": true, "cnn/principal-connectivity": )"
    R"({"cnn/connectivity-options": [{"any/name": "o1"}, {"any/name": "o2"}]}})";

class HostedPresencesTest : public test::CloudDiscoveryTest {
 protected:
  // The parameter names the HostedPresences source, this collector and level 100, so the client's
  // log lines reach the collector; the destructor applies an empty parameter so later tests do not
  // keep it.
  HostedPresencesTest() : log("presence-collect") {
    plat::applyLogParameter("HostedPresences:presence-collect:100");
  }
  ~HostedPresencesTest() override { plat::applyLogParameter(""); }
  void SetUp() override {
    CloudDiscoveryTest::SetUp();
    // When the base setup failed fatally, the client is not built.
    if (HasFatalFailure()) return;
    // The client takes config, context and discovery from the base fixture and reports to changes.
    presences = std::make_unique<HostedPresences>(config, &changes, context, discovery);
  }
  // Runs the loop in real time until done holds or realMs pass, and returns whether done held.
  // With a done that is always false, it just lets pending work settle for realMs.
  bool spin(const std::function<bool()>& done, int realMs = 15000) {
    return io::test::runUntilReal(loop, done, realMs);
  }
  // The presence polls so far: their status and the tests they carried, as text.
  std::vector<std::string> polls() {
    std::vector<std::string> result;
    const plat::SharedPtr<plat::JsonArray> entries = standin.log();
    for (const plat::JsonPtr& e : *entries) {
      plat::JsonObject* o = e->asObject();
      if (strcmp(o->getString("target")->c_str(), "/cb/1.6/connectivity") != 0) continue;
      plat::JsonObject* body = o->get("body")->asObject();
      std::string text = std::to_string(int(body->get("any/wait")->asNumber()->value));
      for (const plat::JsonPtr& t : *body->getArray("cnn/presence-tests")) {
        plat::JsonObject* test = t->asObject();
        text += std::string(" ") + test->getString("any/name")->c_str();
        if (plat::JsonPtr present = test->getOptional("cnn/present"))
          text += present->asBool()->value ? "+" : "-";
      }
      plat::JsonPtr status = o->get("status");
      // A null status (a request with no recorded answer) prints as "-".
      text += " -> " + (dynamic_cast<plat::JsonNull*>(status.get())
                            ? std::string("-")
                            : std::to_string(int(status->asNumber()->value)));
      result.push_back(text);
    }
    return result;
  }
  // Moves newly collected lines into texts first, so a line stays findable on later calls; the
  // match is exact, not by prefix.
  bool logged(const std::string& text) {
    for (const std::string& t : log.takeTexts())
      texts.push_back(t);
    for (const std::string& t : texts)
      if (t == text) return true;
    return false;
  }

  // Tests advance this clock to reach timed retries without waiting for real time.
  plat::ManualClock clock;
  plat::test::CollectDest log;
  std::vector<std::string> texts;
  Changes changes;
  std::unique_ptr<HostedPresences> presences;
};

// Answers with presence information are followed by the next poll at once, carrying what is
// now known; options stay while present and go when absent; principals the broker leaves out
// are dropped as invalid, names it adds are ignored.
TEST_F(HostedPresencesTest, PollsAndUpdatesTheTable) {
  // First answer: alice present with options, bob absent, mallory never asked for, carol left out.
  standin.addFault(answer(std::string(kAliceWithOptions) +
                          R"(, {"any/name": "bob", "cnn/present": false},)"
                          R"( {"any/name": "mallory", "cnn/present": true})"));
  standin.addFault(answer(R"({"any/name": "alice", "cnn/present": true},)"
                          R"( {"any/name": "bob", "cnn/present": true})"));
  standin.addFault(answer(R"({"any/name": "alice", "cnn/present": false})"));
  presences->monitor("bob", true);
  presences->monitor("alice", true);
  presences->monitor("carol", true);
  // The polls listed below name alice once, so the repeat adds no second entry.
  presences->monitor("alice", true);  // already there
  // Three polls are answered by the three rules; the fourth finds no rule left and gets 404.
  ASSERT_TRUE(spin([&] { return polls().size() == 4; }));
  // Lets the changes caused by the 404 arrive before they are checked.
  spin([] { return false; }, 200);
  EXPECT_EQ(polls(), (std::vector<std::string>{"30 alice bob carol -> 200", "30 alice+ bob- -> 200",
                                               "30 alice+ bob+ -> 200", "30 alice- bob+ -> 404"}));
  // The 404 stopped the polling: announced presences become unannounced.
  EXPECT_EQ(changes.take(),
            (std::vector<std::string>{"alice=0", "bob=1", "bob=0", "alice=1", "alice=2", "bob=2"}));
  EXPECT_TRUE(
      logged("Removing principal \"carol\" from monitored list; suspected invalid "
             "principal"));
  // -1 is what presence() returns for a principal that is not monitored: carol was removed, and
  // mallory was never monitored.
  EXPECT_EQ(presences->presence("carol"), -1);
  EXPECT_EQ(presences->presence("mallory"), -1);
  EXPECT_FALSE(presences->getConnectivityOptions("alice"));  // gone when absent
}

// The options from the first answer survive later answers that say alice is present but carry no
// options. The extra unasked "x" in the third answer is ignored.
TEST_F(HostedPresencesTest, OptionsStayWhilePresent) {
  standin.addFault(answer(kAliceWithOptions));
  standin.addFault(answer(R"({"any/name": "alice", "cnn/present": true})"));
  standin.addFault(answer(R"({"any/name": "alice", "cnn/present": true}, {"any/name": "x"})"));
  // This rule carries only a delay, so the fourth poll stays open instead of meeting a 404; the
  // polling is still running when stop is called.
  standin.addFault(R"({"route": "unknown", "path": "/cb/1.6/connectivity", "delay": 30})");
  presences->monitor("alice", true);
  ASSERT_TRUE(spin([&] { return polls().size() == 3; }));
  plat::SharedPtr<BedSeq> options = presences->getConnectivityOptions("alice");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->elements.size(), 2u);
  EXPECT_EQ(presences->presence("alice"), kPresencePresent);
  EXPECT_FALSE(presences->getConnectivityOptions("nobody"));
  // stop: every announced presence is told as unannounced, once.
  presences->stop();
  // The repeated stop tells nothing more: alice=2 appears once.
  presences->stop();
  EXPECT_EQ(changes.take(), (std::vector<std::string>{"alice=0", "alice=2"}));
  EXPECT_TRUE(logged("Stopping Presences updates"));
}

// An answer without any presence is retried after 5 s.
TEST_F(HostedPresencesTest, RetriesWithoutPresenceInformation) {
  // Alice without cnn/present counts as no presence information.
  standin.addFault(answer(R"({"any/name": "alice"})"));
  standin.addFault(answer(kAliceWithOptions));
  standin.addFault(R"({"route": "unknown", "path": "/cb/1.6/connectivity", "delay": 30})");
  presences->monitor("alice", true);
  ASSERT_TRUE(spin([&] { return !polls().empty(); }));
  // Gives the first answer time to be handled, so the retry line is logged.
  spin([] { return false; }, 300);
  EXPECT_TRUE(logged("Presence information not available; retrying in 5000ms"));
  // One millisecond short of the 5000 ms retry, no second poll has gone out.
  clock.advanceMs(4999);
  spin([] { return false; }, 300);
  EXPECT_EQ(polls().size(), 1u);
  // The last millisecond sends the retry; the second rule answers present, giving alice=0.
  clock.advanceMs(1);
  ASSERT_TRUE(spin([&] { return changes.told.size() == 1; }));
  EXPECT_EQ(changes.take(), std::vector<std::string>{"alice=0"});
}

// Failed and unreadable answers stop the polling.
TEST_F(HostedPresencesTest, FailuresStop) {
  // Each case lets a good first answer announce alice (alice=0), then its rule answers the second
  // poll. The failure is logged, alice is told as unannounced (alice=2), and no third poll
  // follows.
  struct Case {
    const char* name;
    std::string rule;
    const char* text;
  } cases[] = {
      {"connection limit", R"({"route": "unknown", "path": "/cb/1.6/connectivity", "status": 403})",
       "Could not determine Presence information: Hosted Connection-Broker error: HTTP Forbidden: "
       "Connection limit exceeded"},
      {"no presences",
       R"({"route": "unknown", "path": "/cb/1.6/connectivity", "status": 200, )"
       R"("content_type": "application/vnd.kandrel.bed", "body": {"any/other": 1}})",
       "Illegal Connection-Broker service data: BED key 'cnn/presences' not found"},
      {"no name", answer(R"({"cnn/present": true})"),
       "Illegal Connection-Broker service data: BED key 'any/name' not found"},
      {"not a boolean", answer(R"({"any/name": "alice", "cnn/present": 1})"),
       "Illegal Connection-Broker service data: Unexpected BED type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes rules left over from the previous case, so this case's two rules come first.
    standin.callJson("DELETE", "/_test/faults");
    standin.clearLog();
    standin.addFault(answer(kAliceWithOptions));
    standin.addFault(c.rule);
    presences->monitor("alice", true);
    ASSERT_TRUE(spin([&] { return logged(c.text); }, 5000)) << ::testing::PrintToString(texts);
    EXPECT_EQ(changes.take(), (std::vector<std::string>{"alice=0", "alice=2"}));
    spin([] { return false; }, 200);
    EXPECT_EQ(polls().size(), 2u);  // nothing after the failure
    // Clears the monitored set, so alice reads -1 and the next case starts from nothing.
    presences->reset();
    EXPECT_EQ(presences->presence("alice"), -1);
  }
}

// Adding a principal while a poll runs replaces it with one for the new set; removing the last
// one ends the poll and sends no other.
TEST_F(HostedPresencesTest, ChangingTheSetRestartsThePoll) {
  // One rule, with "times": null, gives every poll a delayed answer with an empty presence list. A
  // poll therefore stays open long enough for the set to change under it.
  standin.addFault(R"({"route": "unknown", "path": "/cb/1.6/connectivity", "delay": 1, )"
                   R"("status": 200, "content_type": "application/vnd.kandrel.bed", )"
                   R"("body": {"cnn/presences": []}, "times": null})");
  // The polls without their status, so the check does not depend on how each poll ended.
  auto sent = [&] {
    std::vector<std::string> tests;
    for (const std::string& p : polls())
      tests.push_back(p.substr(0, p.find(" ->")));
    return tests;
  };
  presences->monitor("alice", true);
  ASSERT_TRUE(spin([&] { return sent().size() == 1; }));
  presences->monitor("bob", true);
  // Adding bob while alice's poll is open sends a second poll that carries both.
  ASSERT_TRUE(spin([&] { return sent().size() == 2; }));
  presences->monitor("alice", false);
  presences->monitor("bob", false);
  // With both removed, nothing more is sent in 2500 ms. No presence was ever announced, so nothing
  // is told.
  spin([] { return false; }, 2500);
  EXPECT_EQ(sent(), (std::vector<std::string>{"30 alice", "30 alice bob"}));
  EXPECT_TRUE(changes.told.empty());
}

TEST_F(HostedPresencesTest, BrokerNotFound) {
  // The raw pointer is kept for reading lookups and pending after the SharedPtr below takes
  // ownership.
  auto* fake = new test::FakeDiscovery(kConnectionBrokerService, "https://127.0.0.1/cb");
  fake->failure = HostedException(kStageDiscovery, "DSYNoService", "Unable to find service");
  HostedPresences lonely(config, &changes, context, plat::SharedPtr<HostedDiscovery>(fake));
  lonely.monitor("alice", true);
  // Waits until a lookup has been made and has finished, failing with the configured exception.
  ASSERT_TRUE(spin([&] { return fake->lookups > 0 && !fake->pending; }));
  spin([] { return false; }, 100);
  EXPECT_TRUE(logged(
      "Could not find Connection-Broker service: Hosted Discovery error: Unable to find service"));
  EXPECT_TRUE(logged("Stopping Presences updates"));
}

}  // namespace
