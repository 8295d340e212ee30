// A connector whose connection is one end of an in-memory pair (MemIo); the other end goes to
// the test or fuzz target, which plays the server there. With it, the server side's helpers of
// handshake fuzz targets.

#pragma once

#include <io/Io.h>
#include <io/IoConnector.h>
#include <io/testing/MemIo.h>

#include <rdr/InStream.h>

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

// Counts a connector's reports; a connection it is given is shut down at once.
struct ReportCounter : IoConnected {
  void connected(IoConnector*, Io* io) override {
    ++reports;
    io->shutdown(false, false);
  }
  void connectFailed(IoConnector*, plat::Exception&) override { ++reports; }
  int reports = 0;
};

// Drops what the client has sent so far.
inline void drainInput(MemIo* server) {
  rdr::InStream* in = server->getInStream();
  try {
    while (in->check(false, 1)) {
      in->skip(in->nUnread());
      in->setCheckpoint();
    }
  } catch (plat::Exception&) {
  }
}

}  // namespace io::testing
