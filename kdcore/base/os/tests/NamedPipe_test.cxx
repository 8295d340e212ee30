// Named local channels: listener and client, between processes, with peers of other accounts
// and a Python peer speaking the framing, and the credential exchange of the control channel.

#include <os/AppInfo.h>
#include <os/NamedPipe.h>
#include <os/PipePair.h>
#include <os/RegKey.h>
#include <os/tests/IpcLoop.h>
#include <os/tests/ReachableCopy.h>
#include <os/tests/RegTestRoot.h>

#include <plat/Exception.h>
#include <plat/tests/Skip.h>
#include <plat/tests/SourceRoot.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

using os::test::Child;
using os::test::ClosedFlag;
using os::test::Recorder;
using os::test::runUntil;
using os::test::send;

// Appends the low 16 bits of the address of the parameter what to an object name built from the
// process id.
std::string uniqueName(const char* what) {
  return std::string(os::makeObjectName(what, nullptr, nullptr, getpid(), 0).c_str()) +
         std::to_string(reinterpret_cast<uintptr_t>(&what) & 0xffff);
}

class NamedPipeTest : public ::testing::Test {
 protected:
  // Every test in this fixture runs with the same application and company set in AppInfo.
  NamedPipeTest() { os::AppInfo::set("NbIpcTest", "Kandrel"); }

  io::FdManager manager;
};

// Collects the connections a listener hands over and shuts each down when the test ends.
struct Acceptor : io::IoAcceptor {
  std::vector<io::Io*> ios;
  void accept(io::Io* io) override { ios.push_back(io); }
  ~Acceptor() override {
    for (io::Io* io : ios)
      io->shutdown(false, false);
  }
};

