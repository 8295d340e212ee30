// Parameter groups: lookup, aliases, the command line, listings and copying.

#include <plat/Assertion.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include "LogTestDest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using plat::test::CollectDest;

// Built on first use and never deleted, so this log destination outlives every test.
// LogValuesNamesTheSource routes log output to it by the name "collect".
CollectDest& collect() {
  static CollectDest* dest = new CollectDest("collect");
  return *dest;
}

// argv for the command-line functions: mutable strings and a null at the end.
class Args {
 public:
  // Copies each string into storage_ first; point() then takes pointers into those copies.
  Args(std::initializer_list<const char*> args) : storage_(args.begin(), args.end()) { point(); }
  // Re-runs point() so the copy's pointers refer to its own strings. A memberwise copy would leave
  // ptrs_ pointing into other.storage_. The range-for in EveryArgumentFormStoresAtPriority10
  // copies each Args, so this matters there.
  Args(const Args& other) : storage_(other.storage_) { point(); }
  // Assignment is deleted, so an Args is only ever constructed and ptrs_ is never paired with a
  // different storage_.
  Args& operator=(const Args&) = delete;
  char** argv() { return ptrs_.data(); }

 private:
  // Builds one char* per stored string plus a trailing nullptr. For Args{"-CompactLog"}, ptrs_
  // holds {storage_[0].data(), nullptr}. storage_ is never resized afterwards, so these pointers
  // stay valid for the object's life.
  void point() {
    for (std::string& s : storage_)
      ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }

  std::vector<std::string> storage_;
  // Mutable pointers handed out by argv(), terminated by nullptr like a real argv.
  std::vector<char*> ptrs_;
};

// Modes passed to recordHelp, in call order; SetUp empties it before every test.
std::vector<int> helpModes;
void recordHelp(int mode, plat::Configuration*) {
  helpModes.push_back(mode);
}

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override { helpModes.clear(); }

  // The message of the exception setFromArgs throws, or "" when none.
  std::string badArg(Args args, plat::Configuration::HelpCallback cb = nullptr) {
    // args is taken by value, so the strings that argv() points into live until this function
    // returns.
    try {
      group.setFromArgs(args.argv(), cb);
    } catch (const plat::Exception& e) {
      // Any other plat::Exception type fails the test here, but its message is still returned.
      EXPECT_STREQ(e.typeName(), "BadCmdLineArg");
      return e.str();
    }
    return "";
  }

  plat::Configuration group{"Test"};
  // Range 0..INT_MAX, which is why "LogKeepDays=-1" is rejected below.
  plat::IntParameter keepDays{"LogKeepDays", "days", 30, false, &group, 0, INT_MAX};
  plat::StringParameter logDir{"LogDir", "dir", "", false, &group};
  plat::BoolParameter compact{"CompactLog", "compact", false, true, &group};
};

// Covers four accepted spellings. The last one shows that names match case-insensitively.
TEST_F(ConfigurationTest, EveryArgumentFormStoresAtPriority10) {
  for (Args args : {Args{"-LogKeepDays", "7"}, Args{"LogKeepDays=7"}, Args{"-LogKeepDays=7"},
                    Args{"--logkeepdays=7"}}) {
    // Puts the value back to 30 on each pass, so every form must store 7 on its own.
    keepDays.resetToDefault(false);
    group.setFromArgs(args.argv());
    EXPECT_EQ(keepDays.getInt(), 7);
    EXPECT_EQ(keepDays.getPriority(), 10);
  }
  // A double dash is accepted only in the name=value form, not with the value as the next word.
  EXPECT_EQ(badArg({"--LogKeepDays", "7"}), "Bad argument '--LogKeepDays'.");
  // Passing a callback appends the usage hint to the message; the callback itself is not run for
  // an ordinary bad argument.
  EXPECT_EQ(badArg({"--LogKeepDays", "7"}, recordHelp),
            "Bad argument '--LogKeepDays'.  Run with -help for usage.");
  EXPECT_TRUE(helpModes.empty());

  // Only the first '=' splits name from value: "LogDir=a=b" gives name LogDir and value "a=b".
  group.setFromArgs(Args{"LogDir=a=b"}.argv());
  EXPECT_STREQ(logDir.getValue(), "a=b");
  // An empty value after '=' is stored, still at priority 10.
  group.setFromArgs(Args{"LogDir="}.argv());
  EXPECT_STREQ(logDir.getValue(), "");
  EXPECT_EQ(logDir.getPriority(), 10);
}

