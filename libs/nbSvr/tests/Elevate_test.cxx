// The elevation road inside one process: the server's module (requests, the module state held
// back and given back, the hand-over), the user interface's module against a helper on a
// thread (copies, the service's pipe, the time-out, failures of the launch and of the helper),
// the store the helper offers, the roles' refusals and the service's command line.

#include <nbSvr/CloudCredentials.h>
#include <nbSvr/Elevate.h>
#include <nbSvr/ElevateHelper.h>
#include <nbSvr/SModuleElevate.h>
#include <nbSvr/SUiModuleElevate.h>
#include <nbSvr/ServiceMode.h>

#include <score/Mode.h>
#include <score/tests/CoreFixture.h>

#include <smisc/ModuleStateRegistry.h>

#include <svr/SConn.h>

#include <io/testing/MemIo.h>
#include <loc/tests/LocTestUtil.h>
#include <os/LaunchWithPipe.h>
#include <os/PersistentStoreFile.h>
#include <os/PipePair.h>
#include <os/tests/FakeScm.h>
#include <plat/CmdLine.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nbSvr {
namespace {

using score::test::shortText;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Packs a value as four bytes, most significant first, matching the length field of an elevate
// body: be32(5) gives the bytes 0, 0, 0, 5, and a 20-character folder path is preceded by 0, 0, 0,
// 20.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Uses lstat, so the link itself is looked at and never its target: a file, a folder or a dangling
// link all count as present.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A module state of one byte.
class ByteState : public rdr::Serializable {
 public:
  // Round-trips exactly one byte. Setting value to 7 and letting the registry save it yields a
  // file holding the single byte 0x07.
  void serializeIn(rdr::InStream& in) override { value = in.readU8(); }
  void serializeOut(rdr::OutStream& out) override { out.writeU8(value); }
  uint8_t value = 0;
};

// --- the server's module ---------------------------------------------------------------------

class ServerElevateTest : public ::testing::Test, public score::test::CoreOnLoop {
 protected:
  // The initialisers rely on the declaration order dir, store, registry, since each one is built
  // from the one before it. The state is registered under "viewerState", the name the elevate
  // bodies carry.
  ServerElevateTest() : store(dir.c_str()), registry(&store) {
    loc::test::useLocale("en_US");
    smisc::ModuleStateRegistry::setForCore(&core, &registry);
    registry.registerState(&state, "viewerState");
    feature = new SFeatureElevate(&manager);
    attach();
    module = static_cast<SModuleElevate*>(feature->findModule(&core));
  }
  // The registry is unhooked from the core in the body, while the registry and store members it
  // points to still exist.
  ~ServerElevateTest() override { smisc::ModuleStateRegistry::setForCore(&core, nullptr); }

  // What the UI process was sent of "elevate".
  std::vector<std::string> elevates() {
    // Keeps only the bodies of "elevate" messages, in the order the UI peer received them, and
    // drops every other message name.
    std::vector<std::string> out;
    for (auto& [name, body] : ui.take())
      if (name == "elevate") out.push_back(body);
    return out;
  }
  std::vector<svr::SConn*> conns() {
    // Copies the server's connections into a vector so a test can index them; the order is
    // whatever the server's container gives.
    const auto& all = core.getServer()->connections();
    return {all.begin(), all.end()};
  }
  std::string elevateBody(const std::string& user, const std::string& password) {
    // Body layout: user and password as short texts, the store folder as a big-endian length
    // followed by its bytes, then a count byte and that many state names. Here the count is 1 with
    // one name, while the UI side's body uses 2 with two names.
    return shortText(user) + shortText(password) + be32(static_cast<uint32_t>(dir.path().size())) +
           dir.path() + '\x01' + shortText("viewerState");
  }