// The socket file is created with mode 0600, so only its owner may use it.
TEST_F(NamedPipeTest, ListenerAcceptsAndRefusesASecondBinding) {
  std::string name = uniqueName("listen");
  os::PipeServerParams params;
  params.name = plat::String(name.c_str());
  os::NamedPipeListener listener(std::move(params));
  struct stat st;
  ASSERT_EQ(lstat(listener.path(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Acceptor acceptor;
  listener.setAcceptor(&acceptor);
  // The second argument is the identity the client expects of the server: here, this process's own
  // user.
  auto* client = new os::NamedPipeIo(name.c_str(), os::Sid::processUser().toString().c_str());
  EXPECT_TRUE(client->hasProperty("secureTransport"));
  ASSERT_TRUE(runUntil(manager, [&] { return acceptor.ios.size() == 1; }));
  EXPECT_TRUE(acceptor.ios[0]->hasProperty("incoming"));
  // Both ends are in this process, so the peer's pid is ours.
  EXPECT_EQ(static_cast<os::NamedPipeIo*>(acceptor.ios[0])->peer().pid, getpid());
  client->shutdown(false, false);

  // A second listener on a live name fails with EADDRINUSE and a message naming the cause.
  os::PipeServerParams again;
  again.name = plat::String(name.c_str());
  try {
    os::NamedPipeListener second(std::move(again));
    FAIL() << "bound twice";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorCode, EADDRINUSE);
    EXPECT_NE(strstr(e.str(), "NamedPipe already bound"), nullptr);
  }
}

// Binding and then closing leaves a socket file that no one listens on, and the listener must
// replace it rather than fail.
TEST_F(NamedPipeTest, StaleSocketIsReplacedAndOneShotListenerCloses) {
  std::string name = uniqueName("stale");
  std::string path = std::string(os::pipeFolder(false).c_str()) + "/" + name;
  {
    // A socket file left behind by a process that died.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  os::PipeServerParams params;
  params.name = plat::String(name.c_str());
  params.instances = 1;
  params.relisten = false;
  os::NamedPipeListener listener(std::move(params));
  // With no client yet, the 50 ms wait returns null.
  EXPECT_EQ(listener.acceptWait(50), nullptr);
  os::NamedPipeIo* client = new os::NamedPipeIo(name.c_str());
  os::NamedPipeIo* server = listener.acceptWait(1000);
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->isServer());
  // One instance without relisten: the name is gone after the first connection.
  EXPECT_THROW(os::NamedPipeIo(name.c_str()), plat::SystemException);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  client->shutdown(false, false);
  server->shutdown(false, false);
}

// A control channel in another process: echo of a body of several frames, a name it does not
// know, and its credentials.
TEST_F(NamedPipeTest, ControlChannelInAnotherProcess) {
  os::test::RegTestRoot registry;
  std::string name = uniqueName("ctrl");
  // The peer process serves name and prints a line beginning "ready" once it listens, so the
  // client connects only after that.
  Child peer({NB_IPC_PEER, "serve", name});
  ASSERT_EQ(peer.readLine().rfind("ready", 0), 0u);

  ClosedFlag owner;
  io::MsgIpc ipc(&owner, "client", false, false);
  ipc.accept(new os::NamedPipeIo(name.c_str(), os::Sid::processUser().toString().c_str()));
  Recorder echoed;
  ipc.addReader("echoed", &echoed);
  struct Creds : io::MsgIpc::Reader {
    std::string result;
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      try {
        os::namedPipeCredCheck(os::Sid::processUser(), body);
        result = "ok";
      } catch (plat::Exception& e) {
        result = e.str();
      }
      return true;
    }
  } creds;
  ipc.addReader("channelCreds", &creds);
  struct Bad : io::MsgIpc::Reader {
    std::string name;
    bool processMsg(const char*, rdr::InStream& body, io::MsgIpc&) override {
      name = body.readShortString().c_str();
      return true;
    }
  } bad;
  ipc.addReader("badMsg", &bad);

  // A single 'r' at offset 40000 of a 70000-byte body shows whether the echo keeps bytes in place
  // across frames.
  std::string big(70000, 'q');
  big[40000] = 'r';
  send(ipc, "echo", big);
  // The peer does not know "bogus", so it answers with badMsg carrying the name.
  send(ipc, "bogus", "");
  send(ipc, "creds", "");
  // creds is sent last, so the echo and badMsg replies are checked once its result is set.
  ASSERT_TRUE(runUntil(manager, [&] { return !creds.result.empty(); }));
  ASSERT_EQ(echoed.got.size(), 1u);
  EXPECT_TRUE(echoed.got[0].second == big);
  EXPECT_EQ(bad.name, "bogus");
  EXPECT_EQ(creds.result, "ok");
  // quit makes the peer exit with status 0, and the channel's end then closes.
  send(ipc, "quit", "");
  EXPECT_EQ(peer.wait(), 0);
  ASSERT_TRUE(runUntil(manager, [&] { return owner.closed == 1; }));
}

TEST_F(NamedPipeTest, PythonPeerSpeaksTheFraming) {
  std::string name = uniqueName("python");
  Child peer({NB_IPC_PEER, "serve", name});
  std::string ready = peer.readLine();
  // The rest of the ready line, after the six characters of "ready ", is the argument passed to
  // the Python peer.
  ASSERT_EQ(ready.rfind("ready ", 0), 0u);
  Child python({"/usr/bin/python3",
                std::string(NB_SOURCE_ROOT "/kdcore/base/os/tests/data/msg_peer.py"),
                ready.substr(6)});
  EXPECT_EQ(python.readLine(), "python peer ok");
  EXPECT_EQ(python.wait(), 0);
  EXPECT_EQ(peer.wait(), 0);
}

// The credentials of the control channel, as the peer may send them.
TEST_F(NamedPipeTest, CredentialCheck) {
  os::test::RegTestRoot registry;
  rdr::MemOutStream mine;
  os::namedPipeCredSend(mine);
  rdr::MemOutStream again;
  os::namedPipeCredSend(again);
  // The data is 40 bytes, and two sends give the same bytes.
  ASSERT_EQ(mine.length(), 40);
  ASSERT_EQ(memcmp(mine.data(), again.data(), 40), 0);  // the cookie is kept
  std::string good(reinterpret_cast<const char*>(mine.data()), 40);

  // Returns the good data with bytes overwritten at offset at.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    std::string body;
    const char* error;
  };
  // A different first byte is reported as a version mismatch. Flipping one bit of the last byte,
  // or replacing bytes 4 to 7 with any of the given values, is reported as a cookie mismatch.
  const Case cases[] = {
      {good, nullptr},
      {patched(0, "\x09"), "namedPipeCredCheck(): application version mismatch"},
      {patched(39, std::string(1, static_cast<char>(good[39] ^ 1))),
       "namedPipeCredCheck(): cookie mismatch"},
      {patched(4, std::string("\x80\x00\x00\x20", 4)), "namedPipeCredCheck(): cookie mismatch"},
      {patched(4, std::string("\x00\x00\x00\x21", 4)), "namedPipeCredCheck(): cookie mismatch"},
      {patched(4, std::string("\x7f\xff\xff\xff", 4)), "namedPipeCredCheck(): cookie mismatch"},
  };
  for (const Case& c : cases) {
    rdr::MemInStream in(c.body.data(), static_cast<int>(c.body.size()));
    try {
      os::namedPipeCredCheck(os::Sid::processUser(), in);
      EXPECT_EQ(c.error, nullptr);
    } catch (plat::Exception& e) {
      ASSERT_NE(c.error, nullptr) << e.str();
      EXPECT_STREQ(e.str(), c.error);
    }
  }
  // Another account's cookie is not ours to read.
  rdr::MemInStream in(good.data(), 40);
  // A Sid for a uid other than ours is refused even with otherwise good data.
  EXPECT_THROW(os::namedPipeCredCheck(os::Sid::forUid(getuid() + 4242), in), plat::Exception);
}

