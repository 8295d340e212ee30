/*
 * Starts a child through LaunchProcess and hands back a connection that only the expected child
 * can have made. LaunchPipeListener makes a single-connection pipe that admits only the child's
 * account, appends the nonce's SHA-256, the pipe name and the trailing arguments to the
 * configuration's args, and sends the nonce to whoever connects. LaunchWithNamedPipe builds that
 * listener before copying the configuration into a LaunchProcess, then either waits for the
 * connection itself or reports it later from a timer. LaunchWithPipe owns the configuration the
 * engine points at and adds read and write helpers on top.
 */
#include <os/LaunchWithPipe.h>

#include <os/OsTexts.h>
#include <os/PipePair.h>
#include <os/Sid.h>

#include <crypto/RandomStream.h>
#include <crypto/Sha.h>
#include <plat/Assertion.h>
#include <plat/BaseParameters.h>
#include <plat/BinToHex.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>
#include <rdr/BufferedOutStream.h>
#include <rdr/InStream.h>
#include <rdr/OutStream.h>

#include <cerrno>
#include <cstring>

namespace os {

namespace {

// Registers the texts during static initialisation, before the exception constructors below look
// them up.
[[maybe_unused]] const bool gTexts = (registerTranslations(), true);

plat::LogSrc engineLog("LaunchWithNamedPipe");
plat::LogSrc listenerLog("LaunchPipeListener");

}  // namespace

LaunchFailed::LaunchFailed(const char* fmt, const char* arg) : plat::Exception(fmt, arg) {
  setTypeName("LaunchFailed");
}

ElevateCancelled::ElevateCancelled()
    : plat::Exception("%s", plat::translate("os_launchwithpipe_elevate_cancelled")) {
  setTypeName("ElevateCancelled");
}

ElevateNotAdmin::ElevateNotAdmin()
    : plat::Exception("%s", plat::translate("os_launchwithpipe_elevate_not_admin")) {
  setTypeName("ElevateNotAdmin");
}

// --- listener --------------------------------------------------------------------------------

LaunchPipeListener::LaunchPipeListener(LaunchProcess::Config* config,
                                       LaunchWithPipeCallback* callback)
    : config_(config), callback_(callback) {
  crypto::RandomStream random;

  auto acl = std::make_unique<AccessControlList>();
  acl->initForPipe(false, false);
  Sid child;
  bool sameAccount = false;
  // The account granted the pipe is root for an elevated start, then the token's uid, then the
  // named account, and otherwise this process's own user.
  if (config->elevate)
    child = Sid::administrators();  // root, who passes the pipe's own checks
  else if (config->userToken.valid())
    child = Sid::forUid(config->userToken.uid);
  else if (!config->userName.isNull())
    child = Sid::fromAccountName(UserDomain(config->userName.c_str()).user.c_str());
  else {
    child = Sid::processUser();
    sameAccount = true;
  }
  acl->addEntry(child, kGenericRead | kGenericWrite, AccessControlList::Mode::grant);

  uint32_t id = random.readU32();
  plat::DString name = makeObjectName("launchpipe", nullptr, nullptr, id, -1);

  std::vector<plat::String> added;
  if (plat::params::lppDebug.getValue()) added.emplace_back("-lppDebug");
  // Only the digest goes on the command line; the nonce itself is sent over the pipe once the
  // child connects, and the child checks it against the digest.
  random.readBytes(nonce_, kNonceLength);
  crypto::Sha sha(256);
  sha.update(nonce_, kNonceLength);
  uint8_t digest[32];
  sha.finish(digest, sizeof digest);
  added.emplace_back("-hash");
  added.push_back(plat::hexEncode(digest, sizeof digest));
  // -sid names this process's account so the child can check the server; it is passed only for an
  // elevated child or one of the same account.
  if (config->elevate || sameAccount) {
    added.emplace_back("-sid");
    added.push_back(Sid::processUser().toString());
  }
  added.emplace_back(name.c_str());
  for (plat::String& a : config->trailingArgs)
    added.push_back(std::move(a));
  config->trailingArgs.clear();

  PipeServerParams params;
  params.name = plat::String(name.c_str());
  params.acl = std::move(acl);
  // One instance and no relistening, so the pipe accepts a single connection.
  params.instances = 1;
  params.relisten = false;
  listener_ = std::make_unique<NamedPipeListener>(std::move(params));
  // Only once the pipe exists: a failure leaves the caller's arguments as they were.
  for (plat::String& a : added)
    config->args.push_back(std::move(a));
  // Without a callback no acceptor is set, and waitForConnection takes the connection instead.
  if (callback_) listener_->setAcceptor(this);
}

LaunchPipeListener::~LaunchPipeListener() {
  memset(nonce_, 0, sizeof nonce_);
}

void LaunchPipeListener::sendNonce(io::Io* io) {
  rdr::OutStream* out = io->getOutStream();
  out->writeBytes(nonce_, kNonceLength);
  out->flush();
}

io::IoPtr LaunchPipeListener::waitForConnection(int ms) {
  // A null result means the time ran out with no connection.
  NamedPipeIo* io = listener_->acceptWait(ms);
  if (!io) throw LaunchFailed("Launch failed: timed out waiting for %s", config_->args[0].c_str());
  io::IoPtr held(io, false, false);
  sendNonce(io);
  return held;
}

void LaunchPipeListener::accept(io::Io* io) {
  try {
    sendNonce(io);
  } catch (const plat::Exception& e) {
    listenerLog.error("ioAccept error: %s", plat::ExceptionText(e).c_str());
    // A connection that could not take the nonce is shut down and reported as null, the same as a
    // child that never connected.
    io->shutdown(false, false);
    io = nullptr;
  }
  callback_->launched(io::IoPtr(io, false, false));
}

// --- engine ----------------------------------------------------------------------------------

LaunchWithNamedPipe::LaunchWithNamedPipe(LaunchProcess::Config* config)
    : config_(config), timer_(this) {}

LaunchWithNamedPipe::~LaunchWithNamedPipe() {
  // The timer is stopped first, so timerFired cannot run against a half-destroyed engine; then the
  // connection goes, then the listener and its pipe.
  timer_.stop();
  io_.reset();
  lpl_.reset();
}

bool LaunchWithNamedPipe::startLaunch(bool async) {
  PLAT_ASSERT(!lpl_ && !io_);
  // The listener is built first because it appends the pipe arguments to *config_, and the
  // launcher's copy on the next line must include them.
  auto listener = std::make_unique<LaunchPipeListener>(config_, async ? this : nullptr);
  LaunchProcess launcher(*config_);
  bool started;
  try {
    started = launcher.launch();
  } catch (const plat::Exception& e) {
    engineLog.info("Launching process failed: %s", plat::ExceptionText(e).c_str());
    if (!config_->userName.isNull() && plat::params::checkWithLogonUserType.getValue() != 0) {
      engineLog.debug("Calling LogonUser for %s", config_->userName.c_str());
      // An exception from logonUser leaves in place of the launch's; otherwise the launch error is
      // rethrown.
      logonUser(config_->userName.c_str(), config_->password.c_str(),
                plat::params::checkWithLogonUserType
                    .getValue());  // wrong credentials replace the failure
    }
    throw;
  }
  // When the start was declined, the listener is destroyed here and its pipe with it.
  if (!started) return false;
  lpl_ = std::move(listener);
  return true;
}

io::IoPtr LaunchWithNamedPipe::launch() {
  if (!startLaunch(false)) throw ElevateCancelled();
  // Moved out of lpl_ so the pipe goes away when this call returns, whether or not the child
  // connected.
  std::unique_ptr<LaunchPipeListener> listener = std::move(lpl_);
  return listener->waitForConnection(config_->connectTimeoutMs);
}

void LaunchWithNamedPipe::launchAsync(LaunchWithPipeCallback* callback) {
  callback_ = callback;
  bool started = startLaunch(true);
  // A declined start fires at once with no connection. Otherwise the timer runs for the connect
  // timeout, and launched cuts it to zero.
  timer_.start(started ? config_->connectTimeoutMs : 0);
}

void LaunchWithNamedPipe::launched(io::IoPtr io) {
  io_ = std::move(io);
  // The listener goes at the timer: this runs inside its own acceptance call.
  timer_.start(0);
}

bool LaunchWithNamedPipe::timerFired(plat::Timer*) {
  lpl_.reset();
  LaunchWithPipeCallback* callback = callback_;
  // Cleared before the call so the result is reported only once.
  callback_ = nullptr;
  if (callback) callback->launched(std::move(io_));
  io_.reset();
  return false;
}

// --- front -----------------------------------------------------------------------------------

namespace {

LaunchProcess::Config detached(const LaunchProcess::Config& config) {
  LaunchProcess::Config copy = config;
  // Only 0 is raised. The engine's LaunchProcess is a local of startLaunch, released right after
  // the start, so releasing it must never wait for the child.
  if (copy.dl == 0) copy.dl = 1;
  return copy;
}

}  // namespace

LaunchWithPipe::LaunchWithPipe(const LaunchProcess::Config& config)
    : config_(detached(config)), engine_(&config_) {}

LaunchWithPipe::~LaunchWithPipe() = default;

io::IoPtr LaunchWithPipe::launch() {
  return engine_.launch();
}

void LaunchWithPipe::launchAsync(LaunchWithPipeCallback* callback) {
  engine_.launchAsync(callback);
}

void LaunchWithPipe::readAllOutput(rdr::OutStream& out) {
  io::IoPtr io = launch();
  try {
    io->getInStream()->pumpTo(out, false);
  } catch (const plat::Exception&) {
    // the child's end of the connection ends the output
  }
  out.flush();
}

plat::String LaunchWithPipe::runAndReadOutput(bool stripNewline) {
  rdr::MemOutStream mem;
  readAllOutput(mem);
  int n = mem.length();
  const char* data = reinterpret_cast<const char*>(mem.data());
  // Drops at most one newline: for "ok\n\n", n is 4 and the result is "ok\n".
  if (stripNewline && n > 0 && data[n - 1] == '\n') --n;
  return plat::String(data, n);
}

void LaunchWithPipe::runWithInput(const void* data, int len) {
  io::IoPtr io = launch();
  rdr::OutStream* out = io->getOutStream();
  out->writeBytes(data, len);
  out->flush();
  PLAT_ASSERT(out->bytesPending() == 0);
  // The child reads until it has all; what it writes back nobody wants.
  if (out->shutdown()) {
    rdr::NullOutStream sink;
    try {
      io->getInStream()->pumpTo(sink, false);
    } catch (const plat::Exception&) {
    }
  }
}

bool LaunchRefusals::giveUp(const plat::Exception& e) {
  const auto* system = dynamic_cast<const plat::SystemException*>(&e);
  // Any other failure resets the run. E2BIG, E2BIG, then another error, then E2BIG leaves the
  // count at 1; three E2BIG in a row return true on the third.
  if (!system || system->errorCode != E2BIG) {
    count_ = 0;
    return false;
  }
  return ++count_ >= kGiveUpAfter;
}

}  // namespace os