  plat::test::TempDir dir;
  os::PersistentStoreFile store;
  smisc::ModuleStateRegistry registry;
  ByteState state;
  score::test::UiPeer ui{core};
  SFeatureElevate* feature = nullptr;
  SModuleElevate* module = nullptr;
};

// Two viewers make three requests. The elevate messages are counted one per request, but the
// requesters are counted one per connection.
TEST_F(ServerElevateTest, RequestsHoldTheStoreBackAndAFailureReachesTheViewersStillThere) {
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->offersElevate());
  svr::testing::Viewer first(*core.getServer(), "first"), second(*core.getServer(), "second");
  first.handshake();
  second.handshake();
  const std::vector<svr::SConn*> both = conns();
  ASSERT_EQ(both.size(), 2u);
  module->elevateRequested(both[0], nullptr, nullptr);
  module->elevateRequested(both[1], "admin", "secret");
  // The repeated request still produces a third elevate message, yet both[1] appears only once
  // among the requesters.
  module->elevateRequested(both[1], "admin", "secret");
  EXPECT_THAT(module->requesters(), ::testing::UnorderedElementsAre(both[0], both[1]));
  const std::vector<std::string> sent = elevates();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], elevateBody("", ""));
  EXPECT_EQ(sent[1], elevateBody("admin", "secret"));
  // Nothing more goes into the user-mode store while the service takes over.
  EXPECT_EQ(registry.store(), nullptr);
  EXPECT_TRUE(module->pending());

  // A connection that closes stops being a requester, so a later failure goes only to the viewers
  // that remain.
  module->elevateConnectionGone(both[0]);
  EXPECT_THAT(module->requesters(), ElementsAre(both[1]));
  // The value is changed before the failure so that the saved file shows the state was written out
  // again when the store came back.
  state.value = 7;
  ui.send("elevateFailed", shortText("No service") + shortText("StartServiceFail"));
  EXPECT_FALSE(module->pending());
  EXPECT_EQ(registry.store(), &store);
  EXPECT_EQ(dir.read("viewerState"), "\x07");
  EXPECT_TRUE(module->requesters().empty());

  // A failure with nothing pending is only logged: the store stays.
  ui.send("elevateFailed", shortText("late") + shortText(""));
  EXPECT_EQ(registry.store(), &store);
}

// Writing the state file first means the folder being removed is not empty. The check is that the
// whole folder is gone and the owner quit exactly once.
TEST_F(ServerElevateTest, SuccessClosesTheViewersWithCode15RemovesTheStoreAndShutsDown) {
  svr::testing::Viewer viewer(*core.getServer());
  viewer.handshake();
  viewer.take();
  dir.write("viewerState", "\x01");
  module->requestElevation(nullptr, nullptr);
  score::test::LogCapture log("*:collect:100");
  ui.send("elevateSucceeded", "");
  EXPECT_TRUE(viewer.closed);
  EXPECT_THAT(log.texts(), Contains(HasSubstr("([ServerRestart] Elevating...)")));
  EXPECT_FALSE(exists(dir.path()));
  EXPECT_EQ(owner.quits, 1);
}

TEST_F(ServerElevateTest, TestRequestsFromTheUiAndAStoreThatIsNoFileStore) {
  ui.take();
  // A request arriving from the user interface with an empty user and password produces the same
  // body as a viewer's request but adds no requester.
  ui.send("elevateTestRequested", shortText("") + shortText(""));
  EXPECT_THAT(elevates(), ElementsAre(elevateBody("", "")));
  EXPECT_TRUE(module->requesters().empty());
  ui.send("elevateFailed", shortText("x") + shortText("y"));

  // SingleKeyStore wraps the file store without being a file store itself, so requestElevation
  // refuses it.
  SingleKeyStore other(&store);
  registry.setStore(&other);
  try {
    module->requestElevation(nullptr, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "File store required");
  }
  // The file store is restored before `other`, a local, is destroyed, so the registry is never
  // left pointing at a dead store.
  registry.setStore(&store);
}

