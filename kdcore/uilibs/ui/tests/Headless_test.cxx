// Without a display: the modeless dialogs' keyboard routing over windows of the window system,
// the library's texts, message boxes that can only be logged, popup stacking, mouse events.
#include <ui/AppLoop.h>
#include <ui/AutoHider.h>
#include <ui/Dialog.h>
#include <ui/MouseMsgHandler.h>
#include <ui/PopupNotificationMgr.h>
#include <ui/RichEdit.h>
#include <ui/ToolTip.h>
#include <ui/UiTexts.h>

#include <os/DisplayMetrics.h>
#include <plat/Font.h>
#include <plat/ManualClock.h>
#include <plat/TimerManager.h>

#include <chrono>
#include <cstring>
#include <functional>

#include <loc/LocaleSetter.h>
#include <loc/Localize.h>
#include <os/Window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

// Records what reaches it; answers WM_GETDLGCODE with `code`.
struct Recorder : os::Window::MsgHandler {
  std::vector<std::string>* log;
  const char* name;
  os::LResult code = 0;
  bool handleMessage(os::Window*, os::Hwnd, unsigned msg, os::WParam wParam, os::LParam,
                     os::LResult& result) override {
    if (msg == os::WM_GETDLGCODE) {
      result = code;
      return true;
    }
    if (msg == os::WM_KEYDOWN || msg == os::WM_COMMAND || msg == os::WM_MOUSEMOVE)
      log->push_back(std::string(name) + ":" + std::to_string(msg) + ":" + std::to_string(wParam));
    return false;
  }
};

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    older.log = newer.log = edit.log = &log;
    older.name = "older";
    newer.name = "newer";
    edit.name = "edit";
    olderWin.create(nullptr, "older", 0, 0, 0, 100, 100);
    newerWin.create(nullptr, "newer", 0, 0, 0, 100, 100);
    editWin.createChild(nullptr, olderWin.getHwnd(), "", os::WS_CHILD, 0, rfb::Rect(0, 0, 50, 20),
                        5);
    Dialog::addModeless(olderWin.getHwnd());
    Dialog::addModeless(newerWin.getHwnd());
  }
  void TearDown() override {
    Dialog::removeModeless(newerWin.getHwnd());
    Dialog::removeModeless(olderWin.getHwnd());
  }
  plat::Msg key(os::Hwnd window, int vk, unsigned message = os::WM_KEYDOWN) {
    plat::Msg m;
    m.message = message;
    m.window = window;
    m.wParam = vk;
    return m;
  }

  std::vector<std::string> log;
  Recorder older, newer, edit;
  os::Window olderWin{&older}, newerWin{&newer}, editWin{&edit};
};

TEST_F(Dialogs, KeysOfAnOlderDialogAreConsumedByIt) {
  // A key the control does not claim: Enter and Escape become the dialog's commands.
  EXPECT_TRUE(Dialog::isDialogMessage(key(editWin.getHwnd(), os::VK_RETURN)));
  EXPECT_TRUE(Dialog::isDialogMessage(key(editWin.getHwnd(), os::VK_ESCAPE)));
  // Others go to the window itself, as does a key it claims.
  EXPECT_TRUE(Dialog::isDialogMessage(key(editWin.getHwnd(), 'A')));
  edit.code = os::DLGC_WANTMESSAGE;
  EXPECT_TRUE(Dialog::isDialogMessage(key(editWin.getHwnd(), os::VK_RETURN)));
  EXPECT_EQ(log,
            (std::vector<std::string>{"older:273:1", "older:273:2", "edit:256:65", "edit:256:13"}));
}

TEST_F(Dialogs, OtherMessagesAndWindowsAreNotTheirs) {
  plat::Msg move;
  move.message = os::WM_MOUSEMOVE;
  move.window = editWin.getHwnd();
  EXPECT_FALSE(Dialog::isDialogMessage(move));
  os::Window stray(&edit);
  stray.create(nullptr, "stray", 0, 0, 0, 10, 10);
  EXPECT_FALSE(Dialog::isDialogMessage(key(stray.getHwnd(), os::VK_RETURN)));
  EXPECT_TRUE(log.empty());
}

