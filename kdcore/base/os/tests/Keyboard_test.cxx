/*
 * Tests key and pointer injection against a virtual X server. Each Injection test starts an Xvfb,
 * opens a display and an input client that records what arrives, picks a layout with setxkbmap and
 * builds a Keyboard for it. Injected keys are checked by the keysyms the client saw pressed and
 * released and by the characters typed. Tests are skipped when no display can be started. The last
 * test checks the pixel arithmetic of the absolute pointer range and needs no display.
 */
#include <os/Keyboard.h>
#include <os/linux/XDisplay.h>
#include <os/tests/XInputClient.h>
#include <os/tests/Xvfb.h>

#include <plat/tests/Skip.h>
#include <rfb/DeadKeyUtil.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace os {
namespace {

using Seen = testing::XInputClient::Seen;

class Injection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skips before any member is made, so the rest of the fixture must not be used when the server
    // failed.
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    dpy = std::make_unique<XDisplay>(x.display());
    client = std::make_unique<testing::XInputClient>(x.display());
  }

  void layout(const char* args) {
    ASSERT_EQ(x.run(std::string("setxkbmap ") + args), 0);
    // Built only after setxkbmap has run, so it reads the new layout; a test must call layout()
    // before type() or any keyboard call.
    keyboard = std::make_unique<Keyboard>(*dpy);
  }

  // Each call gives only what arrived since the previous call, which is why later expectations
  // list just the new events.
  Seen seen() { return client->seen(*dpy); }

  void type(uint32_t keysym, int group = 0) {
    // keyScan packs the keycode in the low byte and the modifiers to press above it, or gives -1
    // when the group has no key for the keysym; for example 0x126 means keycode 0x26 with modifier
    // mask 1.
    int scan = keyboard->keyScan(keysym, group);
    ASSERT_NE(scan, -1) << std::hex << keysym;
    keyboard->sendKeyWithModifiers(scan & 0xff, static_cast<uint32_t>(scan) >> 8, true);
    keyboard->sendKeyWithModifiers(scan & 0xff, static_cast<uint32_t>(scan) >> 8, false);
  }

  using Keys = std::vector<std::pair<uint32_t, bool>>;
  testing::Xvfb x;
  std::unique_ptr<XDisplay> dpy;
  std::unique_ptr<testing::XInputClient> client;
  std::unique_ptr<Keyboard> keyboard;
};

// On a US layout the capital needs Shift, which goes down only around the key's press and comes up
// before its release.
TEST_F(Injection, ShiftIsPressedOnlyForTheKey) {
  layout("us");
  type(XK_A);
  Seen s = seen();
  EXPECT_EQ(s.keys, (Keys{{XK_Shift_L, true}, {XK_a, true}, {XK_Shift_L, false}, {XK_a, false}}));
  EXPECT_EQ(s.typed[1], uint32_t{XK_A});

  // With Shift already held, the key alone; without Shift wanted, Shift is lifted around it.
  uint32_t shift = keyboard->keycodeOf(XK_Shift_L);
  // Shift held by hand is tracked by the Keyboard, so typing must then work around it.
  keyboard->sendKey(shift, true);
  type(XK_A);
  type(XK_a);
  keyboard->sendKey(shift, false);
  s = seen();
  // The capital goes down and up alone; the lowercase lifts Shift before its press and puts it
  // back down before its release; the last release is the hand-held Shift.
  EXPECT_EQ(s.keys, (Keys{{XK_Shift_L, true},
                          {XK_a, true},
                          {XK_a, false},
                          {XK_Shift_L, false},
                          {XK_a, true},
                          {XK_Shift_L, true},
                          {XK_a, false},
                          {XK_Shift_L, false}}));
  EXPECT_EQ(s.typed[2], uint32_t{XK_a});
}

TEST_F(Injection, AtSignThroughAltGrInGerman) {
  layout("de");
  EXPECT_EQ(keyboard->layoutNames().at(0), plat::String("de"));
  // On the German layout the at sign is ISO_Level3_Shift with the q key, and the modifier is
  // released before the key.
  type(XK_at);
  Seen s = seen();
  EXPECT_EQ(
      s.keys,
      (Keys{
          {XK_ISO_Level3_Shift, true}, {XK_q, true}, {XK_ISO_Level3_Shift, false}, {XK_q, false}}));
  EXPECT_EQ(s.typed.at(1), uint32_t{XK_at});

  // Ctrl and AltGr go down in that order and up in the reverse one.
  keyboard->sendKeyWithModifiers(keyboard->keycodeOf(XK_e), keyModCtrl | keyModAltGr, true);
  s = seen();
  EXPECT_EQ(s.keys, (Keys{{XK_Control_L, true},
                          {XK_ISO_Level3_Shift, true},
                          {XK_e, true},
                          {XK_ISO_Level3_Shift, false},
                          {XK_Control_L, false}}));
  // Only e is still down, so releaseAll sends just its release.
  keyboard->releaseAll();
  EXPECT_EQ(seen().keys, (Keys{{XK_e, false}}));
}

