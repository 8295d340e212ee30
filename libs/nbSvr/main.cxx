// The one executable of Nimbrel. The process mode is chosen by the first argument.

#include <kdutil/ConfigStoreReg.h>
#include <os/AppInfo.h>
#include <plat/Configuration.h>
#include <plat/ConsoleOutput.h>
#include <plat/Exception.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kApp = "Nimbrel";
constexpr const char* kCompany = "Kandrel";

void printVersion() {
  std::printf("%s %s\n", kApp, NB_VERSION);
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

// Defaults that depend on the process, then the stored settings: machine-wide, the user's
// own, the policies.
void loadSettings() {
  plat::Configuration* global = plat::Configuration::global();
  global->setParameter("LogDir", "$LOCAL_APPDATA_COMPANY", plat::kPriorityDefault);
  global->setParameter("LogFile", plat::strFormat("%s.log", kApp).c_str(), plat::kPriorityDefault);
  static kdutil::ConfigStoreReg store(false);
  try {
    store.loadAll(true, global);
  } catch (const plat::Exception& e) {
    plat::consoleFprintf(stderr, "Reading the stored settings failed: %s\n",
                         plat::ExceptionText(e).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "-version") == 0) {
    printVersion();
    return 0;
  }
  os::AppInfo::set(kApp, kCompany);
  prepareInfoText();
  loadSettings();
  try {
    plat::Configuration::global()->setFromArgs(argv + 1, plat::Configuration::defaultHelpCallback);
  } catch (const plat::Exception& e) {
    plat::consoleFprintf(stderr, "%s\n", e.str());
    return 1;
  }
  printVersion();
  std::printf("Run with -help for the parameters.\n");
  return 0;
}
