// The three requests of a support session to the cloud directory: the availability check (after
// finding the proxy the system uses for the product's address), the join by the session code,
// and the connection credentials of the joined session. One request runs at a time; the outcome
// reaches the owner's NbSvrOpsCallback from a later turn of the loop, and the owner may delete
// the operations from inside it. Main thread only.

#pragma once

#include <nbSvr/CloudCredentials.h>

#include <hostedremoteaccess/CapsRequest.h>

#include <hosted/HostedException.h>

#include <io/ProxyFetcher.h>

#include <plat/OwnerThread.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <memory>

namespace nbSvr {

extern const char* const kErrBadCode;      // "DIRNbBadCode"
extern const char* const kErrSessionGone;  // "DIRNbSessionGone"
extern const char* const kErrWrongTeam;    // "DIRNbWrongTeam"
extern const char* const kErrBadLocation;  // "DIRNbBadLocation"

// A directory failure by its id (stage "Application"), with the id's text where it has one.
class NbSvrOpsException : public hosted::HostedException {
 public:
  explicit NbSvrOpsException(const char* errorId);
};

class NbSvrOpsCallback {
 public:
  virtual ~NbSvrOpsCallback() = default;
  virtual void availabilityOk() {}
  // The last three may be null.
  virtual void joined(const char* viewerUrl, const char* viewerPrincipal, const char* serverId,
                      const char* serverSecret, const char* creatorName, const char* creatorEmail,
                      const char* teamName) {}
  virtual void connectionInfo(const char* principalName, const char* principalToken,
                              const char* principalPassword) {}
  virtual void opFailed(const hosted::HostedException& error) = 0;
};

// A viewer URL that may stand between "/" and "/connection": a relative path of plain
// characters, without a scheme, an authority, a query, a fragment or a ".." element.
bool isViewerUrl(const char* url);

class NbSvrOperations : private hostedremoteaccess::CapsRequestCallback,
                        private io::ProxyFetcherCallback,
                        private plat::Timer::Callback {
 public:
  enum Kind { NB_IDLE = 0, NB_AVAILABILITY = 1, NB_JOINING = 2, NB_CONNECTING = 3 };

  NbSvrOperations(NbSvrCredentials* credentials, NbSvrOpsCallback* callback);
  ~NbSvrOperations() override;
  NbSvrOperations(const NbSvrOperations&) = delete;
  NbSvrOperations& operator=(const NbSvrOperations&) = delete;

  // Proxy discovery for the product's address, then the availability request.
  void checkAvailability();
  // teamId may be null. A code that is not nine digits fails with "DIRNbBadCode" without a
  // request.
  void join(const char* code, const char* teamId);
  // With the record's viewer URL and the server credentials.
  void fetchConnection();
  // Drops whatever runs; nothing is reported.
  void cancel();

  int kind() const { return kind_; }
  bool busy() const { return kind_ != NB_IDLE || fetcher_ || failTimer_.isRunning(); }

 private:
  hostedremoteaccess::CapsRequestCallback* requestCallback() { return this; }
  void startRequest(int kind, std::unique_ptr<hostedremoteaccess::CapsRequest> request);
  // Reports error from a later turn of the loop, as a request would.
  void failLater(int kind, const hosted::HostedException& error);
  void report(int kind, const hosted::HostedException& error);

  // CapsRequestCallback
  void requestComplete(hostedremoteaccess::CapsRequest* request, plat::SharedArray<> body,
                       const char* contentType) override;
  void requestFailed(hostedremoteaccess::CapsRequest* request,
                     const hosted::HostedException& error) override;
  // ProxyFetcherCallback
  void proxyFound(io::ProxyFetcher* source, const char* url,
                  const io::ProxyCredentials& credentials) override;
  void proxyFetchFailed(io::ProxyFetcher* source, plat::Exception& error) override;
  bool timerFired(plat::Timer* timer) override;

  plat::OwnerThread owner_;
  NbSvrCredentials* credentials_;
  NbSvrOpsCallback* callback_;
  std::unique_ptr<hostedremoteaccess::CapsRequest> request_;
  int kind_ = NB_IDLE;
  plat::String expectedTeam_;
  std::unique_ptr<io::ProxyFetcher> fetcher_;
  plat::Timer failTimer_{this};
  int failKind_ = NB_IDLE;
  hosted::HostedException failure_;
};

}  // namespace nbSvr