TEST_F(ConfigurationTest, BareDashNameTurnsABooleanOn) {
  // A bare dash switch sets a boolean to true and does not take the next word as its value.
  group.setFromArgs(Args{"-CompactLog"}.argv());
  EXPECT_TRUE(compact.getValue());
  group.setFromArgs(Args{"-CompactLog=0"}.argv());
  EXPECT_FALSE(compact.getValue());
  // Because the switch does not consume "0", that word is parsed alone and rejected.
  EXPECT_EQ(badArg({"-CompactLog", "0"}), "Bad argument '0'.");
  EXPECT_TRUE(compact.getValue()) << "values before the bad argument stay stored";
  EXPECT_EQ(badArg({"-LogDir"}), "Bad argument '-LogDir'.") << "only booleans take no value";
  EXPECT_EQ(badArg({"LogKeepDays=-1"}), "Bad argument 'LogKeepDays=-1'.") << "out of range";
  EXPECT_EQ(badArg({"CompactLog"}), "Bad argument 'CompactLog'.") << "a bare word is no setting";
  EXPECT_EQ(badArg({"-"}), "Bad argument '-'.");
  EXPECT_EQ(badArg({"=1"}), "Bad argument '=1'.");
  // An empty argv parses nothing and throws nothing.
  EXPECT_EQ(badArg({}), "");
}

TEST_F(ConfigurationTest, HelpSwitches) {
  // Traced from the expectations below: "all" gives mode 1, "XML" gives 2 (case ignored), and "/?"
  // or an unknown word such as "other" give 0.
  EXPECT_EQ(badArg({"-help", "all"}, recordHelp),
            "Bad argument '-help'.  Run with -help for usage.")
      << "a callback that returns leaves the switch a bad argument";
  badArg({"-HELP", "XML"}, recordHelp);
  badArg({"/?"}, recordHelp);
  badArg({"-h", "other"}, recordHelp);
  EXPECT_EQ(helpModes, (std::vector<int>{1, 2, 0, 0}));

  helpModes.clear();
  // Arguments are handled in order, so CompactLog=1 is stored before "--help" reaches the callback
  // with mode 0.
  badArg({"CompactLog=1", "--help"}, recordHelp);
  EXPECT_TRUE(compact.getValue()) << "settings before the switch are applied first";
  EXPECT_EQ(helpModes, std::vector<int>{0});
  // Without a callback, a help switch is just another bad argument.
  EXPECT_EQ(badArg({"-help"}), "Bad argument '-help'.");

  // Accepted forms are one or two dashes with "help" or "h" in any case, plus "/?". A bare word, a
  // longer word, a plain "?" or null are all rejected.
  for (const char* h : {"-help", "--HELP", "-H", "/?"})
    EXPECT_TRUE(plat::Configuration::isHelpArg(h)) << h;
  for (const char* h : {"help", "-helps", "?", static_cast<const char*>(nullptr)})
    EXPECT_FALSE(plat::Configuration::isHelpArg(h)) << (h ? h : "<null>");
}

