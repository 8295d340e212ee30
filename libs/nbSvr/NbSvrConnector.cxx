/*
 * Runs one attempt to reach the viewer in two stages. startAttempt asks the operations for the
 * joined session's connection credentials. connectionInfo turns them, through the owner, into
 * cloud services and starts a cloud connector for the record's viewer principal. That connector's
 * connected or connectFailed ends the attempt with reportConnected or reportFailure. cancel drops
 * both the running request and the cloud connector, and the destructor calls it, so a deleted
 * connector reports nothing.
 */
#include <nbSvr/NbSvrConnector.h>

#include <hostedremoteaccess/CapsResponse.h>

#include <hosted/native/HostedIoConnector.h>
#include <hosted/native/HostedServices.h>

#include <io/Io.h>
#include <plat/LogSrc.h>

namespace nbSvr {

namespace {
plat::LogSrc vlog("NbSvrConnector");
}  // namespace

// The operations get this object as their callback, so their outcome arrives in connectionInfo or
// opFailed.
NbSvrConnector::NbSvrConnector(NbSvrCredentials* credentials, NbSvrConnectorCallback* owner)
    : owner_(owner), credentials_(credentials), operations_(credentials, this) {}

NbSvrConnector::~NbSvrConnector() {
  cancel();
}

void NbSvrConnector::startAttempt() {
  operations_.fetchConnection();
}

void NbSvrConnector::cancel() {
  operations_.cancel();
  cloud_.reset();
}

// Replaces any earlier cloud connector. It is created for the viewer principal that the join
// stored in the record, and start(this) makes this object its IoConnected, so its result comes
// back to connected or connectFailed.
void NbSvrConnector::connectionInfo(const char* principalName, const char* principalToken,
                                    const char* principalPassword) {
  hosted::HostedServices* services =
      owner_->getHostedContext(principalName, principalToken, principalPassword);
  const int types = hostedremoteaccess::allowedConnectionTypes();
  cloud_ = services->makeConnector(credentials_->record.viewerPrincipal.c_str(), nullptr, nullptr,
                                   types, -1, -1);
  cloud_->start(this);
}

// cancel runs before the report, so nothing of the attempt is left running when the owner hears of
// the failure.
void NbSvrConnector::opFailed(const hosted::HostedException& error) {
  cancel();
  hosted::HostedException copy = error;
  reportFailure(copy);
}

// The method name is read before cloud_ is reset, because the name comes from the cloud connector
// that the reset destroys.
void NbSvrConnector::connected(io::IoConnector*, io::Io* io) {
  const bool peerToPeer = static_cast<bool>(io->getDgramSwitch());
  methodName_ = cloud_->getMethodName(false);
  vlog.status("Connected %s: %s", peerToPeer ? "peer to peer" : "through the data relay",
              methodName_.c_str());
  cloud_.reset();
  reportConnected(io);
}

void NbSvrConnector::connectFailed(io::IoConnector*, plat::Exception& error) {
  // The failure belongs to the cloud connector, which goes first.
  auto* hostedError = dynamic_cast<hosted::HostedException*>(&error);
  // A failure that is not already a HostedException is wrapped by fromCause with stage
  // kStageNoError, so the owner always receives a HostedException.
  hosted::HostedException copy =
      hostedError ? *hostedError : hosted::HostedException::fromCause(hosted::kStageNoError, error);
  cloud_.reset();
  reportFailure(copy);
}

}  // namespace nbSvr
