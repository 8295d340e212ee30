// HTTP requests over one kept-alive loopback connection. Goal: 10 000 requests/s or more with
// the native client (reference: curl fetching the same URLs from the same server, one process
// reusing its connection, in the same run).

#include <http/HttpRequest.h>
#include <http/native/NativeHttpClient.h>

#include <io/FdManager.h>
#include <io/IpInfo.h>
#include <io/SocketUtil.h>
#include <os/AppInfo.h>
#include <plat/time.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

namespace {

// Answers every request head with a two-byte body, on each connection in its own thread.
class Server {
 public:
  Server() {
    listener = os::openBoundSocket(io::IpInfo::fromNumericText("127.0.0.1", 0), SOCK_STREAM);
    if (listen(listener, 16) != 0) abort();
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    std::thread([fd = listener] {
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        std::thread(serve, c).detach();
      }
    }).detach();
  }

  int port = 0;

 private:
  static void serve(int c) {
    static const char kResponse[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::string pending;
    char buf[16384];
    for (;;) {
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      pending.append(buf, n);
      size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        if (send(c, kResponse, sizeof(kResponse) - 1, MSG_NOSIGNAL) < 0) break;
      }
    }
    close(c);
  }

  int listener = -1;
};

Server& server() {
  static Server instance;
  return instance;
}

struct Done : http::HttpCallback {
  bool done = false;
  void requestComplete(http::HttpRequest*) override { done = true; }
  void requestFailed(http::HttpRequest*, plat::Exception* e) override { abort(); }
};

void BM_NativeClient(benchmark::State& state) {
  os::AppInfo::set("Nimbrel", "Kandrel");
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"})
    unsetenv(name);
  io::FdManager manager;
  http::NativeHttpClient client(nullptr);
  const std::string url = "http://127.0.0.1:" + std::to_string(server().port) + "/r";
  for (auto _ : state) {
    auto request = client.createRequest("GET", url.c_str());
    Done done;
    request->start(&done);
    while (!done.done)
      manager.getMessage(nullptr, 100);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NativeClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

// curl fetching a batch of URLs over one connection.
void BM_Curl(benchmark::State& state) {
  constexpr int kBatch = 2000;
  const std::string command =
      "curl -s -o /dev/null 'http://127.0.0.1:" + std::to_string(server().port) + "/r[1-" +
      std::to_string(kBatch) + "]'";
  for (auto _ : state) {
    if (system(command.c_str()) != 0) abort();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
