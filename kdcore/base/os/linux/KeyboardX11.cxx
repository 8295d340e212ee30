/*
 * Injects keyboard and pointer input into the X server through XTEST, and answers questions about
 * its XKB keymap. Keyboard looks up the keycodes of Shift, Ctrl, Alt and AltGr once, tracks the
 * keys it holds down so that releaseAll can let them go, and lends unused keycodes to keysyms that
 * no key produces, clearing those mappings in its destructor. A key scan packs a keycode into the
 * low byte and modifier bits (keyModShift and the rest) from bit 8 up. keyScan builds scans, and
 * charForKeyScan reads them back through keysymFor. Each keymap query fetches a fresh copy of the
 * map through XkbMap.
 */
#include <os/Keyboard.h>
#include <os/linux/XDisplay.h>

#include <plat/LogSrc.h>
#include <rfb/Keysym.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace os {

namespace {

plat::LogSrc vlog("KeyUtil");
plat::LogSrc sasLog("CtrlAltDel");

// Ends every injection, of keys and of the pointer alike, with a round trip rather than a flush:
// the server has then handled the event before anyone reads its effect on another connection
// (the cursor position sent to viewers, the keyboard state, the focused client's input).
void injected(const XDisplay& dpy) {
  XSync(dpy.get(), False);
}

// Owns one client-side copy of the core keyboard's map and frees it on scope exit. It throws
// rather than leave xkb null, so every user can dereference it directly.
struct XkbMap {
  XkbDescPtr xkb;
  explicit XkbMap(Display* d) : xkb(XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd)) {
    if (!xkb) throw plat::Exception("XkbGetMap failed");
  }
  ~XkbMap() { XkbFreeKeyboard(xkb, 0, True); }
};

// X modifier masks and the modifier bits of key scans: Mod5 is the third level (AltGr) and
// Mod1 Alt in the usual keymaps.
struct ModPair {
  unsigned mask;
  uint32_t bit;
};
constexpr ModPair modPairs[] = {{ShiftMask, keyModShift},
                                {ControlMask, keyModCtrl},
                                {Mod5Mask, keyModAltGr},
                                {Mod1Mask, keyModAlt}};

// Maps an X modifier state to key-scan bits through modPairs. For example, ShiftMask|Mod5Mask
// gives keyModShift|keyModAltGr, and masks outside the table, such as Lock, are dropped.
uint32_t toModBits(unsigned mask) {
  uint32_t m = 0;
  for (const ModPair& p : modPairs)
    if (mask & p.mask) m |= p.bit;
  return m;
}

// The inverse of toModBits. It turns key-scan bits back into a core state for XkbTranslateKeyCode.
unsigned toXMask(uint32_t m) {
  unsigned mask = 0;
  for (const ModPair& p : modPairs)
    if (m & p.bit) mask |= p.mask;
  return mask;
}

// The modifiers that select a level of a key type, or -1 when only Caps Lock reaches it.
int levelMods(XkbKeyTypePtr type, int level) {
  // Level 0 needs no modifiers, whatever the type's map says. For higher levels, the first active
  // entry that does not involve Lock wins.
  if (level == 0) return 0;
  for (int i = 0; i < type->map_count; i++) {
    const XkbKTMapEntryRec& e = type->map[i];
    if (e.active && e.level == level && !(e.mods.mask & LockMask))
      return static_cast<int>(toModBits(e.mods.mask));
  }
  return -1;
}

}  // namespace

// Without XTEST, no key or pointer event could be faked, so construction fails outright.
Keyboard::Keyboard(const XDisplay& dpy) : dpy_(dpy) {
  int event, error, major, minor;
  if (!XTestQueryExtension(dpy.get(), &event, &error, &major, &minor))
    throw plat::Exception("The X server cannot inject input (XTEST)");
  // XKeysymToKeycode gives 0 when no key carries the keysym. sendKey and isKeyDown both treat 0 as
  // "no key", so a missing modifier is simply never pressed.
  shiftL_ = keycodeOf(XK_Shift_L);
  shiftR_ = keycodeOf(XK_Shift_R);
  ctrlL_ = keycodeOf(XK_Control_L);
  ctrlR_ = keycodeOf(XK_Control_R);
  altL_ = keycodeOf(XK_Alt_L);
  altR_ = keycodeOf(XK_Alt_R);
  altGr_ = keycodeOf(XK_ISO_Level3_Shift);
}