TEST_F(Dialogs, RemovalTakesTheNewestRegistrationOnly) {
  Dialog::removeModeless(12345);  // not there: nothing changes
  Dialog::addModeless(olderWin.getHwnd());
  Dialog::removeModeless(olderWin.getHwnd());
  EXPECT_TRUE(Dialog::isDialogMessage(key(editWin.getHwnd(), os::VK_ESCAPE)));
  Dialog::removeModeless(olderWin.getHwnd());
  EXPECT_FALSE(Dialog::isDialogMessage(key(editWin.getHwnd(), os::VK_ESCAPE)));
  Dialog::addModeless(olderWin.getHwnd());  // for TearDown
}

TEST(DialogList, EmptyConsumesNothing) {
  plat::Msg m;
  m.message = os::WM_KEYDOWN;
  m.window = 1;
  EXPECT_FALSE(Dialog::isDialogMessage(m));
}

TEST(UiTexts, EveryKeyInEveryLanguageOnce) {
  registerTranslations();
  EXPECT_EQ(translationKeyCount(), 26);
  const char* before;
  {
    loc::LocaleSetter fr("fr");
    before = loc::tr("ui_button_yes");
    EXPECT_STREQ(before, "Oui");
    EXPECT_STREQ(loc::tr("ui_button_no"), "Non");
  }
  registerTranslations();
  for (const char* language : {"de", "es", "fr", "en", "pt"}) {
    loc::LocaleSetter setter(language);
    for (const char* key : {"ui_button_apply", "ui_wfiledialog_show_hidden", "ui_menu_window"})
      EXPECT_NE(loc::tryTranslate(key, false), nullptr) << language << " " << key;
  }
  loc::LocaleSetter pt("pt");
  EXPECT_STREQ(loc::tr("ui_menu_about"), "&Sobre...");
  loc::LocaleSetter fr("fr");
  EXPECT_EQ(loc::tr("ui_button_yes"), before);
}

// Without a display a box can only be logged; the title holds the suffix alone while the product
// has no name.
TEST(MessageBoxWithoutDisplay, LoggedAndAnsweredWithZero) {
  EXPECT_EQ(msgBoxTitle("Suffix"), "Suffix");
  EXPECT_EQ(msgBox(0, "No display here", MB_OK, "Suffix"), 0);
}

// Serves the thread's descriptors and timers until done() or a few seconds passed.
bool serveUntil(plat::EventManager& events, plat::TimerManager& timers,
                const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < end) {
    events.getMessage(nullptr, 20);
    timers.processTimers();
  }
  return done();
}

// One 1280x800 monitor whose work area a test sets, as a panel at one edge leaves it.
struct OneMonitor : os::FixedMetrics {
  rfb::Rect work{0, 0, 1280, 800};
  std::vector<Monitor> monitors() override {
    return {Monitor{rfb::Rect(0, 0, 1280, 800), work, plat::String("M")}};
  }
};

struct Popup : PopupNotification {
  explicit Popup(int w, int h) : size(w, h) {}
  rfb::Point getSize() override { return size; }
  void moveTo(const rfb::Point& p) override { at = p; }
  rfb::Point size, at{-1, -1};
};

class Popups : public ::testing::Test {
 protected:
  void SetUp() override { os::DisplayMetrics::install(&metrics); }
  void TearDown() override {
    os::DisplayMetrics::install(nullptr);
    notificationPos.setInt(0, 10);
  }
  bool runUntil(const std::function<bool()>& done) { return serveUntil(events, timers, done); }
  OneMonitor metrics;
  plat::EventManager events;
  plat::TimerManager timers;
  PopupNotificationMgr mgr;
  Popup a{200, 50}, b{200, 60}, c{200, 70};
};

TEST_F(Popups, CornerFollowsThePanel) {
  struct Case {
    rfb::Rect work;  // the panel is what the work area leaves out
    rfb::Point first, second;
  } cases[] = {
      // Bottom: bottom right, 2 pixels above the panel; the next one 2 pixels above.
      {{0, 0, 1280, 760}, {1080, 708}, {1080, 646}},
      // Top: top right, 2 pixels below it, stacking down.
      {{0, 40, 1280, 800}, {1080, 42}, {1080, 94}},
      // Left: bottom left, 2 pixels right of it.
      {{60, 0, 1280, 800}, {62, 750}, {62, 688}},
      // Right (or none): bottom right, 2 pixels left of it.
      {{0, 0, 1220, 800}, {1018, 750}, {1018, 688}},
  };
  for (const Case& k : cases) {
    metrics.work = k.work;
    PopupNotificationMgr m;
    Popup p{200, 50}, q{200, 60};
    m.add(&p);
    m.add(&q);
    EXPECT_EQ(p.at, k.first) << k.work.x1 << "," << k.work.y1;
    EXPECT_EQ(q.at, k.second) << k.work.x1 << "," << k.work.y1;
  }
}

