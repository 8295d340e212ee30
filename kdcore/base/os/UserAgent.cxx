/*
 * Builds the user-agent text from the product name and version, the kernel version and
 * architecture, a locale and an optional suffix. It also parses the product, application name and
 * locale back out of such a text. The version string is allocated once and never deleted, so it is
 * not destroyed at exit. The suffix is guarded by a mutex and the locale source is an atomic
 * function pointer, so either may be changed while other threads build user agents.
 */
#include <os/UserAgent.h>

#include <os/AppInfo.h>
#include <os/OSVersion.h>

#include <loc/Localize.h>
#include <plat/DString.h>
#include <plat/Regex.h>
#include <plat/SystemInfo.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace product {

namespace {

plat::String& version() {
  static plat::String* text = new plat::String("0.1");
  return *text;
}

}  // namespace

const char* versionText() {
  return version().c_str();
}

void setVersionText(const char* text) {
  version() = text;
}

}  // namespace product

namespace os {

namespace {

constexpr int kMaxLocaleLength = 64;

std::mutex suffixMutex;
plat::String suffix;
std::atomic<CurrentLocaleFn> localeSource{nullptr};

// "en_GB" of "en_GB.UTF-8@euro"; null for the C locale or nothing.
plat::String environmentLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !*value) continue;
    // Length of the part before any codeset or modifier: "en_GB.UTF-8@euro" gives 5, so "en_GB" is
    // returned.
    size_t len = std::strcspn(value, ".@");
    // A C or POSIX value stops the search at once, so lower-priority variables are not consulted:
    // LC_ALL=C with LANG=de_DE gives "en_US".
    if ((len == 1 && value[0] == 'C') || (len == 5 && std::strncmp(value, "POSIX", 5) == 0)) break;
    return plat::String(value, int(len));
  }
  return plat::String("en_US");
}

plat::String currentLocale() {
  plat::String locale;
  // A source set by setCurrentLocaleSource replaces both the localisation library and the
  // environment.
  if (CurrentLocaleFn fn = localeSource.load()) {
    locale = fn();
  } else {
    locale = loc::userAgentLocale();
    // The environment is read only while the localisation library answers null.
    if (locale.isNull()) locale = environmentLocale();
  }
  // Whatever the source, an empty locale or one longer than 64 characters becomes "en_US", keeping
  // the comment part of the user agent bounded.
  if (locale.empty() || locale.length() > kMaxLocaleLength) return plat::String("en_US");
  return locale;
}

}  // namespace

plat::String getUserAgentProduct() {
  plat::DString s(AppInfo::app());
  const char* version = product::versionText();
  if (version && *version) {
    s.append("/");
    // Cut at the first blank or 'd': "3.4.1 (r6)" gives "/3.4.1". An empty or null version adds
    // nothing, leaving just the application name.
    s.append(version, int(std::strcspn(version, " d")));
  }
  return s.takeString();
}

plat::String getUserAgentOs() {
  const OSVersion& v = OSVersion::current();
  plat::DString s("Linux %d.%d", v.major, v.minor);
  char arch[32];
  plat::getOsArchitecture(arch);
  if (std::strcmp(arch, "x86") != 0) s.appendFmt("; %s", arch);
  return s.takeString();
}

plat::String getUserAgent() {
  plat::DString s(getUserAgentProduct().c_str());
  s.appendFmt(" (%s; %s)", getUserAgentOs().c_str(), currentLocale().c_str());
  // The lock covers only the read of the suffix, after the other parts are built.
  std::lock_guard<std::mutex> g(suffixMutex);
  if (!suffix.isNull()) s.appendFmt(" %s", suffix.c_str());
  return s.takeString();
}

plat::String userAgentProduct(const char* userAgent) {
  const char* end = userAgent ? std::strstr(userAgent, " (") : nullptr;
  // Null when there is no " (" or the text starts with one, since the product would be empty.
  if (!end || end == userAgent) return plat::String();
  return plat::String(userAgent, int(end - userAgent));
}

plat::String userAgentAppName(const char* product) {
  const char* end = product ? std::strchr(product, '/') : nullptr;
  if (!end || end == product) return plat::String();
  return plat::String(product, int(end - product));
}

plat::String userAgentLocale(const char* userAgent) {
  // Matches a ';', optional blanks, then a word optionally joined to a second word by '-' or '_',
  // right before ')'. For "(Linux 6.1; x64; en_GB)" it gives "en_GB". The pattern is compiled once
  // on first use.
  static const plat::Regex pattern(";\\s*(\\w+(?:[-_]\\w+)?)\\)");
  return userAgent ? pattern.firstGroup(userAgent) : plat::String();
}

void setUserAgentSuffix(const char* text) {
  std::lock_guard<std::mutex> g(suffixMutex);
  suffix = text;
}

void setCurrentLocaleSource(CurrentLocaleFn fn) {
  localeSource.store(fn);
}

}  // namespace os
