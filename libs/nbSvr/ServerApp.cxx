#include <nbSvr/ServerApp.h>

#include <nbSvr/NbSvrManager.h>
#include <nbSvr/ProcessModes.h>

#include <score/Mode.h>

#include <smisc/AgentMgrLink.h>

#include <http/ProxyConfig.h>
#include <io/SctpIo.h>
#include <os/AppLoop.h>
#include <os/ExePath.h>
#include <os/PowerMonitor.h>
#include <plat/Configuration.h>
#include <plat/LogDestFile.h>

#include <memory>

namespace nbSvr {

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
  {
    NbSvrManager manager;
    manager.processCommandLine(args, &NbSvrManager::printUsage);
    // The log file opens now that LogDir, LogFile and Log of the command line are known.
    plat::LogDestFile::setEnabled(true);
    // Every connection made from here on follows the proxy settings.
    http::ProxyConfigScope proxies(plat::Configuration::global());
    manager.serverStarted();
    os::PowerMonitor::start();
    {
      ServerApp app;
      code = loop.run();
    }
    os::PowerMonitor::stop();
    // Cloud associations still alive are abandoned while their loop exists.
    io::SctpIo::abandonAll();
  }
  return code;
}

}  // namespace nbSvr
