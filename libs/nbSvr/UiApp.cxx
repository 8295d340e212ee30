/*
 * Runs the user-interface process. uiAppMain picks an X or headless back-end and its loop, starts
 * the automation channel and the toolkit, and connects to the server (or, with -debugui, to an
 * unused pipe). It then passes the remaining arguments on, builds UiApp and runs the loop. UiApp
 * accepts the connection on its channel, creates the modules in a fixed order and destroys them
 * from the last. When the channel closes, it quits the loop with 0.
 */
#include <nbSvr/UiApp.h>

#include <nbSvr/NbSvrManager.h>
#include <nbSvr/ProcessModes.h>
#include <nbSvr/SUiModuleElevate.h>
#include <nbSvr/SUiModuleNbSvr.h>
#include <nbSvr/UiConnectedDlg.h>

#include <nbFops/SUiModuleFops.h>

#include <smisc/UiModules.h>

#include <annotation/SUiModuleAnnotation.h>
#include <chat2/SUiModuleChat2.h>

#include <score/Mode.h>

#include <screenrecorder/SUiScreenRecorder.h>

#include <mui/MuHeadless.h>
#include <mui/MuiComms.h>
#include <mui/MuiGtk.h>
#include <ui/AppLoop.h>
#include <ui/linux/GtkBinding.h>

#include <os/AppLoop.h>
#include <os/LaunchedProcessPipe.h>
#include <os/NamedPipe.h>
#include <os/PipePair.h>
#include <os/Sid.h>
#include <os/linux/XDisplay.h>
#include <plat/Configuration.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace nbSvr {

namespace {

plat::LogSrc vlog("UiApp");

bool gDebugUi = false;

}  // namespace

UiApp::UiApp(io::Io* connection)
    : channel_(this, "server", false, true),
      comms_(&channel_, this),
      dialogs_(std::make_unique<MuiDlgFactory>()) {
  vlog.info("starting");
  // comms_ was already built on channel_, which is declared before it, and the channel is accepted
  // before any module exists.
  channel_.accept(connection);
  createModules();
}

UiApp::~UiApp() {
  vlog.debug("destroying modules");
  // Popped one at a time from the back, so later modules go first, including SUiModuleNbSvr before
  // the chat module it was given.
  while (!modules_.empty())
    modules_.pop_back();
  vlog.info("exiting");
}

void UiApp::createModules() {
  auto add = [this](sui::SUiModule* module) {
    modules_.emplace_back(module);
    return module;
  };
  add(new smisc::SUiModuleClipboard(this));
  auto* chat = static_cast<chat2::SUiModuleChat2*>(add(new chat2::SUiModuleChat2(this)));
  add(new smisc::SUiModuleMaxEncryption(this));
  add(new smisc::SUiModuleAudio(this));
  // Permissions are defined between module creations, so keep this sequence when adding a module.
  definePermission('l');
  add(new screenrecorder::SUiModuleNbScreenRecorder(this));
  definePermission('w');
  add(new SUiModuleNbSvr(this, chat, dialogs_.get()));
  add(new annotation::SUiModuleAnnotation(this));
  definePermission('x');
  add(new SUiModuleElevate(this));
  definePermission('t');
  add(new nbFops::SUiModuleFops(this));
}

void UiApp::msgIpcClosed(io::MsgIpc&) {
  vlog.debug("handleCommsFailure");
  os::AppLoop::quit(0);
}

bool debugUi() {
  return gDebugUi;
}

io::IoPtr connectToServer(char**& cursor) {
  os::LaunchedProcessPipe pipe;
  // connect reads the launch pipe's arguments at cursor and leaves cursor past them.
  io::IoPtr connection = pipe.connect(cursor, 0);
  // A server of our own account names it ("-sid"), which the connection checked; without it
  // the launcher was the service, and nobody but root may stand in for it.
  if (!pipe.serverSid() || !*pipe.serverSid()) {
    if (auto* named = dynamic_cast<os::NamedPipeIo*>(connection.get()))
      os::checkPipeServerIdentity(named->handle(), os::Sid::localSystem());
  }
  return connection;
}

UiBackend chooseUiBackend() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return UiBackend::kHeadless;
  try {
    // Opening the display is the test; the probe closes again as it leaves scope, and a display
    // that fails to open means headless.
    os::XDisplay probe(display);
    return UiBackend::kX11;
  } catch (const plat::Exception& e) {
    vlog.info("%s", e.str());
    return UiBackend::kHeadless;
  }
}

int uiAppMain(char** args) {
  if (!args || !args[0])
    throw plat::Exception("%s", plat::translate("plat_this_program_not_directly"));
  const UiBackend backend = chooseUiBackend();
  vlog.info("back-end: %s", backend == UiBackend::kX11 ? "X display" : "headless");
  // On the display GLib's main context joins the loop, and GTK shows the dialogs.
  std::unique_ptr<os::AppLoop> loop = backend == UiBackend::kX11 ? std::make_unique<ui::AppLoop>()
                                                                 : std::make_unique<os::AppLoop>();
  // The automation channel comes first, so that it reaches every dialog from the first on.
  std::unique_ptr<mui::MuiComms> automation = mui::MuiComms::start("Nimbrel", 0, -1);
  std::unique_ptr<mui::MuiHeadless> toolkit =
      ui::haveGtk() ? std::make_unique<mui::MuiGtk>() : std::make_unique<mui::MuiHeadless>();
  char** cursor = args;
  io::IoPtr connection;
  // With "-debugui" the server end stays unused, and open, while the process runs.
  std::optional<os::PipePair> debugPair;
  // args[0] was checked above, so *cursor is a string here.
  if (std::strcmp(*cursor, "-debugui") == 0) {
    gDebugUi = true;
    debugPair.emplace(os::pipePair());
    // The first end becomes the connection; the other stays in debugPair, which lives until
    // uiAppMain returns.
    connection = io::IoPtr(std::exchange(debugPair->first, nullptr), false, false);
    ++cursor;
  } else {
    connection = connectToServer(cursor);
  }
  connection->getOutStream()->setThrowErrors(false);
  // Whatever follows the connection's arguments goes both to score::passOnArgs and to the global
  // configuration.
  for (char** arg = cursor; *arg; ++arg)
    score::passOnArgs().emplace_back(*arg);
  plat::Configuration::global()->setFromArgs(cursor);

  // UiApp takes the connection over; the loop runs until msgIpcClosed quits it.
  UiApp app(connection.release());
  return loop->run();
}

}  // namespace nbSvr
