// A whole HTTP exchange with any bytes as the response: delivered at once and one byte per turn
// of the loop, the request must reach the same outcome (the same body, or the same error), and
// it must report exactly once.

#include <http/HttpRequest.h>
#include <http/native/tests/MemHttpClient.h>

#include <os/AppInfo.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Outcome : http::HttpCallback {
  int reports = 0;
  std::string result;

  bool isSuccessStatus(http::HttpRequest*, unsigned status) override { return status < 400; }
  void requestComplete(http::HttpRequest* request) override {
    ++reports;
    plat::SharedArray<> body = request->getResponseBody();
    result = "body:" + std::string(reinterpret_cast<const char*>(body.get()), body.length());
  }
  void requestFailed(http::HttpRequest*, plat::Exception* e) override {
    ++reports;
    result = std::string("error:") + e->str();
  }
};

std::string run(const std::string& bytes, size_t chunk) {
  plat::TimerManager timers;
  Outcome outcome;
  {
    http::test::MemHttpClient client;
    auto request = client.createRequest(bytes.size() % 7 == 0 ? "HEAD" : "GET", "http://f/");
    request->setMaxBodySize(4096);
    request->setTimeout(-1);
    request->start(&outcome);
    if (!http::test::turnUntil([&] { return !client.servers.empty(); })) std::abort();
    for (size_t at = 0; at < bytes.size() && !outcome.reports; at += chunk) {
      http::test::send(client.servers.back(), bytes.substr(at, chunk));
      io::testing::MemIo::turn();
    }
    // The end of the stream settles a response that still waits for bytes.
    client.servers.back()->shutdown(true, false);
    client.servers.clear();
    http::test::turnUntil([&] { return outcome.reports > 0; }, 10);
  }
  for (int i = 0; i < 5; ++i)
    io::testing::MemIo::turn();
  if (outcome.reports != 1) std::abort();
  return outcome.result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8000) return 0;
  static bool named = (os::AppInfo::set("Nimbrel", "Kandrel"), true);
  (void)named;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (run(bytes, bytes.size() + 1) != run(bytes, 1)) std::abort();
  return 0;
}
