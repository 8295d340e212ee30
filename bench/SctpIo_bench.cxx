// Goodput of an SCTP association (one direction, the pattern checked on arrival):
// - over the in-memory link without loss, in simulated time, so the figure is the CPU cost of
//   both ends on one core (goal: at least 100 MB/s);
// - over real UDP sockets on loopback (goal: at least 50 MB/s), one datagram per system call,
//   in batches, and in batches with segmentation and receive offload;
// - the same beside kernel TCP (both ends on one thread, as ours), usrsctp (likewise) and
//   iperf3 (two processes), in alternating rounds: goal at least 0.35x kernel TCP, with usrsctp
//   behind;
// - over an emulated 20 Mbit/s, 50 ms link with 0, 1 and 3 % loss, in simulated time, as a
//   share of the bottleneck (goal: 90, 85 and 70 %).

#include <io/FdManager.h>
#include <io/SctpIo.h>
#include <io/SocketUtil.h>
#include <io/UdpDgram.h>
#include <io/testing/SctpPair.h>
#include <plat/BaseParameters.h>
#include <plat/Handle.h>
#include <plat/tests/Child.h>

#include <benchmark/benchmark.h>

#ifdef NB_USRSCTP
#include <usrsctp.h>
#endif

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMs = 10'000;
constexpr int64_t kSecond = 10'000'000;