TEST(ServerElevateModes, TheServiceOffersNoElevationAndSaysItIsElevated) {
  // Both modes register an "Elevated" extension, while "Elevate" appears only in user mode: count
  // is 1 when mode is kModeUser and 0 otherwise.
  for (int mode : {score::kModeUser, score::kModeService}) {
    SCOPED_TRACE(mode);
    score::setMode(mode);
    {
      score::test::CoreOnLoop setup;
      auto* feature = new SFeatureElevate(&setup.manager);
      setup.attach();
      auto* module = static_cast<SModuleElevate*>(feature->findModule(&setup.core));
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(module->offersElevate(), mode == score::kModeUser);
      std::vector<std::string> names;
      for (rfb::Extension* e : setup.core.getServer()->extensions())
        if (e->name()) names.emplace_back(e->name());
      EXPECT_THAT(names, ::testing::Contains("Elevated"));
      EXPECT_EQ(std::count(names.begin(), names.end(), "Elevate"), mode == score::kModeUser);
    }
    // User mode is restored after the inner block's core is gone, so the next pass and later tests
    // start out in user mode.
    score::setMode(score::kModeUser);
  }
}

// --- the user interface's module -------------------------------------------------------------

class FakeUiApp : public sui::SUiModuleMgr {
 public:
  // The channel stays unconnected until the fixture accepts one end of a MemIo pair on it.
  // serverComms returns null here.
  io::MsgIpc* serverChannel() override { return &channel; }
  sui::ServerComms* serverComms() override { return nullptr; }
  io::MsgIpc channel{nullptr, "server", false, false};
};

// The server's end of the user interface's channel: every message as (name, raw body).
class ServerEnd : public io::MsgIpc::Reader {
 public:
  explicit ServerEnd(io::Io* io) {
    channel.accept(io);
    channel.addReader(nullptr, this);
  }
  // Reads the body a byte at a time until its end, so a test can compare it against the expected
  // short texts exactly.
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) override {
    std::string bytes;
    while (!body.atEnd())
      bytes.push_back(static_cast<char>(body.readU8()));
    got.emplace_back(name, std::move(bytes));
    return true;
  }
  void send(const std::string& name, const std::string& body) {
    rdr::FramedOutStream& os = channel.writeMsg(name.c_str());
    // Writes the caller's body bytes unchanged, which lets tests send bodies built with shortText
    // and be32.
    os.writeBytes(body.data(), static_cast<int>(body.size()));
    os.endMsg(true);
  }
  io::MsgIpc channel{nullptr, "Ui", false, false};
  std::vector<std::pair<std::string, std::string>> got;
};

// The elevated helper on a thread of its own, over a real pipe, serving a store of its own
// through the service manager in memory; it ends when the user interface closes the channel.
class HelperThread {
 public:
  // The scm backend is set process-wide for the whole life of the object. The destructor joins the
  // thread before clearing the backend, so the helper never sees it change mid-run.
  explicit HelperThread(os::ScmBackend* scm) : pair_(os::pipePair()), store_(dir.c_str()) {
    os::setScmBackend(scm);
  }
  ~HelperThread() {
    if (thread_.joinable()) thread_.join();
    os::setScmBackend(nullptr);
  }
  io::IoPtr launch(const os::LaunchProcess::Config& config) {
    // Records the call count and arguments so tests can check there was one launch and its last
    // argument.
    ++launches;
    args = config.args;
    // std::exchange hands the helper's pipe end to the thread and leaves null in pair_, so only
    // the thread owns it. The other end goes to the caller.
    thread_ = std::thread([this, io = std::exchange(pair_.second, nullptr)] {
      ElevateHelper helper(io::IoPtr(io), &store_);
      helper.run();
    });
    return io::IoPtr(std::exchange(pair_.first, nullptr));
  }

  plat::test::TempDir dir;
  int launches = 0;
  std::vector<plat::String> args;

 private:
  os::PipePair pair_;
  os::PersistentStoreFile store_;
  std::thread thread_;
};

// A service manager that refuses to start anything.
class RefusingScm : public os::FakeScm {
 public:
  // Every start fails with EIO, which the helper is expected to report as StartServiceFail.
  bool start(const char*) override { throw plat::SystemException("start", EIO); }
};

