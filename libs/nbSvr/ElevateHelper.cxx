/*
 * Implements both ends of the elevation channel and the messages between them. ElevateHelperClient
 * builds the command line that starts this program as the helper, elevated and optionally as
 * another account, then accepts the launched pipe into its channel, over which a blocking store
 * proxy works. ElevateHelper accepts the pipe into its own channel and answers store requests
 * through a PersistentStoreBlockingHelper over a SingleKeyStore. It handles the start-service and
 * unregister messages until the channel closes. The helpermsg functions fix the wire layout of
 * those messages, so each writer and its reader must stay in step.
 */
#include <nbSvr/ElevateHelper.h>

#include <nbSvr/Elevate.h>

#include <os/AppInfo.h>
#include <os/ExePath.h>
#include <os/FileSecurity.h>
#include <os/LaunchWithPipe.h>
#include <os/Membership.h>
#include <os/Service.h>
#include <os/ServiceControl.h>
#include <os/Sid.h>
#include <plat/Assertion.h>
#include <plat/CmdLine.h>
#include <plat/ConfigParameter.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <cerrno>
#include <cstring>

namespace nbSvr {

namespace {

plat::LogSrc clientLog("ElevateHelperClient");
plat::LogSrc vlog("ElevateHelper");

plat::BoolParameter checkAdmin("CheckAdmin",
                               "Whether to check that the account named when elevating is an "
                               "administrator (root, or a member of the group sudo, wheel or "
                               "admin) before the elevation helper is started as that account.",
                               false, true);
// Extra arguments, parsed as a command line: _Eh2Args goes before "-elevateHelper2" and _EhArgs
// before "-elevateHelper". An empty value adds nothing.
plat::StringParameter eh2Args("_Eh2Args", "", "", true);
plat::StringParameter ehArgs("_EhArgs", "", "", true);

// The failure actions of the service: restarts, their delay, the reset period.
constexpr int kServiceRestarts = 20;
constexpr uint32_t kServiceRestartDelayMs = 5000;
constexpr uint32_t kServiceResetSeconds = 3600;
constexpr int kServicePolls = 10;

void appendSplit(std::vector<plat::String>& args, const plat::String& value) {
  // A null or empty value is skipped, so no empty argument is pushed.
  if (value.c_str() && *value.c_str()) plat::parseCmdLine(args, value.c_str());
}

// The built-in Administrator of a machine or domain: S-1-5-21-...-500.
bool isBuiltinAdministrator(const os::Sid& sid) {
  const std::vector<uint32_t>& subs = sid.subAuthorities();
  // For S-1-5-21-x-y-z-500 the sub-authorities are 21, x, y, z, 500, so this needs authority 5, at
  // least five of them, 21 first and 500 fifth.
  return sid.authority() == 5 && subs.size() >= 5 && subs[0] == 21 && subs[4] == 500;
}

}  // namespace

// --- client ----------------------------------------------------------------------------------

ElevateHelperClient::ElevateHelperClient(Launcher launcher)
    : launcher_(std::move(launcher)),
      channel_(nullptr, "elevateHelper", false, true),
      store_(&channel_) {}

ElevateHelperClient::~ElevateHelperClient() = default;

void ElevateHelperClient::start(const char* user, const char* password) {
  // A connected channel means the helper already runs, so a second call does nothing.
  if (channel_.connected()) return;
  clientLog.info("Starting elevateHelper");
  const plat::String path = os::getModuleFileName(nullptr, false, false);
  const bool withUser = user && *user;
  if (withUser) checkUser(user, path.c_str());
  os::LaunchProcess::Config config;
  config.args.push_back(path);
  // With a user the line is path, _Eh2Args, "-elevateHelper2", _EhArgs, "-elevateHelper"; the
  // first process relaunches itself with what follows its flag. Without a user the line is path,
  // _EhArgs, "-elevateHelper".
  if (withUser) {
    appendSplit(config.args, eh2Args.getValue());
    config.args.emplace_back("-elevateHelper2");
  }
  appendSplit(config.args, ehArgs.getValue());
  config.args.emplace_back("-elevateHelper");
  config.elevate = true;
  if (withUser) {
    config.userName = plat::SecureString(user);
    config.password = plat::SecureString(password ? password : "");
  }
  // A test launcher replaces the pipe launch. Either way the timeout is set before the channel
  // takes ownership of the connection.
  io::IoPtr io = launcher_ ? launcher_(config) : os::LaunchWithPipe(config).launch();
  io->setTimeout(kTimeoutMs);
  channel_.accept(io.release());
}

void ElevateHelperClient::checkUser(const char* user, const char* path) {
  os::Sid sid;
  try {
    try {
      sid = os::Sid::fromAccountName(user);
    } catch (const plat::Exception&) {
      const char* slash = std::strrchr(user, '\\');
      if (!slash) throw;
      sid = os::Sid::fromAccountName(slash + 1);
    }
  } catch (const plat::Exception& e) {
    clientLog.error("Failed to lookup user '%s': %s", user, plat::ExceptionText(e).c_str());
    return;
  }
  bool isAdmin = isBuiltinAdministrator(sid);
  if (!isAdmin) {
    try {
      // Membership is tested only when the account is not the built-in Administrator. A failed
      // test leaves isAdmin false.
      isAdmin = os::isMemberOf(sid, os::Sid::administrators());
    } catch (const plat::Exception& e) {
      // Not knowing is no grant of rights.
      clientLog.error("Failed to check group membership, assuming not admin: %s", e.str());
    }
  }
  clientLog.info("User '%s' isAdmin %d sid %s", user, isAdmin ? 1 : 0, sid.toString().c_str());
  // Only with CheckAdmin set does a non-administrator stop the start.
  if (checkAdmin.getValue() && !isAdmin) throw os::ElevateNotAdmin();
  try {
    // The account gets read and execute on the program file; a failure is only logged.
    os::grantFileAccess(path, sid, os::kGenericRead | os::kGenericExecute);
  } catch (const plat::Exception& e) {
    clientLog.error("Failed to modify acl: %s", e.str());
  }
}

// --- the helper's messages ------------------------------------------------------------------

namespace helpermsg {

void writeStartService(io::MsgIpc& ipc, const std::vector<plat::String>& args) {
  // The count goes out as one byte, so at most 255 arguments fit.
  PLAT_ASSERT_MSG(args.size() < 256, "args.size() < 256");
  rdr::FramedOutStream& os = ipc.writeMsg(kStartService);
  os.writeU8(static_cast<uint8_t>(args.size()));
  for (const plat::String& a : args)
    os.writeString(a.c_str());
  os.endMsg(true);
}

std::vector<plat::String> readStartService(rdr::InStream& is) {
  std::vector<plat::String> args;
  // The count byte gives 0 to 255 strings, each read with the limit kMaxServiceArg.
  for (int count = is.readU8(); count > 0; --count)
    args.push_back(is.readString(kMaxServiceArg));
  return args;
}

void writeUnregisterService(io::MsgIpc& ipc) {
  ipc.writeMsg(kUnregisterService).endMsg(true);
}

void writeStartServiceFail(io::MsgIpc& ipc, const char* text) {
  rdr::FramedOutStream& os = ipc.writeMsg(kStartServiceFail);
  // This is a short string, read back by readStartServiceFail.
  os.writeShortString(text);
  os.endMsg(true);
}

plat::String readStartServiceFail(rdr::InStream& is) {
  return is.readShortString();
}

}  // namespace helpermsg

void ElevateHelperClient::startService(const std::vector<plat::String>& args) {
  helpermsg::writeStartService(channel_, args);
}

// --- the store offered to the peer -----------------------------------------------------------

void SingleKeyStore::check(const char* key) {
  // Each of load, save and remove runs this check before reaching the wrapped store.
  if (!os::PersistentStore::validSingleKey(key))
    throw plat::Exception("Invalid persistent store key");
}

bool SingleKeyStore::load(const char* key, plat::SecretBytes& out) {
  check(key);
  return store_->load(key, out);
}

void SingleKeyStore::save(const char* key, const void* data, int len) {
  check(key);
  store_->save(key, data, len);
}

void SingleKeyStore::remove(const char* key) {
  check(key);
  store_->remove(key);
}

// --- helper ----------------------------------------------------------------------------------

ElevateHelper::ElevateHelper(io::IoPtr connection, os::PersistentStore* store)
    : store_(store),
      channel_(nullptr, "ElevateHelper", true, true),
      storeHelper_(&channel_, &store_) {
  // The reader is added for these two names only.
  channel_.addReader(helpermsg::kStartService, this);
  channel_.addReader(helpermsg::kUnregisterService, this);
  channel_.accept(connection.release());
}

ElevateHelper::~ElevateHelper() {
  channel_.removeReader(this);
}

void ElevateHelper::run() {
  channel_.readAllMessages();
}

bool ElevateHelper::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  // Only kStartService and kUnregisterService are registered, so any name but the first is the
  // second.
  if (std::strcmp(name, helpermsg::kStartService) == 0)
    startService(body);
  else
    unregisterService();
  return true;
}

