#include <svr/agent/SKeyboard.h>

#include <os/Keyboard.h>
#include <os/linux/XDisplay.h>
#include <os/tests/XInputClient.h>
#include <os/tests/Xvfb.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/ParamSetting.h>
#include <plat/tests/Skip.h>
#include <plat/tests/TempDir.h>

#include <gtest/gtest.h>
// After GoogleTest, whose identifiers Xlib's macros would replace.
#include <X11/keysym.h>

namespace svr {
namespace {

using Keys = std::vector<std::pair<uint32_t, bool>>;
using Typed = std::vector<uint32_t>;
using plat::test::ParamSetting;

class KeyboardTest : public ::testing::Test, public SKeyboard::Callback {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_SKIP() << plat::test::needsDisplay(x.error());
    dpy = std::make_unique<os::XDisplay>(x.display());
    client = std::make_unique<os::testing::XInputClient>(x.display());
  }

  void layout(const char* args) {
    ASSERT_EQ(x.run(std::string("setxkbmap ") + args), 0);
    skb.reset();
    keyboard = std::make_unique<os::Keyboard>(*dpy);
    skb = std::make_unique<SKeyboard>(this, keyboard.get());
  }

  void ctrlAltDelPressed(SKeyboard* k) override {
    EXPECT_EQ(k, skb.get());
    cad++;
  }

  void press(uint32_t keysym) { skb->keyEvent(keysym, true); }
  void release(uint32_t keysym) { skb->keyEvent(keysym, false); }
  void tap(uint32_t keysym) {
    press(keysym);
    release(keysym);
  }
  os::testing::XInputClient::Seen seen() { return client->seen(*dpy); }

