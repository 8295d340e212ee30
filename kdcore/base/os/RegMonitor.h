// Reading a registry key's values with change detection: what a scan found is compared with
// what the previous scan found, and the differences go to a callback. Configuration sources
// read keys once this way; a watcher that re-scans on every change of a key builds on it.

#pragma once

#include <plat/String.h>

#include <map>

namespace os {

class RegKey;

class RegMonitor {
 public:
  // Value name (compared ignoring case) -> value text.
  using Values = std::map<plat::String, plat::String, plat::StrCaseLess>;

  class Callback {
   public:
    virtual ~Callback() = default;
    // A value is new or its text changed.
    virtual bool valueSet(const char* name, const char* text) = 0;
    // A value that was there before is gone.
    virtual void valueRemoved(const char* name) {}
    // One scan finished.
    virtual void scanDone() {}
    // The key was deleted: by default everything known before is reported as removed.
    virtual void keyGone(RegMonitor* monitor);
    virtual void monitorError(const char* text) {}
  };

  // Reads every value of key (none when key is null) as text. Without previous values every
  // value is reported, in the key's order; with them only new and changed values, then the
  // removed ones in name order, and previous becomes what was read. Ends with scanDone.
  static void scan(RegKey* key, Callback& callback, Values* previous);

  // What the last scan of this monitor found.
  Values& values() { return values_; }

 private:
  Values values_;
};

}  // namespace os
