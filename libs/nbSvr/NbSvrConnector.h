// The connector of one attempt to reach the technician's viewer: it fetches the joined session's
// connection credentials from the directory, has its owner supply the cloud services for them,
// and lets a cloud connector meet the viewer through the connection broker (peer to peer, else
// the data relay). The owner makes a fresh one for every attempt. Main thread only; deleting it
// drops the attempt without a report.

#pragma once

#include <nbSvr/NbSvrOperations.h>

#include <io/IoConnector.h>

#include <memory>

namespace hosted {
class HostedIoConnector;
class HostedServices;
}  // namespace hosted

namespace nbSvr {

class NbSvrConnectorCallback {
 public:
  virtual ~NbSvrConnectorCallback() = default;
  // The cloud services to connect with, for the principal the directory named.
  virtual hosted::HostedServices* getHostedContext(const char* principalName,
                                                   const char* principalToken,
                                                   const char* principalPassword) = 0;
};

class NbSvrConnector : public io::IoConnectorBase,
                       private NbSvrOpsCallback,
                       private io::IoConnected {
 public:
  NbSvrConnector(NbSvrCredentials* credentials, NbSvrConnectorCallback* owner);
  ~NbSvrConnector() override;

  // The cloud connector's method ("peer to peer" or "relay"), once connected.
  const char* methodName() const { return methodName_.c_str(); }

 protected:
  void startAttempt() override;
  void cancel() override;

 private:
  // NbSvrOpsCallback
  void connectionInfo(const char* principalName, const char* principalToken,
                      const char* principalPassword) override;
  void opFailed(const hosted::HostedException& error) override;
  // io::IoConnected, from the cloud connector
  void connected(io::IoConnector* connector, io::Io* io) override;
  void connectFailed(io::IoConnector* connector, plat::Exception& error) override;

  NbSvrConnectorCallback* owner_;
  NbSvrCredentials* credentials_;
  NbSvrOperations operations_;
  std::unique_ptr<hosted::HostedIoConnector> cloud_;
  plat::String methodName_;
};

}  // namespace nbSvr
