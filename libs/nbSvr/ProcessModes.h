// The one executable's process modes. The first argument picks the mode (exact, case-sensitive):
// none or anything else is the server, "-service", "-ui", "-agent", "-fopshelper",
// "-annotator" and "-logonSession" the others. init gives the process its identity, folders and
// logging defaults; run is the whole of main. "-logonSession" is the keeper of a program
// started for an account with its password (os/LogonSession.h): it runs without init, and
// reads no settings.

#pragma once

namespace nbSvr {

enum class ProcessMode {
  kServer = 0,
  kService,
  kUi,
  kAgent,
  kFopsHelper,
  kAnnotator,
  kLogonSession
};

ProcessMode modeOf(int argc, char** argv);
// "" for the server and the service, else the mode argument.
const char* modeSuffix(ProcessMode mode);

// Identity ("NimbrelBy<company file name>" and the mode's suffix), product name, company folder,
// product texts, logging defaults and the stored settings. Once, before any main.
void init(const char* programPath, ProcessMode mode);
// init has finished: a fatal error after it is shown only in the server mode.
bool startupComplete();

// Picks the mode, runs init and the mode's main, and gives the exit code: the main's, or 1
// after a plat::Exception, which is logged and, where the person would otherwise not learn of
// it (the server, or any mode before init finished), written on standard error and shown in a
// message box on the display (standard error only for the service).
int run(int argc, char** argv);

// The mains, each given the arguments after the mode argument (the server's: every argument
// after the program's path), ending with null; each returns its exit code.
int serverAppMain(char** args);
int agentAppMain(char** args);
// The user-interface process.
int uiAppMain(char** args);

}  // namespace nbSvr
