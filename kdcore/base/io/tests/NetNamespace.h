// A network namespace made for one test (root only): set it up with `ip` commands, then run code
// inside it on a thread of its own so the test's other threads keep their namespace.

#pragma once

#include <gtest/gtest.h>

#include <plat/tests/TempDir.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace io::test {

class NetNamespace {
 public:
  NetNamespace() : name_("nbtest" + std::to_string(getpid()) + "_" + std::to_string(serial()++)) {
    ok_ = geteuid() == 0 && std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) == 0;
  }
  ~NetNamespace() {
    if (ok_) std::system(("ip netns del " + name_).c_str());
  }
  NetNamespace(const NetNamespace&) = delete;
  NetNamespace& operator=(const NetNamespace&) = delete;

  const std::string& name() const { return name_; }

  // False when not root or namespaces are not available: the test skips.
  bool ok() const { return ok_; }

  // One `ip` command inside the namespace ("link add d0 type dummy").
  bool ip(const std::string& args) const {
    return std::system(("ip -n " + name_ + " " + args).c_str()) == 0;
  }

  // Runs body on a thread inside the namespace. With hosts, name look-ups on that thread (and
  // threads it starts) read hosts as their hosts file and find no name server: the thread gets
  // a mount namespace of its own with both files bound over the system's.
  void run(const std::function<void()>& body, const std::string& hosts = {}) const {
    std::thread([&] {
      const int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
      close(fd);
      plat::test::TempDir files;
      if (!hosts.empty()) {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        bindOver(files.write("hosts", hosts), "/etc/hosts");
        bindOver(files.write("resolv.conf", "nameserver 127.0.0.1\n"), "/etc/resolv.conf");
      }
      body();
    }).join();
  }

 private:
  // A missing target stays missing (without resolv.conf the resolver asks 127.0.0.1 anyway).
  static void bindOver(const std::string& file, const char* target) {
    if (access(target, F_OK) != 0) return;
    ASSERT_EQ(mount(file.c_str(), target, nullptr, MS_BIND, nullptr), 0) << target;
  }
  static int& serial() {
    static int n = 0;
    return n;
  }

  std::string name_;
  bool ok_ = false;
};

}  // namespace io::test
