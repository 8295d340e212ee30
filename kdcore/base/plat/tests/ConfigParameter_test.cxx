// Parameters: parsing by type, priorities, notifications, logging and copying.

#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <plat/utf8.h>

#include "LogTestDest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::test::CollectDest;

// It is allocated once and never freed, so the destination stays registered for the rest of the
// process.
CollectDest& collect() {
  static CollectDest* dest = new CollectDest("collect");
  return *dest;
}

// One notification: the parameter's name and the priority that was reported.
struct Change {
  std::string name;
  int priority;
  bool operator==(const Change&) const = default;
};

// Records notifications in the order they arrive; take moves the recorded list out to the caller.
class Recorder : public plat::ParameterChangedCallback {
 public:
  void parameterChanged(plat::ConfigParameter* p, int priority) override {
    changes.push_back({p->getName(), priority});
  }
  std::vector<Change> take() { return std::move(changes); }
  std::vector<Change> changes;
};

class ConfigParameterTest : public ::testing::Test {
 protected:
  // Records left from earlier tests are dropped, and the ConfigParameter source is routed to the
  // collector at level 110, where set and unset messages appear.
  void SetUp() override {
    collect().take();
    plat::applyLogParameter("ConfigParameter:collect:110");
  }
  void TearDown() override { plat::applyLogParameter(""); }

  std::vector<std::string> logged() { return collect().takeTexts(); }

  // Each test gets a fresh group, so parameter names declared in one test do not clash with
  // another's.
  plat::Configuration group{"Test"};
};

TEST_F(ConfigParameterTest, HigherPriorityHidesLowerUntilRemoved) {
  // The arguments are name, description, default 30, not advanced, the group and the range 0 to
  // 100.
  plat::IntParameter p("Days", "days", 30, false, &group, 0, 100);
  Recorder rec;
  plat::ConfigParameter::CallbackHolder holder(&p, &rec);

  // A value is stored per priority, and the highest priority holding one gives the effective
  // value.
  EXPECT_TRUE(p.setFromString("14", 30));
  EXPECT_TRUE(p.setFromString("7", 10));
  EXPECT_EQ(p.getInt(), 14);
  EXPECT_EQ(p.getPriority(), 30);
  EXPECT_EQ(rec.take(), (std::vector<Change>{{"Days", 30}, {"Days", 10}}))
      << "a store hidden by a stronger one is still notified";
  EXPECT_EQ(logged(), (std::vector<std::string>{"set Days(int) to 14, priority 30",
                                                "set Days(int) to 7, priority 10"}));

  // Removing priority 30 uncovers the value at 10, and the notification carries the removed
  // priority.
  p.unset(30, true);
  EXPECT_EQ(p.getInt(), 7);
  EXPECT_EQ(p.getPriority(), 10);
  EXPECT_EQ(rec.take(), (std::vector<Change>{{"Days", 30}}));
  EXPECT_EQ(logged(),
            (std::vector<std::string>{"unset Days(int) priority 30, now 7, priority 10"}));

  // Nothing happens for the default, a priority that holds nothing, or an equal value.
  p.unset(0, true);
  p.unset(20, true);
  EXPECT_TRUE(p.setFromString("0x7", 10));
  EXPECT_EQ(rec.take(), std::vector<Change>{});
  EXPECT_EQ(logged(), std::vector<std::string>{});
  // The default stays at priority 0 beside the 7 at 10; "0x7" equals 7, so that store changed
  // nothing.
  EXPECT_EQ(p.getValueStrings(), (std::map<int, plat::String>{{0, "30"}, {10, "7"}}));

  // A store at priority 0 replaces the default itself.
  EXPECT_TRUE(p.setFromString("5", 0));
  EXPECT_EQ(p.getDefaultValueString(), "5");
  EXPECT_EQ(logged(), (std::vector<std::string>{"set Days(int) to 5, priority 0"}));
}

