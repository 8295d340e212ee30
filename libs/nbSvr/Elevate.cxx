/*
 * Holds the Elevate feature's command-line roles and the install and removal of the service's
 * program. handleArg matches a role name, and runRole does that role's whole work and then ends
 * the process through exitProcess: code 0, or 1 after a plat::Exception. "-elevateHelper" serves
 * ElevateHelper over the launch pipe, "-elevateHelper2" relaunches the program elevated with the
 * arguments after it, and "-unregister" stops and deletes the service and then removes its files.
 * installServiceProgram checks or makes the three root-owned folders and copies the running image
 * and the cloud package through replaceFile; scheduleSelfDelete removes both files again.
 */
#include <nbSvr/Elevate.h>

#include <nbSvr/CloudCredentials.h>
#include <nbSvr/ElevateHelper.h>
#include <nbSvr/SModuleElevate.h>

#include <score/Mode.h>

#include <os/AppInfo.h>
#include <os/ExePath.h>
#include <os/LaunchProcess.h>
#include <os/LaunchedProcessPipe.h>
#include <os/PersistentStore.h>
#include <os/ServiceControl.h>
#include <os/Sid.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/FileAt.h>
#include <plat/Handle.h>
#include <plat/LogDestFile.h>
#include <plat/LogSrc.h>
#include <plat/Process.h>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nbSvr {

namespace {

plat::LogSrc vlog("SFeatureElevate");

constexpr const char* kProgramRoot = "/opt/Kandrel";
constexpr int kStopPolls = 10;
constexpr int kSelfDeleteDelaySeconds = 2;

// A folder only root can change: made when missing (and make is set), then checked without
// following a link.
void rootFolder(const char* path, bool make) {
  // mkdir's mode is cut by the umask, and EEXIST is not an error, so an existing folder goes on to
  // the same check below as a new one.
  if (make && mkdir(path, 0755) != 0 && errno != EEXIST)
    throw plat::SystemException("CreateDirectory", errno);
  struct stat st;
  // lstat does not follow a symbolic link in the final place, so S_ISDIR fails for it and the path
  // is refused.
  if (lstat(path, &st) != 0) throw plat::SystemException("CreateDirectory", errno);
  // Group and other write bits must both be clear: mode 0755 gives 0755 & 022 = 0 and passes,
  // while 0775 gives 020 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0)
    throw plat::Exception("%s is not a folder that only root can change", path);
}

const char* baseName(const char* path) {
  // For "/usr/bin/prog" this returns "prog"; a path without a slash is returned whole.
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void copyAll(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    // A read interrupted by a signal is retried, and a return of 0 is end of input, which ends the
    // copy.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemException("CopyFile", errno);
    if (n == 0) return;
    // write may take fewer bytes than asked, so this loop advances done until all n bytes of the
    // chunk are written, retrying on EINTR.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw plat::SystemException("CopyFile", errno);
      done += w;
    }
  }
}

// Writes everything from `from` to a temporary file beside target, synced and with the given
// mode, then renames it over target (whose old image may still be running).
void replaceFile(int from, const plat::String& target, mode_t mode) {
  const plat::String temp = plat::strFormat("%s.tmp", target.c_str());
  plat::Handle to(plat::tryCreateTempFileAt(AT_FDCWD, target.c_str()));
  if (!to.valid()) throw plat::SystemException("CopyFile", errno);
  try {
    copyAll(from, to.fd());
    // The mode is set and the data synced before the rename, so target never names a file with
    // partial content or the wrong mode.
    if (fchmod(to.fd(), mode) != 0 || fsync(to.fd()) != 0)
      throw plat::SystemException("CopyFile", errno);
    to.close();
    if (!plat::tryReplaceFileAt(AT_FDCWD, temp.c_str(), target.c_str()))
      throw plat::SystemException("CopyFile", errno);
  } catch (...) {
    unlink(temp.c_str());
    throw;
  }
}

}  // namespace