class UiElevateTest : public ::testing::Test {
 protected:
  // The English locale makes the failure texts comparable. The MemIo pair links the app's channel
  // (a) to ServerEnd (b), and the user store holds "viewerState" = "state" for the helper to
  // receive.
  UiElevateTest() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
    loc::test::useLocale("en_US");
    pair = io::testing::MemIo::makePair("ui");
    app.channel.accept(pair.a);
    server = std::make_unique<ServerEnd>(pair.b);
    userStore.write("viewerState", "state");
  }
  ~UiElevateTest() override {
    // The helper ends when the user interface's end of its channel goes.
    module.reset();
    helper.reset();
    server.reset();
  }

  // A turn waits up to 10 ms for the helper's thread.
  void pump(int turns = 20) {
    for (int i = 0; i < turns; ++i) {
      io::testing::MemIo::turn();
      loop.getMessage(nullptr, 10);
    }
  }
  std::string elevate(const std::string& user, const std::string& password) {
    // Names two states. "missing" has no file in the user store, so the helper's store must not
    // gain an entry for it.
    const std::string folder = userStore.path();
    return shortText(user) + shortText(password) + be32(static_cast<uint32_t>(folder.size())) +
           folder + '\x02' + shortText("viewerState") + shortText("missing");
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [name, body] : server->got)
      out.push_back(name);
    return out;
  }
  void helperBarrier() {
    // With the channel blocking, load waits for the helper's reply. Because the helper answers in
    // order, that reply comes after the service start, and the channel then goes back to
    // non-blocking for the loop.
    io::MsgIpc& channel = module->helper().channel();
    channel.setBlocking(true);
    plat::SecretBytes ignored;
    module->helper().store().load("viewerState", ignored);
    channel.setBlocking(false);
  }
  void make(ElevateHelperClient::Launcher launcher) {
    // A null launcher, as passed in the non-root case, leaves the module to launch the real
    // helper.
    module = std::make_unique<SUiModuleElevate>(&app, std::move(launcher));
  }

  io::FdManager loop;
  score::test::LoopDrain drain{loop};
  plat::test::TempDir userStore;
  io::testing::MemIo::Pair pair{nullptr, nullptr};
  FakeUiApp app;
  std::unique_ptr<ServerEnd> server;
  std::unique_ptr<os::FakeScm> scm;
  std::unique_ptr<HelperThread> helper;
  std::unique_ptr<SUiModuleElevate> module;
};

TEST_F(UiElevateTest, LaunchFailuresReachTheServerAsElevateFailed) {
  struct Case {
    const char* user;
    std::function<void()> fail;
    std::string text, type;
  } cases[] = {
      {"", [] { throw os::ElevateCancelled(); }, "Elevation cancelled or not supported.",
       "ElevateCancelled"},
      {"someone", [] { throw plat::SystemException("CreateProcessWithLogonW", EACCES); },
       "Either the username was not recognised, or the password was incorrect", "AuthFailure"},
      {"", [] { throw os::LaunchFailed("Launch failed: timed out waiting for %s", "x"); },
       "Launch failed: timed out waiting for x", "LaunchFailed"},
  };
  // A fresh module is built for each case, and got is cleared, so every case starts with nothing
  // pending and nothing received.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    server->got.clear();
    // c is captured by reference and stays alive for the whole iteration. Each fail throws, so the
    // empty IoPtr is never returned.
    make([&c](const os::LaunchProcess::Config&) -> io::IoPtr {
      c.fail();
      return io::IoPtr();
    });
    server->send("elevate", elevate(c.user, "pw"));
    pump();
    ASSERT_THAT(names(), ElementsAre("elevateFailed"));
    EXPECT_EQ(server->got[0].second, shortText(c.text) + shortText(c.type));
    EXPECT_FALSE(module->pending());
  }
}

