// The report of a proxy fetcher, for the fuzz targets of proxy settings: how many reports came
// and the proxy URL of the last one found.

#pragma once

#include <io/ProxyFetcher.h>

#include <plat/Exception.h>

#include <string>

namespace fuzz {

struct ProxyAnswer : io::ProxyFetcherCallback {
  int reports = 0;
  std::string url;
  void proxyFound(io::ProxyFetcher*, const char* u, const io::ProxyCredentials&) override {
    ++reports;
    url = u;
  }
  void proxyFetchFailed(io::ProxyFetcher*, plat::Exception&) override { ++reports; }
};

}  // namespace fuzz