TEST_F(ConfigurationTest, ParseArgsAndConsumeArgMoveTheCursor) {
  Args args{"LogKeepDays=3", "-LogDir", "x", "rest", "-CompactLog"};
  char** cursor = args.argv();
  // parseArgs moves the cursor past each setting and stops on the first word that is not one. Here
  // "rest" is left for the caller, and it returns true.
  EXPECT_TRUE(group.parseArgs(&cursor, recordHelp));
  EXPECT_STREQ(*cursor, "rest");
  EXPECT_EQ(keepDays.getInt(), 3);
  EXPECT_STREQ(logDir.getValue(), "x");
  ++cursor;
  EXPECT_TRUE(group.parseArgs(&cursor));
  // After skipping "rest", parsing runs to the end and leaves the cursor on the terminating
  // nullptr.
  EXPECT_EQ(*cursor, nullptr);

  Args help{"-help", "all"};
  cursor = help.argv();
  // With a callback, a help switch makes parseArgs return false after reporting mode 1.
  EXPECT_FALSE(group.parseArgs(&cursor, recordHelp));
  EXPECT_EQ(helpModes, std::vector<int>{1});
  cursor = help.argv();
  EXPECT_TRUE(group.parseArgs(&cursor)) << "without a callback the switch is left to the caller";
  EXPECT_STREQ(*cursor, "-help");

  Args mixed{"-LogKeepDays", "9", "own", "CompactLog=0"};
  cursor = mixed.argv();
  // consumeArg handles the single argument at the cursor. For a two-word pair it leaves the cursor
  // on the value, so the caller's ++ steps past the whole pair.
  EXPECT_TRUE(group.consumeArg(&cursor));
  EXPECT_STREQ(*cursor, "9") << "on the value of a pair";
  ++cursor;
  // "own" is not a setting, so it returns false and stores nothing.
  EXPECT_FALSE(group.consumeArg(&cursor));
  ++cursor;
  // A name=value word is a single argument, so the cursor stays on it.
  EXPECT_TRUE(group.consumeArg(&cursor));
  EXPECT_STREQ(*cursor, "CompactLog=0");
  ++cursor;
  // At the terminating nullptr, consumeArg returns false.
  EXPECT_FALSE(group.consumeArg(&cursor));
  EXPECT_EQ(keepDays.getInt(), 9);
  EXPECT_FALSE(compact.getValue());
}

TEST_F(ConfigurationTest, LookupSearchesChildrenDepthFirst) {
  // Builds a tree: group has children child and second, and child has grandchild. Both grandchild
  // and second own a "Deep".
  plat::Configuration child("Child"), grandchild("Grandchild"), second("Second");
  plat::IntParameter deep("Deep", "deep", 1, false, &grandchild);
  plat::IntParameter shadow("LogKeepDays", "shadow", 2, false, &child);
  plat::IntParameter inSecond("Deep", "second", 3, false, &second);
  child.addChild(&grandchild);
  group.addChild(&child);
  group.addChild(&second);
  group.addChild(&child);  // once only

  // child was added before second and is searched down to grandchild first, so its "Deep" wins.
  // The name "deep" also shows that matching ignores case.
  EXPECT_EQ(group.get("deep"), &deep);
  // With false, nothing is found even though "Deep" exists in the children, so this lookup does
  // not reach them.
  EXPECT_EQ(group.get("Deep", false), nullptr);
  EXPECT_EQ(group.get("LogKeepDays"), &keepDays) << "own list before children";
  EXPECT_TRUE(group.setParameter("DEEP", "5", 10));
  EXPECT_EQ(deep.getInt(), 5);
  EXPECT_EQ(inSecond.getInt(), 3) << "only the first found is set";
  // group's own LogKeepDays is found before child's shadow, so only keepDays changes.
  EXPECT_TRUE(group.setParameter("LogKeepDays", "6", 10));
  EXPECT_EQ(shadow.getInt(), 2);
  EXPECT_FALSE(group.setParameter("Nothing", "1", 10));
  // Only the first 11 characters, "LogKeepDays", are used as the name.
  EXPECT_TRUE(group.setParameterN("LogKeepDaysXYZ", 11, "8", 10));
  EXPECT_EQ(keepDays.getInt(), 8);

  EXPECT_EQ(group.getIntParameter("deep"), &deep);
  try {
    group.getParameter("Nothing");
    ADD_FAILURE();
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Parameter Nothing not found");
  }
  // A typed getter on a parameter of another type fails an assertion rather than returning null.
  EXPECT_THROW(group.getBoolParameter("LogDir"), plat::AssertionFail);
  EXPECT_TRUE(group.getBool("LogDir", true));
  EXPECT_FALSE(group.getBool("CompactLog", true));

  // Breadth first, newest first within a group.
  std::vector<std::string> names;
  // Passing true walks the children too. The first three names are group's own, in reverse order
  // of construction.
  for (plat::ParameterIterator it(&group, true); it.current(); it.next())
    names.push_back(it.current()->getName());
  EXPECT_EQ(names, (std::vector<std::string>{"CompactLog", "LogDir", "LogKeepDays", "LogKeepDays",
                                             "Deep", "Deep"}));

  // Passing false removes the child, so the remaining second's "Deep" is found next.
  group.addChild(&child, false);
  EXPECT_EQ(group.get("Deep"), &inSecond);
  // Detaches second as well, so group, a fixture member that outlives this body, holds no pointer
  // to these locals once they are destroyed.
  group.addChild(&second, false);
}