// Every case sets at priority 10 and then checks the effective text; a rejected value leaves the
// previous one in place.
TEST_F(ConfigParameterTest, ParsingByType) {
  plat::BoolParameter b("Flag", "flag", false, false, &group);
  plat::IntParameter i("Ranged", "ranged", 1, false, &group, 1, 32);
  plat::IntParameter wide("Wide", "wide", 0, false, &group);
  const char* choices[] = {"", "httpconnect", "socks", nullptr};
  plat::EnumParameter e("Kind", "kind", "", choices, false, &group);

  struct Case {
    plat::ConfigParameter* p;
    const char* text;
    bool ok;
    const char* value;  // effective value text afterwards
  };
  // A bool takes null or empty text as true and reads words regardless of case. Integers take a
  // leading space, 0x hex and leading-zero octal, but no trailing space, and must fit the declared
  // range and int. Enum text must match a choice regardless of case.
  const Case cases[] = {
      {&b, nullptr, true, "1"},
      {&b, "0", true, "0"},
      {&b, "", true, "1"},
      {&b, "OFF", true, "0"},
      {&b, "Yes", true, "1"},
      {&b, "no", true, "0"},
      {&b, "TRUE", true, "1"},
      {&b, "2", false, "1"},
      {&i, "0x10", true, "16"},
      {&i, "010", true, "8"},
      {&i, " 5", true, "5"},
      {&i, "5 ", false, "5"},
      {&i, "33", false, "5"},
      {&i, "0", false, "5"},
      {&i, "-0x1", false, "5"},
      {&i, nullptr, false, "5"},
      {&i, "", false, "5"},
      {&i, "0x", false, "5"},
      {&wide, "2147483647", true, "2147483647"},
      {&wide, "2147483648", false, "2147483647"},
      {&wide, "-2147483648", true, "-2147483648"},
      {&wide, "-2147483649", false, "-2147483648"},
      {&wide, "99999999999999999999", false, "-2147483648"},
      {&e, "SOCKS", true, "socks"},
      {&e, "", true, ""},
      {&e, "HttpConnect", true, "httpconnect"},
      {&e, "socks5", false, "httpconnect"},
      {&e, nullptr, false, "httpconnect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.p->getName()) + " '" + (c.text ? c.text : "<null>") + "'");
    EXPECT_EQ(c.p->setFromString(c.text, 10), c.ok);
    EXPECT_EQ(c.p->getValueString(), c.value);
  }
  // The last accepted value was "httpconnect", index 1 of choices 0 to 2, so 3 is past the end.
  EXPECT_EQ(e.getInt(), 1);
  EXPECT_EQ(e.getMax(), 2);
  EXPECT_FALSE(e.setInt(3, 10));
  // A nonzero integer stores a bool as 1.
  EXPECT_TRUE(b.setInt(7, 20));
  EXPECT_EQ(b.getInt(), 1);

  std::vector<std::string> errors;
  // Of all the rejections above, only the bool text "2" leaves a level-0 record.
  for (const plat::test::LogRecord& r : collect().take())
    if (r.level == 0) errors.push_back(r.text);
  EXPECT_EQ(errors, std::vector<std::string>{"Bool parameter Flag: invalid value '2'"});
}

// A default matches a choice regardless of case; an unknown or null default falls back to choice
// 0.
TEST_F(ConfigParameterTest, EnumDefaultIsTheMatchingChoiceOrTheFirst) {
  const char* choices[] = {"low", "high", nullptr};
  plat::EnumParameter named("Named", "n", "HIGH", choices, false, &group);
  plat::EnumParameter unknown("Unknown", "u", "middle", choices, false, &group);
  plat::EnumParameter none("None", "n", nullptr, choices, false, &group);
  EXPECT_EQ(named.getInt(), 1);
  EXPECT_EQ(unknown.getInt(), 0);
  EXPECT_EQ(none.getInt(), 0);
  EXPECT_STREQ(named.getChoice(), "high");
  EXPECT_EQ(named.formatValue(0), "low");
}

TEST_F(ConfigParameterTest, S64TextForms) {
  // The value is shown as "int64:" followed by sixteen hex digits of its two's complement, so -2
  // ends in "fe".
  plat::S64Parameter p("Big", "big", -2, false, &group);
  EXPECT_EQ(p.getValueString(), "int64:fffffffffffffffe");
  EXPECT_EQ(p.getValue(), -2);

  // Sixteen digits without the prefix are read as bytes with the lowest first: "01" then zeros
  // gives 1.
  EXPECT_TRUE(p.setFromString("0100000000000000", 10));
  EXPECT_EQ(p.getValueString(), "int64:0000000000000001");
  EXPECT_TRUE(p.setFromString("int64:00000000000000FF", 10));
  EXPECT_EQ(p.getValueString(), "int64:00000000000000FF") << "stored unchanged";
  EXPECT_EQ(p.getValue(), 255);

  // Each is refused: too few digits, a non-hex digit, an uppercase prefix, 14 or 18 bare digits, a
  // bare non-hex digit, and empty text.
  for (const char* bad : {"int64:12", "int64:0000000000000g00", "INT64:0000000000000001",
                          "01000000000000", "010000000000000000", "0100000000000x00", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(p.setFromString(bad, 10));
  }
  EXPECT_FALSE(p.setFromString(nullptr, 10));
  EXPECT_TRUE(p.setValue(INT64_MIN, 20));
  EXPECT_EQ(p.getValueString(), "int64:8000000000000000");
  EXPECT_EQ(p.getValue(), INT64_MIN);
  EXPECT_EQ(plat::formatInt64Value(0x0123456789abcdefLL), "int64:0123456789abcdef");
}

TEST_F(ConfigParameterTest, BinaryValuesAreNeverShown) {
  // Binary text is pairs of hex digits in either case, and it is shown back in lower case.
  plat::BinaryParameter p("Key", "key", plat::MBuf<unsigned char>(), false, &group);
  EXPECT_TRUE(p.isAdvanced()) << "binary parameters are always advanced";
  EXPECT_TRUE(p.setFromString("0aFF", 10));
  plat::MBuf<unsigned char> bytes;
  p.getValue(bytes);
  ASSERT_EQ(bytes.size, 2);
  EXPECT_EQ(bytes.buf[0], 0x0a);
  EXPECT_EQ(bytes.buf[1], 0xff);
  EXPECT_FALSE(bytes.secure);
  EXPECT_EQ(p.getLength(), 2);
  EXPECT_EQ(p.getValueString(), "0aff");
  // getValueStringAt masks the bytes as "<binary>", while getValueString and getValueStrings show
  // the hex.
  EXPECT_EQ(p.getValueStringAt(10), "<binary>");
  EXPECT_EQ(p.getValueStrings().at(10), "0aff");
  EXPECT_EQ(logged(), std::vector<std::string>{"set Key(binary) to <binary>, priority 10"});

  // An odd digit count, non-hex digits and null are refused, while empty text stores an empty
  // value.
  EXPECT_FALSE(p.setFromString("abc", 10));
  EXPECT_FALSE(p.setFromString("zz", 10));
  EXPECT_FALSE(p.setFromString(nullptr, 10));
  EXPECT_TRUE(p.setFromString("", 20));
  EXPECT_EQ(p.getLength(), 0);
  EXPECT_EQ(p.getValueString(), "");
}

TEST_F(ConfigParameterTest, SecretValuesStayOutOfLogs) {
  // The last argument is the attribute list, and "secret" marks the value secret.
  plat::StringParameter token("Token", "token", "", false, &group, "secret");
  plat::BinaryParameter password("Password", "password", plat::MBuf<unsigned char>(), false, &group,
                                 "secret");
  EXPECT_TRUE(token.isSecret());
  EXPECT_TRUE(token.setFromString("hunter2", 10));
  EXPECT_TRUE(password.setFromString("68756e74657232", 10));
  // The unset message masks even the default it falls back to.
  token.unset(10, false);
  EXPECT_EQ(logged(), (std::vector<std::string>{
                          "set Token(string) to <binary>, priority 10",
                          "set Password(binary) to <binary>, priority 10",
                          "unset Token(string) priority 10, now <binary>, priority 0",
                      }));
  plat::MBuf<unsigned char> bytes;
  password.getValue(bytes);
  EXPECT_TRUE(bytes.secure) << "a secret's bytes are wiped when freed";
  // Priority 10 has no display value once it is unset, and the default at 0 is masked.
  EXPECT_EQ(token.getDisplayValueAt(0), "<binary>");
  EXPECT_TRUE(token.getDisplayValueAt(10).isNull());
}

TEST_F(ConfigParameterTest, StringsMustBeValidUtf8) {
  plat::StringParameter p("Dir", "dir", "", false, &group);
  EXPECT_FALSE(p.setFromString(nullptr, 10));
  EXPECT_TRUE(p.setFromString("caf\xc3\xa9", 10));
  // Invalid UTF-8 throws instead of returning false, and nothing is stored at priority 20.
  try {
    p.setFromString("caf\xe9", 20);
    ADD_FAILURE() << "no exception";
  } catch (const plat::BadUtf8& e) {
    EXPECT_STREQ(e.str(), "Bad UTF-8 string for Dir");
  }
  EXPECT_FALSE(p.hasValueAt(20));
  EXPECT_STREQ(p.getValue(), "caf\xc3\xa9");
}

TEST_F(ConfigParameterTest, NoPolicyRefusesPolicyPriorities) {
  // Attributes are a comma-separated list, and " noPolicy" with its leading space is a different
  // attribute.
  plat::BoolParameter p("Local", "local", false, false, &group, "noPolicy,other");
  plat::BoolParameter blank("Blank", "blank", false, false, &group, " noPolicy");
  EXPECT_TRUE(p.hasAttribute("noPolicy"));
  EXPECT_TRUE(p.hasAttribute("other"));
  EXPECT_FALSE(p.hasAttribute("nopolicy")) << "attributes compare case-sensitively";
  // Priorities from 30 up count as policy, and a noPolicy parameter refuses them without logging.
  EXPECT_FALSE(p.setFromString("1", 30));
  EXPECT_FALSE(p.setFromString("1", 40));
  EXPECT_EQ(logged(), std::vector<std::string>{});
  EXPECT_TRUE(p.setFromString("1", 29));
  EXPECT_TRUE(blank.setFromString("1", 30)) << "' noPolicy' is not the attribute";
  EXPECT_TRUE(plat::isPriorityPolicy(30));
  EXPECT_FALSE(plat::isPriorityPolicy(29));
}

TEST_F(ConfigParameterTest, ResetToDefault) {
  plat::StringParameter p("Name", "name", "dflt", false, &group);
  Recorder rec;
  plat::ConfigParameter::CallbackHolder holder(&p, &rec);
  // When only the default is set, it returns false and notifies nothing.
  EXPECT_FALSE(p.resetToDefault(true));
  EXPECT_EQ(rec.take(), std::vector<Change>{});

  p.setFromString("a", 10);
  p.setFromString("b", 30);
  rec.take();
  // A reset drops every stored priority and sends one notification at priority 0.
  EXPECT_TRUE(p.resetToDefault(true));
  EXPECT_EQ(rec.take(), (std::vector<Change>{{"Name", 0}}));
  EXPECT_STREQ(p.getValue(), "dflt");
  EXPECT_EQ(p.getValueStrings().size(), 1u);

  // notifyIfDefault notifies only while the default is the effective value.
  p.notifyIfDefault();
  EXPECT_EQ(rec.take(), (std::vector<Change>{{"Name", 0}}));
  p.setFromString("c", 10);
  rec.take();
  p.notifyIfDefault();
  EXPECT_EQ(rec.take(), std::vector<Change>{});
}

TEST_F(ConfigParameterTest, CallbacksInListOrderUntilRemoved) {
  plat::IntParameter p("N", "n", 0, false, &group);
  Recorder a, b;
  // Each registration adds an entry, duplicates included, and false removes every entry for that
  // callback.
  p.registerCallback(&a, true);
  p.registerCallback(&b, true);
  p.registerCallback(&a, true);
  p.setFromString("1", 10);
  EXPECT_EQ(a.take().size(), 2u) << "registered twice, told twice";
  EXPECT_EQ(b.take().size(), 1u);
  p.registerCallback(&a, false);
  p.setFromString("2", 10);
  EXPECT_EQ(a.take().size(), 0u) << "removal takes every entry";
  EXPECT_EQ(b.take().size(), 1u);
  {
    // The holder removes c when the block ends.
    Recorder c;
    plat::ConfigParameter::CallbackHolder holder(&p, &c);
  }
  p.setFromString("3", 10);  // the dead recorder would be a use after free
  p.registerCallback(&b, false);
}

TEST_F(ConfigParameterTest, CopyValuesAndClone) {
  plat::Configuration other("Other");
  const char* choices[] = {"a", "b", nullptr};
  plat::EnumParameter src("Choice", "choice", "a", choices, true, &group, "x,y");
  plat::EnumParameter dst("Choice", "choice", "a", choices, true, &other);
  src.setFromString("b", 10);
  src.setFromString("a", 40);
  dst.setFromString("b", 20);
  Recorder rec;
  plat::ConfigParameter::CallbackHolder holder(&dst, &rec);
  // Copying makes dst's stores equal src's. dst's own priority 20 is reported first, then the
  // copied priorities 10 and 40 in ascending order.
  dst.copyValuesFrom(&src);
  EXPECT_EQ(dst.getValueStrings(), src.getValueStrings());
  EXPECT_EQ(rec.take(), (std::vector<Change>{{"Choice", 20}, {"Choice", 10}, {"Choice", 40}}));
  // Copying a parameter onto itself is run as well.
  dst.copyValuesFrom(&dst);

  // A group takes no second parameter of a name; a clone joins the head of another's list.
  EXPECT_THROW(delete src.clone(&other), plat::Exception);
  plat::Configuration third("Third");
  plat::BoolParameter before("Before", "before", false, false, &third);
  // The clone keeps type, stores, attributes, the advanced flag and choices, and becomes the first
  // entry of third's list.
  std::unique_ptr<plat::ConfigParameter> copy(src.clone(&third));
  EXPECT_EQ(copy->getGroup(), &third);
  EXPECT_EQ(plat::ParameterIterator(&third, false).current(), copy.get());
  EXPECT_STREQ(copy->getTypeName(), "enum");
  EXPECT_EQ(copy->getValueStrings(), src.getValueStrings());
  EXPECT_TRUE(copy->hasAttribute("y"));
  EXPECT_TRUE(copy->isAdvanced());
  EXPECT_EQ(static_cast<plat::EnumParameter*>(copy.get())->getMax(), 1);
}

TEST_F(ConfigParameterTest, OwnedStringsSurviveTheirSource) {
  std::string name = "Runtime", desc = "made at run time", c0 = "one", c1 = "two";
  const char* choices[] = {c0.c_str(), c1.c_str(), nullptr};
  auto* p = new plat::EnumParameter(name.c_str(), desc.c_str(), "two", choices, false, &group);
  // After makeStringsOwned, the name, description and choices no longer depend on the
  // std::strings. The group takes p, which the test never deletes.
  p->makeStringsOwned();
  group.adoptParameter(p);
  plat::Configuration other("Other");
  std::unique_ptr<plat::ConfigParameter> copy(p->clone(&other));
  // Overwriting the source strings checks that neither p nor its clone still reads from them.
  name.assign("xxxxxxx");
  desc.assign("xxxx");
  c0.assign("xxx");
  c1.assign("xxx");
  EXPECT_STREQ(p->getName(), "Runtime");
  EXPECT_STREQ(p->getDescription(), "made at run time");
  EXPECT_EQ(p->getValueString(), "two");
  EXPECT_STREQ(copy->getName(), "Runtime");
  EXPECT_EQ(copy->getValueString(), "two");
}

TEST_F(ConfigParameterTest, DescriptionKeysAreTranslated) {
  // A LocKey description is looked up as a translation key, so getDescription gives the translated
  // text and no plain text is stored.
  plat::StringParameter p("LogDirX", plat::LocKey{"plat_param_logdir"}, "", false, &group);
  EXPECT_STREQ(p.getDescription(),
               "Directory in which to store log output directed to file. $LOCALAPPDATA in it is "
               "the user's XDG data folder ($XDG_DATA_HOME, else ~/.local/share).");
  EXPECT_STREQ(p.getDescriptionKey(), "plat_param_logdir");
  EXPECT_EQ(p.getDescriptionText(), nullptr);
}

TEST_F(ConfigParameterTest, ThreadSafeGetterFollowsChanges) {
  plat::BoolParameter flag("Flag", "flag", false, false, &group);
  // The getter is read on another thread while this thread flips the flag 200 times, and it must
  // end on the last value set, true.
  plat::ThreadSafeParamGetter<bool> getter(&flag);
  std::atomic<bool> stop{false};
  std::atomic<int> seenTrue{0};
  std::thread reader([&] {
    while (!stop)
      if (getter.get()) ++seenTrue;
  });
  for (int i = 0; i < 200; ++i)
    flag.setFromString(i % 2 ? "0" : "1", 10);
  flag.setFromString("1", 10);
  stop = true;
  reader.join();
  EXPECT_TRUE(getter.get());
}

TEST(ConfigParameterDeathTest, DeclarationErrorsAreFatal) {
  plat::Configuration group("Death");
  // A description must be given as text or as a key, and a null string default is refused.
  EXPECT_DEATH(plat::IntParameter("X", static_cast<const char*>(nullptr), 0, false, &group),
               "desc \\|\\| locDesc");
  EXPECT_DEATH(plat::StringParameter("Y", "y", nullptr, false, &group),
               "Default value <null> for Y not allowed");
}

}  // namespace