TEST_F(Popups, ConfiguredCornerTouchesTheScreenEdge) {
  metrics.work = rfb::Rect(0, 0, 1280, 760);
  notificationPos.setInt(1, 10);  // top left
  mgr.add(&a);
  mgr.add(&b);
  EXPECT_EQ(a.at, rfb::Point(0, 0));
  EXPECT_EQ(b.at, rfb::Point(0, 52));
}

TEST_F(Popups, ClosingTheMiddleOneClosesTheGapAtOnce) {
  metrics.work = rfb::Rect(0, 0, 1280, 760);
  mgr.add(&a);
  mgr.add(&b);
  mgr.add(&c);
  EXPECT_EQ(c.at, rfb::Point(1080, 574));
  mgr.remove(&b);
  EXPECT_EQ(c.at, rfb::Point(1080, 636));
  mgr.remove(&b);  // not there any more: nothing moves
  EXPECT_EQ(mgr.size(), 2u);
}

TEST_F(Popups, APanelMovedWhileOpenMovesThem) {
  metrics.work = rfb::Rect(0, 0, 1280, 760);
  mgr.add(&a);
  metrics.work = rfb::Rect(0, 40, 1280, 800);
  EXPECT_TRUE(runUntil([&] { return a.at == rfb::Point(1080, 42); }));
}

struct Events : kdutil::MouseCallback {
  void mouseEvent(const kdutil::MouseEvent& e) override {
    seen.push_back(std::to_string(e.type) + "@" + std::to_string(e.x) + "," + std::to_string(e.y));
  }
  std::vector<std::string> seen;
};

struct Next : os::Window::MsgHandler {
  std::vector<unsigned> got;
  bool handleMessage(os::Window*, os::Hwnd, unsigned msg, os::WParam, os::LParam,
                     os::LResult&) override {
    if (msg >= os::WM_MOUSEMOVE && msg <= os::WM_RBUTTONUP) got.push_back(msg);
    return false;
  }
};

class Mouse : public ::testing::Test {
 protected:
  void SetUp() override {
    window.create(nullptr, "mouse", 0, 100, 100, 200, 100);
    window.subclass(&handler);
  }
  void post(unsigned msg, int x, int y) {
    os::sendMessage(window.getHwnd(), msg, 0, os::makePointParam(x, y));
  }
  bool runUntil(const std::function<bool()>& done) { return serveUntil(events, timers, done); }
  plat::EventManager events;
  plat::TimerManager timers;
  Events callback;
  Next next;
  os::Window window;
  MouseMsgHandler handler{&callback, &next, &window};
};

TEST_F(Mouse, SingleClickComesAfterTheDoubleClickTime) {
  post(os::WM_MOUSEMOVE, 5, 6);
  post(os::WM_LBUTTONDOWN, 10, 11);
  post(os::WM_LBUTTONUP, 12, 13);
  ASSERT_TRUE(runUntil([&] { return callback.seen.size() == 4; }));
  EXPECT_EQ(callback.seen, (std::vector<std::string>{"4@5,6", "0@10,11", "1@12,13", "3@12,13"}));
  // The release is answered here; everything else went on.
  EXPECT_EQ(next.got, (std::vector<unsigned>{os::WM_MOUSEMOVE, os::WM_LBUTTONDOWN}));
}

TEST_F(Mouse, DoubleClickHasNoSingleClick) {
  post(os::WM_LBUTTONDOWN, 10, 10);
  post(os::WM_LBUTTONUP, 10, 10);
  post(os::WM_LBUTTONDBLCLK, 10, 10);
  post(os::WM_LBUTTONUP, 10, 10);
  // A single click after it: its click event, when it comes, is the first one.
  post(os::WM_LBUTTONDOWN, 20, 20);
  post(os::WM_LBUTTONUP, 20, 20);
  ASSERT_TRUE(runUntil([&] { return callback.seen.size() == 7; }));
  EXPECT_EQ(callback.seen, (std::vector<std::string>{"0@10,10", "1@10,10", "2@10,10", "1@10,10",
                                                     "0@20,20", "1@20,20", "3@20,20"}));
}

