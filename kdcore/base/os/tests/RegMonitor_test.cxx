// Watching registry keys: values set, changed and removed, keys deleted and created.

#include <os/RegMonitor.h>

#include <os/AppInfo.h>
#include <os/tests/IpcLoop.h>
#include <os/tests/RegTestRoot.h>

#include <io/FdManager.h>
#include <plat/Handle.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace os {
namespace {

// Each callback becomes one string in got, in arrival order, so a test can compare a whole
// sequence at once; errors go to their own list so a test can require that there were none.
class Events : public RegMonitor::Callback {
 public:
  bool valueSet(const char* name, const char* text) override {
    got.push_back(std::string("set ") + name + "=" + text);
    return true;
  }
  void valueRemoved(const char* name) override { got.push_back(std::string("removed ") + name); }
  void scanDone() override { got.push_back("done"); }
  void monitorError(const char* text) override { errors.push_back(text); }
  // Hands back what was recorded and leaves got empty, so each check sees only the events that
  // came after the previous take.
  std::vector<std::string> take() { return std::exchange(got, {}); }
  std::vector<std::string> got;
  std::vector<std::string> errors;
};

class RegMonitorTest : public ::testing::Test {
 protected:
  // The test's app and vendor names go into the product paths that the third test expects, and the
  // user root folder must exist before any key can be created under it.
  RegMonitorTest() {
    AppInfo::set("NbRegMonTest", "Kandrel");
    plat::mkDirs(reg.user().c_str(), false);
  }

  // createSubKey below the opened current-user root makes the whole path in one call, missing
  // parents included, before the value is written.
  static void set(const char* path, const char* name, const char* value) {
    RegKey root(KEY_ALL_ACCESS);
    root.open(RegRoot::currentUser, nullptr, KEY_ALL_ACCESS);
    RegKey key(KEY_ALL_ACCESS);
    key.createSubKey(root, path);
    key.setString(name, value);
  }
  static void removeValue(const char* path, const char* name) {
    RegKey key(KEY_ALL_ACCESS);
    key.open(RegRoot::currentUser, path, KEY_ALL_ACCESS);
    key.deleteValue(name);
  }
  static void removeKey(const char* path) {
    RegKey root(KEY_ALL_ACCESS);
    root.open(RegRoot::currentUser, nullptr, KEY_ALL_ACCESS);
    root.deleteKey(path, true);
  }
  // Runs the loop until the next scan is over.
  std::vector<std::string> next() {
    // Waits until the last recorded event is "done", which closes a scan, or until 10000 passes;
    // every event of that scan comes back together.
    test::runUntil(
        manager, [&] { return !events.got.empty() && events.got.back() == "done"; }, 10000);
    return events.take();
  }
  // The predicate never holds, so the loop always runs the full 200; this is used to show that
  // nothing arrives.
  void settle() {
    test::runUntil(
        manager, [] { return false; }, 200);
  }