// Takes the lent keycodes back, so the server's keymap does not keep keysyms mapped for a client
// that has gone.
Keyboard::~Keyboard() {
  restoreSpareKeys();
}

uint32_t Keyboard::keycodeOf(uint32_t keysym) const {
  return XKeysymToKeycode(dpy_.get(), keysym);
}

bool Keyboard::isKeyDown(uint32_t keycode) const {
  // XQueryKeymap reports 256 keys as 32 bytes of bits. Keycode 37, for example, is bit 5 of byte
  // 4.
  if (!keycode || keycode > 255) return false;
  char keys[32];
  XQueryKeymap(dpy_.get(), keys);
  return keys[keycode / 8] & (1 << (keycode % 8));
}

bool Keyboard::isSystemShortcut(uint32_t keycode) const {
  // Only the unshifted symbol of group 0 is checked, so the answer does not depend on the layout
  // that is active.
  KeySym k = XkbKeycodeToKeysym(dpy_.get(), static_cast<KeyCode>(keycode), 0, 0);
  bool alt = isKeyDown(altL_) || isKeyDown(altR_);
  bool ctrl = isKeyDown(ctrlL_) || isKeyDown(ctrlR_);
  switch (k) {
    case XK_Tab:
      return alt;
    case XK_Escape:
      return alt || ctrl;
    case XK_Print:
    case XK_Super_L:
    case XK_Super_R:
    case 0x1008ff19:  // XF86Mail
    case 0x1008ff32:  // XF86AudioMedia
    case 0x1008ff33:  // XF86MyComputer
    case 0x1008ff1d:  // XF86Calculator
      return true;
    default:
      return false;
  }
}

void Keyboard::sendKey(uint32_t keycode, bool down) {
  vlog.verbose("keycode 0x%x %s", keycode, down ? "down" : "up");
  // Out-of-range keycodes are dropped before pressed_ is touched, so pressed_ only holds keys that
  // were really injected.
  if (!keycode || keycode > 255) return;
  if (down)
    pressed_.insert(keycode);
  else
    pressed_.erase(keycode);
  XTestFakeKeyEvent(dpy_.get(), keycode, down, CurrentTime);
  injected(dpy_);
}

void Keyboard::releaseAll() {
  // Each sendKey with down false erases the key from pressed_, so the loop ends once every key is
  // released.
  while (!pressed_.empty())
    sendKey(*pressed_.begin(), false);
}

void Keyboard::sendKeyWithModifiers(uint32_t keycode, uint32_t m, bool down) {
  plat::KeyStateModifier mods(this);
  if (down) {
    // AltGr counts as Alt here, so if any Alt-like key is already held, neither AltGr nor Alt is
    // added.
    bool altDown = isKeyDown(altL_) || isKeyDown(altR_) || (altGr_ && isKeyDown(altGr_));
    if ((m & keyModCtrl) && !isKeyDown(ctrlL_) && !isKeyDown(ctrlR_)) mods.setKey(ctrlL_, true);
    if ((m & keyModAltGr) && !altDown) mods.setKey(altGr_, true);
    if ((m & keyModAlt) && !altDown) mods.setKey(altL_, true);
    bool shiftL = isKeyDown(shiftL_), shiftR = isKeyDown(shiftR_);
    if ((m & keyModShift) && !shiftL && !shiftR) mods.setKey(shiftL_, true);
    // A scan without Shift must not be typed while the user holds Shift, so held Shift keys are
    // released through mods. Key-up events change no modifiers.
    if (!(m & keyModShift)) {
      if (shiftL) mods.setKey(shiftL_, false);
      if (shiftR) mods.setKey(shiftR_, false);
    }
  }
  sendKey(keycode, down);
}

