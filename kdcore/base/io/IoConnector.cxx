#include <io/Io.h>
#include <io/IoConnector.h>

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
  if (callback)
    callback->connected(this, io);
  else
    io->shutdown(false, false);
}

void IoConnectorBase::reportFailure(plat::Exception& error) {
  if (callback) callback->connectFailed(this, error);
}

}  // namespace io
