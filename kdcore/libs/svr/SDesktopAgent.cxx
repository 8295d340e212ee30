/*
 * Relays between the RFB server and a separate agent process over one message channel. The
 * server's input, clipboard, start, stop and update requests become messages on ipc_, and readMsg
 * turns each agent message, chosen by name, into calls on server_ whenever one is set. The server
 * reads from a blankable view over an AgentPixelBuffer; replaceBuffer swaps both and hands the new
 * view to a started server. Two timers cover a lost agent (redraw the capture-failure notice) and
 * a pixel buffer with no shared memory (close the channel). pixelsReady_ goes false when a
 * connected agent is told to start or sends new geometry, and true once shared memory arrives or
 * the notice is drawn.
 */
#include <svr/SDesktopAgent.h>

#include <svr/AgentMgr.h>
#include <svr/SvrTexts.h>

#include <io/LogDestIpc.h>
#include <kdutil/Font.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <plat/Translate.h>
#include <rdr/InStream.h>
#include <rfb/ConnClose.h>
#include <rfb/Cursor.h>

#include <utility>

namespace svr {

namespace am = agentmsg;

namespace {

plat::LogSrc vlog("SDesktopAgent");

// The agent's own log records ("logMsg") appear under this source.
plat::LogSrcViaIpc& agentLog() {
  static plat::LogSrcViaIpc log("Agent");
  return log;
}

// Each of these 13 names is registered with ipc_ in the constructor, and readMsg has a branch for
// every one of them.
const char* const kReaderNames[] = {
    am::kInitRectAndPf,  am::kSetPixelBuffer, am::kSetColourMapEntries, am::kServerCutText,
    am::kBell,           am::kDesktopFailure, am::kCloseClients,        am::kFbUpdate,
    am::kSetCursorImage, am::kSetCursorPos,   am::kLocalInput,          am::kSetBlankRegion,
    am::kInputDone,
};

}  // namespace

SDesktopAgent::SDesktopAgent(AgentMgr* mgr)
    : mgr_(mgr), ipc_(this, "Agent", false, true), input_(ipc_, vlog) {
  registerTranslations();
  // A 300x200 rgb888 buffer with no shared memory keeps pb_ and view_ non-null before any agent
  // connects; server_ is still null, so replaceBuffer hands nothing over.
  replaceBuffer(std::make_unique<AgentPixelBuffer>(rfb::PixelFormat::rgb888(),
                                                   rfb::Rect(0, 0, 300, 200), 0, nullptr));
  renderCaptureFailMsg();
  for (const char* name : kReaderNames)
    ipc_.addReader(name, this);
  // The manager is given this object only after all readers are registered.
  if (mgr_) mgr_->setDesktop(this);
}

SDesktopAgent::~SDesktopAgent() {
  // Teardown runs in reverse: the manager forgets this desktop first, and the parameter callbacks
  // are cleared so that no parameterChanged reaches a half-destroyed object.
  if (mgr_) mgr_->setDesktop(nullptr);
  detachLog();
  paramCallbacks_.clear();
  ipc_.removeReader(this);
}

// --- the server's calls ----------------------------------------------------------------------

void SDesktopAgent::keyEvent(uint32_t keysym, bool down) {
  input_.key({keysym, down});
}

void SDesktopAgent::pointerEvent(rfb::Point pos, int buttonMask, bool relative) {
  input_.pointer({pos, static_cast<uint32_t>(buttonMask), relative});
}

void SDesktopAgent::resetInput() {
  // A true result from reset is passed on as SServer::inputRoom, so viewers whose input waited at
  // their connections send again.
  if (input_.reset() && server_) server_->inputRoom();
}

void SDesktopAgent::clientCutText(rfb::WireText text) {
  // Above 1 MiB (1048576 bytes) unsent, only a copy is kept; a newer text replaces the older one,
  // so at most one text waits.
  if (ipc_.unsentBytes() > kMaxUnsentToAgent) {
    waitingCutText_.emplace(text.data, text.length);
    return;
  }
  // A direct send drops any older waiting text, so it can never follow this newer one.
  waitingCutText_.reset();
  sendCutText(text);
}

void SDesktopAgent::sendCutText(rfb::WireText text) {
  am::sendLogged(vlog, "clientCutText",
                 [&] { am::writeBlobMsg(ipc_, am::kClientCutText, text.data, text.length); });
}

void SDesktopAgent::msgIpcWritable(io::MsgIpc&) {
  if (!waitingCutText_ || ipc_.unsentBytes() > kMaxUnsentToAgent) return;
  // The optional is emptied before sending, so the same text is sent only once.
  std::string text = std::move(*waitingCutText_);
  waitingCutText_.reset();
  sendCutText({text.data(), static_cast<int>(text.size())});
}

void SDesktopAgent::start(SServer* server) {
  server_ = server;
  // The view is given the current blank region before the server sees it.
  view_->blank = blank_;
  // A connected agent announces its buffer in answer to "start".
  if (ipc_.connected()) pixelsReady_ = false;
  server_->setPixelBuffer(view_.get());
  am::sendLogged(vlog, "start", [&] { am::writeNoFields(ipc_, am::kStart); });
  requestUpdateIfWanted();
}

void SDesktopAgent::stop() {
  // Without a desktop the agent drops input: what waits goes first.
  input_.flush();
  // With server_ null, readMsg drops the agent's reports until the next start.
  server_ = nullptr;
  am::sendLogged(vlog, "stop", [&] { am::writeNoFields(ipc_, am::kStop); });
}

void SDesktopAgent::fbUpdateRequest() {
  am::sendLogged(vlog, "fbUpdateRequest", [&] { am::writeNoFields(ipc_, am::kFbUpdateRequest); });
}

void SDesktopAgent::requestUpdateIfWanted() {
  // Together with the call after each update, this keeps one request in flight while a viewer
  // waits.
  if (server_ && server_->wantsUpdate()) fbUpdateRequest();
}

rfb::Rect SDesktopAgent::getRect() {
  return pb_->getRect();
}

// --- the agent's connection ------------------------------------------------------------------

void SDesktopAgent::accept(io::Io* io) {
  vlog.info("agent connected");
  // Clipboard text waiting for the old pipe is dropped and never sent to the new agent.
  waitingCutText_.reset();
  try {
    disconnectAgent();
    ipc_.accept(io);
    // ipc_ now owns the pipe; a null io tells the catch block to close ipc_ rather than shut down
    // the raw pipe.
    io = nullptr;
    // A new agent cancels a pending notice redraw, so it can't paint over that agent's buffer.
    captureFailTimer_.stop();
    // Parameters are sent before "start", so the agent has them when it begins capturing.
    if (params_) setAllParams();
    agentLog().attach(&ipc_, true);
    if (mgr_) mgr_->notifyConnected(true);
    if (server_) {
      // A server that started before this agent connected needs "start" repeated; until the
      // agent's setPixelBuffer, no update is sent.
      pixelsReady_ = false;
      am::writeNoFields(ipc_, am::kStart);
      requestUpdateIfWanted();
    }
  } catch (plat::Exception& e) {
    vlog.info("ioAccept: %s", e.str());
    if (io)
      io->shutdown(false, false);
    else
      ipc_.close(false);
  }
}

void SDesktopAgent::disconnectAgent() {
  // Without a connection there is nothing to close and the manager is not told twice.
  if (!ipc_.connected()) return;
  ipc_.close(false);
  resetInput();
  detachLog();
  if (mgr_) mgr_->notifyConnected(false);
}

void SDesktopAgent::detachLog() {
  agentLog().attach(&ipc_, false);
}

void SDesktopAgent::msgIpcClosed(io::MsgIpc&) {
  vlog.info("Agent has shutdown");
  detachLog();
  resetInput();
  // The notice is drawn only after 3000 ms, so a brief loss keeps the last picture.
  captureFailTimer_.start(kCaptureFailDelayMs);
  noPixelBufferTimer_.stop();
  // The blank region belonged to the lost agent and is cleared with it.
  blank_.clear();
  view_->blank = blank_;
  if (mgr_) {
    mgr_->notifyConnected(false);
    mgr_->agentLost();
  }
}

bool SDesktopAgent::timerFired(plat::Timer* timer) {
  if (timer == &noPixelBufferTimer_) {
    vlog.info("No valid PixelBuffer, shutting down agent connection");
    ipc_.close(true);
    return false;
  }
  // Capture-failure timer: redraw the notice and report the whole buffer changed, e.g. a 1920x1080
  // buffer gives the region (0,0)-(1920,1080).
  renderCaptureFailMsg();
  if (server_) {
    rfb::UpdateInfo ui;
    ui.changed = rfb::Region(pb_->getRect());
    server_->updateChanged(ui);
  }
  return false;
}

// --- the agent's messages --------------------------------------------------------------------

bool SDesktopAgent::readMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  std::string_view n(name);
  if (n == am::kFbUpdate) {
    if (!updateReader_.read(body)) return false;
    if (!server_) return true;
    // The agent's regions are only believed inside its screen.
    rfb::UpdateInfo ui = std::move(updateReader_.update);
    ui.clip(rfb::Region(pb_->getRect()));
    server_->updateChanged(ui);
    // Asks for the next update after each one a viewer may still want.
    requestUpdateIfWanted();
  } else if (n == am::kSetPixelBuffer) {
    readSetPixelBuffer(body);
  } else if (n == am::kInitRectAndPf) {
    am::RectAndPf m = am::readInitRectAndPf(body);
    // New geometry comes without shared memory, so the buffer counts as not ready until
    // setPixelBuffer.
    pixelsReady_ = false;
    replaceBuffer(std::make_unique<AgentPixelBuffer>(m.pf, m.rect, 0, nullptr));
  } else if (n == am::kSetColourMapEntries) {
    am::ColourMapEntries m = am::readSetColourMapEntries(body);
    int count = static_cast<int>(m.colours.size());
    vlog.debug("setColourMapEntries got %d colours starting at %d", count, m.first);
    // Colours fill consecutive entries: first 16 with 3 colours sets entries 16, 17 and 18, and
    // the server is told (16, 3).
    for (int i = 0; i < count; ++i)
      pb_->colourMap().setColour(m.first + i, m.colours[i]);
    if (server_) server_->setColourMapEntries(m.first, count);
  } else if (n == am::kServerCutText) {
    if (!blobReader_.read(body)) return false;
    rdr::Span text = blobReader_.data();
    vlog.debug("sending server cut text length %d", text.length);
    if (server_) server_->serverCutText({reinterpret_cast<const char*>(text.data), text.length});
    // The reader is reset after use so the next clipboard message starts empty.
    blobReader_.reset();
  } else if (n == am::kBell) {
    if (server_) server_->bell();
  } else if (n == am::kDesktopFailure) {
    am::DesktopFailure m = am::readDesktopFailure(body);
    vlog.info("desktopFailure: [%s] %s", m.typeName.c_str() ? m.typeName.c_str() : "",
              m.message.c_str() ? m.message.c_str() : "");
    // A desktop failure is not forwarded to the server; closing the channel counts as losing the
    // agent.
    ipc_.close(true);
  } else if (n == am::kCloseClients) {
    am::CloseClients m = am::readCloseClients(body);
    rfb::ConnClose close(m.reason.c_str(), m.typeName.c_str(), static_cast<int>(m.code));
    vlog.debug("closeClients: %s", close.str());
    if (server_) server_->closeClients(close);
  } else if (n == am::kSetCursorImage) {
    if (!cursorReader_.read(body)) return false;
    if (!server_) return true;
    if (!cursorReader_.hasCursor) {
      server_->setCursorImage(nullptr);
      return true;
    }
    const am::CursorImage& img = cursorReader_.image;
    rfb::CursorWithAlpha cursor(img.pf, img.rect);
    cursor.alphaThreshold = img.alphaThreshold;
    cursor.image.putPixels(img.rect, img.pixels.data());
    server_->setCursorImage(&cursor);
  } else if (n == am::kSetCursorPos) {
    rfb::Point p = am::readSetCursorPos(body);
    // A cursor inside the blank region is not shown to viewers.
    if (server_ && !blank_.contains(p)) server_->setCursorPos(p);
  } else if (n == am::kInputDone) {
    if (input_.done(am::readInputDone(body)) && server_) server_->inputRoom();
  } else if (n == am::kLocalInput) {
    if (server_) server_->localInput();
  } else if (n == am::kSetBlankRegion) {
    regionReader_.read(body);
    rfb::Region old = view_->blank;
    blank_ = std::move(regionReader_.region);
    view_->blank = blank_;
    if (server_) {
      rfb::UpdateInfo ui;
      // Both newly blanked and newly revealed areas are repainted: old (0,0)-(100,100) and new
      // (50,0)-(200,100) give (0,0)-(200,100), clipped to the buffer.
      ui.changed = old.united(blank_).intersected(rfb::Region(pb_->getRect()));
      server_->updateChanged(ui);
    }
  }
  return true;
}