// --- feature ---------------------------------------------------------------------------------

bool SFeatureElevate::handleArg(char*** cursor) {
  const char* arg = **cursor;
  // The service's arguments come from the user's side: no role runs from them as root.
  if (!arg || score::mode() == score::kModeService) return false;
  if (strcasecmp(arg, "-elevateHelperLog") == 0) {
    plat::Configuration::global()->setParameter(
        "LogFile", plat::strFormat("%s-elevateHelper.log", os::AppInfo::app()).c_str(),
        plat::kPriorityDefault);
    plat::LogDestFile::setEnabled(true);
    return true;
  }
  // Matching ignores case. runRole ends the process through exitProcess, so the return below is
  // reached only when that is replaced.
  for (const char* role : {"-elevateHelper", "-elevateHelper2", "-unregister"})
    if (strcasecmp(arg, role) == 0) {
      runRole(role, cursor);
      return true;
    }
  return false;
}

void SFeatureElevate::runRole(const char* role, char*** cursor) {
  // No loop ends the logging's start-up in a role: its lines go out as they come.
  plat::logSetupComplete();
  int code = 0;
  try {
    if (std::strcmp(role, "-elevateHelper") == 0) {
      requireAdminHelper();
      os::PersistentStore& store = os::PersistentStore::instance(1);
      // The arguments after "-elevateHelper" are what the launch pipe connects with.
      char** rest = *cursor + 1;
      os::LaunchedProcessPipe pipe;
      io::IoPtr connection = pipe.connect(rest, 0);
      ElevateHelper helper(std::move(connection), &store);
      helper.run();
    } else if (std::strcmp(role, "-elevateHelper2") == 0) {
      os::LaunchProcess::Config config;
      config.args.push_back(os::getModuleFileName(nullptr, false, false));
      // Everything after "-elevateHelper2" goes to the relaunch, so "prog -elevateHelper2
      // -elevateHelper" relaunches elevated as "prog -elevateHelper".
      for (char** a = *cursor + 1; *a; ++a)
        config.args.emplace_back(*a);
      config.dl = 2;
      config.elevate = true;
      os::LaunchProcess launch(config);
      if (!launch.launch()) throw plat::Exception("Elevation failed");
    } else {
      requireAdminHelper();
      const char* app = os::AppInfo::app();
      // The service is stopped and deleted only when it exists; the program files are removed
      // either way.
      if (os::serviceExists(app)) {
        os::stopService(app, kStopPolls);
        os::deleteService(app);
      }
      scheduleSelfDelete(kSelfDeleteDelaySeconds, true);
    }
  } catch (const plat::Exception& e) {
    vlog.error("%s", plat::ExceptionText(e).c_str());
    code = 1;
  }
  exitProcess(code);
}

void SFeatureElevate::argsDone() {
  if (score::mode() != score::kModeService) return;
  // In service mode the process must run as the local-system account, and any other user is
  // refused before the server starts.
  if (!os::Sid::processUser().equals(os::Sid::localSystem())) {
    plat::Exception e("Bad service invocation");
    e.setTypeName("BadCmdLineArg");
    throw e;
  }
}

score::SModule* SFeatureElevate::newModule(score::SModuleMgr* core) {
  return new SModuleElevate(core);
}

void SFeatureElevate::exitProcess(int code) {
  plat::logSetupComplete();
  std::exit(code);
}

void requireAdminHelper() {
  // The mode is switched to service before the check, so it stays switched even when the check
  // throws.
  score::setMode(score::kModeService);
  if (!plat::isProcessAdmin()) {
    plat::Exception e("Bad invocation");
    e.setTypeName("BadCmdLineArg");
    throw e;
  }
}

// --- the service's program -------------------------------------------------------------------