// Another account without a polkit agent (CI): the real elevation is declined, and the server
// hears it. (As root nothing is declined: the helper would be this test program.)
TEST_F(UiElevateTest, WithoutRootTheRealElevationIsDeclined) {
  if (geteuid() == 0) GTEST_SKIP() << plat::test::needsSystem("an account other than root");
  make(nullptr);
  server->send("elevate", elevate("", ""));
  for (int i = 0; i < 1000 && server->got.empty(); ++i)
    pump(1);
  ASSERT_THAT(names(), ElementsAre("elevateFailed"));
  EXPECT_EQ(server->got[0].second,
            shortText("Elevation cancelled or not supported.") + shortText("ElevateCancelled"));
  EXPECT_FALSE(module->helper().connected());
}

TEST_F(UiElevateTest, TheHelperGetsTheStateAndTheServiceItsArgumentsThenTheWaitTimesOut) {
  if (geteuid() != 0)
    GTEST_SKIP() << plat::test::needsRoot("the helper installs the service's program as root");
  scm = std::make_unique<os::FakeScm>();
  scm->settleAfter = 0;
  helper = std::make_unique<HelperThread>(scm.get());
  // The value is split like a command line, so "Two Words" in quotes stays one argument: it
  // expects line[5] to be Log=*:file:100 and line[6] to be Two Words.
  plat::test::ParamSetting args("_ServiceArgs", "Log=*:file:100 \"Two Words\"");
  make([this](const os::LaunchProcess::Config& config) { return helper->launch(config); });
  server->send("elevate", elevate("", ""));
  pump();
  ASSERT_EQ(helper->launches, 1);
  EXPECT_STREQ(helper->args.back().c_str(), "-elevateHelper");
  // The helper answers nothing when the service started; it handles one message after the
  // other, so the answer to a store request comes after the service's start.
  helperBarrier();
  EXPECT_TRUE(module->pending());
  EXPECT_EQ(module->timer().intervalMs(), SUiModuleElevate::kServiceTimeoutMs);
  // The named state is in the service's store, with the service's pipe; the missing one is not.
  EXPECT_EQ(helper->dir.read("viewerState"), "state");
  EXPECT_EQ(helper->dir.read("uiPipeName"), module->pipeName());
  EXPECT_FALSE(exists(helper->dir / "missing"));
  // The service is installed: the program copy, "-service", then what the UI passes on.
  const auto& service = scm->services.begin()->second;
  std::vector<plat::String> line;
  plat::parseCmdLine(line, service.config.commandLine.c_str());
  ASSERT_GE(line.size(), 7u);
  EXPECT_STREQ(line[0].c_str(), serviceProgramPath().c_str());
  EXPECT_STREQ(line[1].c_str(), "-service");
  EXPECT_STREQ(line[3].c_str(), "-Locale");
  EXPECT_STREQ(line[5].c_str(), "Log=*:file:100");
  EXPECT_STREQ(line[6].c_str(), "Two Words");
  EXPECT_EQ(service.state, os::kServiceRunning);
  const std::string program = serviceProgramPath().c_str();
  EXPECT_TRUE(exists(program));

  // A second request while pending: nothing at all.
  server->send("elevate", elevate("", ""));
  pump();
  EXPECT_TRUE(server->got.empty());

  // The 12 s are up: the helper removes the service and what was copied.
  module->timer().start(0);
  pump();
  EXPECT_THAT(names(), ElementsAre("elevateFailed"));
  EXPECT_EQ(server->got[0].second,
            shortText("Timed out waiting for service to start") + shortText("StartServiceFail"));
  EXPECT_TRUE(scm->services.empty());
  EXPECT_FALSE(exists(helper->dir / "viewerState"));
  EXPECT_FALSE(exists(helper->dir / "uiPipeName"));
  EXPECT_FALSE(exists(program));

  // The next request reuses the helper: no second launch.
  server->got.clear();
  // The second launch count stays at 1: the helper channel left open by the first request is
  // reused.
  server->send("elevate", elevate("", ""));
  pump();
  EXPECT_EQ(helper->launches, 1);
  EXPECT_TRUE(module->pending());
  module->timer().start(0);
  pump();
  EXPECT_THAT(names(), ElementsAre("elevateFailed"));
}