int Keyboard::vkKeyScan(uint32_t ucs) {
  // Lower-case letters scan as their capital with no modifiers. Upper-case ones get 0x100, so 'A'
  // gives 0x141. Digits and space scan as themselves, and every other character gives -1.
  if (ucs >= 'a' && ucs <= 'z') return static_cast<int>(ucs - 'a' + 'A');
  if (ucs >= 'A' && ucs <= 'Z') return 0x100 | static_cast<int>(ucs);
  if ((ucs >= '0' && ucs <= '9') || ucs == ' ') return static_cast<int>(ucs);
  return -1;
}

int Keyboard::keyScan(uint32_t keysym, int group) const {
  XkbMap map(dpy_.get());
  XkbDescPtr xkb = map.xkb;
  // The key that needs the fewest modifiers: a dead key at the first level rather than the same
  // dead key behind AltGr elsewhere.
  int best = -1;
  // The result is kc | (mods << 8). If a keysym sits at level 1 behind Shift and also at level 2
  // behind Shift+AltGr, the first wins because its modifiers have fewer bits.
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; kc++) {
    // Keys with fewer groups than asked for cannot produce the keysym in that group.
    if (group >= XkbKeyNumGroups(xkb, kc)) continue;
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
    for (int level = 0; level < type->num_levels; level++) {
      if (XkbKeySymEntry(xkb, kc, level, group) != keysym) continue;
      int mods = levelMods(type, level);
      // A level reached only through Caps Lock cannot be typed from a scan, so it is skipped.
      if (mods < 0) continue;
      if (best == -1 || __builtin_popcount(mods) < __builtin_popcount(best >> 8))
        best = kc | (mods << 8);
      // No candidate can beat zero modifiers, so the scan stops at the first unmodified match.
      if (mods == 0) return best;
    }
  }
  return best;
}

uint32_t Keyboard::keysymFor(uint32_t keycode, uint32_t modifiers, int group) const {
  XkbMap map(dpy_.get());
  unsigned modsOut = 0;
  KeySym k = 0;
  // Combines the scan's modifiers and the group into one core state, which is how
  // XkbTranslateKeyCode expects both.
  unsigned state = XkbBuildCoreState(toXMask(modifiers), group);
  if (!XkbTranslateKeyCode(map.xkb, static_cast<KeyCode>(keycode), state, &modsOut, &k)) return 0;
  return static_cast<uint32_t>(k);
}

uint32_t Keyboard::charForKeyScan(int scan, int group) const {
  if (scan < 0) return 0;
  // Splits the scan back into keycode (low byte) and modifiers (the rest). A negative scan means
  // keyScan found nothing.
  uint32_t k = keysymFor(scan & 0xff, static_cast<uint32_t>(scan) >> 8, group);
  // Dead keys yield no character by themselves, so they map to 0.
  return rfb::isDeadKeysym(k) ? 0 : rfb::keysymToUcs(k);
}

int Keyboard::findLayoutForChar(uint32_t ucs) const {
  uint32_t keysym = rfb::ucsToKeysym(ucs);
  if (!keysym) return -1;
  // Returns the first group that can type the character.
  for (int g = 0, groups = numGroups(); g < groups; g++) {
    if (keyScan(keysym, g) != -1) return g;
    // A character may sit on a key under its legacy keysym or under the Unicode-range keysym, so
    // the second form is tried when the two differ.
    if (keysym < rfb::keysymUnicodeBase && keyScan(rfb::keysymUnicodeBase | ucs, g) != -1) return g;
  }
  return -1;
}

int Keyboard::currentGroup() const {
  XkbStateRec state;
  if (XkbGetState(dpy_.get(), XkbUseCoreKbd, &state) != Success) return 0;
  // A keymap with fewer groups than before (setxkbmap) can leave the group past its last one;
  // keys then wrap it round.
  return state.group % numGroups();
}

