// The client of the cloud services whose addresses the bootstrap configuration lists (auth,
// directory, graphql, presence): one base URL per service for the whole process, found by the
// first request of that service and used by every later one until a request moves on to a new
// node.

#pragma once

#include <plat/SharedPtr.h>
#include <plat/String.h>

#include <array>
#include <map>
#include <set>

namespace hosted {
class HostedClientConfig;
class HostedRequestContext;
}  // namespace hosted

namespace hostedremoteaccess {

using ParameterMap = std::map<plat::String, plat::String>;

enum CapsService {
  kServiceAuth = 0,
  kServiceDirectory = 1,
  kServiceGraphql = 2,
  kServicePresence = 3,
};

class CapsParametersListener {
 public:
  virtual ~CapsParametersListener() = default;
  // The client's parameters were replaced.
  virtual void parametersChanged(const ParameterMap& parameters) = 0;
};

class CapsClient {
 public:
  CapsClient(plat::SharedPtr<hosted::HostedClientConfig> config,
             hosted::HostedRequestContext* requestContext);
  virtual ~CapsClient();
  CapsClient(const CapsClient&) = delete;
  CapsClient& operator=(const CapsClient&) = delete;

  // The bootstrap parameter that lists the service's addresses.
  static const char* serviceKey(int service);
  static int serviceFromKey(const char* key);

  // Null until one is recorded.
  const char* serviceUrl(int service) const;
  void setServiceUrl(int service, const char* url, int maxBackoffSecs,
                     const ParameterMap& parameters);
  void clearServiceUrl(int service);
  // add: registers the listener (told at once when there are parameters); else removes it.
  void watchParameters(CapsParametersListener* listener, bool add);

  const plat::SharedPtr<hosted::HostedClientConfig>& config() const { return config_; }
  hosted::HostedRequestContext* requestContext() const { return requestContext_; }
  int maxBackoffSecs() const { return maxBackoffSecs_; }
  const ParameterMap& parameters() const { return parameters_; }

 private:
  plat::SharedPtr<hosted::HostedClientConfig> config_;
  hosted::HostedRequestContext* requestContext_;
  std::set<CapsParametersListener*> listeners_;
  std::array<plat::String, 4> serviceUrls_;
  int maxBackoffSecs_;
  ParameterMap parameters_;
};

// True and the value when name is present and a whole decimal integer.
bool getIntParameter(const ParameterMap& parameters, const char* name, int* out);

}  // namespace hostedremoteaccess
