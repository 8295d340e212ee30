// Making one outgoing connection asynchronously.
//
// A connector is started once and reports exactly one result to its IoConnected: connected
// (the new connection, whose ownership passes to the callee) or connectFailed. It never reports
// from inside start, and reporting is its last action, so the callee may delete the connector
// inside the callback. Deleting a connector abandons its attempt without a report and shuts a
// half-made connection down. Connectors belong to the thread whose loop runs them.

#pragma once

#include <plat/Exception.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace io {

class Io;
class IoConnector;

// The owner's side of a connector.
class IoConnected {
 public:
  virtual ~IoConnected() = default;
  // The connection belongs to the callee from now on.
  virtual void connected(IoConnector* connector, Io* io) = 0;
  // error belongs to the connector and is valid during the call; the callee may rewrite it.
  virtual void connectFailed(IoConnector* connector, plat::Exception& error) = 0;
  // The peer has answered but the connection is not complete yet.
  virtual void connectProgress(IoConnector* connector) {}
};

class IoConnector {
 public:
  IoConnector() = default;
  IoConnector(const IoConnector&) = delete;
  IoConnector& operator=(const IoConnector&) = delete;
  virtual ~IoConnector() = default;

  virtual void start(IoConnected* callback) = 0;
  // A blocking attempt; throws plat::Exception "IoConnector::connect() not implemented" unless
  // the connector offers one.
  virtual Io* connect();
  // The connection method's name for the user.
  virtual plat::String getMethodName(bool localised);
};

// The base of most connectors: start runs startAttempt from a 0 ms timer, so results never come
// from inside start.
class IoConnectorBase : public IoConnector, private plat::Timer::Callback {
 public:
  IoConnectorBase() = default;
  ~IoConnectorBase() override = default;

  void start(IoConnected* callback) override;

 protected:
  virtual void startAttempt() {}
  // Abandons a running attempt and releases what it holds.
  virtual void cancel() = 0;

  // Hands the connection to the callback; without one it is shut down at once.
  void reportConnected(Io* io);
  // Tells the callback, if any.
  void reportFailure(plat::Exception& error);

  IoConnected* callback = nullptr;

 private:
  bool timerFired(plat::Timer* timer) override;

  plat::Timer startTimer{this};
};

// Reports a failure that was known before the attempt, on a later turn of the loop.
class FailedConnector : public IoConnectorBase {
 public:
  explicit FailedConnector(const plat::Exception& error) : error(error) {}

 private:
  void startAttempt() override { reportFailure(error); }
  void cancel() override {}

  plat::Exception error;
};

// The plain TCP connector to host and port (no proxy).
std::unique_ptr<IoConnector> makeTcpConnector(const char* host, int port);

}  // namespace io
