#include <nbSvr/ProcessModes.h>

#include <nbSvr/Branding.h>
#include <nbSvr/NbSvrTexts.h>
#include <nbSvr/ServiceMode.h>
#include <nbSvr/StartFailure.h>

#include <annotation/Annotator.h>

#include <fops/FopsHelper.h>

#include <product/Product.h>
#include <product/ProductInfo.h>

#include <score/Mode.h>

#include <ui/AppLoop.h>

#include <kdutil/ConfigStoreReg.h>
#include <os/AppInfo.h>
#include <os/ExePath.h>
#include <os/LogonSession.h>
#include <os/UserAgent.h>
#include <os/openUrl.h>
#include <plat/Configuration.h>
#include <plat/ConsoleOutput.h>
#include <plat/DString.h>
#include <plat/Exception.h>
#include <plat/LogDestFile.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nbSvr {

namespace {

constexpr const char* kAppWord = "Nimbrel";
constexpr const char* kUnbranded = "Kandrel";
constexpr const char* kVersionText = NB_VERSION_TEXT;
constexpr const char* kVersionNumber = NB_VERSION_NUMBER;
constexpr const char* kCoreVersion = "7.17.1.0";

bool gStartupComplete = false;

struct ModeRow {
  ProcessMode mode;
  const char* arg;
};
constexpr ModeRow kModes[] = {
    {ProcessMode::kService, "-service"},     {ProcessMode::kUi, "-ui"},
    {ProcessMode::kAgent, "-agent"},         {ProcessMode::kFopsHelper, "-fopshelper"},
    {ProcessMode::kAnnotator, "-annotator"}, {ProcessMode::kLogonSession, "-logonSession"},
};

// The settings stored for this application: machine-wide, the user's own, the policies.
void loadSettings() {
  static kdutil::ConfigStoreReg store(false);
  try {
    store.loadAll(true, plat::Configuration::global());
  } catch (const plat::Exception& e) {
    logs::nbserver.error("Reading the stored settings failed: %s", plat::ExceptionText(e).c_str());
  }
}

// The box of a failed start comes to the front when another start fails the same way.
struct RaiseBox : StartFailureListener::Callback {
  void failedAgain() override { ui::raiseMsgBoxes(); }
};

// The last word of a failed start on the display that DISPLAY names, if it opens; the box
// waits for the person. Without a display the text is only logged. When a start that failed
// the same way shows its box already, that box comes to the front instead of a second one.
void showErrorBox(const char* text) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  try {
    ui::AppLoop loop;
    if (handOverStartFailure(text)) {
      logs::nbserver.status("The box of an earlier start that failed the same way shows it");
      return;
    }
    RaiseBox raise;
    std::unique_ptr<StartFailureListener> listener;
    try {
      listener = std::make_unique<StartFailureListener>(text, &raise);
    } catch (const plat::Exception& e) {
      // Another failed start has begun listening since: it may show this failure.
      if (handOverStartFailure(text)) return;
      logs::nbserver.info("Not listening for later starts: %s", plat::ExceptionText(e).c_str());
    }
    ui::errorBox(text);
  } catch (const plat::Exception& e) {
    logs::nbserver.error("No message box: %s", plat::ExceptionText(e).c_str());
  }
}

// The modes of later parts of the product: run only by the server, never by hand.
[[noreturn]] void notHere() {
  throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
}

int runMode(ProcessMode mode, char** argv) {
  switch (mode) {
    case ProcessMode::kServer:
      return serverAppMain(argv + 1);
    case ProcessMode::kUi:
      return uiAppMain(argv + 2);
    case ProcessMode::kAgent:
      return agentAppMain(argv + 2);
    case ProcessMode::kFopsHelper:
      return fops::fopsHelperMain(argv + 2);
    case ProcessMode::kAnnotator:
      // Loose catalogues beside the program may correct the annotator's texts.
      product::setTranslationDirs();
      return annotation::annotatorMain(argv + 2);
    case ProcessMode::kService:
      return serviceAppMain(argv + 2);
    case ProcessMode::kLogonSession:
      return os::logonSessionKeeperMain();
  }
  notHere();
}

}  // namespace