TEST_F(Mouse, ReleaseWithoutPressLeaveAndContextMenu) {
  post(os::WM_LBUTTONUP, 3, 4);  // the press was on another window
  os::sendMessage(window.getHwnd(), os::WM_MOUSELEAVE, 0, 0);
  // Screen points map into the client area (the window is at 100, 100), the keyboard's -1, -1
  // as any other.
  post(os::WM_CONTEXTMENU, 150, 120);
  post(os::WM_CONTEXTMENU, -1, -1);
  ASSERT_TRUE(runUntil([&] { return callback.seen.size() == 5; }));
  EXPECT_EQ(callback.seen,
            (std::vector<std::string>{"1@3,4", "5@0,0", "6@50,20", "6@-101,-101", "3@3,4"}));
}

TEST(ToolTips, OneTipPerControlUpdatedInPlace) {
  os::Window control;
  control.create(nullptr, "control", 0, 0, 0, 10, 10);
  const os::Hwnd h = control.getHwnd();
  ToolTip tips;
  EXPECT_TRUE(tips.setTip(h, "Save & close", 200));
  EXPECT_STREQ(tips.tipText(h), "Save & close");  // no mnemonic: the ampersand shows
  EXPECT_TRUE(tips.setTip(h, "Again", 300));
  EXPECT_EQ(tips.size(), 1u);
  EXPECT_STREQ(tips.tipText(h), "Again");
  EXPECT_EQ(tips.maxWidth(h), 200);  // the width set when it was added
  EXPECT_TRUE(tips.setTip(h, nullptr, 0));
  EXPECT_EQ(tips.tipText(h), nullptr);
  EXPECT_FALSE(tips.setTip(h, nullptr, 0));
  EXPECT_TRUE(tips.setTip(h, "Back", 150));
  EXPECT_EQ(tips.maxWidth(h), 150);

  // Cut after 512 bytes, at a whole character.
  std::string straddling = std::string(511, 'a') + "\u00e9" + std::string(20, 'b');
  tips.setTip(h, straddling.c_str(), 100);
  EXPECT_EQ(strlen(tips.tipText(h)), 511u);
  tips.setTip(h, std::string(600, 'x').c_str(), 100);
  EXPECT_EQ(strlen(tips.tipText(h)), 512u);
}

// A tip that has been up for 30 s goes down and stays down while the pointer stays; leaving the
// control lets it show again. Moving to another control's tip ends the first one's time.
TEST(ToolTips, ATipGoesDownAfterThirtySecondsUntilThePointerLeaves) {
  plat::ManualClock clock;
  plat::TimerManager timers;
  os::Window a, b;
  a.create(nullptr, "a", 0, 0, 0, 10, 10);
  b.create(nullptr, "b", 0, 20, 0, 10, 10);
  ToolTip tips;
  tips.setTip(a.getHwnd(), "Tip A", 200);
  tips.setTip(b.getHwnd(), "Tip B", 200);
  auto move = [](os::Window& w) {
    os::sendMessage(w.getHwnd(), os::WM_MOUSEMOVE, 0, os::makePointParam(5, 5));
  };
  auto leave = [](os::Window& w) { os::sendMessage(w.getHwnd(), os::WM_MOUSELEAVE, 0, 0); };
  auto after = [&](int ms) {
    clock.advanceMs(ms);
    timers.processTimers();
  };

  EXPECT_FALSE(tips.showing(a.getHwnd()));
  move(a);
  EXPECT_TRUE(tips.showing(a.getHwnd()));
  after(ToolTip::kAutoPopMs - 1);
  move(a);  // moving over the control does not start the time again
  EXPECT_TRUE(tips.showing(a.getHwnd()));
  after(1);
  EXPECT_FALSE(tips.showing(a.getHwnd()));
  move(a);
  after(ToolTip::kAutoPopMs);
  EXPECT_FALSE(tips.showing(a.getHwnd()));
  leave(a);
  move(a);
  EXPECT_TRUE(tips.showing(a.getHwnd()));

  // The pointer goes over b without a's leave: a's tip is down, b's has its full time.
  after(ToolTip::kAutoPopMs / 2);
  move(b);
  EXPECT_FALSE(tips.showing(a.getHwnd()));
  EXPECT_TRUE(tips.showing(b.getHwnd()));
  after(ToolTip::kAutoPopMs - 1);
  EXPECT_TRUE(tips.showing(b.getHwnd()));
  // A tip taken off while up ends its time; a new one starts down.
  tips.setTip(b.getHwnd(), nullptr, 0);
  tips.setTip(b.getHwnd(), "Again", 200);
  after(1);
  EXPECT_FALSE(tips.showing(b.getHwnd()));
  EXPECT_FALSE(timers.hasPending());
}

