/*
 * Starts an SctpIo's connect with the stored switch and becomes its handler. The first writable
 * event hands the association over; its shutdown is reported as a failure.
 */
#include <io/SctpConnector.h>

namespace io {

SctpConnector::SctpConnector(const plat::SharedPtr<DgramSwitch>& sw, uint16_t localPort,
                             uint16_t remotePort)
    : io(new SctpIo(localPort, remotePort)), dgramSwitch(sw) {}

SctpConnector::~SctpConnector() {
  cancel();
}

void SctpConnector::startAttempt() {
  // Moved out so the connector holds no reference to the switch once started.
  plat::SharedPtr<DgramSwitch> sw = std::move(dgramSwitch);
  io->connect(sw, this);
  io->setHandler(this, false);
}

void SctpConnector::cancel() {
  dgramSwitch.reset();
  if (!io) return;
  SctpIo* dropped = io;
  // Cleared before shutdown, so ioWritable and ioShutdown return at once if they are called.
  io = nullptr;
  dropped->shutdown(flush, tellHandler);
}

void SctpConnector::initAckReceived(SctpIo*) {
  if (callback) callback->connectProgress(this);
}

void SctpConnector::ioWritable(Io*) {
  if (!io) return;
  SctpIo* established = io;
  io = nullptr;
  established->setHandler(nullptr, true);
  reportConnected(established);
}

void SctpConnector::ioShutdown(Io*) {
  if (!io) return;
  SctpIo* ended = io;
  io = nullptr;
  const plat::Exception* error = ended->getError();
  // A SystemException is copied as one so its error code reaches the caller.
  if (auto* sys = dynamic_cast<const plat::SystemException*>(error)) {
    plat::SystemException copy(*sys);
    reportFailure(copy);
  } else if (error) {
    plat::Exception copy(*error);
    reportFailure(copy);
  } else {
    plat::Exception copy("SCTP association closed");
    reportFailure(copy);
  }
}

}  // namespace io
