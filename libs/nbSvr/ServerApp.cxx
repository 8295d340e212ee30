#include <nbSvr/ServerApp.h>

#include <nbSvr/NbSvrManager.h>
#include <nbSvr/NbSvrTexts.h>
#include <nbSvr/ProcessModes.h>

#include <score/Mode.h>

#include <smisc/AgentMgrLink.h>

#include <http/ProxyConfig.h>
#include <io/SctpIo.h>
#include <loc/Format.h>
#include <loc/Localize.h>
#include <os/AppLoop.h>
#include <os/ExePath.h>
#include <os/PowerMonitor.h>
#include <os/linux/XDisplay.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/LogDestFile.h>

#include <cstdlib>
#include <memory>

namespace nbSvr {

namespace {

// The server shares the X display that DISPLAY names: without one its desktop agent could never
// start, and the person would wait for nothing.
void requireDisplay() {
  registerTranslations();
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) throw plat::Exception("%s", loc::tr("nbSvr_serverapp_no_display"));
  try {
    os::XDisplay probe(display);
  } catch (const plat::Exception& e) {
    logs::nbserver.error("%s", e.str());
    throw plat::Exception(
        "%s", loc::formatText(loc::trRaw("nbSvr_serverapp_display_unavailable"), display).c_str());
  }
}

}  // namespace

std::vector<plat::String> ServerApp::agentCommandLine() {
  return {os::getModuleFileName(nullptr, false, false), plat::String("-agent"),
          plat::String(score::currentModeName())};
}

ServerApp::ServerApp()
    : smisc::ServerApp(std::make_unique<smisc::AgentMgrLink>(), agentCommandLine()) {
  // Local mouse input holds the viewers' control off this long (milliseconds) unless set.
  plat::Configuration::global()->setParameter("LocalInputPriorityTime", "200",
                                              plat::kPriorityDefault);
}

ServerApp::~ServerApp() = default;

int serverAppMain(char** args) {
  os::AppLoop loop;
  int code;
  plat::String launchFailure;
  {
    NbSvrManager manager;
    manager.processCommandLine(args, &NbSvrManager::printUsage);
    // The log file opens now that LogDir, LogFile and Log of the command line are known.
    plat::LogDestFile::setEnabled(true);
    requireDisplay();
    // Every connection made from here on follows the proxy settings.
    http::ProxyConfigScope proxies(plat::Configuration::global());
    manager.serverStarted();
    os::PowerMonitor::start();
    {
      ServerApp app;
      code = loop.run();
      launchFailure = app.core().launchFailure();
    }
    os::PowerMonitor::stop();
    // Cloud associations still alive are abandoned while their loop exists.
    io::SctpIo::abandonAll();
  }
  // A helper the system refuses to start: the person hears of it as of a failed start.
  if (!launchFailure.isNull()) {
    throw plat::Exception(
        "%s", loc::formatText(loc::trRaw("nbSvr_serverapp_launch_refused"), launchFailure.c_str())
                  .c_str());
  }
  return code;
}

}  // namespace nbSvr