TEST(RichEdits, ReadOnlyTextWithUrlDetection) {
  os::Window parent;
  parent.create(nullptr, "parent", 0, 0, 0, 300, 200);
  RichEdit edit;
  edit.create(os::WS_CHILD | os::WS_VISIBLE | RichEdit::ES_READONLY | RichEdit::ES_MULTILINE, 0, 0,
              200, 100, parent.getHwnd());
  EXPECT_EQ(os::getClassName(edit.getHwnd()), "RICHEDIT50W");
  EXPECT_EQ(os::getParent(edit.getHwnd()), parent.getHwnd());
  EXPECT_TRUE(edit.autoUrlDetect());  // until its user turns it off
  EXPECT_EQ(edit.defaultCharHeight(), 15 * plat::Font::kDefaultHeight);
  edit.setText("See https://example.org/x.");
  EXPECT_EQ(edit.text(), "See https://example.org/x.");
  edit.setTextColour(plat::Rgb{1, 2, 3});
  EXPECT_EQ(edit.textColour(), (plat::Rgb{1, 2, 3}));
  edit.setAutoUrlDetect(false);
  EXPECT_FALSE(edit.autoUrlDetect());
}

// The auto-hider slides its panel between beyond the edge and inside it, tells its owner at the
// start and end of each slide, and turns round from where it is.
class AutoHiding : public Popups, public AutoHider::Callback {
 protected:
  void autoHiderEvent(bool started, bool hiding, AutoHider*) override {
    seen.push_back(std::string(started ? "start " : "end ") + (hiding ? "hiding" : "showing"));
  }
  rfb::Point at() { return os::getWindowRect(panel.getHwnd()).tl(); }
  os::Window panel, dock;
  std::vector<std::string> seen;
};

TEST_F(AutoHiding, SlidesAtTheEdgeOfTheWorkAreaOrTheDock) {
  panel.create(nullptr, "panel", 0, 0, 0, 200, 40);
  AutoHiderWin hider(panel.getHwnd(), AutoHider::Edge::Top, 60, this);
  // Hidden: just above the work area, centred along the edge.
  EXPECT_EQ(at(), rfb::Point(540, -40));
  EXPECT_TRUE(hider.hidden());
  hider.slideIn();
  EXPECT_TRUE(hider.sliding());
  ASSERT_TRUE(runUntil([&] { return !hider.sliding(); }));
  EXPECT_EQ(at(), rfb::Point(540, 0));
  hider.slideOut();
  ASSERT_TRUE(runUntil([&] { return hider.hidden(); }));
  EXPECT_EQ(at(), rfb::Point(540, -40));
  EXPECT_EQ(seen, (std::vector<std::string>{"start showing", "end showing", "start hiding",
                                            "end hiding"}));

  // Docked in a window, it follows that window's edge; shown at the right edge, it lies inside.
  dock.create(nullptr, "dock", 0, 100, 100, 400, 300);
  AutoHiderWin right(panel.getHwnd(), AutoHider::Edge::Right, 0, nullptr);
  right.attach(dock.getHwnd());
  EXPECT_EQ(at(), rfb::Point(500, 230));
  right.slideIn();
  ASSERT_TRUE(runUntil([&] { return !right.sliding(); }));
  EXPECT_EQ(at(), rfb::Point(300, 230));
}

TEST_F(AutoHiding, ASlideAskedBackTurnsRoundWhereItIs) {
  panel.create(nullptr, "panel", 0, 0, 0, 100, 500);
  AutoHiderWin hider(panel.getHwnd(), AutoHider::Edge::Left, 400, this);
  hider.slideIn();
  ASSERT_TRUE(runUntil([&] { return at().x > -100; }));
  hider.slideOut();
  int turnedAt = at().x;
  EXPECT_LT(turnedAt, 0);
  ASSERT_TRUE(runUntil([&] { return hider.hidden(); }));
  EXPECT_EQ(at().x, -100);
  // Never reached the shown place, so it never said it had.
  EXPECT_EQ(seen, (std::vector<std::string>{"start showing", "start hiding", "end hiding"}));
}

}  // namespace
}  // namespace ui
