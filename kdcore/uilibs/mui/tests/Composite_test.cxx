// The ready-made compositions: button bars, message boxes, animations, the about dialog and the
// popup notifications; and whole dialogs in German, at twice the density and by keyboard alone.
#include "MuiFixture.h"

#include <mui/InfoFrame.h>
#include <mui/MuAboutDialog.h>
#include <mui/MuAnimation.h>
#include <mui/MuAutoHider.h>
#include <mui/MuButtonBar.h>
#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuMessageBox.h>
#include <mui/MuPopupNotifier.h>
#include <mui/MuText.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <os/Window.h>
#include <os/WindowSystem.h>
#include <plat/BaseParameters.h>
#include <plat/TimerManager.h>
#include <plat/getColor.h>
#include <product/ProductInfo.h>
#include <ui/AppLoop.h>
#include <ui/linux/GtkBinding.h>

#include <cstring>
#include <functional>

namespace mui::test {
namespace {

// False for a null text, so replies and markup that may be missing can be tested directly.
bool contains(const char* text, const char* part) {
  return text && strstr(text, part);
}

// The ids of a container's children, "-" for those without one.
std::vector<std::string> childIds(MuContainer* c) {
  std::vector<std::string> ids;
  for (int i = 0; i < c->getChildCount(); ++i) {
    const char* id = c->getChild(i)->id();
    // Spacers and gaps carry no id; "-" makes them take their place in the expected orders.
    ids.push_back(id && *id ? id : "-");
  }
  return ids;
}

// Every shown element gets at least what it needs (texts wrap: their height at their width) and
// lies inside its parent.
void expectNothingClipped(MuElement* e) {
  // Hidden elements and everything inside them are skipped.
  if (!e->isVisible()) return;
  Size s = e->getSize();
  auto* c = dynamic_cast<MuContainer*>(e);
  if (!c) {
    // Texts wrap, so their width is whatever they were given, and only their height at that width
    // is checked.
    if (!dynamic_cast<MuText*>(e)) {
      EXPECT_GE(s.width, e->getWidth(s.height)) << e->getPath().c_str();
    }
    EXPECT_GE(s.height, e->getHeightForWidth(s.width)) << e->getPath().c_str();
    return;
  }
  for (int i = 0; i < c->getChildCount(); ++i) {
    MuElement* child = c->getChild(i);
    if (!child->isVisible()) continue;
    Point p = child->getPos();
    Size cs = child->getSize();
    // Child positions are relative to the parent, so a child fits when it lies within 0 to the
    // parent's width and height.
    EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x + cs.width <= s.width && p.y + cs.height <= s.height)
        << child->getPath().c_str();
    expectNothingClipped(child);
  }
}

// Collects checkLayout's reports as "path: text", with an empty path where an element has none.
struct Reports : MuLayoutCheckObserver {
  void report(MuElement* element, const char* text) override {
    lines.push_back(std::string(element->getPath().c_str() ? element->getPath().c_str() : "") +
                    ": " + text);
  }
  std::vector<std::string> lines;
};

// The title as the native window shows it, application name included.
std::string titleOf(MuDialog* dialog) {
  return os::getWindowText(dialog->nativeHandle());
}

class CompositeTest : public MuiTest {
 protected:
  // Sets the application name once per suite unless one is already set; the expected titles begin
  // with "Nimbrel - ".
  static void SetUpTestSuite() {
    if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  }
  // Every test starts in English, so labels such as "Apply" and "About" are known.
  loc::LocaleSetter english{"en"};
};

// --- Button bars ------------------------------------------------------------------------------

TEST_F(CompositeTest, ButtonBarPlaceOrderAndDefaults) {
  {
    // Scoped: when the bar is destroyed the dialog is left with no children, as the check after
    // the block shows.
    MuButtonBar bar(dialog.get(), MuButtonBar::kCancel | MuButtonBar::kBack, false);
    ASSERT_NE(bar.frame(), nullptr);
    EXPECT_STREQ(bar.frame()->id(), "buttons");
    EXPECT_STREQ(bar.layout()->id(), "layout");
    EXPECT_EQ(dialog->panelMode(bar.frame()), MuDialog::kBottomBand);
    // The leading spacer, back, the gap, cancel.
    EXPECT_EQ(childIds(bar.layout()), (std::vector<std::string>{"-", "back", "-", "cancel"}));
    // With the last argument false, the dialog's button(1) stays unset even though Cancel exists;
    // with true below, button(0) and button(1) become OK and Cancel.
    EXPECT_EQ(dialog->button(1), nullptr);
  }
  EXPECT_EQ(dialog->getChildCount(), 0);

  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  MuButtonBar bar(main,
                  MuButtonBar::kOk | MuButtonBar::kCancel | MuButtonBar::kApply |
                      MuButtonBar::kYes | MuButtonBar::kNext | MuButtonBar::kSave,
                  true);
  // Placed in a layout, the bar builds no frame and its layout takes the id "buttons" under
  // "main".
  EXPECT_EQ(bar.frame(), nullptr);
  EXPECT_STREQ(bar.layout()->getPath().c_str(), "main.buttons");
  // The order is fixed by kind, not by the order of the flags: next after the leading spacer, then
  // the gap, then save, ok, yes, cancel and apply.
  EXPECT_EQ(childIds(bar.layout()),
            (std::vector<std::string>{"-", "next", "-", "save", "ok", "yes", "cancel", "apply"}));
  EXPECT_EQ(dialog->button(0), bar.find(MuButtonBar::kOk));
  EXPECT_EQ(dialog->button(1), bar.find(MuButtonBar::kCancel));
  EXPECT_STREQ(bar.find(MuButtonBar::kApply)->label(), "Apply");

  // Custom buttons gather at the left, each new one left of the previous.
  bar.addButton(MuButtonBar::kCustom, "first", "First");
  bar.addButton(MuButtonBar::kCustom, "second", "Second");
  EXPECT_EQ(childIds(bar.layout())[0], "second");
  EXPECT_EQ(childIds(bar.layout())[1], "first");
  EXPECT_EQ(bar.kindOf(bar.find(MuButtonBar::kCustom, "first")), MuButtonBar::kCustom);
  EXPECT_EQ(bar.find(MuButtonBar::kCustom, "third"), nullptr);
  // An unknown kind adds nothing, and an element that is not one of the bar's buttons has kind 0.
  EXPECT_EQ(bar.addButton(0x800), nullptr);
  EXPECT_EQ(bar.kindOf(main), 0);

  // Replacing the buttons drops the dialog's references to the old ones.
  bar.setButtons(MuButtonBar::kNo, false);
  EXPECT_EQ(dialog->button(0), nullptr);
  EXPECT_EQ(dialog->button(1), nullptr);
  EXPECT_EQ(childIds(bar.layout()), (std::vector<std::string>{"-", "no"}));
}

// --- Message boxes ----------------------------------------------------------------------------

TEST_F(CompositeTest, MessageBoxButtonsAndDefaults) {
  // Style, expected ids in the bar, the default button's id (null for none), and whether closing
  // the window is disabled.
  struct Case {
    unsigned style;
    std::vector<std::string> buttons;
    const char* byDefault;
    bool closeDisabled;
  } cases[] = {
      {ui::MB_OK, {"-", "ok"}, "ok", false},
      {ui::MB_OKCANCEL, {"-", "-", "ok", "cancel"}, "ok", false},
      {ui::MB_OKCANCEL | ui::MB_DEFBUTTON2, {"-", "-", "ok", "cancel"}, "cancel", false},
      {ui::MB_YESNO, {"-", "yes", "no"}, "yes", true},
      {ui::MB_YESNO | ui::MB_DEFBUTTON2, {"-", "yes", "no"}, "no", true},
      {ui::MB_ABORTRETRYIGNORE, {"-"}, nullptr, true},
  };
  for (const Case& c : cases) {
    MuMessageBox box(nullptr, "Text", c.style, nullptr, nullptr, false, 0);
    MuDialog* d = box.dialog();
    EXPECT_EQ(childIds(box.buttonBar()->layout()), c.buttons) << c.style;
    if (c.byDefault) {
      ASSERT_NE(d->button(0), nullptr);
      EXPECT_STREQ(d->button(0)->id(), c.byDefault) << c.style;
      EXPECT_TRUE(d->button(0)->hasFocus()) << c.style;
    } else {
      EXPECT_EQ(d->button(0), nullptr);
    }
    EXPECT_EQ((d->dialogFlags & MuDialog::kDisableClose) != 0, c.closeDisabled) << c.style;
    // Every style gives the same other flag bits.
    EXPECT_EQ(d->dialogFlags & ~MuDialog::kDisableClose, 0x43) << c.style;
  }
}

TEST_F(CompositeTest, MessageBoxResults) {
  // Finds the button under "main.buttons" and activates it as a click would.
  auto clickOn = [](MuMessageBox& box, const char* id) {
    MuElement* b = box.dialog()->findById(plat::DString("main.buttons.%s", id).c_str());
    ASSERT_NE(b, nullptr) << id;
    b->sendEvent(Activated);
  };
  MuMessageBox okCancel(nullptr, "Text", ui::MB_OKCANCEL, nullptr, nullptr, false, 0);
  EXPECT_EQ(okCancel.run(true), 0);  // not modal: returns at once
  EXPECT_TRUE(okCancel.dialog()->isVisible());
  clickOn(okCancel, "ok");
  // OK gives 1 and hides the box; each run below shows it again.
  EXPECT_EQ(okCancel.result(), 1);
  EXPECT_FALSE(okCancel.dialog()->isVisible());
  okCancel.run(true);
  clickOn(okCancel, "cancel");
  EXPECT_EQ(okCancel.result(), 0);
  // The window's close command and Escape answer as Cancel does.
  okCancel.run(true);
  okCancel.dialog()->requestClose();
  EXPECT_EQ(okCancel.result(), 0);
  okCancel.run(true);
  // Escape acts as Cancel, and Return presses the default OK.
  EXPECT_TRUE(headless::pressKey(okCancel.dialog(), headless::kEscape));
  EXPECT_EQ(okCancel.result(), 0);
  okCancel.run(true);
  EXPECT_TRUE(headless::pressKey(okCancel.dialog(), headless::kReturn));
  EXPECT_EQ(okCancel.result(), 1);

  MuMessageBox okOnly(nullptr, "Text", ui::MB_OK, nullptr, nullptr, false, 0);
  okOnly.run(true);
  okOnly.dialog()->requestClose();
  // A box with only OK answers 1 when its window is closed.
  EXPECT_EQ(okOnly.result(), 1);

  MuMessageBox yesNo(nullptr, "Text", ui::MB_YESNO | ui::MB_DEFBUTTON2, nullptr, nullptr, false, 0);
  yesNo.run(true);
  // Yes/No has no Cancel, so Escape is not handled; Return presses the default, here No, which
  // gives 0.
  EXPECT_FALSE(headless::pressKey(yesNo.dialog(), headless::kEscape));
  EXPECT_TRUE(headless::pressKey(yesNo.dialog(), headless::kReturn));
  EXPECT_EQ(yesNo.result(), 0);
  yesNo.run(true);
  clickOn(yesNo, "yes");
  EXPECT_EQ(yesNo.result(), 1);
}

TEST_F(CompositeTest, ModalMessageBoxRunsUntilAnswered) {
  io::FdManager loop;
  MuMessageBox box(nullptr, "Text", ui::MB_YESNO, nullptr, nullptr, true, 0);
  // Presses Return on the box from within its modal run, which started before this timer could
  // fire; the default is Yes, so run returns 1.
  struct PressYes : plat::Timer::Callback {
    MuDialog* dialog;
    bool timerFired(plat::Timer*) override {
      headless::pressKey(dialog, headless::kReturn);
      return false;
    }
  } press;
  press.dialog = box.dialog();
  plat::Timer timer(&press);
  timer.start(0);
  EXPECT_EQ(box.run(true), 1);
  EXPECT_FALSE(box.dialog()->isVisible());
}

TEST_F(CompositeTest, MessageBoxTextsStayText) {
  // The message is plain text: its markup characters come back escaped. The warning style chooses
  // the warning picture, and the title is prefixed with the application name.
  MuMessageBox plain(nullptr, "<b>Eve</b> & co", ui::MB_OK | ui::MB_ICONWARNING, "Title", nullptr,
                     false, 0);
  auto* msg = static_cast<MuText*>(plain.dialog()->findById("main.frame.split.info.msg"));
  ASSERT_NE(msg, nullptr);
  EXPECT_STREQ(msg->markup(), "&lt;b&gt;Eve&lt;/b&gt; &amp; co");
  auto* icon = static_cast<MuImage*>(plain.dialog()->findById("main.frame.split.icon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_STREQ(icon->imageName.c_str(), "statusWarning");
  EXPECT_EQ(titleOf(plain.dialog()), "Nimbrel - Title");

  // With a detail text and no icon there is no split. The message is wrapped in bold, and the
  // detail is used as markup as it stands.
  MuMessageBox detailed(nullptr, "Failed", ui::MB_OK, nullptr, "<i>why</i>", false, 0);
  EXPECT_EQ(detailed.dialog()->findById("main.frame.split"), nullptr);
  EXPECT_TRUE(
      contains(static_cast<MuText*>(detailed.dialog()->findById("main.frame.info.msg"))->markup(),
               "Failed</b>"));
  EXPECT_STREQ(
      static_cast<MuText*>(detailed.dialog()->findById("main.frame.info.detail"))->markup(),
      "<i>why</i>");

  EXPECT_STREQ(statusPicture(0x10), "statusError");
  EXPECT_STREQ(statusPicture(0x20), "statusQuestion");
  EXPECT_STREQ(statusPicture(0x50), "statusInfo");
  // A value with no picture gives null.
  EXPECT_EQ(statusPicture(0x100), nullptr);
}

// --- Animations -------------------------------------------------------------------------------

struct DarkScheme : plat::SysColors {
  // Supplies no colours; only the dark flag matters to the spinner test.
  bool getColor(const char*, plat::Rgb*) override { return false; }
  bool isDark() override { return dark; }
  bool dark = false;
};

// Installed on first use and kept for the rest of the program, so each case below only flips the
// flag.
DarkScheme& scheme() {
  static DarkScheme* installed = [] {
    static DarkScheme s;
    plat::setSysColorsImpl(&s);
    return &s;
  }();
  return *installed;
}

TEST_F(CompositeTest, AnimationStepsOnlyWhileShownAndActive) {
  io::FdManager loop;
  MuAnimation anim(dialog.get(), "anim", 50, "a", {10, 10});
  // With no frames the timer asks to stop.
  EXPECT_FALSE(anim.timerFired(nullptr));  // no frames: the timer stops
  for (const char* name : {"a", "b", "c"})
    anim.addFrame(name);
  dialog->show(true);
  anim.start(true);
  EXPECT_TRUE(anim.running());
  // One step moves from "a" to "b".
  EXPECT_TRUE(anim.timerFired(nullptr));
  EXPECT_STREQ(anim.image()->imageName.c_str(), "b");
  anim.image()->setLocked(true);
  // While the image is locked the timer keeps going but the frame does not move.
  EXPECT_TRUE(anim.timerFired(nullptr));
  EXPECT_EQ(anim.frame(), 1);
  anim.image()->setLocked(false);
  anim.timerFired(nullptr);
  anim.timerFired(nullptr);
  // Frames 1, 2, then 0 again.
  EXPECT_EQ(anim.frame(), 0);  // wrapped
  anim.image()->show(false);
  // A hidden image keeps the timer alive without stepping.
  EXPECT_TRUE(anim.timerFired(nullptr));
  EXPECT_EQ(anim.frame(), 0);
  anim.start(true);
  anim.timerFired(nullptr);
  // Stopping hides the image and returns it to its first frame.
  anim.start(false);
  EXPECT_FALSE(anim.running());
  EXPECT_FALSE(anim.image()->isVisible());
  EXPECT_STREQ(anim.image()->imageName.c_str(), "a");
}

TEST_F(CompositeTest, SpinnerSwapsColoursOnADarkScheme) {
  struct Case {
    bool dark;
    int colour;
    const char* frame;
  } cases[] = {{false, MuSpinner::kBlack, "spinnerblack00"},
               {false, MuSpinner::kWhite, "spinner00"},
               {true, MuSpinner::kBlack, "spinner00"},
               {true, MuSpinner::kWhite, "spinnerblack00"}};
  // On a dark scheme the colours swap: asking for black gives the white frames and the other way
  // round. There are 12 frames each time, named with a two-digit index ending at 11.
  for (const Case& c : cases) {
    scheme().dark = c.dark;
    MuSpinner spinner(dialog.get(), c.colour, {16, 16});
    EXPECT_EQ(spinner.frames().size(), 12u);
    EXPECT_EQ(spinner.frames()[0], c.frame);
    EXPECT_EQ(spinner.frames()[11].substr(spinner.frames()[11].size() - 2), "11");
    EXPECT_FALSE(spinner.image()->isVisible());
    EXPECT_STREQ(spinner.image()->id(), "spinner");
    // Removed so the next case's spinner adds its image to an empty dialog.
    dialog->eraseChild(spinner.image());
  }
  // Restored for the tests that follow.
  scheme().dark = false;
}

// --- About dialog and information panel -------------------------------------------------------

TEST_F(CompositeTest, AboutDialog) {
  MuAboutDialog about(nullptr, 0, "logo");
  auto* text = dynamic_cast<MuText*>(about.dialog()->findById("text"));
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(contains(text->markup(), product::aboutMarkup()));
  // The version is escaped like plain text, while the legal text is used as markup.
  about.setTexts("Version 1.2 <beta>", "<b>Legal</b>");
  MuDialog* d = about.dialog();
  EXPECT_EQ(titleOf(d), "Nimbrel - About");
  EXPECT_TRUE(contains(text->markup(), "Version 1.2 &lt;beta&gt;</div>"));
  EXPECT_TRUE(contains(text->markup(), "<b>Legal</b>"));
  EXPECT_STREQ(static_cast<MuImage*>(d->findById("img"))->imageName.c_str(), "logo");
  // One button serves as both the default and the cancel button, so Escape closes the dialog.
  EXPECT_EQ(d->button(0), d->button(1));
  d->show(true);
  EXPECT_TRUE(headless::pressKey(d, headless::kEscape));
  EXPECT_FALSE(d->isVisible());
  {
    loc::LocaleSetter de("de");
    MuAboutDialog german(nullptr, 0, nullptr);
    EXPECT_EQ(titleOf(german.dialog()), "Nimbrel - Info");
  }
}

// Records each link opened from the markup.
struct Links : plat::Markup::LinkCallback {
  void openLink(const char* url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

TEST_F(CompositeTest, InfoFrame) {
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  Links links;
  InfoFrame info(main, "info", MuFrame::kPlain, &links);
  // Hidden until it is given something to show.
  EXPECT_FALSE(info.frame()->isVisible());
  info.setInfo(0, "Saved", "Details");
  EXPECT_TRUE(info.frame()->isVisible());
  EXPECT_STREQ(info.icon()->imageName.c_str(), "infoframe_notify");
  ASSERT_NE(info.link(), nullptr);
  // Clicking the link opens a link built from the frame's id.
  EXPECT_TRUE(info.link()->performAction("click", "0"));
  EXPECT_EQ(links.opened, (std::vector<std::string>{"app://infoframe//info"}));
  info.setInfo(InfoFrame::kError, "Again", nullptr);
  // An error without details removes the link element, not only the pointer to it.
  EXPECT_EQ(info.link(), nullptr);
  EXPECT_EQ(dialog->findById("main.info.textLayout.link"), nullptr);
  EXPECT_STREQ(info.icon()->imageName.c_str(), "infoframe_error");
  // Without a text the frame hides again.
  info.setInfo(1, nullptr, nullptr);
  EXPECT_FALSE(info.frame()->isVisible());
}

// --- Popup notifications ----------------------------------------------------------------------

struct Told : ui::Notifier::Callback {
  // Records every result and runs onResult first; whether the notification stays is decided by
  // keep.
  bool nfnResult(ui::Notifier::Notification* n, ui::Notifier::Result result) override {
    results.push_back(result);
    if (onResult) onResult(n);
    return keep;
  }
  std::vector<int> results;
  bool keep = false;
  std::function<void(ui::Notifier::Notification*)> onResult;
};

class PopupTest : public CompositeTest {
 protected:
  bool runTimersUntil(const std::function<bool()>& done) { return io::test::runUntil(loop, done); }
  io::FdManager loop;
  // Its notifications show the picture named here.
  std::unique_ptr<MuPopupNotifier> notifier = std::make_unique<MuPopupNotifier>("kndrserver");
};

TEST_F(PopupTest, ClicksTimeOutsAndTheNotifierGoingAway) {
  Told told;
  told.keep = true;
  auto first = notifier->newNfn({"<b>One</b>", 0, &told, 0});
  auto* popup = static_cast<MuPopupNotification*>(first.get());
  MuDialog* d = popup->dialog();
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->margin, 0);
  EXPECT_STREQ(
      static_cast<MuText*>(d->findById("frame.vertLayout.layout.textFrame.text"))->markup(),
      "<b>One</b>");
  EXPECT_STREQ(
      static_cast<MuImage*>(d->findById("frame.vertLayout.layout.image"))->imageName.c_str(),
      "kndrserver");
  // A notification created with 0 as its last field gets these extra flag bits; the one below gets
  // only the base bits.
  EXPECT_EQ(d->dialogFlags, 0x44C1 | 0x20 | 0x02 | 0x04);

  // A click is told once its timer fires; the callback kept for the next.
  EXPECT_TRUE(headless::click(d, {5, 5}));
  EXPECT_TRUE(runTimersUntil([&] { return told.results.size() == 1; }));
  EXPECT_TRUE(headless::click(d, {5, 5}));
  EXPECT_TRUE(runTimersUntil([&] { return told.results.size() == 2; }));

  Told timed;
  auto second = notifier->newNfn({"Two", 1, &timed, 0x2 | 0x4 | 0x8});
  EXPECT_EQ(static_cast<MuPopupNotification*>(second.get())->dialog()->dialogFlags, 0x44C1);
  EXPECT_TRUE(runTimersUntil([&] { return !timed.results.empty(); }));
  // Left alone, the second notification times out.
  EXPECT_EQ(timed.results, std::vector<int>{ui::Notifier::TimedOut});

  // The notifier going away closes both; the timed-out one hears nothing more.
  notifier.reset();
  EXPECT_EQ(told.results, (std::vector<int>{ui::Notifier::Activated, ui::Notifier::Activated,
                                            ui::Notifier::Hidden}));
  EXPECT_EQ(timed.results.size(), 1u);
  EXPECT_FALSE(d->isVisible());
}

TEST_F(PopupTest, DeletedFromItsOwnCallbackAndStacked) {
  Told told;
  std::unique_ptr<ui::Notifier::Notification> n = notifier->newNfn({"One", 0, &told, 0});
  auto other = notifier->newNfn({"Two", 0, nullptr, 0});
  auto* a = static_cast<MuPopupNotification*>(n.get());
  auto* b = static_cast<MuPopupNotification*>(other.get());
  // Stacked from the bottom-right corner of the work area, 2 pixels apart.
  rfb::Rect ra = os::getWindowRect(a->dialog()->nativeHandle());
  rfb::Rect rb = os::getWindowRect(b->dialog()->nativeHandle());
  // The second notification sits 2 pixels above the first, right edges aligned.
  EXPECT_EQ(rb.y2 + 2, ra.y1);
  EXPECT_EQ(ra.x2, rb.x2);

  told.keep = true;
  // The callback deletes its own notification while it is being told of the click; the notifier
  // and the manager then hold only the other one.
  told.onResult = [&](ui::Notifier::Notification*) { n.reset(); };
  headless::click(a->dialog(), {1, 1});
  EXPECT_TRUE(runTimersUntil([&] { return !n; }));
  EXPECT_EQ(notifier->open().size(), 1u);
  EXPECT_EQ(ui::PopupNotificationMgr::instance().size(), 1u);
}

// --- Whole dialogs ----------------------------------------------------------------------------

// A German confirmation: the longest of the languages' texts, wrapped and fitted.
TEST_F(CompositeTest, GermanMessageBoxFitsWithoutClipping) {
  loc::LocaleSetter de("de");
  MuMessageBox box(nullptr,
                   "Die Datei ist bereits vorhanden. Möchten Sie sie überschreiben? Der Inhalt "
                   "der vorhandenen Datei geht dabei verloren.",
                   ui::MB_YESNO | ui::MB_ICONQUESTION, "Überschreiben", nullptr, false, 0);
  box.run(true);
  MuDialog* d = box.dialog();
  // The labels come from the German texts.
  EXPECT_STREQ(box.buttonBar()->find(MuButtonBar::kYes)->label(), "Ja");
  EXPECT_STREQ(box.buttonBar()->find(MuButtonBar::kNo)->label(), "Nein");
  Reports reports;
  d->checkLayout(&reports);
  // checkLayout reports nothing, and no element is smaller than it needs or outside its parent.
  EXPECT_EQ(reports.lines, std::vector<std::string>{});
  expectNothingClipped(d);
  // The message wrapped onto more than one line.
  MuElement* msg = d->findById("main.frame.split.info.msg");
  // Taller than one line, so the long text wrapped.
  EXPECT_GT(msg->getSize().height, MuiHeadless::lineHeight({}));
}

// The same box at twice the density is the same picture, twice as large.
TEST(Density, TwiceThePixelsPerMillimetreDoublesEveryLength) {
  if (!os::AppInfo::hasApp()) os::AppInfo::set("Nimbrel", "Kandrel");
  // Lays the same box out at the given density with a fresh toolkit. It collects the size and
  // position of every element in tree order, then the dialog's size, so two layouts compare
  // element by element.
  auto lay = [](int ppmm) {
    plat::params::ppmm.setInt(ppmm, 10);
    MuiHeadless toolkit;
    MuMessageBox box(nullptr, "A message long enough to be wrapped onto a second line of text.",
                     ui::MB_OKCANCEL | ui::MB_ICONINFORMATION, nullptr, "Detail", false, 0);
    box.run(true);
    std::vector<int> lengths;
    std::function<void(MuElement*)> walk = [&](MuElement* e) {
      lengths.insert(lengths.end(),
                     {e->getSize().width, e->getSize().height, e->getPos().x, e->getPos().y});
      if (auto* c = dynamic_cast<MuContainer*>(e))
        for (int i = 0; i < c->getChildCount(); ++i)
          walk(c->getChild(i));
    };
    for (int i = 0; i < box.dialog()->getChildCount(); ++i)
      walk(box.dialog()->getChild(i));
    lengths.push_back(box.dialog()->getSize().width);
    lengths.push_back(box.dialog()->getSize().height);
    return lengths;
  };
  std::vector<int> normal = lay(4), twice = lay(8);
  // Put back to the density the other tests use.
  plat::params::ppmm.setInt(4, 10);
  ASSERT_EQ(normal.size(), twice.size());
  // Doubling every length at 4 must give exactly the lengths at 8, rounding included.
  for (int& n : normal)
    n *= 2;
  EXPECT_EQ(normal, twice);
}

// Tab order, Space, typing, Return and Escape: a form used without the pointer.
TEST_F(CompositeTest, KeyboardOnlyUse) {
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* name = MuEdit::create(main, "name", "Name", MuEdit::kText, 0);
  auto* remember =
      MuCheck::create(main, "remember", "Remember", MuCheck::kCheckBox, nullptr, nullptr);
  // Hidden, so the Tab order passes over it.
  auto* hidden = MuButton::create(main, "hidden", "Hidden", 0, 0, 0);
  hidden->show(false);
  MuButtonBar bar(dialog.get(), MuButtonBar::kOk | MuButtonBar::kCancel, true);
  EventLog log;
  dialog->addRemoveObserver(&log, true);
  dialog->show(true);

  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    headless::pressKey(dialog.get(), headless::kTab);
    order.push_back(dialog->findFocused()->id());
  }
  // After Cancel the order wraps back to the first control.
  EXPECT_EQ(order, (std::vector<std::string>{"name", "remember", "ok", "cancel", "name"}));
  headless::pressKey(dialog.get(), headless::kTab | headless::kShift);
  EXPECT_STREQ(dialog->findFocused()->id(), "cancel");

  headless::pressKey(dialog.get(), headless::kTab);
  // Four characters, four change events on the edit, one for each; "ö" counts as one.
  headless::typeText(dialog.get(), "Jörg");
  EXPECT_STREQ(name->getText().c_str(), "Jörg");
  headless::pressKey(dialog.get(), headless::kTab);
  headless::pressKey(dialog.get(), headless::kSpace);
  EXPECT_TRUE(remember->getValue());
  // Return on a check box presses the default button; Escape the cancel button.
  headless::pressKey(dialog.get(), headless::kReturn);
  headless::pressKey(dialog.get(), headless::kEscape);
  // The first entry is the dialog's own event. OK and Cancel each report activation rather than a
  // change.
  EXPECT_EQ(log.events, (std::vector<std::string>{
                            ":6", "main.name:0", "main.name:0", "main.name:0", "main.name:0",
                            "main.remember:0", "buttons.layout.ok:1", "buttons.layout.cancel:1"}));
}

// A dialog in a sliding panel: docked at a window's edge, slid in and out, the owner told of
// each slide; sliding in takes the focus out of the panel to the dock.
TEST_F(CompositeTest, AutoHiderSlidesItsDialog) {
  struct Owner : ui::AutoHider::Callback {
    // Records each slide as "start" or "end" with its direction.
    void autoHiderEvent(bool started, bool hiding, ui::AutoHider*) override {
      seen.push_back(std::string(started ? "start " : "end ") + (hiding ? "hiding" : "showing"));
    }
    std::vector<std::string> seen;
  } owner;
  io::FdManager loop;
  os::Window dock;
  dock.create(nullptr, "dock", 0, 100, 100, 400, 300);
  // Bottom edge: the dock (100,100, 400 by 300) ends at y 400, and the 200-wide panel centred on
  // it starts at x 200, its top on that edge.
  MuAutoHider panel("panel", {200, 60}, ui::AutoHider::Edge::Bottom, 30, &owner);
  auto* button = MuButton::create(panel.dialog(), "pin", "Pin", MuButton::kNormal, 0, 0);
  panel.attach(dock.getHwnd());
  EXPECT_TRUE(panel.dialog()->isVisible());
  EXPECT_EQ(os::getWindowRect(static_cast<os::Hwnd>(panel.dialog()->nativeHandle())).tl(),
            rfb::Point(200, 400));
  button->setFocus();
  panel.slideIn();
  // Sliding in moves the focus out of the panel, so the toolkit has no focused element and the
  // dock window holds the focus.
  EXPECT_EQ(toolkit.focused(), nullptr);
  EXPECT_EQ(ui::getFocus(), dock.getHwnd());
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return !panel.hider().sliding(); }));
  // Slid in, the panel has risen by its 60-pixel height, from y 400 to 340.
  EXPECT_EQ(os::getWindowRect(static_cast<os::Hwnd>(panel.dialog()->nativeHandle())).tl(),
            rfb::Point(200, 340));
  EXPECT_TRUE(button->isVisible());
  panel.slideOut();
  ASSERT_TRUE(io::test::runUntil(loop, [&] { return panel.hider().hidden(); }));
  EXPECT_EQ(owner.seen, (std::vector<std::string>{"start showing", "end showing", "start hiding",
                                                  "end hiding"}));
}

}  // namespace
}  // namespace mui::test