  test::RegTestRoot reg;
  io::FdManager manager;
  Events events;
};

using V = std::vector<std::string>;

TEST_F(RegMonitorTest, ValuesOfAWatchedKey) {
  set("Software\\K\\App", "A", "1");
  set("Software\\K\\App", "B", "2");
  // Construction already scans an existing key: its values and "done" are recorded before start is
  // called.
  RegMonitor monitor(RegRoot::currentUser, "Software\\K\\App", &events, true);
  EXPECT_EQ(events.take(), (V{"set A=1", "set B=2", "done"}));
  monitor.start();
  // The scan that start triggers finds nothing changed since construction, so it reports only
  // "done".
  EXPECT_EQ(next(), (V{"done"}));

  set("Software\\K\\App", "C", "3");
  EXPECT_EQ(next(), (V{"set C=3", "done"}));
  removeValue("Software\\K\\App", "B");
  EXPECT_EQ(next(), (V{"removed B", "done"}));
  set("Software\\K\\App", "A", "new");
  EXPECT_EQ(next(), (V{"set A=new", "done"}));

  removeKey("Software\\K\\App");
  // Deleting the key reports each value still held as removed: A and C, since B went earlier.
  EXPECT_EQ(next(), (V{"removed A", "removed C", "done"}));
  EXPECT_FALSE(monitor.watcher()->keyOpen());
  set("Software\\K\\App", "D", "4");
  V back = next();
  // Creating the key and its value may arrive as one change or two.
  if (back == V{"done"}) back = next();
  EXPECT_EQ(back, (V{"set D=4", "done"}));

  // While the monitor is stopped no events arrive; the scan after the next start reports E, the
  // value set in between.
  monitor.stop();
  set("Software\\K\\App", "E", "5");
  settle();
  EXPECT_TRUE(events.take().empty());
  monitor.start();
  EXPECT_EQ(next(), (V{"set E=5", "done"}));
  EXPECT_TRUE(events.errors.empty());
}

TEST_F(RegMonitorTest, AMissingKeyIsWatchedFromItsNearestAncestor) {
  set("Software\\X", "x", "1");
  RegMonitor monitor(RegRoot::currentUser, "Software\\X\\Y\\Z", &events, true);
  // Unlike an existing key, a missing key reports nothing at construction, not even "done".
  EXPECT_TRUE(events.take().empty());
  monitor.start();
  EXPECT_EQ(next(), (V{"done"}));  // the first scan: nothing there
  EXPECT_FALSE(monitor.watcher()->keyOpen());
  // Neither Y nor Z exists yet, so the watch sits on the nearest existing ancestor.
  EXPECT_STREQ(monitor.watcher()->watchedPath(), "Software\\X");

  set("Software\\X\\Y", "y", "1");
  // Creating Y only moves the watch down a level; no event is reported because Z is still missing.
  settle();
  EXPECT_TRUE(events.take().empty());
  EXPECT_STREQ(monitor.watcher()->watchedPath(), "Software\\X\\Y");

  set("Software\\X\\Y\\Z", "z", "2");
  V got = next();
  if (got == V{"done"}) got = next();
  EXPECT_EQ(got, (V{"set z=2", "done"}));
  EXPECT_TRUE(monitor.watcher()->keyOpen());
}

TEST_F(RegMonitorTest, ProductKeyIsMadeUnlessItIsAPolicyKey) {
  {
    // With the policy form, under Software\Policies, the product key is not created; the plain
    // form below creates Software\Kandrel\NbRegMonTest.
    RegMonitorProduct policy(&events, RegRoot::currentUser, nullptr, true, false, true);
    EXPECT_FALSE(
        RegKey::keyExists(RegRoot::currentUser, "Software\\Policies\\Kandrel\\NbRegMonTest"));
  }
  RegMonitorProduct product(&events, RegRoot::currentUser, nullptr, false, true, true);
  EXPECT_TRUE(RegKey::keyExists(RegRoot::currentUser, "Software\\Kandrel\\NbRegMonTest"));
  EXPECT_STREQ(RegMonitorProduct::productPath("Other", true).c_str(),
               "Software\\Policies\\Kandrel\\Other");
}

// How often the files of a folder were opened since the watch began.
class OpenCounter {
 public:
  // The descriptor is non-blocking, so opens() can drain it without waiting; IN_OPEN on the folder
  // reports each file opened inside it.
  explicit OpenCounter(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_.fd(), dir.c_str(), IN_OPEN), 0);
  }
  int opens() {
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    // read gives up to a buffer of variable-length records, each a header plus len name bytes.
    // Records with no name concern the folder itself and are skipped, as are subfolders. The count
    // accumulates across calls.
    while ((n = read(fd_.fd(), buf, sizeof buf)) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && !(e->mask & IN_ISDIR)) ++opens_;
        p += sizeof(inotify_event) + e->len;
      }
    }
    return opens_;
  }

 private:
  plat::Handle fd_;
  int opens_ = 0;
};

// A key with many values is read once per scan, not once per value: with thousands of values a
// read per value made the start take minutes.
TEST_F(RegMonitorTest, AScanReadsTheKeyOnce) {
  std::string text;
  for (int i = 0; i < 300; ++i)
    text += "V" + std::to_string(i) + " = sz:" + std::to_string(i) + "\n";
  // Only the first V7 is reported as "V7=7", so the lower-case v7 counts as the same name.
  text += "v7 = sz:second\n";  // the same name again: the first one counts
  const std::string dir = reg.user() + "/Software/K/Many";
  test::RegTestRoot::write(dir, text);
  RegKey key(KEY_ALL_ACCESS);
  key.open(RegRoot::currentUser, "Software\\K\\Many", KEY_ALL_ACCESS);
  // The extra arguments store Hidden apart from the plain values; the opens counted below include
  // secret.conf.
  key.setString("Hidden", "s", false, true);

  OpenCounter counter(dir);
  RegMonitor::Values previous;
  RegMonitor::scan(&key, events, &previous);
  // One open per file, whatever the number of values. With 300 values plus Hidden there are 301
  // sets, and with "done" 302 events; previous holds only the 301 values.
  EXPECT_EQ(counter.opens(), 2);  // values.conf and secret.conf
  ASSERT_EQ(events.got.size(), 302u);
  EXPECT_EQ(events.got[7], "set V7=7");
  EXPECT_EQ(events.got[300], "set Hidden=s");
  EXPECT_EQ(previous.size(), 301u);
}

// The test has no FdManager, so the constructor reports the failure to watchError before it
// returns.
TEST(RegMonitorNoLoop, AWatcherWithoutAnEventManagerReportsTheError) {
  test::RegTestRoot reg;
  plat::mkDirs(reg.user().c_str(), false);
  struct Errors : RegKeyWatcher::Callback {
    std::string text;
    void keyChanged(RegKeyWatcher*) override {}
    void watchError(RegKeyWatcher*, const plat::Exception& e) override { text = e.str(); }
  } cb;
  RegKeyWatcher watcher(RegRoot::currentUser, "Software\\None", &cb);
  EXPECT_EQ(cb.text, "No EventManager");
}

}  // namespace
}  // namespace os