// An alias with two target names that registers itself under "Pair" in the given group. expand
// decides what each target receives.
class PairAlias : public plat::ParameterAlias {
 public:
  PairAlias(plat::Configuration* group) : ParameterAlias("LogKeepDays", "LogDir") {
    group->registerAlias("Pair", this);
  }
  bool expand(const char*, const char* value, std::map<plat::String, plat::String>& out) override {
    // "refuse" makes the alias reject the value; "nothing" accepts it but sets no target.
    if (std::string(value) == "refuse") return false;
    if (std::string(value) == "nothing") return true;
    out["LogKeepDays"] = value;
    // For value "3" this yields LogKeepDays=3 and LogDir=dir-3.
    out["LogDir"] = plat::strFormat("dir-%s", value);
    return true;
  }
};

TEST_F(ConfigurationTest, AliasesSetTheirTargets) {
  plat::ParameterAlias days("Days", &keepDays, &group);
  // Setting through the alias's name, in any case, stores into keepDays.
  EXPECT_TRUE(group.setParameter("days", "4", 10));
  EXPECT_EQ(keepDays.getInt(), 4);
  // "x" is not an integer, so the target rejects it and setting fails.
  EXPECT_FALSE(group.setParameter("Days", "x", 10));

  // An alias under a parameter's name wins for setting; lookup still finds the parameter.
  plat::ParameterAlias shadow("LogDir", &keepDays, &group);
  EXPECT_TRUE(group.setParameter("LogDir", "12", 10));
  EXPECT_EQ(keepDays.getInt(), 12);
  EXPECT_EQ(group.get("LogDir"), &logDir);

  plat::Configuration other("Other");
  plat::IntParameter otherDays("LogKeepDays", "d", 0, false, &other);
  PairAlias pair(&other);
  // other has a LogKeepDays but no LogDir, so only one of Pair's two targets exists.
  EXPECT_FALSE(other.setParameter("Pair", "refuse", 10));
  EXPECT_TRUE(other.setParameter("Pair", "nothing", 10));
  EXPECT_TRUE(other.setParameter("Pair", "3", 10)) << "one target taking it is enough";
  EXPECT_EQ(otherDays.getInt(), 3);
  // "x" is refused by LogKeepDays, and LogDir is absent, so no target takes it.
  EXPECT_FALSE(other.setParameter("Pair", "x", 10));

  // An AliasStore backed by a std::map. lookup returns false for a missing name and otherwise
  // copies the value into v.
  struct MapStore : plat::Configuration::AliasStore {
    std::map<std::string, std::string> m;
    bool lookup(const char* n, plat::String& v) override {
      auto it = m.find(n);
      if (it == m.end()) return false;
      v = it->second.c_str();
      return true;
    }
    void set(const char* n, const char* v) override { m[n] = v; }
    void remove(const char* n) override { m.erase(n); }
  } store;
  store.m = {{"Pair", "5"}, {"LogDir", "kept"}};
  // The expected result shows the "Pair" entry removed, LogKeepDays added as "5", and the existing
  // LogDir entry left as "kept".
  other.expandAliases(store);
  EXPECT_EQ(store.m,
            (std::map<std::string, std::string>{{"LogDir", "kept"}, {"LogKeepDays", "5"}}));
}

