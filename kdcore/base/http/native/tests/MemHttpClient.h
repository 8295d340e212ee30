// An HTTP client whose connections are in-memory pairs: the test or fuzz target plays the server
// on the other end of each. Runs on the thread's timers (io::testing::MemIo::turn).

#pragma once

#include <http/native/NativeHttpClient.h>
#include <io/IoConnector.h>
#include <io/testing/MemIo.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace http::test {

using io::testing::MemIo;

// Hands out one end of an in-memory pair per connection; the test plays the server on the other.
class MemConnector : public io::IoConnectorBase {
 public:
  MemConnector(std::vector<MemIo*>* servers, const char* refusal)
      : servers(servers), refusal(refusal) {}

 private:
  void startAttempt() override {
    if (refusal) {
      plat::Exception error(refusal);
      error.setTypeName("Refused");
      reportFailure(error);
      return;
    }
    auto pair = MemIo::makePair("http");
    servers->push_back(pair.b);
    reportConnected(pair.a);
  }
  void cancel() override {}

  std::vector<MemIo*>* servers;
  const char* refusal;
};

class MemHttpClient : public NativeHttpClient {
 public:
  MemHttpClient() : NativeHttpClient(nullptr) {}
  ~MemHttpClient() override {
    for (MemIo* server : servers)
      server->shutdown(false, false);
  }

  std::vector<MemIo*> servers;
  const char* refusal = nullptr;

 protected:
  std::unique_ptr<io::IoConnector> makeTcpConnector(const char*, int) override {
    return std::make_unique<MemConnector>(&servers, refusal);
  }
};

// What the client has sent so far.
inline std::string received(MemIo* server) {
  rdr::InStream* in = server->getInStream();
  std::string got;
  try {
    while (in->check(false, 1)) {
      got.append(reinterpret_cast<const char*>(in->getPtr()), in->nUnread());
      in->skip(in->nUnread());
      in->setCheckpoint();
    }
  } catch (plat::Exception&) {
  }
  return got;
}

inline void send(MemIo* server, const std::string& bytes) {
  server->getOutStream()->writeBytes(bytes.data(), static_cast<int>(bytes.size()));
  server->getOutStream()->flush();
}

inline bool turnUntil(const std::function<bool()>& done, int turns = 200) {
  for (int i = 0; i < turns && !done(); ++i)
    MemIo::turn();
  return done();
}

}  // namespace http::test
