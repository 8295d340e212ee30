// A connection's input, gated by the settings and the session's permission letters, and the
// small services it gives the viewer: clipboard, bell, desktop name, preferred encoding.

#include <svr/SConn.h>

#include <svr/SDesktop.h>
#include <svr/SServerRfb.h>
#include <svr/ServerParams.h>

#include <rfb/Encoder.h>
#include <rfb/Proto.h>

#include <algorithm>
#include <vector>

namespace svr {

// Gates the viewer's keys, pointer and clipboard by the accept settings and the session's letters
// k, p and c, queues accepted input in heldInput_ and passes it on while the desktop takes more.
// pressedKeys_ follows what the viewer sent, and keysDown_ follows what deliver actually handed to
// the desktop, so releaseKeys lets go of exactly the desktop's keys. Clipboard, bell and name go
// out only once initialised, and a failed write closes the connection.
void SConn::keyEvent(rfb::SConnection*, uint32_t keysym, bool down) {
  restartInactivityTimer();
  if (!params::acceptKeyEvents.getValue() || !grants('k')) return;
  // A viewer can only release keys it pressed itself.
  if (down)
    pressedKeys_.insert(keysym);
  else if (pressedKeys_.erase(keysym) == 0)
    return;
  heldInput_.key({keysym, down});
  passInput();
}

void SConn::pointerEvent(rfb::SConnection*, rfb::Point pos, int buttonMask, bool relative) {
  // Any pointer event, even one refused below, keeps the pointer-activity timer running for a
  // second; needsRenderedCursor reads it.
  timers_[pointerActivityTimer].timer.start(1000);
  restartInactivityTimer();
  if (!params::acceptPointerEvents.getValue() || !grants('p')) return;
  // Recorded before the event is queued, so the cursor decision sees the newest position even
  // while the event still waits.
  relative_ = relative;
  lastPointerPos_ = pos;
  heldInput_.pointer({pos, static_cast<uint32_t>(buttonMask), relative});
  passInput();
}

bool SConn::passInput(int max) {
  SDesktop* desktop = server_->desktop();
  // Stops at max, an empty queue or a full desktop; the rest stays in order for the next call.
  for (; max > 0 && !heldInput_.empty() && !desktop->inputFull(); --max)
    deliver(heldInput_.take());
  const int waiting = heldInput_.size();
  // Hysteresis: reading stops at 32768 waiting events and resumes only at 16384 or fewer, so it
  // does not flip on every event.
  if (waiting >= kMaxHeldInput)
    holdReading(true);
  else if (waiting <= kMaxHeldInput / 2)
    holdReading(false);
  return waiting > 0;
}

void SConn::deliver(const InputBacklog::Event& e) {
  if (!e.isKey) {
    server_->handlePointerEvent(this, e.pointer.pos, static_cast<int>(e.pointer.buttonMask),
                                e.pointer.relative);
    return;
  }
  // keysDown_ changes only here, as events reach the desktop.
  if (e.key.down)
    keysDown_.insert(e.key.keysym);
  else
    keysDown_.erase(e.key.keysym);
  server_->handleKeyEvent(this, e.key.keysym, e.key.down);
}

void SConn::clientCutText(rfb::Connection*, rfb::WireText text) {
  if (!params::acceptCutText.getValue() || !grants('c')) return;
  server_->handleCutText(this, text);
}

void SConn::releaseKeys() {
  // Keys still waiting would press again what is let go here.
  heldInput_.dropKeys();
  pressedKeys_.clear();
  // Copied and cleared before the releases go, so hasKeyDown already answers false for each key
  // being released.
  const std::vector<uint32_t> keys(keysDown_.begin(), keysDown_.end());
  keysDown_.clear();
  for (uint32_t keysym : keys)
    server_->handleKeyEvent(this, keysym, false);
}

void SConn::dropInput() {
  // Once the connection has ended nothing more of it reaches the desktop, and nothing it
  // pressed there stays down.
  heldInput_.clear();
  releaseKeys();
  server_->releasePointerOf(this);
}

void SConn::sendCutText(rfb::WireText text) {
  if (state != stateInitialised || !params::sendCutText.getValue() || !grants('c')) return;
  if (congested()) {
    // Only the newest text waits; drained sends it later.
    waitingCutText_.emplace(text.data, text.length);
    return;
  }
  waitingCutText_.reset();
  try {
    writer()->writeServerCutText(text);
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

void SConn::sendBell() {
  if (state != stateInitialised) return;
  try {
    writer()->writeBell();
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

void SConn::nameChanged() {
  // An unchanged name writes nothing; a new one is kept even before initialisation.
  if (name == server_->name()) return;
  name = server_->name();
  if (state != stateInitialised) return;
  try {
    writer()->writeDesktopName();
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

aud::AudioSource* SConn::getAudioSource(rfb::SConnection*) {
  return grants('l') ? server_->audioSource() : nullptr;
}

void SConn::audioSourceChanged() {
  if (!active()) return;
  try {
    if (rfb::SProto* p = sproto()) p->mediaSourcesChanged();
  } catch (plat::Exception& e) {
    closeFor(e);
  }
}

int SConn::preferredEncoding(rfb::SConnection*, std::span<const int32_t> encodings) {
  const int number = rfb::encodingNum(params::serverPreferredEncoding.getChoice());
  // A negative number gives -1, as does a choice the viewer did not list.
  if (number < 0) return -1;
  return std::find(encodings.begin(), encodings.end(), number) != encodings.end() ? number : -1;
}

}  // namespace svr