void SctpGoodputMemLink(benchmark::State& state) {
  constexpr int64_t kBytes = 50'000'000;
  for (auto _ : state) {
    io::testing::SimClock sim;
    io::testing::LinkConfig link;
    link.delay = 1 * kMs;
    io::testing::SctpPair pair(link, link);
    pair.open();
    sim.runUntil([&] { return pair.established(); }, 10 * kSecond);
    pair.a.send(kBytes);
    sim.runUntil([&] { return pair.b.received == kBytes; }, 3600 * kSecond);
    if (pair.b.received != kBytes || pair.b.corrupt) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(SctpGoodputMemLink)->Unit(benchmark::kMillisecond)->UseRealTime();

// One transfer of bytes over loopback: its goodput and the process's CPU time (user and system,
// both ends) per byte.
struct Transfer {
  double mbPerSecond = 0;
  double cpuNsPerByte = 0;
  bool ok = false;
};

int64_t processCpuNs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ns = [](const timeval& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000; };
  return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Times what run does with bytes; run returns whether every byte arrived intact.
template <typename Run>
Transfer timed(int64_t bytes, Run run) {
  const auto start = std::chrono::steady_clock::now();
  const int64_t cpu = processCpuNs();
  Transfer t;
  t.ok = run();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.mbPerSecond = double(bytes) / seconds / 1e6;
  t.cpuNsPerByte = double(processCpuNs() - cpu) / double(bytes);
  return t;
}

// An SCTP association each way over two UDP sockets, with the sockets' way of meeting the system
// (io::UdpDgram::Offload); both ends on this thread.
Transfer sctpOverUdp(int offload, int64_t bytes) {
  io::udpOffload.setValue(offload, plat::kPriorityPreference);
  io::FdManager manager;
  io::UdpDgram udpA{io::IpInfo(0, true, AF_INET)};
  io::UdpDgram udpB{io::IpInfo(0, true, AF_INET)};
  io::udpOffload.unset(plat::kPriorityPreference, false);
  udpA.connect(io::IpInfo(udpB.socket, true));
  udpB.connect(io::IpInfo(udpA.socket, true));
  plat::SharedPtr<io::DgramSwitch> switchA(new io::DgramPortSwitch(&udpA));
  plat::SharedPtr<io::DgramSwitch> switchB(new io::DgramPortSwitch(&udpB));
  io::testing::SctpEnd a;
  io::testing::SctpEnd b;
  for (auto [end, sw] : {std::pair{&a, &switchA}, std::pair{&b, &switchB}}) {
    end->io = new io::SctpIo(9899, 9899);
    end->io->connect(*sw, nullptr);
    end->io->setHandler(end, true);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto runUntil = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < deadline)
      manager.getMessage(nullptr, 10);
  };
  runUntil([&] { return a.writable && b.writable; });
  Transfer t = timed(bytes, [&] {
    a.send(bytes);
    runUntil([&] { return b.received == bytes; });
    return b.received == bytes && !b.corrupt;
  });
  io::SctpIo::abandonAll();
  return t;
}

// Kernel TCP on loopback, both ends on this thread as above, the same pattern written and
// checked.
Transfer kernelTcp(int64_t bytes) {
  io::IpInfo any = io::IpInfo::fromNumericText("127.0.0.1", 0);
  plat::Handle listener(os::openBoundSocket(any, SOCK_STREAM));
  if (listen(listener.fd(), 1) != 0) return {};
  plat::Handle client(os::openConnectedSocket(io::IpInfo(listener.fd(), true), SOCK_STREAM, true));
  plat::Handle server(accept(listener.fd(), nullptr, nullptr));
  os::setBlocking(client.fd(), false);
  os::setBlocking(server.fd(), false);
  using Pattern = io::testing::SctpEnd;
  return timed(bytes, [&] {
    int64_t written = 0, received = 0;
    bool corrupt = false;
    std::vector<uint8_t> buf(Pattern::kPatternRun);
    while (received < bytes) {
      pollfd fds[2] = {{client.fd(), short(written < bytes ? POLLOUT : 0), 0},
                       {server.fd(), POLLIN, 0}};
      if (poll(fds, 2, 10000) <= 0) return false;
      if (fds[0].revents & POLLOUT) {
        const size_t n = size_t(std::min<int64_t>(bytes - written, Pattern::kPatternRun));
        const ssize_t w = send(client.fd(), Pattern::patternAt(written), n, MSG_NOSIGNAL);
        if (w > 0) written += w;
      }
      if (fds[1].revents & POLLIN) {
        const ssize_t r = recv(server.fd(), buf.data(), buf.size(), 0);
        if (r <= 0) return false;
        corrupt |= std::memcmp(buf.data(), Pattern::patternAt(received), size_t(r)) != 0;
        received += r;
      }
    }
    return !corrupt;
  });
}

#ifdef NB_USRSCTP
// usrsctp, an independent SCTP stack, in the same setting: AF_CONN over two UDP sockets on
// loopback, both ends on this thread, fed datagrams and timer ticks by this loop. Checksums are
// neither written nor checked, as by our association.
namespace usr {

// One name for the path, as usrsctp takes it; the two ends differ by port.
char address;
constexpr uint16_t kClientPort = 5001, kServerPort = 5002;
int udpClient = -1, udpServer = -1;

int output(void*, void* buffer, size_t length, uint8_t, uint8_t) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  const int fd = length >= 2 && (p[0] << 8 | p[1]) == kClientPort ? udpClient : udpServer;
  if (send(fd, buffer, length, MSG_NOSIGNAL) < 0) return errno;
  return 0;
}

void debugPrint(const char*, ...) {}

void init() {
  static bool done = false;
  if (done) return;
  done = true;
  usrsctp_init_nothreads(0, output, debugPrint);
  usrsctp_enable_crc32c_offload();
  usrsctp_sysctl_set_sctp_ecn_enable(0);
  usrsctp_register_address(&address);
}

sockaddr_conn conn(uint16_t port) {
  sockaddr_conn c{};
  c.sconn_family = AF_CONN;
  c.sconn_port = htons(port);
  c.sconn_addr = &address;
  return c;
}

}  // namespace usr

