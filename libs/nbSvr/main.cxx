// The one executable of Nimbrel. The process mode is chosen by the first argument.

#include "AgentMode.h"

#include <http/ProxyConfig.h>
#include <kdutil/ConfigStoreReg.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <os/AppLoop.h>
#include <os/UserAgent.h>
#include <os/openUrl.h>
#include <plat/Configuration.h>
#include <plat/ConsoleOutput.h>
#include <plat/Exception.h>
#include <plat/LogDestDebug.h>
#include <plat/LogDestFile.h>
#include <plat/LogSrc.h>
#include <plat/SystemInfo.h>
#include <plat/Translate.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kApp = "Nimbrel";
constexpr const char* kCompany = "Kandrel";
constexpr const char* kPathComp = "kiv";
constexpr const char* kDefaultLog = "*:stderr:10";

plat::LogSrc vlog("nbserver");

void printVersion() {
  std::printf("%s %s\n", kApp, NB_VERSION);
}

// Identity, then the application-data folder that "$LOCAL_APPDATA_COMPANY" names.
void setupApp() {
  os::AppInfo::set(kApp, kCompany, kPathComp);
  product::setVersionText(NB_VERSION);
  try {
    plat::String dir = plat::getAppDataDir(1, nullptr, false, true);
    plat::setEnv("LOCAL_APPDATA_COMPANY", dir.c_str());
    plat::ensureAppDataDir(1, dir.c_str());
  } catch (const plat::Exception& e) {
    vlog.error("No application-data folder: %s", plat::ExceptionText(e).c_str());
  }
}

// The destinations and the defaults of the log settings, at priority 0 so that any stored or
// given value wins. The log file is switched on once the command line has been applied.
void setupLogging() {
  char arch[32];
  plat::String os = plat::getOsDescription();
  plat::LogDestFile::setHeader(
      plat::strFormat("%s %s %s\n%s", kApp, NB_VERSION, plat::getOsArchitecture(arch), os.c_str())
          .c_str());
  plat::LogDestFile::setCaptureStderr(true);
  plat::LogDestDebug::create();
  plat::Configuration* global = plat::Configuration::global();
  global->setParameter("LogDir", "$LOCAL_APPDATA_COMPANY", plat::kPriorityDefault);
  global->setParameter("LogFile", plat::strFormat("%s.log", kApp).c_str(), plat::kPriorityDefault);
  plat::LogDestFile::createStderrDest(kApp);
  plat::LogDestFile::createFileDest(kApp, false);
  global->setParameter("Log", kDefaultLog, plat::kPriorityDefault);
}

// What the help listing starts with.
void prepareInfoText() {
  plat::DString& info = plat::programInfoText();
  info.clear();
  info.appendFmt(
      "%s %s\nRemote-support host: joins a technician's support session by its nine-digit "
      "code.",
      kApp, NB_VERSION);
  info.wordWrap(79, 0);
}

// The stored settings: machine-wide, the user's own, the policies.
void loadSettings() {
  static kdutil::ConfigStoreReg store(false);
  try {
    store.loadAll(true, plat::Configuration::global());
  } catch (const plat::Exception& e) {
    plat::consoleFprintf(stderr, "Reading the stored settings failed: %s\n",
                         plat::ExceptionText(e).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  os::setDefaultDllDirectories();
  os::runOpenUrlHelper(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "-version") == 0) {
    printVersion();
    return 0;
  }
  // The main thread's event, timer and socket managers: they live until main returns.
  os::AppLoop loop;
  setupApp();
  setupLogging();
  prepareInfoText();
  loadSettings();
  // After the settings, so a stored "Locale" chooses the first catalogue; loose translation
  // files are not searched.
  loc::Localize::instance()->init({});
  if (argc > 1 && std::strcmp(argv[1], "-agent") == 0) {
    try {
      return nbSvr::agentModeMain(argv + 2);
    } catch (const plat::Exception& e) {
      plat::consoleFprintf(stderr, "%s\n", e.str());
      return 1;
    }
  }
  try {
    plat::Configuration::global()->setFromArgs(argv + 1, plat::Configuration::defaultHelpCallback);
  } catch (const plat::Exception& e) {
    plat::consoleFprintf(stderr, "%s\n", e.str());
    return 1;
  }
  plat::LogDestFile::setEnabled(true);
  // Every connection made from here on follows the proxy settings.
  http::ProxyConfigScope proxies(plat::Configuration::global());
  // No loop runs yet, so start-up ends here: what was held goes to its destinations now.
  plat::logSetupComplete();
  printVersion();
  plat::consoleFprintf(stdout, "%s\n", plat::translate("plat_run_with_help"));
  return 0;
}