void ElevateHelper::startService(rdr::InStream& body) {
  const std::vector<plat::String> args = helpermsg::readStartService(body);
  try {
    const char* app = os::AppInfo::app();
    // The program is copied into its root folder first. The service line is that copy, then
    // "-service", then the peer's arguments.
    std::vector<plat::String> line{installServiceProgram(), plat::String("-service")};
    line.insert(line.end(), args.begin(), args.end());
    const plat::String commandLine = os::LaunchProcess::quotedCommandLine(line, 0);
    const char* product = os::AppInfo::productNamePlain();
    os::createService(app, product, product, commandLine.c_str());
    // A failure to set the restarts (20 restarts, 5000 ms apart, reset after 3600 s) is logged but
    // does not fail the start.
    if (!os::setServiceFailureActions(app, kServiceRestarts, kServiceRestartDelayMs,
                                      kServiceResetSeconds))
      vlog.error("%s", plat::SystemException("setServiceRetry", EIO).str());
    // The service is started only when it is not running, and is then set to start automatically.
    if (os::queryServiceState(app) != os::kServiceRunning) os::startService(app, kServicePolls);
    os::setServiceAutoStart(app);
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
    helpermsg::writeStartServiceFail(channel_, e.str());
  }
}

void ElevateHelper::unregisterService() {
  const char* app = os::AppInfo::app();
  // Stop and delete sit in a try apart from the file removal, so a service that is already gone
  // still gets its files removed.
  try {
    os::stopService(app, kServicePolls);
    os::deleteService(app);
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
  try {
    scheduleSelfDelete(0, true);
  } catch (const plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

}  // namespace nbSvr
