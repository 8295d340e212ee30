/*
 * Holds the program's identity (app name, path component, group, product name or a catalogue key
 * for it) in a function-local static and answers the AppInfo queries from it. The company is kept
 * by plat's appCompany instead. Setters store values through replace. Setters that can change the
 * product name push the new result to Localize. productName prefers the translated display key,
 * then an explicit product name, then the app name.
 */
#include <os/AppInfo.h>

#include <loc/Localize.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/String.h>
#include <plat/SystemInfo.h>
#include <plat/Translate.h>

namespace os {

namespace {

struct Identity {
  plat::String app;
  plat::String pathComp;
  plat::String group;
  plat::String productName;
  const char* displayKey = nullptr;
  plat::String plainName;
};

Identity& identity() {
  // Built on first use, so the getters work before any setter runs and return "" for unset fields
  // when allowed.
  static Identity id;
  return id;
}

void replace(plat::String& held, const char* text) {
  // Skips the assignment when the text is equal, so setting the same value again leaves the held
  // string untouched.
  if (held != text) held = text;
}

// The name the catalogue's texts give the program ("%P").
void nameInTexts() {
  const char* name = AppInfo::productName(true);
  // An empty product name is passed to Localize as null.
  loc::Localize::instance()->setProductName(*name ? name : nullptr);
}

}  // namespace

const char* AppInfo::app(bool emptyIfUnset) {
  const char* app = identity().app.c_str();
  // With emptyIfUnset false, an unset app trips the assertion. Otherwise an unset app gives "".
  PLAT_ASSERT(emptyIfUnset || app);
  return app ? app : "";
}

const char* AppInfo::company(bool emptyIfUnset) {
  const char* company = plat::appCompany();
  PLAT_ASSERT(emptyIfUnset || company);
  return company ? company : "";
}

const char* AppInfo::pathComp(bool emptyIfUnset) {
  const char* pathComp = identity().pathComp.c_str();
  PLAT_ASSERT(emptyIfUnset || pathComp);
  return pathComp ? pathComp : "";
}

const char* AppInfo::group(bool emptyIfUnset) {
  const char* group = identity().group.c_str();
  PLAT_ASSERT(emptyIfUnset || group);
  return group ? group : "";
}

const char* AppInfo::productName(bool emptyIfUnset) {
  const Identity& id = identity();
  // A display key wins even when set() also gave an explicit product name.
  if (id.displayKey) return plat::translate(id.displayKey);
  if (!id.productName.isNull()) return id.productName.c_str();
  return app(emptyIfUnset);
}

const char* AppInfo::productNamePlain(bool emptyIfUnset) {
  plat::DString plain;
  plain.appendReplaced(productName(emptyIfUnset), "\u00ae", nullptr);
  // The result is kept in the identity, so the returned pointer stays valid until the next call
  // rebuilds it.
  identity().plainName = plain.takeString();
  const char* text = identity().plainName.c_str();
  return text ? text : "";
}

bool AppInfo::isSet() {
  const Identity& id = identity();
  // The group is not required for the identity to count as set.
  return !id.app.isNull() && plat::appCompany() && !id.pathComp.isNull();
}

bool AppInfo::hasApp() {
  return !identity().app.isNull();
}

void AppInfo::set(const char* a, const char* company, const char* pathComp, const char* displayKey,
                  const char* productName) {
  PLAT_ASSERT(a);
  Identity& id = identity();
  replace(id.app, a);
  plat::setAppCompany(company);
  replace(id.pathComp, pathComp);
  replace(id.productName, productName);
  // Only the pointer is kept, so the key text must stay alive while it is set.
  id.displayKey = displayKey;
  nameInTexts();
}

void AppInfo::setApp(const char* a) {
  PLAT_ASSERT(a);
  replace(identity().app, a);
  nameInTexts();
}

void AppInfo::setGroup(const char* g) {
  PLAT_ASSERT(g);
  // The group does not affect the product name, so Localize is not updated here.
  replace(identity().group, g);
}

void AppInfo::setProductName(const char* name) {
  Identity& id = identity();
  replace(id.productName, name);
  // Clearing the key lets the new name take effect over an earlier display key.
  id.displayKey = nullptr;
  nameInTexts();
}

}  // namespace os