Transfer usrsctpOverUdp(int64_t bytes) {
  usr::init();
  io::IpInfo any = io::IpInfo::fromNumericText("127.0.0.1", 0);
  plat::Handle a(os::openBoundSocket(any, SOCK_DGRAM)), b(os::openBoundSocket(any, SOCK_DGRAM));
  os::connectSocket(a.fd(), io::IpInfo(b.fd(), true), SOCK_DGRAM);
  os::connectSocket(b.fd(), io::IpInfo(a.fd(), true), SOCK_DGRAM);
  for (int fd : {a.fd(), b.fd()}) {
    os::setReceiveBufferSize(fd, plat::params::udpRcvBuf.getTyped());
    os::setSendBufferSize(fd, plat::params::udpSndBuf.getTyped());
  }
  usr::udpClient = a.fd();
  usr::udpServer = b.fd();
  const int window = 2 * 1024 * 1024;
  auto make = [&] {
    struct socket* s =
        usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
    usrsctp_setsockopt(s, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
    usrsctp_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    usrsctp_set_non_blocking(s, 1);
    return s;
  };
  struct socket* listener = make();
  struct socket* client = make();
  sockaddr_conn clientAddress = usr::conn(usr::kClientPort);
  sockaddr_conn serverAddress = usr::conn(usr::kServerPort);
  usrsctp_bind(listener, reinterpret_cast<sockaddr*>(&serverAddress), sizeof serverAddress);
  usrsctp_listen(listener, 1);
  usrsctp_bind(client, reinterpret_cast<sockaddr*>(&clientAddress), sizeof clientAddress);
  usrsctp_connect(client, reinterpret_cast<sockaddr*>(&serverAddress), sizeof serverAddress);
  struct socket* server = nullptr;
  using Pattern = io::testing::SctpEnd;
  std::vector<uint8_t> buf(Pattern::kPatternRun);
  auto lastTick = std::chrono::steady_clock::now();
  // One turn: datagrams in, timers, then what each end can do.
  int64_t written = 0, received = 0;
  bool corrupt = false;
  auto turn = [&](bool sending) {
    pollfd fds[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
    poll(fds, 2, 1);
    for (int fd : {a.fd(), b.fd()}) {
      for (ssize_t n; (n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT)) > 0;)
        usrsctp_conninput(&usr::address, buf.data(), size_t(n), 0);
    }
    const auto now = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick).count();
    if (ms > 0) {
      usrsctp_handle_timers(uint32_t(ms));
      lastTick = now;
    }
    if (!server) server = usrsctp_accept(listener, nullptr, nullptr);
    if (server) {
      usrsctp_set_non_blocking(server, 1);
      for (;;) {
        int flags = 0;
        sockaddr_conn from{};
        socklen_t fromLength = sizeof from;
        sctp_rcvinfo info{};
        socklen_t infoLength = sizeof info;
        unsigned infoType = 0;
        const ssize_t n =
            usrsctp_recvv(server, buf.data(), buf.size(), reinterpret_cast<sockaddr*>(&from),
                          &fromLength, &info, &infoLength, &infoType, &flags);
        if (n <= 0) break;
        corrupt |= std::memcmp(buf.data(), Pattern::patternAt(received), size_t(n)) != 0;
        received += n;
      }
    }
    while (sending && written < bytes) {
      const size_t n = size_t(std::min<int64_t>(bytes - written, 16384));
      const ssize_t w = usrsctp_sendv(client, Pattern::patternAt(written), n, nullptr, 0, nullptr,
                                      0, SCTP_SENDV_NOINFO, 0);
      if (w <= 0) break;
      written += w;
    }
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!server && std::chrono::steady_clock::now() < deadline)
    turn(false);
  Transfer t = timed(bytes, [&] {
    while (received < bytes && std::chrono::steady_clock::now() < deadline)
      turn(true);
    return received == bytes && !corrupt;
  });
  usrsctp_close(client);
  if (server) usrsctp_close(server);
  usrsctp_close(listener);
  for (int i = 0; i < 20; ++i)
    turn(false);
  return t;
}
#endif

