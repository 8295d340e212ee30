// The user-interface end of the link: a peer is handed on only after it sent the nonce, with
// what followed it; a wrong nonce or silence for 10 s ends the attempt.

#include <ft/HelperProcessListen.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/AppInfo.h>
#include <os/NamedPipe.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <plat/ManualClock.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ft {
namespace {

// Tests HelperProcessListen over a real named pipe driven by an io::FdManager loop. Owner records
// each pipe name and nonce the listener announces and counts its closes. Target takes the Io that
// the listener hands on and collects the bytes that arrive on it. Peer plays the server process:
// it opens the announced name and writes a 64-bit nonce, optionally followed by more bytes. Each
// test calls listen(), connects a Peer using the recorded name, and then turns the loop until a
// condition holds.
struct Owner : HelperProcessListen::Callback {
  void pipeListening(const char* pipeName, uint64_t n) override {
    names.emplace_back(pipeName);
    nonce = n;
  }
  void pipeClosed() override { ++closed; }
  std::vector<std::string> names;
  uint64_t nonce = 0;
  int closed = 0;
};

// Takes the verified connection and reads what arrives on it.
struct Target : io::IoAcceptor, io::IoHandler {
  // Shuts down an Io that is still open. ioShutdown clears the pointer, so a connection that has
  // already closed is not touched again.
  ~Target() override {
    if (io) io->shutdown(false, false);
  }
  void accept(io::Io* i) override {
    io = i;
    io->setHandler(this, true);
  }
  // Reads byte by byte while check(false, 1) reports data, without blocking, so got holds
  // everything that reached the handed-on connection.
  void ioReadable(io::Io*) override {
    rdr::InStream* in = io->getInStream();
    while (in->check(false, 1))
      got += char(in->readU8());
  }
  void ioShutdown(io::Io*) override { io = nullptr; }
  io::Io* io = nullptr;
  std::string got;
};

// The server process's end.
struct Peer : io::IoHandler {
  // Opens the client end by name. The constructor throws plat::Exception for a name that can no
  // longer be opened, which the first test relies on.
  explicit Peer(const std::string& name) : io(new os::NamedPipeIo(name.c_str())) {
    io->setHandler(this, true);
  }
  ~Peer() override {
    if (io) io->shutdown(false, false);
  }
  // The nonce and the extra bytes go out under one flush, so the listener may get both in a single
  // read and must pass the rest on.
  void send(uint64_t nonce, const std::string& after = "") {
    rdr::OutStream* os = io->getOutStream();
    os->writeU64(nonce);
    os->writeBytes(after.data(), int(after.size()));
    os->flush();
  }
  // Discards whatever the listener sends.
  void ioReadable(io::Io*) override {
    rdr::InStream* in = io->getInStream();
    while (in->check(false, 1))
      in->skip(1);
  }
  // A null io is how the tests see that the listener closed the pipe.
  void ioShutdown(io::Io*) override { io = nullptr; }
  io::Io* io;
};

class HelperProcessListenTest : public ::testing::Test {
 protected:
  HelperProcessListenTest() { os::AppInfo::set("NbFtTest", "Kandrel"); }
  bool run(const std::function<bool()>& done) { return io::test::runUntilReal(manager, done); }

  io::FdManager manager;
  Owner owner;
  Target target;
  // The listener reports to owner and hands a verified connection to target; "Fops" appears in the
  // announced pipe name.
  HelperProcessListen listen{&owner, &target, "Fops"};
};

TEST_F(HelperProcessListenTest, TheVerifiedPeerIsHandedOnWithWhatFollowedTheNonce) {
  listen.listen();
  ASSERT_EQ(owner.names.size(), 1u);
  EXPECT_NE(owner.names[0].find("Fops"), std::string::npos);
  // A second listen while listening changes nothing.
  listen.listen();
  EXPECT_EQ(owner.names.size(), 1u);

  Peer peer(owner.names[0]);
  peer.send(owner.nonce, "after");
  // Target sees only "after", because the listener consumed the eight nonce bytes.
  ASSERT_TRUE(run([&] { return target.got == "after"; })) << target.got;
  EXPECT_FALSE(listen.isListening());
  EXPECT_FALSE(listen.isPending());
  EXPECT_EQ(owner.closed, 0);
  // One connection per listen: the name is spent.
  EXPECT_THROW(os::NamedPipeIo(owner.names[0].c_str()), plat::Exception);
}

TEST_F(HelperProcessListenTest, AWrongNonceClosesAndTheNextListenIsNew) {
  listen.listen();
  Peer peer(owner.names[0]);
  const uint64_t first = owner.nonce;
  // Flipping the lowest bit gives a nonce that is wrong by exactly one bit.
  peer.send(first ^ 1);
  // Both the owner's pipeClosed callback and the peer's own shutdown must be observed.
  ASSERT_TRUE(run([&] { return owner.closed == 1 && peer.io == nullptr; }));
  EXPECT_EQ(target.io, nullptr);
  EXPECT_FALSE(listen.isListening());

  listen.listen();
  ASSERT_EQ(owner.names.size(), 2u);
  EXPECT_NE(owner.names[1], owner.names[0]);
  EXPECT_NE(owner.nonce, first);
}

TEST_F(HelperProcessListenTest, APeerThatStaysSilentIsDroppedAfterTenSeconds) {
  plat::ManualClock clock;
  listen.listen();
  Peer peer(owner.names[0]);
  ASSERT_TRUE(run([&] { return listen.isPending(); }));
  // One millisecond short of the timeout, a single loop pass must leave the peer pending.
  clock.advanceMs(HelperProcessListen::kVerifyTimeoutMs - 1);
  manager.getMessage(nullptr, 20);
  EXPECT_TRUE(listen.isPending());
  // Reaching exactly kVerifyTimeoutMs drops the peer without handing it on.
  clock.advanceMs(1);
  ASSERT_TRUE(run([&] { return peer.io == nullptr; }));
  EXPECT_FALSE(listen.isPending());
  EXPECT_EQ(target.io, nullptr);

  // Without any peer the listener goes the same way.
  listen.listen();
  ASSERT_TRUE(listen.isListening());
  clock.advanceMs(HelperProcessListen::kVerifyTimeoutMs);
  ASSERT_TRUE(run([&] { return !listen.isListening(); }));
}

TEST_F(HelperProcessListenTest, StopClosesAPendingPeer) {
  listen.listen();
  Peer peer(owner.names[0]);
  ASSERT_TRUE(run([&] { return listen.isPending(); }));
  // stop() closes a peer that has not yet sent its nonce.
  listen.stop();
  ASSERT_TRUE(run([&] { return peer.io == nullptr; }));
  EXPECT_EQ(target.io, nullptr);
}

}  // namespace
}  // namespace ft