void SDesktopAgent::readSetPixelBuffer(rdr::InStream& body) {
  am::SetPixelBuffer m = am::readSetPixelBuffer(body);
  char rect[64], pf[rfb::PixelFormat::printBufferSize] = "";
  snprintf(rect, sizeof(rect), "%dx%d at %d,%d", m.rect.width(), m.rect.height(), m.rect.x1,
           m.rect.y1);
  m.pf.print(pf);
  vlog.debug("setPixelBuffer %s stride %d pf %s", rect, m.stride, pf);

  std::unique_ptr<plat::SharedMem> shm;
  // Without a new section, the current buffer's shared memory is reused under the new geometry.
  if (m.newShm)
    shm = std::move(m.shm);
  else
    shm = pb_->takeSharedMem();
  if (!shm) {
    const char* why = m.newShm ? m.shmError.c_str() : "No new/existing shared memory";
    vlog.info("Error receiving shm: %s", why ? why : "");
    // The channel closes after 1000 ms unless a later setPixelBuffer brings memory; pixelsReady_
    // stays as it was.
    noPixelBufferTimer_.start(kNoPixelBufferMs);
    return;
  }
  noPixelBufferTimer_.stop();
  // Set before the new view is handed to the server.
  pixelsReady_ = true;
  // A section too small for the geometry throws here and closes the channel.
  replaceBuffer(std::make_unique<AgentPixelBuffer>(m.pf, m.rect, m.stride, std::move(shm)));
  if (server_ && !m.pf.trueColour) server_->setColourMapEntries(0, 0);
}