// iperf3 (kernel TCP, its client and server in two processes) moving bytes on loopback: MB/s,
// or -1 without iperf3.
double iperf3(int64_t bytes) {
  if (access("/usr/bin/iperf3", X_OK) != 0) return -1;
  const int port = [] {
    io::IpInfo any = io::IpInfo::fromNumericText("127.0.0.1", 0);
    plat::Handle probe(os::openBoundSocket(any, SOCK_STREAM));
    return io::IpInfo(probe.fd(), true).getPort();
  }();
  plat::test::Child server({"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", std::to_string(port)});
  std::string report;
  for (int attempt = 0; attempt < 50 && report.find("sum_received") == std::string::npos;
       ++attempt) {
    plat::test::Child client({"iperf3", "-c", "127.0.0.1", "-p", std::to_string(port), "-n",
                              std::to_string(bytes), "-J"});
    report.clear();
    for (std::string line; client.nextLine(&line, 60000);)
      report += line;
    if (report.find("sum_received") == std::string::npos) usleep(20000);
  }
  const size_t at = report.find("\"bits_per_second\"", report.find("\"sum_received\""));
  if (at == std::string::npos) return -1;
  return std::strtod(report.c_str() + report.find(':', at) + 1, nullptr) / 8 / 1e6;
}

void SctpGoodputLoopbackUdp(benchmark::State& state) {
  constexpr int64_t kBytes = 100'000'000;
  Transfer t;
  for (auto _ : state) {
    t = sctpOverUdp(static_cast<int>(state.range(0)), kBytes);
    if (!t.ok) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["cpu_ns/B"] = t.cpuNsPerByte;
}
// 0: a system call per datagram; 1: batches; 2: batches and offload (the default).
BENCHMARK(SctpGoodputLoopbackUdp)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The association over loopback UDP (batched and offloaded, and one datagram per call) beside
// kernel TCP on one thread, usrsctp and iperf3, in alternating rounds on a machine that others
// load too: medians of MB/s and CPU ns per byte, and the ratios of ours to each peer.
void LoopbackBesidePeers(benchmark::State& state) {
  constexpr int64_t kBytes = 100'000'000;
  constexpr int kRounds = 5;
  std::map<std::string, std::vector<double>> rate, cpu;
  auto note = [&](const char* name, const Transfer& t) {
    if (!t.ok) state.SkipWithError((std::string(name) + " transfer failed").c_str());
    rate[name].push_back(t.mbPerSecond);
    cpu[name].push_back(t.cpuNsPerByte);
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      note("sctp", sctpOverUdp(io::UdpDgram::kSegmentation, kBytes));
      note("sctp_plain", sctpOverUdp(io::UdpDgram::kOneByOne, kBytes));
      note("tcp", kernelTcp(kBytes));
#ifdef NB_USRSCTP
      note("usrsctp", usrsctpOverUdp(kBytes));
#endif
      const double i = iperf3(1'000'000'000);
      if (i > 0) rate["iperf3"].push_back(i);
    }
  }
  for (const auto& [name, values] : rate) {
    state.counters[name + "_MB/s"] = median(values);
    if (cpu.count(name)) state.counters[name + "_cpu_ns/B"] = median(cpu[name]);
  }
  const double ours = median(rate["sctp"]);
  for (const char* peer : {"sctp_plain", "tcp", "usrsctp", "iperf3"}) {
    if (rate.count(peer) && median(rate[peer]) > 0)
      state.counters[std::string("sctp/") + peer] = ours / median(rate[peer]);
  }
}
BENCHMARK(LoopbackBesidePeers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// 20 Mbit/s, 25 ms each way, a queue of two bandwidth-delay products; loss in per mille.
void SctpShareOfBottleneck(benchmark::State& state) {
  constexpr int64_t kRate = 2'500'000;
  constexpr int64_t kRun = 60 * kSecond;
  double share = 0;
  for (auto _ : state) {
    io::testing::SimClock sim;
    io::testing::LinkConfig forward;
    forward.rate = kRate;
    forward.delay = 25 * kMs;
    forward.queueBytes = 250'000;
    forward.loss = state.range(0) / 1000.0;
    io::testing::LinkConfig back = forward;
    back.rate = 0;
    io::testing::SctpPair pair(forward, back);
    pair.open();
    sim.runUntil([&] { return pair.established(); }, 10 * kSecond);
    pair.a.send(int64_t(1) << 40);
    sim.runFor(kRun);
    share = double(pair.b.received) / double(kRate * kRun / kSecond);
    if (pair.b.corrupt) state.SkipWithError("corrupt");
  }
  state.counters["share"] = share;
}
BENCHMARK(SctpShareOfBottleneck)
    ->Arg(0)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