TEST_F(UiElevateTest, AHelperThatFailsToStartTheServiceAbortsOnTheNextTurn) {
  scm = std::make_unique<RefusingScm>();
  helper = std::make_unique<HelperThread>(scm.get());
  make([this](const os::LaunchProcess::Config& config) { return helper->launch(config); });
  server->send("elevate", elevate("", ""));
  for (int i = 0; i < 3000 && server->got.empty(); ++i)
    pump(1);
  ASSERT_THAT(names(), ElementsAre("elevateFailed"));
  // Only the failure type is checked. The text is read and discarded, since it comes from the
  // refused start.
  rdr::MemInStream body(server->got[0].second.data(),
                        static_cast<int>(server->got[0].second.size()));
  body.readShortString();
  EXPECT_STREQ(body.readShortString().c_str(), "StartServiceFail");
  EXPECT_FALSE(module->pending());
  // The pipe name written for the service is removed again once the start fails.
  EXPECT_FALSE(exists(helper->dir / "uiPipeName"));
}

// --- the helper's store, the roles and the service's command line ----------------------------

TEST(ElevateHelperStore, OnlySingleNamesOfTheStoresOwnFolder) {
  plat::test::TempDir dir;
  os::PersistentStoreFile file(dir.c_str());
  SingleKeyStore store(&file);
  // Dots, a dash, an underscore and digits are all accepted in a name.
  store.save("viewer.State-1_x", "v", 1);
  EXPECT_EQ(dir.read("viewer.State-1_x"), "v");
  // Refused: empty, dot names, relative and absolute paths, either separator, a space and a
  // non-ASCII letter. Each of save, load and remove throws for every one of them.
  for (const char* key : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd", "bad key", "é"}) {
    SCOPED_TRACE(key);
    plat::SecretBytes out;
    EXPECT_THROW(store.save(key, "x", 1), plat::Exception);
    EXPECT_THROW(store.load(key, out), plat::Exception);
    EXPECT_THROW(store.remove(key), plat::Exception);
  }
  EXPECT_THROW(store.remove(nullptr), plat::Exception);
  // None of the refused removes touched the file that was saved earlier.
  EXPECT_TRUE(exists(dir / "viewer.State-1_x"));
}

TEST(ServiceCommandLine, LogPathsFromTheUserAreNoSettingsOfTheService) {
  // Matching ignores case and leading dashes ("--logfile", "LOGFILE") but is not a prefix match:
  // "LogDirection=1" shares "LogDir" and is still not a path setting.
  for (const char* arg : {"LogDir=/tmp/x", "-LogDir", "--logfile=/etc/shadow", "LOGFILE=x"})
    EXPECT_TRUE(isServicePathSetting(arg)) << arg;
  for (const char* arg : {"Log=*:file:100", "LogKeepDays=3", "-Locale", "LogDirection=1"})
    EXPECT_FALSE(isServicePathSetting(arg)) << arg;
}

