// TLS client: handshakes per second (ECDHE-ECDSA on P-256 and ECDHE-RSA with a 2048-bit key,
// full verification of the server chain) against openssl s_server, which takes the client's
// preferred key-exchange group; the same with the server held to P-521 (the group this client
// got before it named its own preferences); and bulk receive speed against a Python (OpenSSL)
// server. After each measurement the same server is measured with openssl s_time or s_client,
// reported as the "openssl" counters of the same run.

#include <ssl/SslIo.h>
#include <ssl/SslTrustManager.h>
#include <ssl/SslVerifier.h>
#include <ssl/tests/TlsPeer.h>

#include <io/FdManager.h>
#include <io/TcpIo.h>
#include <plat/tests/Child.h>
#include <rdr/Exception.h>
#include <rdr/InStream.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using ssl::test::TlsPeer;

// The test certificates, made once per run.
const std::string& certDir() {
  static const std::string dir = [] {
    char path[] = "/tmp/nbbench-tls-XXXXXX";
    if (!mkdtemp(path)) std::abort();
    const std::string source = std::string(NB_SOURCE_ROOT) + "/kdcore/libs/ssl/tests/";
    const std::string cmd = "/usr/bin/python3 '" + source + "make_certs.py' '" + path + "' '" +
                            source + "data/published-keys.pem' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
    // Chains as the servers present them.
    for (const char* leaf : {"leaf", "leaf-rsa"}) {
      const std::string d = path;
      std::system(("cat '" + d + "/" + leaf + ".pem' '" + d + "/int.pem' > '" + d + "/" + leaf +
                   "-chain.pem'")
                      .c_str());
    }
    static char removed[sizeof(path)];
    std::memcpy(removed, path, sizeof(path));
    std::atexit([] { std::system((std::string("rm -rf '") + removed + "'").c_str()); });
    return std::string(path);
  }();
  return dir;
}

std::string file(const std::string& name) {
  return certDir() + "/" + name;
}

// The output of a shell command line run to its end.
std::string readOutput(const std::string& cmd) {
  plat::test::Child child(plat::test::Child::shell(cmd));
  std::string out, line;
  while (child.nextLine(&line, 60000))
    out += line + "\n";
  out += line;
  child.wait();
  return out;
}

struct Owner : io::IoHandler {
  bool established = false, shut = false, ended = false, discard = false;
  int64_t received = 0;
  void ioReadable(io::Io* c) override {
    rdr::InStream* is = c->getInStream();
    try {
      for (;;) {
        const int n = is->available(1 << 30, true);
        received += n;
        is->skip(n);
        is->setCheckpoint();
      }
    } catch (const rdr::BlockException&) {
    } catch (const plat::Exception&) {
      ended = true;
    }
  }
  void ioWritable(io::Io*) override { established = true; }
  void ioShutdown(io::Io*) override { shut = true; }
};

class Client {
 public:
  Client() {
    auto lookup = std::make_unique<ssl::SslCertLookupCustom>();
    std::ifstream in(file("root.pem"));
    std::stringstream text;
    text << in.rdbuf();
    lookup->add(ssl::loadCertificatePem(text.str().c_str()));
    trust = ssl::makeTrustManager(std::move(lookup));
  }

  // A connection with its handshake done, or null (the benchmark then stops with an error).
  ssl::SslIo* connect(TlsPeer& server, Owner& owner, benchmark::State& state) {
    const int socket = server.connect();
    io::TcpIo::setDelay(socket, false);  // as the TCP connector does once connected
    auto* tcp = new io::TcpIo(socket, true, true);
    tcp->setHostName("localhost");
    const std::string host = "localhost::" + std::to_string(server.port);
    auto* io = new ssl::SslIo(tcp, &ssl::SslPublicHttpsVerifier::instance, trust.get(),
                              host.c_str(), nullptr);
    io->setHandler(&owner, true);
    runUntil([&] { return owner.established || owner.shut; });
    if (owner.established) return io;
    state.SkipWithError("handshake failed");
    return nullptr;
  }

  void close(ssl::SslIo* io, Owner& owner) {
    io->shutdown(true, true);
    runUntil([&] { return owner.shut; });
  }

  template <typename F>
  void runUntil(F done) {
    while (!done())
      manager.getMessage(nullptr, 100);
  }

 private:
  io::FdManager manager;
  std::unique_ptr<ssl::SslTrustManager> trust;
};

void handshakes(benchmark::State& state, const char* cert, const char* suite, const char* groups) {
  TlsPeer server("sleep 3600 | openssl s_server -accept 127.0.0.1:0 -tls1_2 -cert '" +
                 file(std::string(cert) + ".pem") + "' -key '" + file(std::string(cert) + ".key") +
                 "' -cert_chain '" + file("int.pem") + "' " + groups +
                 " 2>/dev/null | { grep -m1 ACCEPT; cat >/dev/null; }");  // its output drained
  Client client;
  for (auto _ : state) {
    Owner owner;
    ssl::SslIo* io = client.connect(server, owner, state);
    if (!io) return;
    client.close(io, owner);
  }
  state.counters["handshakes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  const std::string out =
      readOutput("openssl s_time -connect 127.0.0.1:" + std::to_string(server.port) +
                 " -new -time 3 -tls1_2 -cipher " + suite + " 2>&1");
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"((\d+) connections in ([\d.]+) real seconds)")))
    state.counters["openssl s_time handshakes/s"] = std::stod(m[1]) / std::stod(m[2]);
}
BENCHMARK_CAPTURE(handshakes, ecdhe_ecdsa_p256, "leaf", "ECDHE-ECDSA-AES128-GCM-SHA256", "")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(handshakes, ecdhe_ecdsa_p256_server_p521, "leaf", "ECDHE-ECDSA-AES128-GCM-SHA256",
                  "-groups P-521")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK_CAPTURE(handshakes, ecdhe_rsa_2048, "leaf-rsa", "ECDHE-RSA-AES128-GCM-SHA256", "")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void bulkReceive(benchmark::State& state) {
  constexpr int64_t kBytes = 64 << 20;
  TlsPeer server("/usr/bin/python3 '" + std::string(NB_SOURCE_ROOT) +
                 "/kdcore/libs/ssl/tests/tls_server.py' --cert '" + file("leaf-chain.pem") +
                 "' --key '" + file("leaf.key") + "' bulk " + std::to_string(kBytes));
  Client client;
  for (auto _ : state) {
    Owner owner;
    ssl::SslIo* io = client.connect(server, owner, state);
    if (!io) return;
    client.runUntil([&] { return owner.ended || owner.shut; });
    if (owner.received != kBytes) state.SkipWithError("short read");
    if (!owner.shut) client.close(io, owner);
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  // The same server read by openssl s_client.
  const auto start = std::chrono::steady_clock::now();
  const std::string count =
      readOutput("openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(server.port) +
                 " -CAfile '" + file("root.pem") + "' 2>/dev/null </dev/null | wc -c");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (std::atoll(count.c_str()) == kBytes)
    state.counters["openssl s_client MB/s"] = kBytes / seconds / 1e6;
}
BENCHMARK(bulkReceive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
