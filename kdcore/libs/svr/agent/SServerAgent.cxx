/*
 * Connects one server, reached through a MsgIpc, to an SDesktop. The server's messages are read in
 * readMsg and passed to the desktop, and the desktop's calls go back as agent messages. accept
 * replaces any earlier connection: it stops the desktop, sends the init messages with the
 * desktop's rectangle and pixel format, and then sends log records over the connection. started_
 * records whether the desktop runs. updatePending_ lets only one update request through until the
 * next update. Input events are counted and reported in batches by a zero-delay timer. The last
 * pixel buffer, shared memory and blank region are remembered so that unchanged state is not sent
 * again.
 */
#include <svr/agent/SServerAgent.h>

#include <io/LogDestIpc.h>
#include <plat/Assertion.h>
#include <plat/Configuration.h>
#include <plat/LogSrc.h>
#include <plat/SharedMem.h>
#include <rdr/InStream.h>
#include <rfb/ColourMap.h>
#include <rfb/ConnClose.h>
#include <rfb/Cursor.h>
#include <rfb/PixelBuffer.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace svr {

namespace params {
// When set, update requests, updates and cursor positions are logged one by one.
plat::BoolParameter agentDebugUpdates("_AgentDebugUpdates", "", false);
}  // namespace params

namespace am = agentmsg;

namespace {

plat::LogSrc vlog("SServerAgent");

}  // namespace

SServerAgent::SServerAgent(Callback* owner, SDesktop* desktop)
    : owner_(owner), desktop_(desktop), ipc_(this, "Server", false, true) {
  ipc_.replyBadMsg = true;
  // Only these seven message names are registered here.
  for (const char* name : {am::kStart, am::kStop, am::kFbUpdateRequest, am::kPointerEvent,
                           am::kKeyEvent, am::kClientCutText, am::kSetParams})
    ipc_.addReader(name, this);
}

SServerAgent::~SServerAgent() {
  // The owner is not told because it is the one ending this object. Log records stop going to the
  // connection before it is closed.
  stopDesktop(false);
  plat::LogDestIpc::instance().setIpc(nullptr);
  ipc_.removeReader(this);
  ipc_.close(false);
}

void SServerAgent::accept(io::Io* io) {
  // The previous connection is closed and its input count dropped before the new one is accepted.
  ipc_.close(false);
  // What the last server sent is no concern of the next.
  inputDoneTimer_.stop();
  inputDone_ = 0;
  stopDesktop(true);
  try {
    ipc_.accept(io);
    // From here on the connection owns io. Clearing the pointer lets the handler below tell a
    // failed accept, which shuts io down itself, from a later failure, which closes the
    // connection.
    io = nullptr;
    am::writeInit(ipc_);
    rfb::PixelFormat pf = rfb::PixelFormat::rgb888();
    // rgb888 is the fallback format if the desktop leaves pf unchanged.
    desktop_->getPixelFormat(pf);
    am::writeInitRectAndPf(ipc_, desktop_->getRect(), pf);
    // Logs are redirected only after the init messages have been sent.
    plat::LogDestIpc::instance().setIpc(&ipc_);
  } catch (plat::Exception& e) {
    vlog.info("%s", e.str());
    if (io)
      io->shutdown(false, false);
    else
      ipc_.close(false);
  }
}

void SServerAgent::stopDesktop(bool tellOwner) {
  // Does nothing when the desktop is not running, so the destructor, accept, Stop and a closed
  // connection may all call it.
  if (!started_) return;
  vlog.info("Stopping desktop");
  desktop_->stop();
  started_ = false;
  if (tellOwner && owner_) owner_->desktopStateChanged(this, false);
}

void SServerAgent::msgIpcClosed(io::MsgIpc&) {
  stopDesktop(true);
  plat::LogDestIpc::instance().setIpc(nullptr);
  if (owner_) owner_->serverDisconnected(this);
}

// --- the display's calls ---------------------------------------------------------------------

