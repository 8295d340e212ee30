// Receivers of a viewer's input and the chain that carries it to the desktop. A feature that
// wants to see or hold back input derives from InputFilter, overrides what it intercepts and
// passes the rest on.

#pragma once

#include <rfb/Connection.h>
#include <rfb/Rect.h>

#include <cstdint>

namespace rfb {

class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual void keyEvent(uint32_t keysym, bool down) {}
  virtual void pointerEvent(Point pos, int buttonMask, bool relative) {}
  // UTF-8 text.
  virtual void clientCutText(WireText text) {}
};

// Passes everything to the next handler, when there is one.
class InputFilter : public InputHandler {
 public:
  void keyEvent(uint32_t keysym, bool down) override {
    if (next) next->keyEvent(keysym, down);
  }
  void pointerEvent(Point pos, int buttonMask, bool relative) override {
    if (next) next->pointerEvent(pos, buttonMask, relative);
  }
  void clientCutText(WireText text) override {
    if (next) next->clientCutText(text);
  }

  InputHandler* next = nullptr;
};

// The end of a chain: passes everything to its target instead of the next handler.
class InputFilter2Handler : public InputFilter {
 public:
  explicit InputFilter2Handler(InputHandler* target = nullptr) : target(target) {}
  void keyEvent(uint32_t keysym, bool down) override {
    if (target) target->keyEvent(keysym, down);
  }
  void pointerEvent(Point pos, int buttonMask, bool relative) override {
    if (target) target->pointerEvent(pos, buttonMask, relative);
  }
  void clientCutText(WireText text) override {
    if (target) target->clientCutText(text);
  }

  InputHandler* target;
};

}  // namespace rfb