// The cloud configuration goes with the service's program, and root takes only a plain file.
TEST(ServicePackage, CopiedForRootAloneGoneWhenAbsentRefusedThroughALink) {
  plat::test::TempDir from, to;
  const std::string package = "CloudConfig.pkg";
  from.write(package, "pkg");
  installServicePackage(from.c_str(), to.c_str());
  EXPECT_EQ(to.read(package), "pkg");
  struct stat st;
  ASSERT_EQ(stat((to / package).c_str(), &st), 0);
  // Only the owner may read or write the copy.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  struct Case {
    const char* label;
    std::function<void()> make;
    bool refused;
  } cases[] = {
      {"none beside the program: the old copy goes", [&] { unlink((from / package).c_str()); },
       false},
      {"a link",
       [&] { EXPECT_EQ(symlink((from / "elsewhere").c_str(), (from / package).c_str()), 0); },
       true},
      {"a second name of another file",
       [&] { EXPECT_EQ(link((from / "elsewhere").c_str(), (from / package).c_str()), 0); }, true},
      {"a folder", [&] { EXPECT_EQ(mkdir((from / package).c_str(), 0700), 0); }, true},
      {"larger than a package", [&] { from.write(package, std::string(kMaxPackageSize + 1, 'x')); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts the same way: "elsewhere" holds a secret, the target holds "old", and the
    // source package is removed (remove_all also clears the folder case).
    from.write("elsewhere", "secret");
    to.write(package, "old");
    std::filesystem::remove_all(from / package);
    c.make();
    if (c.refused)
      EXPECT_THROW(installServicePackage(from.c_str(), to.c_str()), plat::Exception);
    else
      EXPECT_NO_THROW(installServicePackage(from.c_str(), to.c_str()));
    // A refusal keeps the old copy in place, while a missing source removes it: the target exists
    // exactly when the case is refused.
    EXPECT_EQ(exists(to / package), c.refused);
    if (c.refused) {
      EXPECT_EQ(to.read(package), "old");
    }
  }
}

class RoleFeature : public SFeatureElevate {
 public:
  using SFeatureElevate::SFeatureElevate;

 protected:
  // Turns the exit into an exception that carries the code, so a role's exit code can be read
  // without the process ending.
  void exitProcess(int code) override { throw score::test::ExitCalled{code}; }
};

TEST(ElevateRoles, RefusalsAndUnregister) {
  score::test::CoreOnLoop setup;
  auto* feature = new RoleFeature(&setup.manager);
  score::test::LogCapture log("SFeatureElevate:collect:100");
  // Builds a null-terminated argument array and passes a pointer to its cursor. The result is the
  // exit code, or -1 when handleArg returned without exiting.
  auto role = [&](std::vector<const char*> args) {
    args.push_back(nullptr);
    char** cursor = const_cast<char**>(args.data());
    try {
      feature->handleArg(&cursor);
    } catch (const score::test::ExitCalled& e) {
      return e.code;
    }
    return -1;
  };
  EXPECT_EQ(role({"-noSuchRole"}), -1);
  // The service's arguments come from the user's side: no role from them.
  score::setMode(score::kModeService);
  // In service mode the arguments come from the user's side, so not even "-unregister" is acted
  // on.
  EXPECT_EQ(role({"-unregister"}), -1);
  score::setMode(score::kModeUser);
  if (geteuid() != 0) {
    // Without root, the helper role exits with code 1 and logs the bad invocation.
    EXPECT_EQ(role({"-elevateHelper", "-hash", "00", "pipe"}), 1);
    EXPECT_THAT(log.texts(), ElementsAre("[BadCmdLineArg] Bad invocation"));
    EXPECT_THROW(feature->argsDone(), plat::Exception);  // the service mode, set by the role
  } else {
    os::FakeScm scm;
    os::setScmBackend(&scm);
    // A running service gives the role something to stop, which the single stop and the now-empty
    // service list confirm.
    os::createService(os::AppInfo::app(), "d", "d", "/bin/true -service");
    scm.services.begin()->second.state = os::kServiceRunning;
    scm.settleAfter = 0;
    // The role name matches regardless of case.
    EXPECT_EQ(role({"-UNREGISTER"}), 0);
    EXPECT_TRUE(scm.services.empty());
    EXPECT_EQ(scm.stops, 1);
    // Nothing installed: nothing to stop, still exit code 0. (The role set the service mode.)
    score::setMode(score::kModeUser);
    EXPECT_EQ(role({"-unregister"}), 0);
    os::setScmBackend(nullptr);
    EXPECT_NO_THROW(feature->argsDone());
  }
  // Restores user mode whichever branch ran, since the roles may have switched to service mode.
  score::setMode(score::kModeUser);
}

}  // namespace
}  // namespace nbSvr
