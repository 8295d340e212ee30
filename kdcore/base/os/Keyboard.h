// Keyboard and pointer input injected into the X display with XTest.
//
// Keys are X keycodes; the keyboard remembers which ones it holds down so that they can all be
// released together. The layout functions find the key and the modifiers that type a keysym in
// one XKB group (a layout), and what a key types.
#pragma once

#include <plat/KeyStateModifier.h>
#include <plat/String.h>
#include <rfb/DeadKeyUtil.h>
#include <rfb/Rect.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace os {

class XDisplay;

// Modifier bits of a key scan and of sendKeyWithModifiers.
constexpr uint32_t keyModShift = 0x1;
constexpr uint32_t keyModCtrl = 0x2;
constexpr uint32_t keyModAltGr = 0x4;  // the third shift level (ISO_Level3_Shift)
constexpr uint32_t keyModAlt = 0x100;

class Keyboard : public plat::KeyStateModifier::Callback {
 public:
  // The display must outlive the keyboard; both belong to the injecting thread.
  explicit Keyboard(const XDisplay& dpy);
  ~Keyboard() override;

  void keyEvent(uint32_t keycode, bool down) override { sendKey(keycode, down); }
  bool isKeyDown(uint32_t keycode) const;
  // Keys the desktop keeps for itself: Tab with Alt, Escape with Alt or Ctrl, Print, the Super
  // keys and the launch keys.
  bool isSystemShortcut(uint32_t keycode) const;
  void sendKey(uint32_t keycode, bool down);
  void releaseAll();
  // On a press, first brings Ctrl, AltGr, Alt and Shift into the state the modifier bits ask
  // for, and afterwards undoes that in reverse order; a release touches no modifier.
  void sendKeyWithModifiers(uint32_t keycode, uint32_t modifiers, bool down);

  // The key and modifiers (bits 8 and up) that type the keysym in the group; -1 when none does.
  int keyScan(uint32_t keysym, int group) const;
  // The virtual key (low byte) and shift state (0x100: Shift) that type the character, as the
  // user interface's keys report them: letters (by their capital), digits and the space, in any
  // layout; -1 for other characters.
  static int vkKeyScan(uint32_t ucs);
  // The keysym the key types with those modifiers in the group; 0 when none.
  uint32_t keysymFor(uint32_t keycode, uint32_t modifiers, int group) const;
  // The character a key scan types, 0 for none or for a dead key.
  uint32_t charForKeyScan(int scan, int group) const;
  // The first group that can type the character, -1 when none can.
  int findLayoutForChar(uint32_t ucs) const;
  int currentGroup() const;
  int numGroups() const;
  // Makes the group the keyboard's layout (XKB locked group) and waits until the server has it.
  void lockGroup(int group);
  bool isCapsLockOn() const;
  // The keysym the key types in the keyboard's present state (modifiers, locks and group).
  uint32_t keysymNow(uint32_t keycode) const;
  // Types a keysym that no key has: maps it onto a key without keysyms of its own, then taps
  // that key. The key keeps the keysym (so that clients still reading the press see it) until
  // it is needed for another keysym or the keyboard is destroyed. False when no key is free.
  bool tapWithSpareKey(uint32_t keysym);
  // The layout names of the groups ("us", "de"), from the XKB rules names.
  std::vector<plat::String> layoutNames() const;

  // The keycode of a keysym's key at any level, 0 when none.
  uint32_t keycodeOf(uint32_t keysym) const;
  const std::set<uint32_t>& pressed() const { return pressed_; }

 private:
  void restoreSpareKeys();

  const XDisplay& dpy_;
  std::set<uint32_t> pressed_;
  // Keys lent to keysyms by tapWithSpareKey, in the order they were lent (oldest first).
  std::vector<std::pair<uint32_t, uint32_t>> spare_;
  uint32_t shiftL_, shiftR_, ctrlL_, ctrlR_, altL_, altR_, altGr_;
};

// One XKB group of the keyboard as the dead-key search sees it.
class KeyboardLayoutX11 : public rfb::KeyboardLayout {
 public:
  KeyboardLayoutX11(const Keyboard& keyboard, int group);
  const char* layoutName() const override { return name_.c_str(); }
  bool hasKeysym(uint32_t keysym) const override { return keyboard_.keyScan(keysym, group_) != -1; }

 private:
  const Keyboard& keyboard_;
  int group_;
  plat::String name_;
};

// Pointer flags, as the agent's pointer events give them.
constexpr uint32_t mouseMove = 0x1;
constexpr uint32_t mouseLeftDown = 0x2, mouseLeftUp = 0x4;
constexpr uint32_t mouseRightDown = 0x8, mouseRightUp = 0x10;
constexpr uint32_t mouseMiddleDown = 0x20, mouseMiddleUp = 0x40;
constexpr uint32_t mouseWheel = 0x800, mouseHWheel = 0x1000;
constexpr uint32_t mouseAbsolute = 0x8000;
constexpr int wheelDelta = 120;

// The absolute pointer coordinate 0..65535 of position p on an axis starting at origin with
// size pixels, and the pixel it stands for.
int absolutePointerCoord(int p, int origin, int size);
int pointerPixel(int coord, int origin, int size);

// Moves the pointer (absolute: to p on the virtual screen; else by p), then presses or releases
// the buttons the flags name and turns the wheel by data (multiples of 120, positive away from
// the user).
void sendMouseInput(const XDisplay& dpy, rfb::Point p, uint32_t flags, int data);

// Ctrl+Alt+Del as a secure attention sequence does not exist on X11: logs "Not supported" and
// returns false.
bool simulateSas(int mode);

}  // namespace os
