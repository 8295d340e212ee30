#include <rdr/SharedMemWire.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <plat/CmdLine.h>
#include <plat/Exception.h>
#include <plat/FdCarrier.h>
#include <plat/Handle.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

extern char** environ;

namespace {

constexpr int kSize = 1 << 20;
constexpr const char* kChildEnv = "NB_SHAREDMEM_CHILD_FD";

// A message being written: bytes plus the descriptors that go with them.
class MsgOut : public rdr::MemOutStream, public plat::FdCarrier {
 public:
  uint64_t attachFd(int fd) override {
    fds.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return fds.size() + 100;  // tokens need not be indexes
  }
  int takeFd(uint64_t) override { return -1; }

  std::vector<plat::Handle> fds;
};

// A message received: descriptors in arrival order, named by the tokens MsgOut hands out.
class MsgIn : public rdr::MemInStream, public plat::FdCarrier {
 public:
  MsgIn(const void* data, int len, std::vector<int> received) : rdr::MemInStream(data, len) {
    for (size_t i = 0; i < received.size(); i++)
      fds[i + 101].reset(received[i]);
  }
  uint64_t attachFd(int) override { return 0; }
  int takeFd(uint64_t token) override {
    auto it = fds.find(token);
    return it == fds.end() ? -1 : it->second.release();
  }

  std::map<uint64_t, plat::Handle> fds;
};

void sendMsg(int sock, const MsgOut& msg) {
  iovec iov{const_cast<uint8_t*>(msg.data()), size_t(const_cast<MsgOut&>(msg).length())};
  char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  // The control buffer holds four descriptors.
  if (msg.fds.size() > 4) {
    ADD_FAILURE() << "more descriptors than the control buffer holds";
    return;
  }
  msghdr hdr{};
  hdr.msg_iov = &iov;
  hdr.msg_iovlen = 1;
  hdr.msg_control = control;
  hdr.msg_controllen = CMSG_SPACE(sizeof(int) * msg.fds.size());
  cmsghdr* c = CMSG_FIRSTHDR(&hdr);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int) * msg.fds.size());
  // Bounded by the array, not by the vector's size, so the optimiser sees the copy fits.
  int fds[4] = {};
  const size_t count = std::min<size_t>(msg.fds.size(), 4);
  for (size_t i = 0; i < count; i++)
    fds[i] = msg.fds[i].fd();
  memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
  ASSERT_GT(sendmsg(sock, &hdr, 0), 0);
}

// Returns the bytes and fills fds.
std::string recvMsg(int sock, std::vector<int>& fds) {
  char data[256];
  iovec iov{data, sizeof data};
  char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr hdr{};
  hdr.msg_iov = &iov;
  hdr.msg_iovlen = 1;
  hdr.msg_control = control;
  hdr.msg_controllen = sizeof control;
  ssize_t n = recvmsg(sock, &hdr, MSG_CMSG_CLOEXEC);
  if (n <= 0) return "";
  for (cmsghdr* c = CMSG_FIRSTHDR(&hdr); c; c = CMSG_NXTHDR(&hdr, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    for (size_t off = 0; off + sizeof(int) <= c->cmsg_len - CMSG_LEN(0); off += sizeof(int)) {
      int fd;
      memcpy(&fd, CMSG_DATA(c) + off, sizeof fd);
      fds.push_back(fd);
    }
  }
  return std::string(data, n);
}

}  // namespace

TEST(SharedMem, MappedInASpawnedChild) {
  std::unique_ptr<plat::SharedMem> mem = plat::SharedMem::create(kSize);
  ASSERT_EQ(mem->size, kSize);
  for (int i = 0; i < kSize; i++)
    mem->data[i] = char(i * 7);
  EXPECT_GT(mem->id, 0);
  EXPECT_GT(plat::SharedMem::create(1)->id, mem->id);

  MsgOut msg;
  rdr::writeSharedMem(msg, *mem);
  ASSERT_EQ(msg.length(), 12);

  int socks[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socks), 0);
  plat::Handle mine(socks[0]), theirs(socks[1]);

  // The child is this test program again; the memory reaches it only through the message.
  std::vector<plat::String> args;
  plat::parseProcessCmdLine(args, nullptr);
  std::string exe = args[0].c_str();
  std::string filter = "--gtest_filter=SharedMemChild.DISABLED_MapsAndAnswers";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e; e++)
    env.emplace_back(*e);
  env.push_back(std::string(kChildEnv) + "=3");
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.fd(), 3);
  pid_t child;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  theirs.close();

  sendMsg(mine.fd(), msg);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's answer is in our mapping.
  EXPECT_EQ(std::string(mem->data + kSize - 6, 6), "answer");
}

// Runs only as the child of SharedMem.MappedInASpawnedChild, which enables it.
TEST(SharedMemChild, DISABLED_MapsAndAnswers) {
  const char* fdText = getenv(kChildEnv);
  ASSERT_TRUE(fdText);
  plat::Handle sock(atoi(fdText));
  std::vector<int> fds;
  std::string bytes = recvMsg(sock.fd(), fds);
  ASSERT_EQ(bytes.size(), 12u);
  MsgIn in(bytes.data(), int(bytes.size()), fds);
  std::unique_ptr<plat::SharedMem> mem = rdr::readSharedMem(in);
  ASSERT_EQ(mem->size, kSize);
  for (int i = 0; i < kSize; i++)
    ASSERT_EQ(mem->data[i], char(i * 7)) << i;
  memcpy(mem->data + kSize - 6, "answer", 6);
}

TEST(SharedMem, RefusesWhatItCannotTrust) {
  std::unique_ptr<plat::SharedMem> mem = plat::SharedMem::create(4096);
  MsgOut msg;
  rdr::writeSharedMem(msg, *mem);

  // Too short: the stream's own end-of-data error.
  MsgIn shortMsg(msg.data(), 11, {});
  EXPECT_THROW(rdr::readSharedMem(shortMsg), rdr::EndOfStream);
  // No descriptor travelled with the bytes.
  MsgIn noFd(msg.data(), 12, {});
  EXPECT_THROW(rdr::readSharedMem(noFd), plat::Exception);
  // A plain stream cannot carry one at all.
  rdr::MemOutStream plain;
  EXPECT_THROW(rdr::writeSharedMem(plain, *mem), plat::Exception);

  // More than the section holds.
  MsgOut big;
  big.writeU32(8192);
  big.writeU64(big.attachFd(msg.fds[0].fd()));
  MsgIn tooBig(big.data(), 12, {fcntl(big.fds[0].fd(), F_DUPFD_CLOEXEC, 0)});
  EXPECT_THROW(rdr::readSharedMem(tooBig), plat::Exception);

  // A memory file its sender could still shrink.
  int loose = memfd_create("loose", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(loose, 4096), 0);
  MsgOut unsealed;
  unsealed.writeU32(4096);
  unsealed.writeU64(unsealed.attachFd(loose));
  close(loose);
  MsgIn unsealedIn(unsealed.data(), 12, {fcntl(unsealed.fds[0].fd(), F_DUPFD_CLOEXEC, 0)});
  EXPECT_THROW(rdr::readSharedMem(unsealedIn), plat::Exception);

  EXPECT_THROW(plat::SharedMem::create(0), plat::SystemException);
}