// These tests run peers as another account and are skipped unless the test runs as root.
class OtherAccounts : public NamedPipeTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << plat::test::needsRoot();
  }
  // Each NB_IPC_PEER argument is replaced with the path of peer, the ReachableCopy, before
  // os::test::asNobody wraps the command.
  std::vector<std::string> asNobody(std::vector<std::string> argv) const {
    for (std::string& a : argv)
      if (a == NB_IPC_PEER) a = peer.path();
    return os::test::asNobody(argv);
  }

  os::test::ReachableCopy peer{NB_IPC_PEER};
};

TEST_F(OtherAccounts, ClientOfAnotherAccountIsRefused) {
  std::string name = uniqueName("mine");
  os::PipeServerParams params;
  params.name = plat::String(name.c_str());
  os::NamedPipeListener listener(std::move(params));
  // A listener with default permissions cannot be opened by the nobody account: the client reports
  // a failure mentioning CreateFile(pipe), exits with 1, and nothing is accepted.
  Child client(asNobody({NB_IPC_PEER, "connect", name, "S-1-5-18"}));
  EXPECT_NE(client.readLine().find("CreateFile(pipe)"), std::string::npos);
  EXPECT_EQ(client.wait(), 1);
  EXPECT_EQ(listener.acceptWait(0), nullptr);

  // A channel granted to that account lets it in, and it checks that root serves it.
  std::string shared = uniqueName("granted");
  os::PipeServerParams grant;
  grant.name = plat::String(shared.c_str());
  // An ACL granting uid 65534 read and write makes that account the owner of the socket file.
  grant.acl = std::make_unique<os::AccessControlList>();
  grant.acl->addEntry(os::Sid::forUid(65534), os::kGenericRead | os::kGenericWrite,
                      os::AccessControlList::Mode::grant);
  os::NamedPipeListener granted(std::move(grant));
  struct stat st;
  ASSERT_EQ(lstat(granted.path(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  // The client expects the server to be S-1-5-18 and prints "ok", so a server run as root passes
  // that check.
  Child ok(asNobody({NB_IPC_PEER, "connect", shared, "S-1-5-18"}));
  EXPECT_EQ(ok.readLine(), "ok");
  EXPECT_EQ(ok.wait(), 0);
  os::NamedPipeIo* server = granted.acceptWait(1000);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->peer().uid, 65534u);
  server->shutdown(false, false);
}

// Run as nobody with XDG_RUNTIME_DIR unset, the server is refused by a client expecting S-1-5-18,
// but accepted by one expecting S-1-22-1-65534, which then sends quit.
TEST_F(OtherAccounts, ServerOfTheWrongAccountIsRefused) {
  std::string name = os::makeObjectName("wrong", "nobody", nullptr, getpid(), 0).c_str();
  Child server(asNobody({"/usr/bin/env", "-u", "XDG_RUNTIME_DIR", NB_IPC_PEER, "serve", name}));
  ASSERT_EQ(server.readLine().rfind("ready", 0), 0u);
  try {
    os::NamedPipeIo io(name.c_str(), "S-1-5-18");
    FAIL() << "connected";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "I refuse to connect: endpoint had unexpected identity");
  }
  io::MsgIpc ipc(nullptr, "client", true, false);
  ipc.accept(new os::NamedPipeIo(name.c_str(), "S-1-22-1-65534"));
  send(ipc, "quit", "");
  EXPECT_EQ(server.wait(), 0);
}

}  // namespace
