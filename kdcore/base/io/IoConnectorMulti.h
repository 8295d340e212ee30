// Races several connectors to one peer: the first to connect wins and the others are
// abandoned. With a stagger the next connector starts that many milliseconds after the last one
// while no result has come (and at once after a failure); without one (negative) they run
// strictly one after another.

#pragma once

#include <io/IoConnector.h>

#include <memory>
#include <vector>

namespace io {

class IoConnectorMulti : public IoConnector, private IoConnected, private plat::Timer::Callback {
 public:
  explicit IoConnectorMulti(int staggerMs);
  // Abandons every attempt still running.
  ~IoConnectorMulti() override;

  // Connectors are tried in the order they are added; add them all before start.
  void add(std::unique_ptr<IoConnector> connector);
  int size() const { return static_cast<int>(connectors_.size()); }

  void start(IoConnected* callback) override;
  // Each connector's blocking connect in turn; the last one's failure propagates.
  Io* connect() override;

 private:
  void connected(IoConnector* connector, Io* io) override;
  void connectFailed(IoConnector* connector, plat::Exception& error) override;
  void connectProgress(IoConnector* connector) override;
  bool timerFired(plat::Timer* timer) override;
  // Starts the next connector and, while more remain, the stagger timer.
  void startNext();

  IoConnected* callback_ = nullptr;
  std::vector<std::unique_ptr<IoConnector>> connectors_;
  int current_ = -1;  // the last one started
  int failures_ = 0;
  const int stagger_;
  plat::Timer staggerTimer_{this};
  bool progressReported_ = false;
};

}  // namespace io
