/*
 * Turns keysyms sent by viewers into X key events on the local keyboard. Every event first passes
 * the dead-key composer; keys with a virtual-key code are found by keysym on the current XKB
 * group, and all others are typed as characters: directly, as a dead key plus space, or as a dead
 * key plus its base letter, then after switching to another group, and last through a spare key
 * lent the keysym. The group is re-read before each lookup, and the dead characters are recomputed
 * whenever it changes. Ctrl+Alt+Del is handed to the owner, and Win+L runs the lock command.
 */
#include <svr/agent/SKeyboard.h>

#include <svr/agent/AgentTexts.h>

#include <kdutil/KeyMapper.h>
#include <os/Keyboard.h>
#include <os/LaunchProcess.h>
#include <os/linux/XDisplay.h>

#include <plat/CmdLine.h>
#include <plat/ConfigParameter.h>
#include <plat/LogSrc.h>
#include <rfb/Keysym.h>
#include <rfb/RfbTexts.h>

#include <algorithm>

namespace svr {

namespace {

[[maybe_unused]] const int gTexts = registerAgentTranslations();

plat::LogSrc vlog("SKeyboard");

// AlterShiftWithMods is described in the protocol library's catalogue.
[[maybe_unused]] const int gRfbTexts = rfb::registerTranslations();

// When on, a character that is the accent of one of the layout's dead keys is typed as that dead
// key followed by space.
plat::BoolParameter deadKeyAware("DeadKeyAware",
                                 plat::LocKey{"svr_param_win_skeyboard_deadkeyaware"}, true, true);
// When off, while Ctrl, Alt or Win is held, Shift follows the viewer's Shift keys instead of what
// the layout needs for the character.
plat::BoolParameter alterShiftWithMods("AlterShiftWithMods",
                                       plat::LocKey{"rfb_param_alter_shift_with_mods"}, true);
plat::BoolParameter autoKeyboardLayout(
    "AutoKeyboardLayout",
    "Whether a character a viewer types that the keyboard's current layout cannot type switches "
    "the keyboard, for every window of the display, to the first of its layouts (XKB groups) "
    "that can; the layout stays switched afterwards. Off, or where no layout can type it, the "
    "character is typed through a spare key given its keysym.",
    true, true);
plat::StringParameter lockCommand(
    "LockCommand",
    "The command that locks the session when a connected user presses Win+L; empty: Win+L is "
    "ignored",
    "loginctl lock-session", true);

// Keysyms the keyboard code looks at.
constexpr uint32_t ksSpace = 0x20, ksL = 0x6C;
constexpr uint32_t ksCapsLock = 0xFFE5, ksNumLock = 0xFF7F, ksPause = 0xFF13;
constexpr uint32_t ksKpSeparator = 0xFFAC, ksKpDecimal = 0xFFAE;
constexpr uint32_t ksShiftL = 0xFFE1, ksShiftR = 0xFFE2, ksControlL = 0xFFE3, ksControlR = 0xFFE4;
constexpr uint32_t ksAltL = 0xFFE9, ksAltR = 0xFFEA, ksSuperL = 0xFFEB, ksSuperR = 0xFFEC;
constexpr uint32_t ksLevel3 = 0xFE03;

int keycodeOfScan(int scan) {
  // A scan packs the keycode into its low 8 bits and the modifiers above them: 0x126 is keycode
  // 0x26 with modifiers 0x1.
  return scan & 0xff;
}
uint32_t modsOfScan(int scan) {
  return static_cast<uint32_t>(scan) >> 8;
}

}  // namespace

SKeyboard::SKeyboard(Callback* owner, os::Keyboard* keyboard) : owner_(owner), keyboard_(keyboard) {
  // Without a keyboard from the caller, it opens and owns its own display connection and keyboard.
  if (!keyboard_) {
    ownDisplay_ = std::make_unique<os::XDisplay>();
    ownKeyboard_ = std::make_unique<os::Keyboard>(*ownDisplay_);
    keyboard_ = ownKeyboard_.get();
  }
  refreshLayout();
}

SKeyboard::~SKeyboard() {
  // Releases keys still held, so none stays down when the viewer's keyboard goes away.
  keyboard_->releaseAll();
}

void SKeyboard::refreshLayout() {
  setLayout(keyboard_->currentGroup());
}

void SKeyboard::setLayout(int layout) {
  // Dead characters are recomputed only when the group actually changes.
  if (layout == layout_) return;
  layout_ = layout;
  vlog.debug("getting dead keys, layout=%lx", static_cast<unsigned long>(layout));
  deadChars_.clear();
  deadKeys_.findDeadChars(os::KeyboardLayoutX11(*keyboard_, layout), deadChars_);
}

bool SKeyboard::isDown(uint32_t keysym) const {
  uint32_t kc = keyboard_->keycodeOf(keysym);
  // A keysym that no key carries counts as up.
  return kc && keyboard_->isKeyDown(kc);
}

bool SKeyboard::ctrlDown() const {
  return isDown(ksControlL) || isDown(ksControlR);
}

bool SKeyboard::altDown() const {
  return isDown(ksAltL) || isDown(ksAltR);
}

bool SKeyboard::winDown() const {
  return isDown(ksSuperL) || isDown(ksSuperR);
}

int SKeyboard::scanFor(uint32_t keysym) const {
  int scan = keyboard_->keyScan(keysym, layout_);
  uint32_t ucs = rfb::keysymToUcs(keysym);
  // A legacy keysym with a Unicode value is retried in its Unicode-keysym form, which a layout may
  // list instead.
  if (scan == -1 && ucs && keysym < rfb::keysymUnicodeBase)
    scan = keyboard_->keyScan(rfb::keysymUnicodeBase | ucs, layout_);
  return scan;
}

void SKeyboard::tapKey(int scan) {
  keyboard_->sendKeyWithModifiers(keycodeOfScan(scan), modsOfScan(scan), true);
  keyboard_->sendKeyWithModifiers(keycodeOfScan(scan), modsOfScan(scan), false);
}

void SKeyboard::keyEvent(uint32_t keysym, bool down) {
  std::vector<uint32_t> composed;
  // The composer may swallow an event or produce composed keysyms; each composed one is tapped,
  // press then release.
  if (deadKeys_.processKey(keysym, down, composed)) {
    for (uint32_t k : composed) {
      injectKey(k, true);
      injectKey(k, false);
    }
    return;
  }
  injectKey(keysym, down);
}

void SKeyboard::injectKey(uint32_t keysym, bool down) {
  if ((keysym == ksCapsLock || keysym == ksNumLock) && keyboard_->pressed().empty()) return;
  // Every key meets Caps Lock off, so that characters come out as the viewer sent them; the
  // Caps Lock key's own events are left to toggle it.
  if (keysym != ksCapsLock && keyboard_->isCapsLockOn()) {
    // Caps Lock is toggled off by tapping its key.
    uint32_t caps = keyboard_->keycodeOf(ksCapsLock);
    keyboard_->sendKey(caps, true);
    keyboard_->sendKey(caps, false);
  }
  kdutil::KeyMapper& mapper = kdutil::KeyMapper::instance();
  uint16_t evk = mapper.keysymToEvk(keysym);
  // No virtual key: space is sent by its own key, and everything else goes the character path.
  if (!evk) {
    if (keysym == ksSpace)
      keyboard_->sendKey(keyboard_->keycodeOf(ksSpace), down);
    else
      injectCharacter(keysym, rfb::keysymToUcs(keysym), down);
    return;
  }

  // Ctrl with Num Lock or Pause becomes the extended Pause key, injected below with the Pause
  // keysym.
  if ((evk == kdutil::vkNumLock || evk == kdutil::vkPause) && ctrlDown())
    evk = kdutil::vkExtended | kdutil::vkPause;
  vlog.verbose("keyboard key: keysym 0x%x evk 0x%x down %d", keysym, evk, down);
  // The Ctrl+Alt+Del press goes to the owner and is never injected; the Delete release still
  // passes through.
  if (down && (evk & 0xff) == kdutil::vkDelete && ctrlDown() && altDown()) {
    if (owner_) owner_->ctrlAltDelPressed(this);
    return;
  }
  // The key whose first level is the keysym; else the key of the keysym that names the virtual
  // key (Meta_L is the Super key); else any key that has it; else a spare key given it.
  refreshLayout();
  uint32_t named = mapper.evkToKeysym(evk);
  if (evk == (kdutil::vkExtended | kdutil::vkPause)) keysym = ksPause;
  int scan = keyboard_->keyScan(keysym, layout_);
  // A key that needs modifiers is replaced by the key of the virtual key's own keysym when that
  // one needs none.
  if (scan == -1 || modsOfScan(scan)) {
    int namedScan = named ? keyboard_->keyScan(named, layout_) : -1;
    if (namedScan != -1 && !modsOfScan(namedScan)) scan = namedScan;
  }
  if (scan == -1) {
    // The right Alt of a layout with AltGr is its third-level key.
    if (keysym == ksAltR) scan = keyboard_->keyScan(ksLevel3, layout_);
  }
  if (scan != -1) {
    keyboard_->sendKey(keycodeOfScan(scan), down);
    return;
  }
  // Only a press uses a spare key, which taps the keysym completely; the release then finds
  // nothing to do.
  if (down && !keyboard_->tapWithSpareKey(keysym))
    vlog.info("ignoring unknown keysym 0x%x", keysym);
}

void SKeyboard::injectCharacter(uint32_t keysym, uint32_t c, bool down) {
  if (keysym == ksKpSeparator || keysym == ksKpDecimal) {
    // The keypad's decimal key, when it types that character now.
    uint32_t kc = keyboard_->keycodeOf(ksKpDecimal);
    if (kc && rfb::keysymToUcs(keyboard_->keysymNow(kc)) == c) {
      keyboard_->sendKey(kc, down);
      return;
    }
  }
  if (!c) {
    vlog.info("ignoring unknown keysym 0x%x", keysym);
    return;
  }
  const char* message = nullptr;
  // At most two group switches: each pass tries the current group, and the loop stops when the
  // setting is off, switches run out or no other group has the character.
  for (int switches = 2;;) {
    bool done = false;
    // done is set only for a release that found no key, which ends the event with nothing sent.
    if (typeOnLayout(keysym, c, down, &done) || done) return;
    if (!autoKeyboardLayout.getValue() || switches == 0) {
      message = "ignoring unrecognised keysym 0x%x";
      break;
    }
    int layout = keyboard_->findLayoutForChar(c);
    if (layout < 0 || layout == layout_) {
      message = "no kbd layout can produce keysym 0x%x";
      break;
    }
    vlog.info("switching keyboard layout: %p", reinterpret_cast<void*>(intptr_t{layout}));
    // The group stays locked afterwards; typeOnLayout's refreshLayout picks it up on the next
    // pass.
    keyboard_->lockGroup(layout);
    switches--;
  }
  vlog.info(message, keysym);
  // No key of any layout types it: a spare key lent the keysym types it.
  uint32_t k = keysym;
  // If the keysym's own character differs from c, the keysym for c is lent instead.
  if (rfb::keysymToUcs(k) != c) k = rfb::ucsToKeysym(c);
  if (!keyboard_->tapWithSpareKey(k)) vlog.info("no spare key for keysym 0x%x", k);
}

// Returns true when the event was handled; *done true with false means the caller should stop as
// well.
bool SKeyboard::typeOnLayout(uint32_t keysym, uint32_t c, bool down, bool* done) {
  refreshLayout();
  if (deadKeyAware.getValue() &&
      std::find(deadChars_.begin(), deadChars_.end(), c) != deadChars_.end()) {
    int scan = scanFor(deadKeys_.deadForSpacing(c));
    // Only a press types the dead key and space; the release still returns true, so nothing else
    // is sent for it.
    if (scan != -1) {
      // A dead key followed by space types the accent itself.
      if (down) {
        vlog.verbose("dead key: 0x%x vkCode 0x%x mod 0x%x followed by space", c,
                     keycodeOfScan(scan), modsOfScan(scan));
        tapKey(scan);
        tapKey(keyboard_->keycodeOf(ksSpace));
      }
      return true;
    }
  }

  int scan = scanFor(keysym);
  if (scan == -1 && rfb::keysymToUcs(keysym) != c) scan = scanFor(rfb::ucsToKeysym(c));
  // ASCII keys are taken as found; for others the key must give c on this group, not merely carry
  // the keysym.
  if (scan != -1 && (c < 128 || keyboard_->charForKeyScan(scan, layout_) == c)) {
    uint32_t kc = keycodeOfScan(scan);
    // Win+L is recognised by the key's base-level keysym being l while Super is held; the held
    // Super keys are released and L itself is never sent.
    if (down && keyboard_->keysymFor(kc, 0, layout_) == ksL && winDown()) {
      vlog.debug("caught a Win+L; attempting lock");
      for (uint32_t win : {ksSuperL, ksSuperR})
        if (isDown(win)) keyboard_->sendKey(keyboard_->keycodeOf(win), false);
      lockWorkstation();
      return true;
    }
    uint32_t m = modsOfScan(scan);
    // Example with the setting off: Ctrl held, Shift up, and a character whose key needs Shift is
    // sent without Shift.
    if (!alterShiftWithMods.getValue() && (ctrlDown() || altDown() || winDown())) {
      bool shift = isDown(ksShiftL) || isDown(ksShiftR);
      m = (m & ~os::keyModShift) | (shift ? os::keyModShift : 0);
    }
    vlog.verbose("Unicode key: 0x%x vkCode 0x%x mod 0x%x down %d", c, kc, m, down);
    keyboard_->sendKeyWithModifiers(kc, m, down);
    return true;
  }
  // A release of a character without its own key has nothing to release: the dead-key sequence
  // below was tapped whole on the press.
  if (!down) {
    *done = true;
    return false;
  }

  // A composed character as the layout's dead key and its base letter. Any dead key of the
  // layout serves, also one whose accent the layout types directly as well (us intl).
  uint32_t dead, base;
  // Fails for characters the composer cannot split, or when either half has no key on the current
  // group.
  if (!deadKeys_.decompose(keysym, &dead, &base)) return false;
  int deadScan = scanFor(dead), baseScan = scanFor(base);
  if (deadScan == -1 || baseScan == -1) return false;
  vlog.verbose("combined key: 0x%x dead key vkCode 0x%x mod 0x%x followed by vkCode 0x%x mod 0x%x",
               c, keycodeOfScan(deadScan), modsOfScan(deadScan), keycodeOfScan(baseScan),
               modsOfScan(baseScan));
  tapKey(deadScan);
  tapKey(baseScan);
  return true;
}

void SKeyboard::lockWorkstation() {
  std::vector<plat::String> args;
  plat::parseCmdLine(args, lockCommand.getValue());
  // A name without a leading slash is looked up among system programs; an empty result means no
  // lock command.
  if (!args.empty() && args[0].c_str()[0] != '/') args[0] = os::findSystemProgram(args[0].c_str());
  if (args.empty() || !args[0].c_str() || !args[0].c_str()[0]) {
    // Never a log-off in its place: the user's work would be lost.
    vlog.info("no lock command available; Win+L ignored");
    return;
  }
  try {
    os::LaunchProcess::Config cfg;
    cfg.args = args;
    cfg.dl = 2;
    os::LaunchProcess(cfg).launch();
  } catch (plat::Exception& e) {
    vlog.info("[%s] %s", e.typeName(), e.str());
  }
}

}  // namespace svr