void SServerAgent::setPixelBuffer(const rfb::PixelBuffer* pb) {
  plat::SharedMem* shm = pb ? pb->getSharedMem() : nullptr;
  int64_t serial = shm ? shm->id : -1;
  rfb::Rect rect = pb ? pb->getRect() : rfb::Rect();
  rfb::PixelFormat pf = pb ? pb->getPf() : rfb::PixelFormat();
  bool newShm = serial != serial_;
  // The buffer counts as unchanged only when the pointer, shared-memory id (-1 when none),
  // rectangle and format all match. A null buffer is recorded, but nothing is sent for it.
  if (pb == pb_ && !newShm && rect == rect_ && pf.equal(pf_)) return;
  pb_ = pb;
  serial_ = serial;
  rect_ = rect;
  pf_ = pf;
  if (!pb) return;

  char pfText[rfb::PixelFormat::printBufferSize] = "";
  pf.print(pfText);
  vlog.info("setPixelBuffer %dx%d at %d,%d pf %s", rect.width(), rect.height(), rect.x1, rect.y1,
            pfText);
  if (!shm) {
    vlog.error("PB is not using shared memory");
    return;
  }
  pb->grabAll();
  // The stride defaults to the width, and getPixelsR overwrites it for a non-empty rectangle.
  int stride = rect.width();
  if (!rect.isEmpty()) pb->getPixelsR(rect, &stride);
  am::sendLogged(vlog,
                 [&] { am::writeSetPixelBuffer(ipc_, pf, rect, stride, newShm ? shm : nullptr); });
  // A count of 0 sends the whole colour map after each new buffer.
  setColourMapEntries(0, 0);
}

void SServerAgent::setColourMapEntries(int first, int count) {
  // Only buffers without true colour that have a colour map send anything.
  if (!pb_ || pb_->getPf().trueColour) return;
  const rfb::ColourMap* cm = pb_->getColourMap();
  if (!cm) return;
  vlog.debug("setColourMapEntries: %d,%d", first, count);
  // Example: first 0 with a map of 256 entries gives count 256.
  if (count == 0) count = cm->size() - first;
  PLAT_ASSERT_MSG(first >= 0 && first < 256 && count > 0 && first + count <= 256,
                  "firstColour >= 0 && firstColour < 256 && nColours > 0 && "
                  "firstColour+nColours <= 256 (%d, %d)",
                  first, count);
  std::vector<rfb::Colour> colours(count);
  for (int i = 0; i < count; ++i)
    cm->getColour(first + i, colours[i]);
  am::sendLogged(vlog, [&] { am::writeSetColourMapEntries(ipc_, first, colours); });
}

void SServerAgent::serverCutText(rfb::WireText text) {
  am::sendLogged(vlog, [&] { am::writeBlobMsg(ipc_, am::kServerCutText, text.data, text.length); });
}

void SServerAgent::bell() {
  am::sendLogged(vlog, [&] { am::writeNoFields(ipc_, am::kBell); });
}

void SServerAgent::desktopFailure(const plat::Exception& e) {
  vlog.debug("desktopFailure: [%s] %s", e.typeName(), e.str());
  // Queued log records reach the server before the failure ends the connection.
  plat::LogDestIpc::instance().flush();
  am::sendLogged(vlog, [&] { am::writeDesktopFailure(ipc_, e); });
}

void SServerAgent::closeClients(const rfb::ConnClose& reason) {
  am::sendLogged(
      vlog, [&] { am::writeCloseClients(ipc_, reason.text(), reason.typeName(), reason.code); });
}

void SServerAgent::updateChanged(const rfb::UpdateInfo& update) {
  // Clearing the flag lets the next update request reach the desktop.
  updatePending_ = false;
  const bool debug = params::agentDebugUpdates.getValue();
  if (debug) vlog.debug("fbUpdate, empty %d", update.isEmpty() ? 1 : 0);
  if (!update.isEmpty() && pb_) {
    // Changed and copied areas are grabbed into the buffer before the update is sent, so the
    // server finds those pixels there. An empty update is still sent.
    pb_->grabRegion(update.changed.united(update.copied));
    if (debug) vlog.debug("grabbed");
  }
  am::sendLogged(vlog, [&] { am::writeFbUpdate(ipc_, update); });
  if (debug) vlog.debug("sent fbUpdate");
}

void SServerAgent::setCursorImage(const rfb::Cursor* cursor) {
  am::sendLogged(vlog, [&] {
    if (!cursor) {
      am::writeSetCursorImage(ipc_, nullptr);
      return;
    }
    rfb::CursorWithAlpha alpha(rfb::PixelFormat::argb8888(), cursor->image.getRect());
    cursor->convertToAlpha(alpha);
    am::CursorImage image;
    image.pf = rfb::PixelFormat::argb8888();
    image.rect = alpha.image.getRect();
    image.alphaThreshold = alpha.alphaThreshold;
    // Four bytes per ARGB8888 pixel; a 32x32 cursor takes 4096 bytes.
    image.pixels.resize(static_cast<size_t>(image.rect.area()) * 4);
    alpha.image.getImage(image.pixels.data(), image.rect);
    am::writeSetCursorImage(ipc_, &image);
  });
}