TEST_F(Injection, ReleaseAll) {
  layout("us");
  keyboard->sendKey(keyboard->keycodeOf(XK_Control_R), true);
  keyboard->sendKey(keyboard->keycodeOf(XK_b), true);
  // Both keys sent down with sendKey are tracked as pressed.
  EXPECT_EQ(keyboard->pressed().size(), 2u);
  EXPECT_TRUE(keyboard->isKeyDown(keyboard->keycodeOf(XK_b)));
  keyboard->releaseAll();
  EXPECT_TRUE(keyboard->pressed().empty());
  Seen s = seen();
  // Two presses and two releases; the order of the releases is not checked, only that both are
  // releases.
  EXPECT_EQ(s.keys.size(), 4u);
  EXPECT_FALSE(s.keys[2].second || s.keys[3].second);
  EXPECT_FALSE(keyboard->isKeyDown(keyboard->keycodeOf(XK_b)));
}

TEST_F(Injection, LayoutsAndDeadKeys) {
  layout("us,de");
  // Gives the group of the layout that has the character, or -1 when no loaded layout has it.
  EXPECT_EQ(keyboard->findLayoutForChar(0xe4), 1);  // a with diaeresis: German only
  EXPECT_EQ(keyboard->findLayoutForChar('q'), 0);
  EXPECT_EQ(keyboard->findLayoutForChar(0x416), -1);
  // keyScan and charForKeyScan in the same group map the at sign back to itself.
  EXPECT_EQ(keyboard->charForKeyScan(keyboard->keyScan(XK_at, 1), 1), uint32_t{'@'});

  rfb::DeadKeyUtil dk;
  std::vector<uint32_t> us, de;
  // Each group is viewed as a layout of its own, so dead characters are found per layout.
  dk.findDeadChars(KeyboardLayoutX11(*keyboard, 0), us);
  dk.findDeadChars(KeyboardLayoutX11(*keyboard, 1), de);
  EXPECT_TRUE(us.empty());
  EXPECT_NE(std::find(de.begin(), de.end(), 0x5e), de.end());  // the circumflex is dead there
  EXPECT_NE(std::find(de.begin(), de.end(), 0xb4), de.end());
  EXPECT_EQ(std::find(de.begin(), de.end(), 0x27), de.end());  // the apostrophe is not
}

TEST_F(Injection, Pointer) {
  // An absolute move to (100, 50), then a relative one by (5, -5) ends at (105, 45).
  sendMouseInput(*dpy, rfb::Point(100, 50), mouseAbsolute | mouseMove, 0);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  XQueryPointer(dpy->get(), dpy->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 100);
  EXPECT_EQ(ry, 50);
  sendMouseInput(*dpy, rfb::Point(5, -5), mouseMove, 0);
  XQueryPointer(dpy->get(), dpy->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(rx, 105);
  EXPECT_EQ(ry, 45);
  // One call presses and releases the left button and turns the wheel by two steps, seen as button
  // 1 then button 5 twice.
  sendMouseInput(*dpy, rfb::Point(), mouseLeftDown | mouseLeftUp | mouseWheel, -2 * wheelDelta);
  EXPECT_EQ(seen().buttons, (std::vector<unsigned>{1, 5, 5}));
}

// absolutePointerCoord scales by 0xffff over width minus one and rounds: 960 * 65535 / 1919 is
// 32784.6, giving 32785, and 1919 reaches 0xffff; pointerPixel turns each tested value back into
// its pixel.
TEST(PointerCoords, AbsoluteArithmetic) {
  EXPECT_EQ(absolutePointerCoord(0, 0, 1920), 0);
  EXPECT_EQ(absolutePointerCoord(1919, 0, 1920), 0xffff);
  EXPECT_EQ(absolutePointerCoord(960, 0, 1920), 32785);
  for (int x : {0, 1, 959, 960, 1918, 1919})
    EXPECT_EQ(pointerPixel(absolutePointerCoord(x, 0, 1920), 0, 1920), x);
  EXPECT_FALSE(simulateSas(1));
}

}  // namespace
}  // namespace os
