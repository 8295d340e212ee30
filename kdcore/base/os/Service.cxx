/*
 * Runs a service as two threads joined by a message pipe. runServiceDispatcher keeps the calling
 * thread for the backend's control loop, defaulting to the systemd backend, and starts a
 * "ServiceMain" thread that builds a ServiceRunner on the pipe's other end.
 * ServiceDispatcher::control turns each control code into a named message,
 * ServiceRunner::processMsg calls the matching Service method on the service thread, and setStatus
 * reports each state to the backend. While a dispatcher lives it is reachable through inst.
 */
#include <os/Service.h>

#include <os/Session.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/LogSrc.h>
#include <plat/Threading.h>
#include <rdr/InStream.h>

#include <cerrno>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("Service");

class ServiceMainRunner : public plat::ThreadRunner {
 public:
  ServiceMainRunner(Service* service, ServiceBackend* backend, io::Io* end, plat::Event* finished)
      : service_(service), backend_(backend), end_(end), finished_(finished) {}
  void run(plat::Thread*) override {
    ServiceRunner::serviceMain(service_, backend_, end_);
    // Set after serviceMain returns, which is after the runner's destructor reported STOPPED.
    finished_->set();
  }

 private:
  Service* service_;
  ServiceBackend* backend_;
  io::Io* end_;
  plat::Event* finished_;
};

}  // namespace

const char* serviceStatusName(uint32_t state) {
  static const char* const names[] = {"STOPPED", "START_PENDING",    "STOP_PENDING",
                                      "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING",
                                      "PAUSED"};
  // States run from 1 to 7, so state 4 gives names[3], "RUNNING"; 0 or anything above 7 gives
  // "UNKNOWN".
  return state >= 1 && state <= 7 ? names[state - 1] : "UNKNOWN";
}

void Service::stop(bool) {
  // Does nothing unless a runner has published its loop; the shutdown flag is not used here.
  if (loop_) loop_->quit();
}

// --- dispatcher ------------------------------------------------------------------------------

ServiceDispatcher* ServiceDispatcher::inst = nullptr;

ServiceDispatcher::ServiceDispatcher(Service* service, ServiceBackend* backend)
    : service_(service),
      backend_(backend),
      pair_(pipePair()),
      ipc_(nullptr, "ToRunner", true, true) {
  // Only one dispatcher may exist at a time; the destructor clears inst again.
  PLAT_ASSERT_MSG(!inst, "!inst");
  ipc_.accept(pair_.first);
  // Cleared once ipc_ has accepted the first end, so the dispatcher holds no second reference to
  // it.
  pair_.first = nullptr;
  inst = this;
}

ServiceDispatcher::~ServiceDispatcher() {
  ipc_.close(false);
  inst = nullptr;
}

// Runs on the dispatcher's thread and only writes a message, to which the service reacts on its
// own thread; handled codes return 0, others kErrorCallNotImplemented.
uint32_t ServiceDispatcher::control(uint32_t code, uint32_t eventType, uint32_t sessionId) {
  auto send = [this](const char* name) -> rdr::FramedOutStream& { return ipc_.writeMsg(name); };
  switch (code) {
    case kControlStop: {
      vlog.info("control: stop");
      rdr::FramedOutStream& os = send("stop");
      // The byte tells Service::stop whether the OS is shutting down: 0 here, 1 for
      // kControlShutdown.
      os.writeU8(0);
      os.endMsg(true);
      return 0;
    }
    case kControlInterrogate:
      vlog.verbose("control: report status");
      // Asks the runner to report its current state again.
      send("setStatus").endMsg(true);
      return 0;
    case kControlShutdown: {
      vlog.info("control: OS shutdown");
      rdr::FramedOutStream& os = send("stop");
      os.writeU8(1);
      os.endMsg(true);
      return 0;
    }
    case kControlParamChange:
      vlog.info("control: param change");
      send("reloadParams").endMsg(true);
      return 0;
    case kControlPowerEvent: {
      vlog.info("power event notification: %u", eventType);
      rdr::FramedOutStream& os = send("powerEvent");
      os.writeU32(eventType);
      os.endMsg(true);
      return 0;
    }
    case kControlSessionChange: {
      // The session state is looked up for the log line only.
      int state = getSessionConnectState(sessionId);
      vlog.info("session notification: %s(%u) for session %u in state %s(%d)",
                sessionEventName(eventType), eventType, sessionId, sessionStateName(state), state);
      rdr::FramedOutStream& os = send("sessionChange");
      os.writeU32(eventType);
      os.writeU32(sessionId);
      os.endMsg(true);
      return 0;
    }
    default:
      vlog.debug("control: unknown %lu", static_cast<unsigned long>(code));
      return kErrorCallNotImplemented;
  }
}