void SServerAgent::setCursorPos(rfb::Point pos) {
  if (params::agentDebugUpdates.getValue()) vlog.debug("setCursorPos %d,%d", pos.x, pos.y);
  am::sendLogged(vlog, [&] { am::writeSetCursorPos(ipc_, pos); });
}

void SServerAgent::localInput() {
  am::sendLogged(vlog, [&] { am::writeNoFields(ipc_, am::kLocalInput); });
}

void SServerAgent::setBlankRegion(const rfb::Region& region) {
  // A region equal to the last one sent is skipped, and lastBlank_ changes only after the send.
  if (region == lastBlank_) return;
  am::sendLogged(vlog, [&] { am::writeRegionMsg(ipc_, am::kSetBlankRegion, region); });
  lastBlank_ = region;
}

// --- the server's messages -------------------------------------------------------------------

bool SServerAgent::readMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  std::string_view n(name);
  if (n == am::kStart) {
    vlog.info("Starting desktop");
    try {
      // A failed start is reported as a desktop failure and then rethrown. started_ stays false
      // and the owner is not told.
      desktop_->start(this);
    } catch (plat::Exception& e) {
      vlog.info("Starting desktop failed: %s", e.str());
      desktopFailure(e);
      throw;
    }
    started_ = true;
    if (owner_) owner_->desktopStateChanged(this, true);
  } else if (n == am::kStop) {
    stopDesktop(true);
  } else if (n == am::kFbUpdateRequest) {
    if (params::agentDebugUpdates.getValue())
      vlog.debug("fbUpdateRequest, duplicate %d", updatePending_ ? 1 : 0);
    // Repeated requests while one is pending are dropped; updateChanged clears the flag.
    if (!updatePending_) {
      updatePending_ = true;
      desktop_->fbUpdateRequest();
    }
  } else if (n == am::kPointerEvent) {
    am::PointerEvent ev = am::readPointerEvent(body);
    // The event is counted before it is passed on, so the InputDone message covers it.
    inputHandled();
    desktop_->pointerEvent(ev.pos, static_cast<int>(ev.buttonMask), ev.relative);
  } else if (n == am::kKeyEvent) {
    am::KeyEvent ev = am::readKeyEvent(body);
    inputHandled();
    desktop_->keyEvent(ev.keysym, ev.down);
  } else if (n == am::kClientCutText) {
    // When the reader's read returns false, readMsg returns false and the desktop is not called.
    // The reader is reset only after its text has been passed on.
    if (!blobReader_.read(body)) return false;
    rdr::Span text = blobReader_.data();
    desktop_->clientCutText({reinterpret_cast<const char*>(text.data), text.length});
    blobReader_.reset();
  } else if (n == am::kSetParams) {
    if (!paramsReader_.read(body)) return false;
    applyParams(paramsReader_.entries);
  }
  return true;
}

void SServerAgent::inputHandled() {
  ++inputDone_;
  // The zero-delay timer starts once per burst. Example: three key events handled before it fires
  // are reported as one InputDone of 3.
  if (!inputDoneTimer_.isRunning()) inputDoneTimer_.start(0);
}

bool SServerAgent::timerFired(plat::Timer*) {
  // The count is read and zeroed in one step. Returning false leaves the timer stopped until the
  // next input starts it again.
  const uint32_t done = std::exchange(inputDone_, 0);
  am::sendLogged(vlog, [&] { am::writeInputDone(ipc_, done); });
  return false;
}

void SServerAgent::applyParams(const std::vector<am::ParamEntry>& entries) {
  for (const am::ParamEntry& e : entries) {
    const char* name = e.name.c_str() ? e.name.c_str() : "";
    plat::ConfigParameter* p = plat::Configuration::global()->get(name);
    if (!p) {
      vlog.error("Unknown parameter '%s'", name);
      continue;
    }
    const char* value = e.value.c_str() ? e.value.c_str() : "";
    // A default-priority entry resets the parameter to its local default. If that default's text
    // differs from the one sent, a mismatch is logged.
    if (e.priority == plat::kPriorityDefault) {
      p->resetToDefault(true);
      plat::String local = p->getDefaultValueString();
      if (strcmp(local.c_str() ? local.c_str() : "", value) != 0)
        vlog.error("Bad default for parameter '%s': '%s' != '%s'", name, value, local.c_str());
      continue;
    }
    for (const auto& [priority, text] : p->getValueStrings())
      if (priority > plat::kPriorityDefault) p->unset(priority, false);
    p->setFromString(value, static_cast<int>(e.priority));
  }
}

}  // namespace svr
