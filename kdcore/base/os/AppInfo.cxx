#include <os/AppInfo.h>

#include <plat/Assertion.h>
#include <plat/String.h>

namespace os {

namespace {

struct Identity {
  plat::String app;
  plat::String company;
};

Identity& identity() {
  static Identity id;
  return id;
}

void replace(plat::String& held, const char* text) {
  if (held != text) held = text;
}

}  // namespace

const char* AppInfo::app(bool emptyIfUnset) {
  const char* app = identity().app.c_str();
  PLAT_ASSERT(emptyIfUnset || app);
  return app ? app : "";
}

const char* AppInfo::company(bool emptyIfUnset) {
  const char* company = identity().company.c_str();
  PLAT_ASSERT(emptyIfUnset || company);
  return company ? company : "";
}

bool AppInfo::hasApp() {
  return !identity().app.isNull();
}

void AppInfo::set(const char* a, const char* company) {
  PLAT_ASSERT(a);
  replace(identity().app, a);
  replace(identity().company, company);
}

void AppInfo::setApp(const char* a) {
  PLAT_ASSERT(a);
  replace(identity().app, a);
}

}  // namespace os