TEST_F(ConfigurationTest, LogValuesNamesTheSource) {
  plat::IntParameter common("Common", "c", 0, false, &group);
  plat::IntParameter hidden("_Hidden", "h", 0, false, &group);
  plat::BinaryParameter key("Key", "k", plat::MBuf<unsigned char>(), false, &group);
  plat::StringParameter token("Token", "t", "", false, &group, "secret");
  // keepDays ends up holding 7 at priority 10 and 14 at priority 40. The log line and
  // getValuesAtPriority below show both are kept.
  keepDays.setFromString("7", 10);
  keepDays.setFromString("14", 40);
  logDir.setFromString("/policy", 30);
  common.setFromString("1", 5);
  compact.setFromString("1", 10);
  hidden.setFromString("1", 10);
  key.setFromString("00ff", 10);
  token.setFromString("hunter2", 10);

  // Discards anything collected earlier, so only logValues' lines are compared.
  collect().take();
  // Routes the Configuration log source to the collect destination for the logValues call; the
  // empty setting afterwards is applied once it is done.
  plat::applyLogParameter("Configuration:collect:100");
  group.logValues();
  plat::applyLogParameter("");
  // Lines run from highest priority down (40, 30, 10, 5), and alphabetically within priority 10.
  // _Hidden is not logged; the binary and secret parameters both print as <binary>.
  EXPECT_EQ(collect().takeTexts(), (std::vector<std::string>{
                                       "LogKeepDays=14 (Policy overriding preference)",
                                       "LogDir=/policy (Policy)",
                                       "CompactLog=1 (Preference)",
                                       "Key=<binary> (Preference)",
                                       "Token=<binary> (Preference)",
                                       "Common=1 (Priority 5)",
                                   }));

  std::map<plat::String, plat::String> at10;
  // Collects only values set at exactly priority 10. keepDays still reports its 7 under the later
  // 14, _Hidden is included, Token is left out, and LogDir (30) and Common (5) are excluded.
  group.getValuesAtPriority(10, at10);
  EXPECT_EQ(at10,
            (std::map<plat::String, plat::String>{
                {"CompactLog", "1"}, {"Key", "00ff"}, {"LogKeepDays", "7"}, {"_Hidden", "1"}}))
      << "secrets are left out";
}

TEST_F(ConfigurationTest, CopiesCompareAndMerge) {
  plat::ParameterAlias days("Days", &keepDays, &group);
  keepDays.setFromString("7", 10);
  // The copy holds distinct parameter objects with equal values, while the alias still resolves in
  // the copy.
  plat::Configuration copy(group);
  EXPECT_STREQ(copy.getName(), "Test");
  EXPECT_TRUE(copy.equals(group));
  EXPECT_TRUE(group.equals(copy));
  ASSERT_NE(copy.get("LogKeepDays"), nullptr);
  EXPECT_NE(copy.get("LogKeepDays"), &keepDays);
  EXPECT_EQ(copy.get("LogKeepDays")->getValueStrings(), keepDays.getValueStrings());
  EXPECT_TRUE(copy.setParameter("Days", "9", 10)) << "aliases are shared";

  // Lists, comma-separated, the names whose state in copy differs from group. Days set 9 in the
  // copy, so LogKeepDays is listed.
  EXPECT_EQ(copy.changedParameterNames(group), "LogKeepDays");
  copy.setParameter("CompactLog", "1", 30);
  EXPECT_EQ(copy.changedParameterNames(group), "LogKeepDays,CompactLog");
  EXPECT_FALSE(group.equals(copy));

  // Copies onto group each parameter that changed in copy relative to the second argument.
  // Afterwards the two compare equal again.
  group.applyChanged(copy, group);
  EXPECT_EQ(keepDays.getInt(), 9);
  EXPECT_EQ(compact.getPriority(), 30) << "at the source's effective priority";
  EXPECT_TRUE(group.equals(copy));

  plat::Configuration target("Target");
  plat::IntParameter targetDays("LogKeepDays", "d", 0, false, &target);
  // Only the parameter target already has is set; LogDir is not added by this call.
  target.merge(group, false, true);
  EXPECT_EQ(targetDays.getInt(), 9);
  EXPECT_EQ(target.get("LogDir"), nullptr);
  // Assignment, unlike merge, brings over every parameter of group.
  target = group;
  ASSERT_NE(target.get("LogDir"), nullptr);
  EXPECT_TRUE(target.equals(group));
  // clear drops the parameters and detaches them, so targetDays no longer names a group.
  target.clear();
  EXPECT_EQ(target.get("LogKeepDays"), nullptr);
  EXPECT_EQ(targetDays.getGroup(), nullptr);
}

