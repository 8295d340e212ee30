/*
 * Gives connectors their default blocking connect and method name, and the base's start path.
 * start stores the callback and arms a 0 ms timer; when it fires, startAttempt runs and reports
 * through reportConnected or reportFailure.
 */
#include <io/Endpoint.h>
#include <io/Io.h>
#include <io/IoConnector.h>
#include <io/TcpConnector.h>

namespace io {

Io* IoConnector::connect() {
  throw plat::Exception("IoConnector::connect() not implemented");
}

plat::String IoConnector::getMethodName(bool) {
  return plat::String("<unknown method>");
}

void IoConnectorBase::start(IoConnected* cb) {
  callback = cb;
  startTimer.start(0);
}

bool IoConnectorBase::timerFired(plat::Timer*) {
  startAttempt();
  return false;
}

void IoConnectorBase::reportConnected(Io* io) {
  // With nobody to take it, the connection is shut down at once, without flushing and without a
  // report.
  if (callback)
    callback->connected(this, io);
  else
    io->shutdown(false, false);
}

void IoConnectorBase::reportFailure(plat::Exception& error) {
  if (callback) callback->connectFailed(this, error);
}

std::unique_ptr<IoConnector> makeTcpConnector(const char* host, int port) {
  return std::make_unique<TcpConnector>(host, port);
}

}  // namespace io
