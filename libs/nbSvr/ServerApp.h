// The server process's application object: the server application over the real desktop agent,
// launched as this program's "-agent" mode in the process's server mode.

#pragma once

#include <smisc/linux/ServerApp.h>

#include <plat/String.h>

#include <vector>

namespace nbSvr {

class ServerApp : public smisc::ServerApp {
 public:
  // Attaches the core to every feature (creating their modules in list order) and starts the
  // agent.
  ServerApp();
  ~ServerApp() override;

  // The program's full path, "-agent" and the server mode's name.
  static std::vector<plat::String> agentCommandLine();
};

}  // namespace nbSvr
