#include <nbSvr/ServiceMode.h>

#include <nbSvr/NbSvrManager.h>
#include <nbSvr/ServerApp.h>

#include <score/Mode.h>

#include <http/ProxyConfig.h>
#include <io/SctpIo.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/LogDestFile.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>
#include <rfb/ConnClose.h>

#include <strings.h>

#include <cstring>
#include <vector>

namespace nbSvr {

namespace {

plat::LogSrc vlog("SService");

// Shown to a viewer at any stage, as every end of the server is.
constexpr int kCodeServerShutdown = 7 | rfb::ConnClose::codeShowText;

}  // namespace

SService::SService(NbSvrManager* manager) : Service(os::AppInfo::app()), manager_(manager) {}

SService::~SService() = default;

int SService::run() {
  manager_->serverStarted();
  plat::Timer timer(this);
  stopTimer_ = &timer;
  int code = 0;
  try {
    app_ = std::make_unique<ServerApp>();
    code = loop()->run();
  } catch (...) {
    stopTimer_ = nullptr;
    app_.reset();
    throw;
  }
  stopTimer_ = nullptr;
  app_.reset();
  // Cloud associations still alive are abandoned while their loop exists.
  io::SctpIo::abandonAll();
  return code;
}

void SService::stop(bool osShutdown) {
  vlog.info("Received shutdown signal");
  if (app_) {
    if (osShutdown) {
      const rfb::ConnClose reason(loc::tr("svr_server_shutdown"), "ServerShutdown",
                                  kCodeServerShutdown);
      app_->core().shutdown(&reason);
    } else {
      app_->core().shutdown(nullptr);
    }
    app_.reset();
  }
  if (stopTimer_)
    stopTimer_->start(kStopDelayMs);
  else if (loop())
    loop()->quit();
}

bool SService::timerFired(plat::Timer*) {
  if (loop()) loop()->quit();
  return false;
}

void SService::sessionChange(uint32_t event, uint32_t session) {
  vlog.info("Received session change event");
  if (app_) app_->sessionChange(event, session);
}

bool isServicePathSetting(const char* arg) {
  if (!arg) return false;
  const char* name = arg;
  while (*name == '-')
    ++name;
  const size_t len = std::strcspn(name, "=");
  for (const char* setting : {"LogDir", "LogFile"})
    if (len == std::strlen(setting) && strncasecmp(name, setting, len) == 0) return true;
  return false;
}

int serviceAppMain(char** args, os::ServiceBackend* backend) {
  score::setMode(score::kModeService);
  if (!args || !args[0])
    throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
  // args[0] is the requesting user's log folder: the service keeps to its own.
  std::vector<char*> rest;
  for (char** arg = args + 1; *arg; ++arg) {
    if (isServicePathSetting(*arg)) {
      vlog.error("Ignoring %s on the service's command line", *arg);
      // "-LogDir <folder>": its value goes too.
      if ((*arg)[0] == '-' && !std::strchr(*arg, '=') && arg[1]) ++arg;
      continue;
    }
    rest.push_back(*arg);
  }
  rest.push_back(nullptr);
  NbSvrManager manager;
  manager.processCommandLine(rest.data(), &NbSvrManager::printUsage);
  plat::LogDestFile::setEnabled(true);
  // The service runs no application loop that would end the logging's start-up.
  plat::logSetupComplete();
  // Every connection made from here on follows the proxy settings.
  http::ProxyConfigScope proxies(plat::Configuration::global());
  {
    SService service(&manager);
    os::runServiceDispatcher(service, backend);
  }
  return 0;
}

}  // namespace nbSvr