TEST_F(ConfigurationTest, ParametersMadeAtRunTimeAreOwned) {
  // Each add*Parameter call creates a parameter owned by made, so no local objects are needed.
  plat::Configuration made("Made", "plat_configuration_global_params");
  const char* choices[] = {"a", "b", nullptr};
  made.addBoolParameter("B", plat::LocKey{"k"}, true);
  made.addIntParameter("I", plat::LocKey{"k"}, 3, false, 0, 5);
  made.addEnumParameter("E", plat::LocKey{"k"}, "b", choices);
  made.addStringParameter("S", plat::LocKey{"k"}, "s");
  made.addS64Parameter("L", plat::LocKey{"k"}, 1);
  made.addBinaryParameter("Y", plat::LocKey{"k"}, plat::MBuf<unsigned char>());
  // Default "b" is at index 1 of choices, so getInt reports 1.
  EXPECT_EQ(made.getEnumParameter("E")->getInt(), 1);
  // 6 is outside the 0..5 range given above, so it is rejected.
  EXPECT_FALSE(made.setParameter("I", "6", 10));
  std::vector<std::string> types;
  // false keeps the walk to made itself. Types come out newest first, the reverse of the add
  // order.
  for (plat::ParameterIterator it(&made, false); it.current(); it.next())
    types.push_back(it.current()->getTypeName());
  EXPECT_EQ(types, (std::vector<std::string>{"binary", "s64", "string", "enum", "int", "bool"}));
}

// Which of two parameters of one name a setting reached would depend on the order they were
// made in.
TEST_F(ConfigurationTest, ANameIsTakenOncePerGroup) {
  // Names clash regardless of case, whether the parameter comes from a constructor, an add method
  // or clone.
  EXPECT_THROW(plat::IntParameter twin("logkeepdays", "again", 7, false, &group), plat::Exception);
  EXPECT_THROW(group.addStringParameter("LOGDIR", plat::LocKey{"k"}, ""), plat::Exception);
  // If clone ever returned, the delete would free the result.
  EXPECT_THROW(delete compact.clone(&group), plat::Exception);
  // Another group has names of its own.
  plat::Configuration other("Other");
  plat::IntParameter own{"LogKeepDays", "days", 7, false, &other};
  // Only group's keepDays changes; other's own LogKeepDays keeps its 7.
  ASSERT_TRUE(group.setParameter("LogKeepDays", "3", plat::kPriorityPreference));
  EXPECT_EQ(keepDays.getValue(), 3);
  EXPECT_EQ(own.getValue(), 7);
}

// --- listings -----------------------------------------------------------------------------------

