// Opening one SCTP association as a connector: built with a datagram switch and a port pair,
// it creates the association at once (so that its creator can set pmtuProbing), starts it on
// the next loop turn, reports progress when the peer answers the first INIT, and then either
// hands the established association over as a connection or reports the error that ended it.
// It adds no time limit of its own: deleting it drops the attempt (with an ABORT once the
// peer's tag is known). Owner thread only.

#pragma once

#include <io/IoConnector.h>
#include <io/SctpIo.h>

#include <plat/SharedPtr.h>

#include <cstdint>

namespace io {

class SctpConnector : public IoConnectorBase, public IoHandler, public SctpIo::ProgressCallback {
 public:
  SctpConnector(const plat::SharedPtr<DgramSwitch>& dgramSwitch, uint16_t localPort,
                uint16_t remotePort);
  ~SctpConnector() override;

  // The association being opened; null once handed over, failed or cancelled.
  SctpIo* getIo() const { return io; }
  // Abandons the attempt; nothing is reported afterwards.
  void cancel() override;

 protected:
  void startAttempt() override;

 private:
  void ioReadable(Io*) override {}
  void ioWritable(Io* from) override;
  void ioShutdown(Io* from) override;
  void initAckReceived(SctpIo* from) override;

  SctpIo* io;
  // The arguments of the shutdown that drops the association: no flush, no notification.
  bool flush = false;
  bool tellHandler = false;
  plat::SharedPtr<DgramSwitch> dgramSwitch;
};

}  // namespace io
