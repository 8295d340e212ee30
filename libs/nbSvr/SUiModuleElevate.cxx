/*
 * Handles the user-interface side of an elevation request in four steps. An "elevate" message from
 * the server channel starts the helper, copies named states into its store, opens a single-use
 * pipe with a random name and starts the service. A timer then bounds the wait to
 * kServiceTimeoutMs. A root peer connecting to the pipe becomes the new server channel. A timeout,
 * a thrown error or the helper's "startServiceFail" instead goes through abortElevation, which
 * reports failText_ and failType_ as "elevateFailed"; those two fields must be set before each
 * abort.
 */
#include <nbSvr/SUiModuleElevate.h>

#include <score/Mode.h>

#include <crypto/RandomStream.h>
#include <loc/Localize.h>
#include <os/LaunchWithPipe.h>
#include <os/PersistentStoreFile.h>
#include <os/PipePair.h>
#include <plat/CmdLine.h>
#include <plat/ConfigParameter.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <plat/MBuf.h>

#include <cerrno>
#include <cstring>

namespace nbSvr {

namespace {

plat::LogSrc vlog("SUiModuleElevate");

plat::StringParameter serviceArgsParam("_ServiceArgs", "", "", true);

constexpr const char* kPipeNameKey = "uiPipeName";
constexpr unsigned kMaxStoreFolder = 1024;

// Formats the log line as "[type] text", e.g. type "AuthFailure" and text "x" give "[AuthFailure]
// x"; a null or empty type leaves only the text.
plat::String exceptionLine(const char* text, const char* type) {
  if (type && *type) return plat::strFormat("[%s] %s", type, text ? text : "");
  return plat::String(text ? text : "");
}

// Switches a channel to blocking reads for the scope.
class BlockingScope {
 public:
  // The destructor sets non-blocking rather than any earlier mode, and it also runs when an
  // exception unwinds the scope.
  explicit BlockingScope(io::MsgIpc& channel) : channel_(channel) { channel_.setBlocking(true); }
  ~BlockingScope() { channel_.setBlocking(false); }
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  io::MsgIpc& channel_;
};

}  // namespace

SUiModuleElevate::SUiModuleElevate(sui::SUiModuleMgr* app, ElevateHelperClient::Launcher launcher)
    : SUiModule("Elevate", app), helper_(std::move(launcher)) {
  // Both channels share one processMsg, which tells them apart by channel and not by message name.
  app->serverChannel()->addReader("elevate", this);
  helper_.channel().addReader("startServiceFail", this);
}

SUiModuleElevate::~SUiModuleElevate() {
  // The timer is stopped first so that no abort can fire while the listener and the channels are
  // being torn down.
  timer_.stop();
  listener_.reset();
  app->serverChannel()->removeReader(this);
  helper_.channel().removeReader(this);
  helper_.channel().close(false);
}

void SUiModuleElevate::elevateTestRequested(const char* user, const char* password) {
  vlog.debug("elevateTestClicked");
  rdr::FramedOutStream& os = app->serverChannel()->writeMsg("elevateTestRequested");
  os.writeShortString(user ? user : "");
  os.writeShortString(password ? password : "");
  os.endMsg(true);
}

bool SUiModuleElevate::processMsg(const char*, rdr::InStream& body, io::MsgIpc& ipc) {
  // Anything from the helper channel is "startServiceFail", whose text becomes the failure text.
  if (&ipc == app->serverChannel()) {
    onElevate(body);
    return true;
  }
  const plat::String text = body.readShortString();
  failText_ = plat::String(text.c_str() ? text.c_str() : "");
  failType_ = plat::String("StartServiceFail");
  vlog.error("%s", exceptionLine(failText_.c_str(), failType_.c_str()).c_str());
  // The abort talks to the helper: not from inside its reader.
  timer_.start(0);
  return true;
}

void SUiModuleElevate::onElevate(rdr::InStream& body) {
  // A running timer marks an elevation in flight, so a second "elevate" is dropped without any
  // reply.
  if (pending()) return;
  plat::SecureString user, password;
  body.readShortSecureString(user);
  body.readShortSecureString(password);
  const plat::String folder = body.readString(kMaxStoreFolder);
  std::vector<plat::String> names;
  const int count = body.readU8();
  for (int i = 0; i < count; ++i)
    names.push_back(body.readShortString());
  // An empty user name means no account, so both user and password reach the helper as null.
  const char* userName = user.c_str() && *user.c_str() ? user.c_str() : nullptr;
  try {
    startElevation(userName, userName ? password.c_str() : nullptr, folder.c_str(), names);
    return;
  } catch (const plat::SystemException& e) {
    // EACCES is reported as a bad user or password only when an account was given; otherwise the
    // system error is kept.
    if (userName && e.errorCode == EACCES) {
      failText_ = plat::String(loc::tr("kdauth_bad_userpasswd"));
      failType_ = plat::String("AuthFailure");
    } else {
      failText_ = plat::String(e.str());
      failType_ = plat::String(e.typeName());
    }
  } catch (const plat::Exception& e) {
    failText_ = plat::String(e.str());
    failType_ = plat::String(e.typeName());
  }
  // This point is reached only after a throw, because success returns early and leaves the outcome
  // to the timer or the pipe.
  abortElevation();
}

void SUiModuleElevate::startElevation(const char* user, const char* password, const char* folder,
                                      const std::vector<plat::String>& names) {
  helper_.start(user, password);
  BlockingScope blocking(helper_.channel());
  copied_.clear();
  // Names missing from the user store are skipped and kept out of copied_, so an abort removes
  // only keys this elevation wrote.
  if (folder && *folder) {
    os::PersistentStoreFile userStore(folder);
    for (const plat::String& name : names) {
      plat::SecretBytes value;
      if (!userStore.load(name.c_str(), value)) continue;
      helper_.store().save(name.c_str(), value.buf, static_cast<int>(value.size));
      copied_.push_back(name);
    }
  }

  crypto::RandomStream random;
  // The mask clears the top bit, so the number is always a non-negative 31-bit value.
  const uint32_t number = random.readU32() & 0x7FFFFFFFu;
  const plat::DString pipeName = os::makeObjectName("Ui", nullptr, nullptr, number, -1);
  os::PipeServerParams params;
  params.name = plat::String(pipeName.c_str());
  // With one instance and no relisten, the listener offers the service exactly one connection.
  params.instances = 1;
  params.relisten = false;
  listener_.reset();
  listener_ = std::make_unique<os::NamedPipeListener>(std::move(params));
  listener_->setAcceptor(this);
  vlog.debug("Starting service with pipe name '%s'", pipeName.c_str());

  // The name is saved without its terminating NUL and is tracked in copied_ so that an abort
  // removes it.
  helper_.store().save(kPipeNameKey, pipeName.c_str(),
                       static_cast<int>(std::strlen(pipeName.c_str())));
  copied_.emplace_back(kPipeNameKey);
  helper_.startService(serviceArgs());
  // This timeout text stands until the helper's "startServiceFail" overwrites it or
  // kServiceTimeoutMs passes and timerFired aborts.
  failText_ = plat::String("Timed out waiting for service to start");
  failType_ = plat::String("StartServiceFail");
  timer_.start(kServiceTimeoutMs);
}

std::vector<plat::String> SUiModuleElevate::serviceArgs() {
  // The order is the LogDir value (empty if unset), then "-Locale" and the locales, then either
  // the parsed "_ServiceArgs" or passOnArgs.
  std::vector<plat::String> args;
  plat::ConfigParameter* logDir = plat::Configuration::global()->get("LogDir");
  args.push_back(logDir ? logDir->getValueString() : plat::String(""));
  args.emplace_back("-Locale");
  args.push_back(loc::Localize::instance()->getLocales());
  const plat::String extra = serviceArgsParam.getValue();
  if (extra.c_str() && *extra.c_str())
    plat::parseCmdLine(args, extra.c_str());
  else
    for (const plat::String& a : score::passOnArgs())
      args.push_back(a);
  return args;
}

void SUiModuleElevate::abortElevation() {
  vlog.info("Aborting elevation: %s", exceptionLine(failText_.c_str(), failType_.c_str()).c_str());
  timer_.stop();
  listener_.reset();
  // Cleanup errors are only logged, so the server always hears "elevateFailed" afterwards.
  if (helper_.connected()) {
    try {
      BlockingScope blocking(helper_.channel());
      rdr::FramedOutStream& os = helper_.channel().writeMsg("unregisterService");
      os.endMsg(true);
      for (const plat::String& key : copied_)
        helper_.store().remove(key.c_str());
    } catch (const plat::Exception& e) {
      vlog.error("Cleaning up service failed: %s", e.str());
    }
  }
  copied_.clear();
  rdr::FramedOutStream& os = app->serverChannel()->writeMsg("elevateFailed");
  os.writeShortString(failText_.c_str());
  os.writeShortString(failType_.c_str());
  os.endMsg(true);
}

bool SUiModuleElevate::timerFired(plat::Timer*) {
  abortElevation();
  return false;
}

void SUiModuleElevate::accept(io::Io* io) {
  // The connection holds io until release() hands it to the server channel, so a refused peer is
  // dropped with it.
  io::IoPtr connection(io);
  // Only the service, which runs as root, takes the server's place.
  auto* pipe = dynamic_cast<os::NamedPipeIo*>(io);
  if (!pipe || pipe->peer().uid != 0) {
    // A peer that is not a named pipe is logged as uid -1.
    vlog.error("Refused a connection to the service's pipe from uid %ld",
               pipe ? static_cast<long>(pipe->peer().uid) : -1L);
    return;
  }
  vlog.debug("got connection from service");
  timer_.stop();
  // After success the copied keys stay in the service's store for the service to use.
  copied_.clear();
  io::MsgIpc* server = app->serverChannel();
  rdr::FramedOutStream& os = server->writeMsg("elevateSucceeded");
  os.endMsg(true);
  // "elevateSucceeded" goes out on the old connection first; then the server channel is closed and
  // moved onto the service's pipe.
  server->close(false);
  server->accept(connection.release());
}

}  // namespace nbSvr
