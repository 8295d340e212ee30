// The viewer's key events typed on the desktop's keyboard: keys that type no character by their
// key, characters through the present layout (with Shift and AltGr as it needs), accents through
// its dead keys, other layouts by switching to them, and as a last resort a spare key that is
// given the keysym. Ctrl+Alt+Del is reported to the owner, never typed; Win+L locks the session.
//
// Main thread of the agent only.
#pragma once

#include <rfb/DeadKeyUtil.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace os {
class Keyboard;
class XDisplay;
}  // namespace os

namespace svr {

class SKeyboard {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void ctrlAltDelPressed(SKeyboard* keyboard) = 0;
  };

  // owner may be null. keyboard null: one of its own on $DISPLAY.
  SKeyboard(Callback* owner, os::Keyboard* keyboard = nullptr);
  // Releases every key the keyboard holds down.
  ~SKeyboard();
  SKeyboard(const SKeyboard&) = delete;
  SKeyboard& operator=(const SKeyboard&) = delete;

  void keyEvent(uint32_t keysym, bool down);
  void injectKey(uint32_t keysym, bool down);
  // Takes the layout (XKB group) the keyboard has now.
  void refreshLayout();
  void setLayout(int layout);

  int layout() const { return layout_; }
  const std::vector<uint32_t>& deadChars() const { return deadChars_; }

 private:
  bool isDown(uint32_t keysym) const;
  bool ctrlDown() const;
  bool altDown() const;
  bool winDown() const;
  void tapKey(int scan);
  void injectCharacter(uint32_t keysym, uint32_t c, bool down);
  // One attempt of typing c; false when nothing typed it.
  bool typeOnLayout(uint32_t keysym, uint32_t c, bool down, bool* done);
  void lockWorkstation();
  // The key and modifiers that type the keysym on the present layout, -1 when none.
  int scanFor(uint32_t keysym) const;

  Callback* owner_;
  std::unique_ptr<os::XDisplay> ownDisplay_;
  std::unique_ptr<os::Keyboard> ownKeyboard_;
  os::Keyboard* keyboard_;
  rfb::DeadKeyUtil deadKeys_;
  std::vector<uint32_t> deadChars_;
  int layout_ = -1;  // matches no layout
};

}  // namespace svr