// Returns the largest group count of any key, at least 1, so callers can divide by it.
int Keyboard::numGroups() const {
  XkbMap map(dpy_.get());
  int groups = 1;
  for (int kc = map.xkb->min_key_code; kc <= map.xkb->max_key_code; kc++)
    groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(map.xkb, kc)));
  return groups;
}

void Keyboard::lockGroup(int group) {
  XkbLockGroup(dpy_.get(), XkbUseCoreKbd, static_cast<unsigned>(group));
  // Syncs so that the locked group is in effect before the next injected key is interpreted.
  dpy_.sync();
}

bool Keyboard::isCapsLockOn() const {
  XkbStateRec state;
  if (XkbGetState(dpy_.get(), XkbUseCoreKbd, &state) != Success) return false;
  // Reports only Lock latched as a locked modifier. Holding Caps Lock down does not count.
  return state.locked_mods & LockMask;
}

uint32_t Keyboard::keysymNow(uint32_t keycode) const {
  XkbStateRec state;
  if (XkbGetState(dpy_.get(), XkbUseCoreKbd, &state) != Success) return 0;
  XkbMap map(dpy_.get());
  unsigned modsOut = 0;
  KeySym k = 0;
  // Uses the server's live modifiers and group, so the result is what pressing keycode would type
  // now.
  unsigned core = XkbBuildCoreState(state.mods, state.group);
  if (!XkbTranslateKeyCode(map.xkb, static_cast<KeyCode>(keycode), core, &modsOut, &k)) return 0;
  return static_cast<uint32_t>(k);
}

bool Keyboard::tapWithSpareKey(uint32_t keysym) {
  Display* d = dpy_.get();
  uint32_t keycode = 0;
  // A keysym that is already lent reuses its keycode, with no keymap change.
  for (auto& [kc, sym] : spare_)
    if (sym == keysym) keycode = kc;
  if (!keycode) {
    // A key no group gives a keysym, from the top down; after a few, the oldest is reused.
    constexpr size_t poolSize = 4;
    // With four keycodes lent, the oldest one is remapped. Erasing it and appending it again keeps
    // spare_ in order of mapping.
    if (spare_.size() >= poolSize) {
      keycode = spare_.front().first;
      spare_.erase(spare_.begin());
    } else {
      XkbMap map(d);
      // Searches from the highest keycode down and skips keycodes already lent.
      for (int kc = map.xkb->max_key_code; kc >= map.xkb->min_key_code && !keycode; kc--) {
        bool lent = std::any_of(spare_.begin(), spare_.end(),
                                [&](const auto& s) { return s.first == uint32_t(kc); });
        if (!lent && XkbKeyNumSyms(map.xkb, kc) == 0) keycode = kc;
      }
      if (!keycode) return false;
    }
    // Both levels get the keysym, so a held Shift does not change what the key types.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(d, static_cast<int>(keycode), 2, syms, 1);
    spare_.emplace_back(keycode, keysym);
    // Syncs so that the server has applied the mapping before the key press it serves arrives.
    dpy_.sync();
  }
  sendKey(keycode, true);
  sendKey(keycode, false);
  return true;
}

void Keyboard::restoreSpareKeys() {
  for (auto& [kc, sym] : spare_) {
    KeySym none = NoSymbol;
    // One NoSymbol per keycode leaves the key with no symbols again, so a later tapWithSpareKey
    // can find it free.
    XChangeKeyboardMapping(dpy_.get(), static_cast<int>(kc), 1, &none, 1);
  }
  if (!spare_.empty()) XFlush(dpy_.get());
  spare_.clear();
}