  os::testing::Xvfb x;
  std::unique_ptr<os::XDisplay> dpy;
  std::unique_ptr<os::testing::XInputClient> client;
  std::unique_ptr<os::Keyboard> keyboard;
  std::unique_ptr<SKeyboard> skb;  // destroyed before the keyboard it uses
  int cad = 0;
};

TEST_F(KeyboardTest, CharactersOnUsAndGerman) {
  layout("us");
  for (uint32_t k : {XK_a, XK_A, XK_at, XK_1, XK_space, XK_Return})
    tap(k);
  EXPECT_EQ(seen().typed,
            (Typed{XK_a, XK_Shift_L, XK_A, XK_Shift_L, XK_at, XK_1, XK_space, XK_Return}));

  // The at sign through AltGr+Q, Z where the German layout has it.
  layout("de");
  tap(XK_at);
  tap(XK_z);
  auto s = seen();
  EXPECT_EQ(s.keys, (Keys{{XK_ISO_Level3_Shift, true},
                          {XK_q, true},
                          {XK_ISO_Level3_Shift, false},
                          {XK_q, false},
                          {XK_z, true},
                          {XK_z, false}}));
  EXPECT_EQ(s.typed, (Typed{XK_ISO_Level3_Shift, XK_at, XK_z}));
}

TEST_F(KeyboardTest, LayoutSwitchDeadKeysAndSpareKey) {
  // A character only the second layout has switches to it.
  layout("us,de");
  tap(XK_adiaeresis);
  EXPECT_EQ(keyboard->currentGroup(), 1);
  EXPECT_EQ(seen().typed, (Typed{XK_adiaeresis}));

  // An accent the layout has only as a dead key is the dead key and space.
  layout("de");
  ASSERT_FALSE(skb->deadChars().empty()) << skb->layout();
  tap(XK_asciicircum);
  EXPECT_EQ(seen().typed, (Typed{XK_dead_circumflex, XK_space}));

  // A composed character is the dead key and its base letter.
  layout("us -variant intl");
  tap(XK_ecircumflex);
  EXPECT_EQ(seen().typed, (Typed{XK_Shift_L, XK_dead_circumflex, XK_e}));
  // A dead keysym from the viewer is composed here.
  press(XK_dead_acute);
  release(XK_dead_acute);
  tap(XK_e);
  EXPECT_EQ(seen().typed, (Typed{XK_ISO_Level3_Shift, XK_eacute}));

  // A character no layout has goes through a spare key.
  tap(0x1000416);  // Cyrillic Zhe
  tap(0x101f600);  // an emoji
  EXPECT_EQ(seen().typed, (Typed{0x1000416, 0x101f600}));
}

TEST_F(KeyboardTest, ModifiersLocksAndCtrlAltDel) {
  layout("us");
  // Caps Lock alone is dropped; with a key held it goes through, and the next key switches it
  // off again so that characters come out as sent.
  tap(XK_Caps_Lock);
  EXPECT_TRUE(seen().keys.empty());
  press(XK_Shift_L);
  press(XK_Caps_Lock);
  EXPECT_TRUE(keyboard->isCapsLockOn());
  release(XK_Caps_Lock);
  EXPECT_TRUE(keyboard->isCapsLockOn());
  release(XK_Shift_L);
  EXPECT_FALSE(keyboard->isCapsLockOn());
  seen();

  // Ctrl+Alt+Delete and Ctrl+Alt+KP_Delete reach the owner; Delete is not typed.
  press(XK_Control_L);
  press(XK_Alt_L);
  tap(XK_Delete);
  tap(XK_KP_Delete);
  release(XK_Alt_L);
  release(XK_Control_L);
  EXPECT_EQ(cad, 2);
  EXPECT_EQ(
      seen().keys,
      (Keys{{XK_Control_L, true}, {XK_Alt_L, true}, {XK_Alt_L, false}, {XK_Control_L, false}}));

  // Ctrl+Num_Lock is Pause; Meta_L is the Super key.
  press(XK_Control_L);
  tap(XK_Num_Lock);
  release(XK_Control_L);
  tap(XK_Meta_L);
  auto s = seen();
  EXPECT_EQ(s.keys.at(1), std::make_pair(uint32_t{XK_Pause}, true));
  EXPECT_EQ(s.keys.at(4), std::make_pair(uint32_t{XK_Super_L}, true));

  // With AlterShiftWithMods off, Shift stays as the host has it while Ctrl is held.
  ParamSetting alter("AlterShiftWithMods", "0");
  press(XK_Control_L);
  tap(XK_A);
  release(XK_Control_L);
  EXPECT_EQ(seen().keys,
            (Keys{{XK_Control_L, true}, {XK_a, true}, {XK_a, false}, {XK_Control_L, false}}));
}

TEST_F(KeyboardTest, WinLRunsTheLockCommandAndReleaseAll) {
  layout("us");
  plat::test::TempDir dir;
  std::string marker = dir.path() + "/locked";
  ParamSetting lock("LockCommand", ("/usr/bin/touch " + marker).c_str());
  tap(XK_l);
  press(XK_Super_L);
  tap(XK_l);
  auto s = seen();
  // L alone types l; with Super held, Super is released and nothing is typed.
  EXPECT_EQ(s.keys, (Keys{{XK_l, true}, {XK_l, false}, {XK_Super_L, true}, {XK_Super_L, false}}));
  EXPECT_TRUE(plat::test::eventually([&] { return access(marker.c_str(), F_OK) == 0; }));

  // Without a lock command Win+L is ignored: never a log-off.
  {
    ParamSetting none("LockCommand", "");
    press(XK_Super_L);
    tap(XK_l);
    EXPECT_EQ(seen().keys, (Keys{{XK_Super_L, true}, {XK_Super_L, false}}));
  }

  // Keys still held when the keyboard goes (the viewer left) are released.
  press(XK_Shift_R);
  press(XK_X);
  skb.reset();
  EXPECT_EQ(seen().keys,
            (Keys{{XK_Shift_R, true}, {XK_x, true}, {XK_x, false}, {XK_Shift_R, false}}));
}

}  // namespace
}  // namespace svr