std::string printed(plat::Configuration& group, bool all, bool showValues, int columns = 79) {
  // The listing goes to a temporary file and is read back in 4096-byte chunks. 14 is the name
  // column width: names are padded to 14, so wrapped lines indent 2 + 14 + 3 = 19.
  FILE* f = std::tmpfile();
  group.printParameters(all, showValues, f, columns, 14);
  std::rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(ConfigurationListing, EntriesWrapUnderTheNameColumn) {
  // child is a second group whose parameters appear under the "Global parameters:" heading.
  plat::Configuration group("Listing");
  plat::Configuration child("Child", "plat_configuration_global_params");
  group.addChild(&child);
  plat::IntParameter flags("CreateProcessWithLogonFlags",
                           "Flags to be provided to calls to CreateProcessWithLogonW", 1, true,
                           &group, 0, INT_MAX);
  plat::IntParameter days("LogKeepDays", plat::LocKey{"plat_param_log_keep_days"}, 30, false,
                          &group, 0, INT_MAX);
  plat::StringParameter server("server",
                               "A long description that needs more than one line "
                               "to say what it says about the server in question.",
                               "<system>", false, &group);
  plat::BinaryParameter key("Key", "Bytes of a key.", plat::MBuf<unsigned char>(), false, &group);
  plat::StringParameter token("Token", "A secret token.", "abc", false, &group, "secret");
  plat::BoolParameter internal("_Internal", "Never listed.", false, false, &group);
  const char* choices[] = {"", "x", nullptr};
  plat::EnumParameter kind("Kind", "Which kind, with a name of \xc3\xa9l\xc3\xa8ve.", "", choices,
                           false, &child);

  // Without all, flags (made with true as its fourth argument), Key (binary) and _Internal are
  // left out. Token shows no value, and a LocKey description prints its looked-up text.
  EXPECT_EQ(printed(group, false, true),
            "Listing Parameters:\n"
            "  LogKeepDays    - Keep log files for X days. (default=30)\n"
            "  server         - A long description that needs more than one line to say what\n"
            "                   it says about the server in question. (default=<system>)\n"
            "  Token          - A secret token.\n"
            "Global parameters:\n"
            "  Kind           - Which kind, with a name of \xc3\xa9l\xc3\xa8ve. (default=)\n");
  // With all, flags and Key are listed but _Internal still is not. A name longer than 14 is not
  // padded, and its wrap still indents to 19.
  EXPECT_EQ(printed(group, true, false),
            "Listing Parameters:\n"
            "  CreateProcessWithLogonFlags - Flags to be provided to calls to\n"
            "                   CreateProcessWithLogonW\n"
            "  Key            - Bytes of a key.\n"
            "  LogKeepDays    - Keep log files for X days.\n"
            "  server         - A long description that needs more than one line to say what\n"
            "                   it says about the server in question.\n"
            "  Token          - A secret token.\n"
            "Global parameters:\n"
            "  Kind           - Which kind, with a name of \xc3\xa9l\xc3\xa8ve.\n");
  // A value that does not fit behind the description goes on a line of its own.
  days.setFromString("1234567890", 10);
  // At 50 columns, "(default=1234567890)" does not fit after "days." and moves to its own indented
  // line. The shown value is the stored one, not the constructor default.
  EXPECT_EQ(printed(group, false, true, 50),
            "Listing Parameters:\n"
            "  LogKeepDays    - Keep log files for X days.\n"
            "                   (default=1234567890)\n"
            "  server         - A long description that needs\n"
            "                   more than one line to say what\n"
            "                   it says about the server in\n"
            "                   question. (default=<system>)\n"
            "  Token          - A secret token.\n"
            "Global parameters:\n"
            "  Kind           - Which kind, with a name of\n"
            "                   \xc3\xa9l\xc3\xa8ve. (default=)\n");
}

TEST(ConfigurationListing, CompareForListing) {
  plat::Configuration group("Order");
  plat::IntParameter a("apple", "a", 0, false, &group);
  plat::IntParameter b("Banana", "b", 0, false, &group);
  plat::IntParameter c("cherry", "c", 0, false, &group);
  c.setFromString("1", 10);
  // A parameter that has been set sorts before an unset one, whatever the names.
  EXPECT_TRUE(plat::compareParametersForListing(&c, &a));
  // Unset names sort ignoring case: "apple" before "Banana", although 'B' precedes 'a' in ASCII.
  EXPECT_TRUE(plat::compareParametersForListing(&a, &b));
  EXPECT_FALSE(plat::compareParametersForListing(&b, &a));
}

}  // namespace