ProcessMode modeOf(int argc, char** argv) {
  if (argc < 2 || !argv[1]) return ProcessMode::kServer;
  for (const ModeRow& row : kModes)
    if (std::strcmp(argv[1], row.arg) == 0) return row.mode;
  return ProcessMode::kServer;
}

const char* modeSuffix(ProcessMode mode) {
  for (const ModeRow& row : kModes)
    if (row.mode == mode) return mode == ProcessMode::kService ? "" : row.arg;
  return "";
}

bool startupComplete() {
  return gStartupComplete;
}

void init(const char* programPath, ProcessMode mode) {
  os::lockOwnExeFile();
  const bool service = mode == ProcessMode::kService;
  product::setServiceProcess(service);
  product::setVersionText(kVersionText);
  product::setVersionNumber(kVersionNumber);
  product::setupApp(programPath, kAppWord, nullptr);

  const Branding& branding = Branding::instance();
  const char* company =
      branding.companyFileName.empty() ? kUnbranded : branding.companyFileName.c_str();
  const plat::String base = plat::strFormat("%sBy%s", kAppWord, company);
  const plat::String app = plat::strFormat("%s%s", base.c_str(), modeSuffix(mode));
  os::AppInfo::setApp(app.c_str());
  plat::DString productName;
  productName.appendReplaced(
      plat::translate("nbSvr_nbserver_name_fmt", true), "%S",
      branding.companyName.isNull() ? kUnbranded : branding.companyName.c_str());
  os::AppInfo::setProductName(productName.c_str());

  // Our own image, whichever file now has its name: the keeper runs as root.
  os::setLogonSessionKeeper("/proc/self/exe", "-logonSession");

  product::createCompanyDataDir();
  const plat::String major(kCoreVersion, static_cast<int>(std::strcspn(kCoreVersion, ".")));
  product::setCoreVersion(major.c_str());

  plat::String logFile;
  if (service) {
    score::requireAdmin();
    logFile = plat::strFormat("%s-service.log", app.c_str());
  }
  // The service writes only into the machine's root-owned folder of the company.
  const plat::String dataDir = service ? plat::String("$LOCAL_APPDATA_COMPANY")
                                       : plat::strFormat("$LOCALAPPDATA/%s", base.c_str());
  product::setupLogging("*:file:100", dataDir.c_str(), logFile.c_str(),
                        mode != ProcessMode::kServer && !service, modeSuffix(mode));
  loadSettings();
  gStartupComplete = true;
}

int run(int argc, char** argv) {
  os::runOpenUrlHelper(argc, argv);
  const ProcessMode mode = modeOf(argc, argv);
  if (mode == ProcessMode::kLogonSession) return runMode(mode, argv);
  try {
    init(argv[0], mode);
    return runMode(mode, argv);
  } catch (const plat::Exception& e) {
    const plat::ExceptionText text(e);
    // No loop ran to end the logging start-up: what was held goes to its destinations now.
    plat::logSetupComplete();
    logs::nbserver.error("%s", text.c_str());
    // Standard error for a start from a terminal (the system's journal for the service), and a
    // message box on the display for a start from the desktop, where nothing else would show.
    // The log file may hold standard error by now: the person's own gets it.
    FILE* out = plat::LogDestFile::startupStderr();
    if (out && (!gStartupComplete || mode == ProcessMode::kServer || mode == ProcessMode::kService))
      plat::consoleFprintf(out, "%s\n", text.c_str());
    if (!gStartupComplete || mode == ProcessMode::kServer) showErrorBox(text.c_str());
    return 1;
  }
}

}  // namespace nbSvr