std::vector<plat::String> Keyboard::layoutNames() const {
  // Rules, model, layouts, variants and options, each ended by a NUL.
  std::string names = dpy_.rootString("_XKB_RULES_NAMES");
  // For "evdev\0pc105\0us,de\0\0\0", fields holds evdev, pc105, "us,de" and two empty strings.
  std::vector<std::string> fields;
  for (size_t start = 0, end; start < names.size(); start = end + 1) {
    end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    fields.push_back(names.substr(start, end - start));
  }
  std::vector<plat::String> layouts;
  if (fields.size() < 3) return layouts;
  // Splits the layouts field at commas: "us,de" gives us and de. The <= lets a trailing comma give
  // a final empty name, and an empty field gives no names.
  for (size_t start = 0, end; start <= fields[2].size() && !fields[2].empty(); start = end + 1) {
    end = fields[2].find(',', start);
    if (end == std::string::npos) end = fields[2].size();
    layouts.emplace_back(fields[2].c_str() + start, static_cast<int>(end - start));
  }
  return layouts;
}

KeyboardLayoutX11::KeyboardLayoutX11(const Keyboard& keyboard, int group)
    : keyboard_(keyboard), group_(group) {
  std::vector<plat::String> names = keyboard.layoutNames();
  // A group past the listed layouts gets an empty name.
  name_ = group < static_cast<int>(names.size()) ? names[group] : plat::String("");
}

int absolutePointerCoord(int p, int origin, int size) {
  // A zero size gives 0 rather than dividing by zero below. The origin itself maps to 0.
  if (size <= 0 || p == origin) return 0;
  // The last pixel maps to 0xffff, the top of the 16-bit range.
  if (p - origin == size - 1) return 0xffff;
  // Rounds to the nearest step. For width 1920 and p 960, (960*65536+32768)/1920 gives 32785.
  return static_cast<int>((int64_t{p - origin} * 65536 + 32768) / size);
}

int pointerPixel(int coord, int origin, int size) {
  // For coordinate 32785 and width 1920, 32785*1920/65536 gives 960, so a pixel survives the round
  // trip through the 16-bit coordinate.
  return origin + static_cast<int>(int64_t{coord} * size / 65536);
}

void sendMouseInput(const XDisplay& dpy, rfb::Point p, uint32_t flags, int data) {
  Display* d = dpy.get();
  if (flags & mouseAbsolute) {
    int w = DisplayWidth(d, dpy.screen()), h = DisplayHeight(d, dpy.screen());
    // Passes the position through the 16-bit scale and back, so absolute moves land on the same
    // pixels as those of viewers using that scale.
    int x = pointerPixel(absolutePointerCoord(p.x, 0, w), 0, w);
    int y = pointerPixel(absolutePointerCoord(p.y, 0, h), 0, h);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  } else if ((flags & mouseMove) && !p.isZero()) {
    XTestFakeRelativeMotionEvent(d, p.x, p.y, CurrentTime);
  }
  struct {
    uint32_t flag;
    unsigned button;
    bool down;
  } buttons[] = {{mouseLeftDown, 1, true},  {mouseLeftUp, 1, false},   {mouseMiddleDown, 2, true},
                 {mouseMiddleUp, 2, false}, {mouseRightDown, 3, true}, {mouseRightUp, 3, false}};
  for (const auto& b : buttons)
    if (flags & b.flag) XTestFakeButtonEvent(d, b.button, b.down, CurrentTime);
  // Scrolling is a click of a button: 4 up and 5 down, 6 left and 7 right.
  if ((flags & (mouseWheel | mouseHWheel)) && data) {
    bool horizontal = flags & mouseHWheel;
    unsigned button = horizontal ? (data > 0 ? 7 : 6) : (data > 0 ? 4 : 5);
    // Each wheelDelta of movement is one click. A smaller nonzero movement still gives one click,
    // and 2.5 deltas give two.
    int clicks = std::max(1, (data < 0 ? -data : data) / wheelDelta);
    for (int i = 0; i < clicks; i++) {
      XTestFakeButtonEvent(d, button, True, CurrentTime);
      XTestFakeButtonEvent(d, button, False, CurrentTime);
    }
  }
  injected(dpy);
}

bool simulateSas(int mode) {
  // This platform has no secure attention sequence to send, so callers always get false.
  sasLog.debug("Not supported");
  return false;
}

}  // namespace os