plat::String serviceProgramFolder(bool make) {
  // Each level is checked in order, starting at /opt, so that no part of the path can be changed
  // by anyone but root.
  rootFolder("/opt", make);
  rootFolder(kProgramRoot, make);
  const plat::String folder = plat::strFormat("%s/%s", kProgramRoot, os::AppInfo::app());
  rootFolder(folder.c_str(), make);
  return folder;
}

plat::String serviceProgramPath() {
  const plat::String program = os::getModuleFileName(nullptr, false, false);
  // The folder is only checked here, not made. The file keeps the running program's name, so
  // "/usr/bin/prog" maps to "/opt/Kandrel/<app>/prog".
  return plat::strFormat("%s/%s", serviceProgramFolder(false).c_str(), baseName(program.c_str()));
}

plat::String installServiceProgram() {
  const plat::String folder = serviceProgramFolder(true);
  const plat::String target = serviceProgramPath();
  // /proc/self/exe opens the image this process runs from, whatever path it was started by.
  plat::Handle from(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!from.valid()) throw plat::SystemException("CopyFile", errno);
  replaceFile(from.fd(), target, 0755);
  // The package is taken from the running program's folder and copied beside the new copy.
  installServicePackage(os::getModuleDir().c_str(), folder.c_str());
  plat::Handle dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder keeps the renames made in it; a failure to open or sync it is ignored.
  if (dir.valid()) fsync(dir.fd());
  vlog.info("Service program is %s", target.c_str());
  return target;
}

void installServicePackage(const char* fromFolder, const char* toFolder) {
  const plat::String source = plat::strFormat("%s/%s", fromFolder, kCloudConfigPackage);
  const plat::String target = plat::strFormat("%s/%s", toFolder, kCloudConfigPackage);
  // O_NOFOLLOW makes open fail on a link, with an error other than ENOENT, so it throws below.
  // O_NONBLOCK keeps a FIFO from blocking the open before fstat refuses it.
  plat::Handle from(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!from.valid()) {
    // Only a missing source is normal; the service's old copy is then removed so that no stale
    // package stays.
    if (errno != ENOENT) throw plat::SystemException("CopyFile", errno);
    if (!plat::tryRemoveFileAt(AT_FDCWD, target.c_str()))
      throw plat::SystemException("DeleteFile", errno);
    return;
  }
  // Root reads a file the user chose: only a plain file of the package's size, never one
  // linked from elsewhere.
  struct stat st;
  if (fstat(from.fd(), &st) != 0) throw plat::SystemException("CopyFile", errno);
  // st_nlink != 1 refuses a file that has a second hard link elsewhere.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size > kMaxPackageSize)
    throw plat::Exception("%s is not a package file", source.c_str());
  // It may hold a client key: the service's copy is root's alone.
  replaceFile(from.fd(), target, 0600);
}

void scheduleSelfDelete(int, bool removeFolder) {
  plat::String folder;
  try {
    // The folder is checked, not made; a missing level gives ENOENT, which means there is nothing
    // to remove.
    folder = serviceProgramFolder(false);
  } catch (const plat::SystemException& e) {
    if (e.errorCode == ENOENT) return;  // nothing was installed
    throw;
  }
  const plat::String target = serviceProgramPath();
  const plat::String package = plat::strFormat("%s/%s", folder.c_str(), kCloudConfigPackage);
  // Both files are removed before the folder, since rmdir needs it empty.
  for (const plat::String& file : {target, package})
    if (!plat::tryRemoveFileAt(AT_FDCWD, file.c_str()))
      throw plat::SystemException("DeleteFile", errno);
  // ENOENT and ENOTEMPTY are tolerated, so a folder that is already gone, or still holds other
  // files, is not an error.
  if (removeFolder && rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY)
    throw plat::SystemException("RemoveDirectory", errno);
}

void launchDetached(const std::vector<plat::String>& args) {
  os::LaunchProcess::Config config;
  config.args = args;
  config.dl = 2;
  // The launcher is a temporary and its result is not checked, so a failed start is not reported.
  os::LaunchProcess(config).launch();
}

}  // namespace nbSvr