void SDesktopAgent::replaceBuffer(std::unique_ptr<AgentPixelBuffer> pb) {
  // The view is given the current blank region before anyone sees it.
  auto view = std::make_unique<rfb::BlankablePixelBuffer>(pb.get());
  view->blank = blank_;
  // The server drops its reference to the old view when it is handed the new one (here, the
  // only place that hands it over after start); until then both stay alive.
  std::unique_ptr<rfb::BlankablePixelBuffer> oldView = std::move(view_);
  std::unique_ptr<AgentPixelBuffer> oldPb = std::move(pb_);
  pb_ = std::move(pb);
  view_ = std::move(view);
  // The constructor's first call has no old view and no server, so nothing is handed over; oldPb
  // is freed only on return, after the server holds the new view.
  if (server_ && oldView) server_->setPixelBuffer(view_.get());
}

void SDesktopAgent::renderCaptureFailMsg() {
  // The notice counts as meaningful content, so the server may send it.
  pixelsReady_ = true;
  const rfb::Rect r = pb_->getRect();
  if (r.isEmpty()) return;
  try {
    const rfb::PixelFormat& pf = pb_->getPf();
    pb_->fillRect(r, pf.pixelFromRGB(rfb::Colour(0, 0, 0), pb_->getColourMap()));
    plat::SharedPtr<kdutil::Font> font = kdutil::chooseFont(240);
    if (!font) return;
    // The text stays 6 px from each edge: a 300x200 buffer gives (6,6)-(294,194).
    rfb::Rect inner(r.x1 + 6, r.y1 + 6, r.x2 - 6, r.y2 - 6);
    if (inner.isEmpty()) return;
    font->drawTextInRect(*pb_, plat::translate("svr_capture_fail_msg"), inner,
                         pf.pixelFromRGB(rfb::Colour(255, 255, 255), pb_->getColourMap()), 1, 1);
  } catch (plat::Exception& e) {
    // A drawing failure leaves the black fill in place and is logged only at debug level.
    vlog.debug("renderCaptureFailMsg: %s", e.str());
  }
}

