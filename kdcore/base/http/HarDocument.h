// The process's HTTP Archive (HAR 1.2) of successful requests: one page per client, one entry per
// request. A diagnostic aid, recorded only while "_HttpHarDump" is on. Owner thread only.

#pragma once

#include <plat/BaseParameters.h>
#include <plat/Json.h>
#include <plat/String.h>

#include <cstdint>

namespace http {

class HttpRequest;

// The switch is one of the base libraries' parameters.
using plat::params::httpHarDump;

class HarDocument : public plat::JsonObject {
 public:
  HarDocument();

  // The process's document, made on first use.
  static HarDocument& instance();

  // Appends a page that started at a system time (100-ns ticks since 1601); returns its id.
  plat::String addPage(int64_t startTime);
  // Appends the entry of a finished request under the page.
  void addEntry(const char* pageId, HttpRequest& request);

  // The whole archive into the process's persistent store ("httpRequests.har").
  void save();

  // "YYYY-MM-DDThh:mm:ss.mmm+00:00" of a system time.
  static plat::String formatTime(int64_t systemTime);

 private:
  plat::SharedPtr<plat::JsonArray> pages;
  plat::SharedPtr<plat::JsonArray> entries;
};

}  // namespace http
