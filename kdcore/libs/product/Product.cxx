/*
 * Sets the process up as the product before its main work: application identity, translation
 * service, the company data folder exported through environment variables, and logging defaults
 * that refer to that folder. setupApp fills os::AppInfo::app() and LOCAL_APPDATA_COMPANY, which
 * createCompanyDataDir and the logging defaults then read, so it must run first. The service flag,
 * combined with the effective user, picks machine-wide or per-user folders at the moment dataScope
 * is called, so it must be set before setupApp. setCoreVersion ties the product texts to the
 * "Locale" parameter once per process.
 */
#include <product/Product.h>

#include <product/ProductInfo.h>

#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <os/ExePath.h>
#include <os/UserAgent.h>
#include <os/openUrl.h>
#include <plat/Configuration.h>
#include <plat/File.h>
#include <plat/LogDestDebug.h>
#include <plat/LogDestFile.h>
#include <plat/SystemInfo.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace product {

namespace {

// Read by dataScope on each call, so changing it after setupApp does not move the folder already
// exported.
bool gService = false;
// Non-null once setCoreVersion has attached the updater to "Locale"; it doubles as the
// once-per-process guard and is never released.
plat::ConfigParameter::CallbackHolder* gLocaleWatch = nullptr;

// The service's folders are machine-wide only when it is an administrator.
int dataScope() {
  // Scope 2 only when the service flag is set and the effective user is root (uid 0); root outside
  // the service, or the service as another user, gets 1.
  return gService && geteuid() == 0 ? 2 : 1;
}

plat::String baseName(const char* path) {
  // Everything after the last '/', or the whole path when it has none: "/usr/bin/tool" gives
  // "tool".
  const char* slash = std::strrchr(path, '/');
  return plat::String(slash ? slash + 1 : path);
}

}  // namespace

void setServiceProcess(bool service) {
  gService = service;
}

bool isServiceProcess() {
  return gService;
}

void setupApp(const char* programPath, const char* appName, const char* displayKey) {
  os::setDefaultDllDirectories();
  // appName wins when given; otherwise the program path's last component names the app.
  const plat::String app = appName ? plat::String(appName) : baseName(programPath);
  os::AppInfo::set(app.c_str(), "Kandrel", "kiv", displayKey);
  loc::Localize::instance()->init({});
  plat::String dir = plat::getAppDataDir(dataScope(), nullptr, false, true);
  plat::setEnv("LOCAL_APPDATA_COMPANY", dir.c_str());
  // LOCALAPPDATA is the folder's parent: "/home/u/.local/share/Co" gives "/home/u/.local/share".
  // With no slash, or only a leading one, LOCALAPPDATA is left unset rather than made empty.
  const char* slash = std::strrchr(dir.c_str(), '/');
  if (slash && slash != dir.c_str())
    plat::setEnv("LOCALAPPDATA",
                 plat::String(dir.c_str(), static_cast<int>(slash - dir.c_str())).c_str());
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void createCompanyDataDir() {
  const char* dir = std::getenv("LOCAL_APPDATA_COMPANY");
  // Does nothing before setupApp has exported the variable, or when it is empty.
  if (!dir || !*dir) return;
  plat::ensureAppDataDir(dataScope(), dir);
}

void setupLogging(const char* logSetting, const char* logDir, const char* logFile, bool openNow,
                  const char* modeSuffix) {
  plat::LogDestFile::setCaptureStderr(true);
  plat::LogDestDebug::create();
  plat::Configuration* global = plat::Configuration::global();
  global->setParameter("LogDir", logDir ? logDir : "$LOCAL_APPDATA_COMPANY",
                       plat::kPriorityDefault);
  const char* app = os::AppInfo::app();
  global->setParameter("LogFile", logFile ? logFile : plat::strFormat("%s.log", app).c_str(),
                       plat::kPriorityDefault);
  plat::LogDestFile::createStderrDest(app);
  plat::LogDestFile::createFileDest(app, openNow, modeSuffix);
  // Log is set only after the stderr and file destinations exist, so the setting that names them
  // finds them.
  global->setParameter("Log", logSetting ? logSetting : "*:stderr:10", plat::kPriorityDefault);
}

void setTranslationDirs() {
  loc::Localize* catalogue = loc::Localize::instance();
  catalogue->setOverrideFolders({os::getModuleDir()});
  // The locales in use were searched before the folder was known.
  catalogue->rebuildLocales();
}

void setCoreVersion(const char* major) {
  VersionInfoUpdater::setMajorVersion(major);
  // Only the first call attaches the updater; later calls store the new major version and rebuild.
  // If "Locale" is not registered yet, gLocaleWatch stays null and a later call tries again.
  if (!gLocaleWatch) {
    // Lives as long as the process, as the parameter does.
    static VersionInfoUpdater updater;
    plat::ConfigParameter* locale = plat::Configuration::global()->get("Locale");
    if (locale) gLocaleWatch = new plat::ConfigParameter::CallbackHolder(locale, &updater);
  }
  // Rebuilds at once so the texts use the new major version without waiting for a locale change.
  VersionInfoUpdater::update();
}

}  // namespace product