// --- parameters ------------------------------------------------------------------------------

void SDesktopAgent::setParamGroup(plat::Configuration* group) {
  // Old callbacks go first; a null group ends the mirroring.
  paramCallbacks_.clear();
  params_ = group;
  if (!group) return;
  // One holder per parameter, so each later change reaches parameterChanged and then setParam.
  for (plat::ParameterIterator it(group, true); it.current(); it.next())
    paramCallbacks_.push_back(
        std::make_unique<plat::ConfigParameter::CallbackHolder>(it.current(), this));
}

namespace {
// Handed to writeSetParams to log a parameter whose value was truncated.
void logTruncated(const char* name) {
  vlog.debug("Parameter value truncated (%s)", name);
}
}  // namespace

void SDesktopAgent::setAllParams() {
  // Without a group, nothing is sent.
  if (!params_) return;
  std::vector<am::ParamEntry> entries;
  // The whole group goes in one message.
  for (plat::ParameterIterator it(params_, true); it.current(); it.next())
    entries.push_back({plat::String(it.current()->getName()), it.current()->getValueString(),
                       static_cast<uint32_t>(it.current()->getPriority())});
  am::sendLogged(vlog, "setAllParams", [&] { am::writeSetParams(ipc_, entries, logTruncated); });
}

void SDesktopAgent::setParam(const char* name, const char* value, int priority) {
  am::sendLogged(vlog, "setParam", [&] {
    am::writeSetParams(ipc_,
                       {{plat::String(name), plat::String(value), static_cast<uint32_t>(priority)}},
                       logTruncated);
  });
}

void SDesktopAgent::parameterChanged(plat::ConfigParameter* p, int) {
  // The priority argument is ignored; the parameter's own priority is sent.
  setParam(p->getName(), p->getValueString().c_str(), p->getPriority());
}

}  // namespace svr
