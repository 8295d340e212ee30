// The process's application identity: the names registry keys, folders and object names are
// built from. The application sets it once at start, before anything reads it.
//
// Only the application and company names exist so far; the rest of the identity (folder
// component, group, product name) joins them when something reads it.

#pragma once

namespace os {

class AppInfo {
 public:
  // An unset name reads as "" with emptyIfUnset, and is a fatal assertion without.
  static const char* app(bool emptyIfUnset = false);
  static const char* company(bool emptyIfUnset = false);
  static bool hasApp();

  // app must not be null; company may be.
  static void set(const char* app, const char* company);
  static void setApp(const char* app);
};

}  // namespace os