void runServiceDispatcher(Service& service, ServiceBackend* backend) {
  // Holds a backend made here so it lives until the dispatcher returns; a caller's backend stays
  // the caller's.
  std::unique_ptr<ServiceBackend> own;
  if (!backend) {
    own = makeSystemdServiceBackend();
    backend = own.get();
  }
  vlog.info("Service dispatcher starting");
  ServiceDispatcher dispatcher(&service, backend);
  if (!backend->connect(service.name())) {
    // errno 0 becomes ENOTCONN so the exception carries an error code.
    plat::SystemException e("StartServiceCtrlDispatcher", errno ? errno : ENOTCONN);
    vlog.error("%s", e.str());
    throw e;
  }
  plat::Event finished;
  io::Io* end = dispatcher.pair_.second;
  // The second end goes to the service thread; clearing it leaves the dispatcher only its own end.
  dispatcher.pair_.second = nullptr;
  ServiceMainRunner body(&service, backend, end, &finished);
  {
    plat::Thread thread("ServiceMain", &body);
    thread.start();
    // Runs the backend's control loop on this thread, handing it the descriptor of finished, which
    // is set when serviceMain returns.
    backend->runControls(dispatcher, finished.fd());
    thread.join();
  }
  vlog.info("Service dispatcher finished");
}

// --- runner ----------------------------------------------------------------------------------

int ServiceRunner::Loop::run() {
  // Reset on entry so an earlier quit does not end this run; each getMessage waits without a time
  // limit.
  quit_ = false;
  while (!quit_)
    manager_.getMessage(nullptr, -1);
  return 0;
}

void ServiceRunner::Loop::quit() {
  quit_ = true;
  // Quitting reports STOP_PENDING; STOPPED follows from the runner's destructor.
  runner_->setStatus(kServiceStopPending);
}

ServiceRunner::ServiceRunner(Service* service, ServiceBackend* backend, io::Io* end)
    : service_(service), backend_(backend) {
  loop_ = std::make_unique<Loop>(this);
  // Published so that Service::stop, called from processMsg, can quit this loop.
  service_->loop_ = loop_.get();
  ipc_ = std::make_unique<io::MsgIpc>(nullptr, "ToDispatcher", false, true);
  ipc_->accept(end);
  // These are the five names the dispatcher writes in control.
  for (const char* name : {"setStatus", "reloadParams", "stop", "powerEvent", "sessionChange"})
    ipc_->addReader(name, this);
  status_.serviceType = kServiceOwnProcess;
  // Starting at STOPPED makes the report below log as a change to START_PENDING.
  status_.currentState = kServiceStopped;
  status_.controlsAccepted =
      kAcceptStop | kAcceptShutdown | kAcceptPowerEvent | kAcceptSessionChange;
  setStatus(kServiceStartPending);
}

ServiceRunner::~ServiceRunner() {
  // Cleared first so a later Service::stop cannot reach the loop about to be destroyed.
  service_->loop_ = nullptr;
  ipc_->removeReader(this);
  ipc_->close(false);
  // This last report carries the win32ExitCode left by serviceMain.
  setStatus(kServiceStopped);
  ipc_.reset();
  loop_.reset();
}

void ServiceRunner::setStatus(uint32_t state) {
  uint32_t previous = status_.currentState;
  status_.currentState = state;
  // checkPoint grows on every call, repeats included.
  ++status_.checkPoint;
  // Cleared so a failure is reported with the backend's errno, or EIO when it set none.
  errno = 0;
  if (!backend_->setStatus(status_)) {
    int err = errno ? errno : EIO;
    // A failed report is recorded as stopped with the error as exit code; the log below still
    // names the requested state.
    status_.currentState = kServiceStopped;
    status_.win32ExitCode = static_cast<uint32_t>(err);
    vlog.error("%s", plat::SystemException("unable to set service status", err).str());
  }
  // Repeats, such as those asked for by setStatus messages, log at debug; changes log at info.
  if (previous == state)
    vlog.debug("set status to %s(%u) [seq# %u]", serviceStatusName(state), state,
               status_.checkPoint);
  else
    vlog.info("set status to %s(%u) [seq# %u]", serviceStatusName(state), state,
              status_.checkPoint);
}

bool ServiceRunner::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (strcmp(name, "stop") == 0) {
    // A non-zero byte means the OS is shutting down.
    service_->stop(body.readU8() != 0);
  } else if (strcmp(name, "setStatus") == 0) {
    setStatus(status_.currentState);
  } else if (strcmp(name, "reloadParams") == 0) {
    service_->reloadParams();
  } else if (strcmp(name, "powerEvent") == 0) {
    service_->powerEvent(body.readU32());
  } else if (strcmp(name, "sessionChange") == 0) {
    // Read into a local because the order in which function arguments are evaluated is
    // unspecified; the event precedes the session id.
    uint32_t event = body.readU32();
    service_->sessionChange(event, body.readU32());
  }
  // Unknown names are ignored, and true is returned for every message.
  return true;
}

void ServiceRunner::serviceMain(Service* service, ServiceBackend* backend, io::Io* end) {
  // Constructing the runner reports START_PENDING; its destructor reports STOPPED when serviceMain
  // leaves, whether or not the service failed.
  ServiceRunner runner(service, backend, end);
  try {
    service->start();
    runner.setStatus(kServiceRunning);
    // run's return value becomes the exit code of the final STOPPED report; it is stored only when
    // run returns.
    runner.status_.win32ExitCode = static_cast<uint32_t>(service->run());
  } catch (const plat::Exception& e) {
    // A plat::Exception is logged, not rethrown, so the thread ends normally and finished is still
    // set.
    vlog.error("service %s failed: %s", service->name(), e.str());
  }
}

}  // namespace os
