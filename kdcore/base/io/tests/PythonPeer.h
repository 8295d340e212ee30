// A Python peer on loopback for the connection tests, run as a child process that the test
// ends when it is done with it.

#pragma once

#include <io/IpInfo.h>
#include <io/SocketUtil.h>
#include <plat/tests/Child.h>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace io::test {

// A Python peer on loopback: it listens, prints its port, takes one connection and then acts
// by its mode: "echo" returns what it reads until the end of the stream; "stall" never reads;
// "send <n>" sends n bytes of a pattern and ends its side (reading and dropping whatever else
// comes, so that unread input never turns the close into a reset); "hold <n>" sends them and stays;
// "count" reads to the end and prints how many bytes came; "serve" takes any number of connections
// and answers each line "ping" with "pong", "junk" with "pong" and stray bytes after it, and "bye"
// by closing.
class PythonPeer {
 public:
  explicit PythonPeer(const std::string& mode, const char* host = "127.0.0.1") {
    static const char* kScript =
        "import socket, sys, time\n"
        "host, mode = sys.argv[1], sys.argv[2:]\n"
        "fam = socket.AF_INET6 if ':' in host else socket.AF_INET\n"
        "s = socket.socket(fam)\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
        "s.bind((host, 0)); s.listen(1)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "def serve(c):\n"
        "    f = c.makefile('rb')\n"
        "    for line in f:\n"
        "        word = line.strip()\n"
        "        if word == b'bye': break\n"
        "        c.sendall(b'pong\\n' + (b'stray' if word == b'junk' else b''))\n"
        "    c.close()\n"
        "if mode[0] == 'serve':\n"
        "    import threading\n"
        "    s.listen(16)\n"
        "    while True:\n"
        "        threading.Thread(target=serve, args=(s.accept()[0],), daemon=True).start()\n"
        "c, _ = s.accept()\n"
        "if mode[0] == 'echo':\n"
        "    while True:\n"
        "        d = c.recv(65536)\n"
        "        if not d: break\n"
        "        c.sendall(d)\n"
        "elif mode[0] == 'count':\n"
        "    n = 0\n"
        "    while True:\n"
        "        d = c.recv(65536)\n"
        "        if not d: break\n"
        "        n += len(d)\n"
        "    print(n, flush=True)\n"
        "elif mode[0] == 'stall':\n"
        "    time.sleep(60)\n"
        "elif mode[0] in ('send', 'hold'):\n"
        "    n = int(mode[1])\n"
        "    c.sendall(bytes(i % 251 for i in range(n)))\n"
        "    if mode[0] == 'hold': time.sleep(60)\n"
        "    c.shutdown(socket.SHUT_WR)\n"
        "    while c.recv(65536): pass\n"
        "c.close()\n";
    std::vector<std::string> args = {"/usr/bin/python3", "-c", kScript, host};
    for (size_t p = 0, q; p <= mode.size(); p = q + 1) {
      q = mode.find(' ', p);
      if (q == std::string::npos) q = mode.size();
      args.push_back(mode.substr(p, q - p));
    }
    child = std::make_unique<plat::test::Child>(args);
    address = IpInfo::fromNumericText(host, static_cast<int>(nextNumber()));
  }

  // Ends the peer; a connection with unread input is reset.
  void stop() { child->stop(); }

  // The next number the peer prints (on a line of its own).
  long nextNumber() {
    const std::string line = child->readLine();
    char* end = nullptr;
    long n = strtol(line.c_str(), &end, 10);
    EXPECT_TRUE(!line.empty() && *end == '\0') << "not a number: " << line;
    return line.empty() ? -1 : n;
  }

  // A connected, non-blocking socket to the peer.
  int connect() {
    int s = os::openConnectedSocket(address, SOCK_STREAM, true);
    return s;
  }

  IpInfo address;

 private:
  std::unique_ptr<plat::test::Child> child;
};

}  // namespace io::test
