// A connector whose connection is one end of an in-memory pair (MemIo); the other end goes to
// the test or fuzz target, which plays the server there.

#pragma once

#include <io/IoConnector.h>
#include <io/testing/MemIo.h>

namespace io::testing {

class PairConnector : public IoConnectorBase {
 public:
  // *server receives the server's end (owned by the caller) when the attempt runs; *starts, when
  // given, counts the attempts.
  explicit PairConnector(MemIo** server, int* starts = nullptr, const char* method = "TCP")
      : server_(server), starts_(starts), method_(method) {}
  plat::String getMethodName(bool) override { return plat::String(method_); }

 private:
  void startAttempt() override {
    if (starts_) ++*starts_;
    MemIo::Pair pair = MemIo::makePair("server");
    *server_ = pair.b;
    reportConnected(pair.a);
  }
  void cancel() override {}

  MemIo** server_;
  int* starts_;
  const char* method_;
};

}  // namespace io::testing
