// The process's application identity: the names registry keys, folders, object names, window
// titles and the user agent are built from. The application sets it once at start, on the main
// thread before other threads exist, and everything reads it afterwards without locks.

#pragma once

namespace os {

class AppInfo {
 public:
  // An unset name reads as "" with emptyIfUnset, and is a fatal assertion without.
  static const char* app(bool emptyIfUnset = false);
  static const char* company(bool emptyIfUnset = false);
  // The folder-name component of data folders.
  static const char* pathComp(bool emptyIfUnset = false);
  static const char* group(bool emptyIfUnset = false);
  // The display name: the translation of the display key when one is set, else the product
  // name, else the application name. The catalogue's texts name the program by it ("%P").
  static const char* productName(bool emptyIfUnset = false);
  // The same without registered-trademark signs; valid until the next call (user-interface
  // thread only).
  static const char* productNamePlain(bool emptyIfUnset = false);

  // The application, company and path component are all set.
  static bool isSet();
  static bool hasApp();

  // app must not be null; each name is replaced only when it differs. displayKey must be a
  // static text: it is kept, not copied.
  static void set(const char* app, const char* company, const char* pathComp = nullptr,
                  const char* displayKey = nullptr, const char* productName = nullptr);
  static void setApp(const char* app);
  static void setGroup(const char* group);
  // Replaces the product name and drops the display key, so the name wins again.
  static void setProductName(const char* name);
};

}  // namespace os
