// The client against Python's http.server on loopback, over real TCP connections.

#include <http/HttpRequest.h>
#include <http/native/NativeHttpClient.h>

#include <io/FdManager.h>
#include <io/tests/Loopback.h>
#include <os/AppInfo.h>
#include <plat/tests/Peer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace http {
namespace {

// Answers every GET with its path as the body and prints the number of connections so far
// on each request; speaks HTTP/1.1 or HTTP/1.0 as asked.
constexpr const char* kServer =
    "import http.server, sys\n"
    "connections = 0\n"
    "class H(http.server.BaseHTTPRequestHandler):\n"
    "    protocol_version = sys.argv[1]\n"
    "    def setup(self):\n"
    "        global connections\n"
    "        connections += 1\n"
    "        super().setup()\n"
    "    def do_GET(self):\n"
    "        body = self.path.encode()\n"
    "        self.send_response(200)\n"
    "        self.send_header('Content-Length', str(len(body)))\n"
    "        self.end_headers()\n"
    "        self.wfile.write(body)\n"
    "        print(connections, flush=True)\n"
    "    def log_message(self, *args):\n"
    "        pass\n"
    "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
    "print(s.server_address[1], flush=True)\n"
    "s.serve_forever()\n";

struct Result : HttpCallback {
  int reports = 0;
  std::string error;
  void requestComplete(HttpRequest*) override { ++reports; }
  void requestFailed(HttpRequest*, plat::Exception* e) override {
    ++reports;
    error = e->str();
  }
};

TEST(NativeHttpPeer, ConnectionReuseCountedAtTheServer) {
  os::AppInfo::set("Nimbrel", "Kandrel");
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"})
    unsetenv(name);
  for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
    SCOPED_TRACE(version);
    plat::test::TempDir dir;
    plat::test::Child server({"/usr/bin/python3", dir.write("server.py", kServer), version});
    const std::string port = server.readLine();
    io::FdManager manager;
    NativeHttpClient client(nullptr);
    std::vector<std::string> counts;
    for (int i = 0; i < 4; ++i) {
      if (i == 3) client.closeIdleConnections();
      auto request = client.createRequest(
          "GET", ("http://127.0.0.1:" + port + "/r" + std::to_string(i)).c_str());
      Result result;
      request->start(&result);
      ASSERT_TRUE(io::test::runUntil(manager, [&] { return result.reports > 0; }));
      ASSERT_EQ(result.error, "");
      plat::SharedArray<> body = request->getResponseBody();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.get()), body.length()),
                "/r" + std::to_string(i));
      counts.push_back(server.readLine());
    }
    // One connection for the first three requests and a new one after the idle connections
    // were closed, or a new one for each from an HTTP/1.0 server.
    const std::vector<std::string> expected = version == "HTTP/1.1"
                                                  ? std::vector<std::string>{"1", "1", "1", "2"}
                                                  : std::vector<std::string>{"1", "2", "3", "4"};
    EXPECT_EQ(counts, expected);
  }
}

}  // namespace
}  // namespace http
