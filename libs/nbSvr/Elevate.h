// The server feature "Elevate": one elevation module per core, the refusal of a service run by
// anyone but root, and the command-line roles of the elevation road, which do their work and
// end the process before any server starts: "-elevateHelper" (the elevated helper, started
// by the user-interface process through pkexec), "-elevateHelper2" (relaunches itself
// elevated), "-unregister" (removes the service and its program) and "-elevateHelperLog" (the
// helper's log file).
//
// The service's program is a root-owned copy of the running image under a root-owned folder,
// /opt/Kandrel/<application>; "-unregister" removes it again. Log source "SFeatureElevate".

#pragma once

#include <score/SFeature.h>

#include <plat/String.h>

#include <vector>

namespace nbSvr {

class SFeatureElevate : public score::SFeature {
 public:
  explicit SFeatureElevate(score::SFeatureManager* manager) : SFeature("Elevate", manager) {}

  // Not in the service, whose arguments the user's side chose.
  bool handleArg(char*** cursor) override;
  // Service mode only: plat::Exception "Bad service invocation" (type "BadCmdLineArg") unless
  // the process runs as root.
  void argsDone() override;
  score::SModule* newModule(score::SModuleMgr* core) override;

 protected:
  // Where a role ends the process; tests replace it.
  virtual void exitProcess(int code);

 private:
  void runRole(const char* role, char*** cursor);
};

// Sets the service mode; plat::Exception "Bad invocation" (type "BadCmdLineArg") unless the
// process is an administrator.
void requireAdminHelper();

// The root-owned folder of the service's program, "/opt/Kandrel/<application>"; made (with its
// parents, root's, mode 0755) when make is set. plat::Exception when a part of it is not a
// folder that only root can change.
plat::String serviceProgramFolder(bool make);
// The service's program in that folder: named as the running program.
plat::String serviceProgramPath();
// Copies the running image (/proc/self/exe, never a path someone could swap) to the service's
// program: a temporary file in the folder, synced, then renamed over the old copy, which may
// still be running. Returns the copy's path.
plat::String installServiceProgram();
// The cloud configuration beside the running program goes with its copy (without it the
// service could not go back to the session the user joined); a stale one goes when there is
// none. plat::Exception when it is not a plain file of at most a package's size.
void installServicePackage(const char* fromFolder, const char* toFolder);

// Removes the service's program and its cloud configuration and, with removeFolder, its folder when
// empty. A running image may be removed at once here, so delaySeconds is not waited for.
void scheduleSelfDelete(int delaySeconds, bool removeFolder);
// Starts the program (args[0]) and forgets it.
void launchDetached(const std::vector<plat::String>& args);

}  // namespace nbSvr
