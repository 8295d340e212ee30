/*
 * Checks the element core on the headless back-end: elements with no peer, locking, id paths and
 * lookup, vertical and horizontal layout arithmetic, dialog bands and height fitting, key and
 * close handling, and the order in which events reach observers. Each test builds its tree under
 * the fixture's dialog, sizes it, then compares positions and sizes through the Placed pair or
 * reads dumpState text. LayoutTest supplies a vertical layout with spacing 4 and DialogTest a
 * banded 300 by 200 dialog, so the expected numbers below are traced from those. Observer helpers
 * record what they hear into string vectors so that the order of delivery can be compared.
 */
#include "MuiFixture.h"

#include <mui/MuControls.h>
#include <mui/MuHeadlessPeer.h>

#include <cstring>

namespace mui::test {
namespace {

// Position and size compared as one value, so a failing EXPECT_EQ reports both at once.
struct Placed {
  Point pos;
  Size size;
  bool operator==(const Placed&) const = default;
};

Placed placed(MuElement* e) {
  return {e->getPos(), e->getSize()};
}

// Lets the test library print a Placed as "x,y wxh" when a comparison fails.
[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Placed& p) {
  return os << p.pos.x << "," << p.pos.y << " " << p.size.width << "x" << p.size.height;
}

// A null c_str counts as not containing the part, so strstr is never given null.
bool contains(const plat::DString& text, const char* part) {
  return text.c_str() && strstr(text.c_str(), part);
}

// An element no back-end made: no peer.
struct Bare : MuElement {
  // The label holds '<' so the dump below shows that it is escaped as &lt;.
  Bare() : MuElement(nullptr, "bare", "a<b") {}
};

// With no peer, every measure and query answers zero or false, yet the dump still reports enabled
// 1, since that is the element's own request.
TEST_F(MuiTest, ElementWithoutPeerAnswersZeros) {
  Bare e;
  EXPECT_EQ(e.getSize(), Size{});
  EXPECT_EQ(e.getPos(), Point{});
  EXPECT_FALSE(e.isVisible());
  EXPECT_FALSE(e.hasFocus());
  EXPECT_EQ(e.getWidth(10), 0);
  EXPECT_EQ(e.getHeightForWidth(10), 0);
  EXPECT_STREQ(e.dumpState().c_str(),
               "shown 0\nenabled 1\nlocked 0\npos 0,0\nsize 0,0\nlabel a&lt;b\n");
}

// Locking wins over enabling: the peer stays disabled and clicks are refused while the dump shows
// both requests; unlocking restores the requested enabled state.
TEST_F(MuiTest, EnablingALockedElementLeavesTheControlDisabled) {
  auto* ok = MuButton::create(dialog.get(), "ok", "OK", 0, 0, 0);
  ok->setLocked(true);
  ok->setEnabled(true);
  EXPECT_FALSE(headlessPeer(ok)->enabled());
  EXPECT_TRUE(contains(ok->dumpState(), "enabled 1\nlocked 1\n"));
  EXPECT_FALSE(ok->performAction("click", nullptr));
  ok->setLocked(false);
  EXPECT_TRUE(headlessPeer(ok)->enabled());
  EXPECT_TRUE(ok->performAction("click", nullptr));
}

// The layout with a null id is left out of paths, so the button is "main.ok". The dialog has a
// null path, findById(nullptr) answers the dialog, an empty id finds nothing, getChild(-1) is the
// last child and an index equal to the count is null.
TEST_F(MuiTest, PathsAndLookupSkipIdlessContainers) {
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* anonymous = MuLayout::create(main, nullptr, MuLayout::kHorizontal);
  auto* ok = MuButton::create(anonymous, "ok", "OK", 0, 0, 0);
  EXPECT_STREQ(ok->getPath().c_str(), "main.ok");
  EXPECT_STREQ(main->getPath().c_str(), "main");
  EXPECT_TRUE(dialog->getPath().isNull());
  EXPECT_EQ(dialog->findById("main.ok"), ok);
  EXPECT_EQ(dialog->findById(ok->getPath().c_str()), ok);
  EXPECT_EQ(dialog->findById(""), nullptr);
  EXPECT_EQ(dialog->findById("main.none"), nullptr);
  EXPECT_EQ(dialog->findById(nullptr), dialog.get());
  EXPECT_EQ(main->getChild(-1), anonymous);
  EXPECT_EQ(main->getChild(main->getChildCount()), nullptr);
}

// --- Layouts ----------------------------------------------------------------------------------

class LayoutTest : public MuiTest {
 protected:
  void SetUp() override {
    layout = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
    // Every expected offset in the LayoutTest cases counts this gap of 4 between visible children.
    layout->spacing = 4;
  }
  void size(int width, int height) { layout->setSize({width, height}); }

  MuLayout* layout;
};

// Natural height 10+4+20+4+30 = 68. Sized to 100, the children start at 0, 14, 38 and 72, and the
// stretched d takes the remaining 100-72 = 28; all of them fill the width of 50 without any cross
// mode set.
TEST_F(LayoutTest, NaturalAndStretchedChildren) {
  MuSpacer* a = box(layout, 5, 10);
  MuSpacer* b = box(layout, 5, 20);
  MuSpacer* c = box(layout, 5, 30);
  EXPECT_EQ(layout->getHeightForWidth(50), 68);
  MuSpacer* d = box(layout, 5, 0);
  layout->setChildMode(d, MuLayout::kStretch, 1);
  size(50, 100);
  EXPECT_EQ(placed(a), (Placed{{0, 0}, {50, 10}}));
  EXPECT_EQ(placed(b), (Placed{{0, 14}, {50, 20}}));
  EXPECT_EQ(placed(c), (Placed{{0, 38}, {50, 30}}));
  EXPECT_EQ(placed(d), (Placed{{0, 72}, {50, 28}}));
}

// Free space is the height less one gap: 30 split 1:2 gives 10 and 20. With 31 the shares are
// still 10 and 20, and the spare unit goes to neither child.
TEST_F(LayoutTest, WeightsShareTheFreeSpaceAndLeaveTheRemainder) {
  MuSpacer* one = box(layout, 5, 0);
  MuSpacer* two = box(layout, 5, 0);
  layout->setChildMode(one, MuLayout::kStretch, 1);
  layout->setChildMode(two, MuLayout::kStretch, 2);
  for (int free : {30, 31}) {
    size(10, free + 4);
    EXPECT_EQ(one->getSize().height, 10) << free;
    EXPECT_EQ(two->getSize().height, 20) << free;
    EXPECT_EQ(two->getPos().y, 14) << free;
  }
}

// Column 40, box 15: kEnd puts it at 40-15 = 25, and kCentre at (40-15)/2 = 12, rounded down.
TEST_F(LayoutTest, CrossAlignment) {
  struct Case {
    int mode;
    Placed expected;
  } cases[] = {
      {MuLayout::kFill, {{0, 0}, {40, 7}}},
      {MuLayout::kStart, {{0, 0}, {15, 7}}},
      {MuLayout::kEnd, {{25, 0}, {15, 7}}},
      {MuLayout::kCentre, {{12, 0}, {15, 7}}},
      {0x40, {{0, 0}, {15, 7}}},  // unknown alignments start
  };
  MuSpacer* s = box(layout, 15, 7);
  for (const Case& c : cases) {
    layout->setChildMode(s, c.mode, 1);
    size(40, 20);
    EXPECT_EQ(placed(s), c.expected) << c.mode;
  }
  // Wider than the column: the full width from 0.
  MuSpacer* wide = box(layout, 60, 7);
  // A child wider than the column is clamped to 40 at x 0 even when centred; y is 7+4 = 11.
  layout->setChildMode(wide, MuLayout::kCentre, 1);
  size(40, 20);
  EXPECT_EQ(placed(wide), (Placed{{0, 11}, {40, 7}}));
}

// An empty vertical layout measures -4, that is no children less one gap. The hidden child takes
// neither space nor gap, so the total is 10+4-4+4+10 = 24 and bottom sits 4 below top.
TEST_F(LayoutTest, HiddenChildrenAndEmptyLayouts) {
  MuSpacer* top = box(layout, 5, 10);
  MuSpacer* hidden = box(layout, 5, 50);
  hidden->show(false);
  MuLayout* empty = MuLayout::create(layout, "empty", MuLayout::kVertical);
  empty->spacing = 4;
  MuSpacer* bottom = box(layout, 5, 10);
  EXPECT_EQ(empty->getHeightForWidth(10), -4);
  size(20, 100);
  EXPECT_EQ(bottom->getPos().y - (top->getPos().y + 10), 4);
  EXPECT_EQ(layout->getHeightForWidth(20), 10 + 4 - 4 + 4 + 10);
}

// Row spacing 2: width 10+2+20 = 32 and height is the tallest child, 9. Given 50, s starts at 12
// and stretches to 50-12 = 38.
TEST_F(LayoutTest, HorizontalMeasuresWidthsAndHeights) {
  MuLayout* row = MuLayout::create(layout, "row", MuLayout::kHorizontal);
  row->spacing = 2;
  box(row, 10, 5);
  MuSpacer* s = box(row, 20, 9);
  row->setChildMode(s, MuLayout::kStretch, 1);
  EXPECT_EQ(row->getWidth(100), 10 + 2 + 20);
  EXPECT_EQ(row->getHeightForWidth(100), 9);
  row->setSize({50, 9});
  EXPECT_EQ(placed(s), (Placed{{12, 0}, {38, 9}}));
}

struct Findings : MuLayoutCheckObserver {
  // Each report is stored as the element's type name and the text, in the order reported.
  void report(MuElement* element, const char* text) override {
    found.push_back(std::string(element->typeName()) + " " + text);
  }
  std::vector<std::string> found;
};

// Three boxes of 10 with gaps need 38 in a height of 20. The second ends at 24, 4 over; the third
// ends at 38, 18 over. The first fits, so exactly two reports.
TEST_F(LayoutTest, OverfullLayoutReportsEveryChildThatNoLongerFits) {
  box(layout, 5, 10);
  box(layout, 5, 10);
  box(layout, 5, 10);
  size(20, 20);
  Findings f;
  layout->checkLayout(&f);
  EXPECT_EQ(f.found, (std::vector<std::string>{"spacer Overflowing V layout by 4 units",
                                               "spacer Overflowing V layout by 18 units"}));
}

TEST_F(LayoutTest, MoveChild) {
  MuSpacer* a = box(layout, 1, 1);
  MuSpacer* b = box(layout, 1, 1);
  MuSpacer* c = box(layout, 1, 1);
  Bare stranger;
  // Moving relative to an element that is not a child puts a at the end: b, c, a. Then before c
  // gives b, a, c, and c to the front gives c, b, a.
  layout->moveChild(a, MuLayout::kAfter, &stranger);
  EXPECT_EQ(layout->getChild(-1), a);
  layout->moveChild(a, MuLayout::kBefore, c);
  EXPECT_EQ(layout->getChild(1), a);
  layout->moveChild(c, MuLayout::kFront, nullptr);
  EXPECT_EQ(layout->getChild(0), c);
  EXPECT_EQ(layout->getChild(1), b);
  EXPECT_EQ(layout->getChild(2), a);
}

TEST_F(LayoutTest, IndentTakesTheIndentWithItsSpacing) {
  MuLayout* row = MuLayout::create(layout, "row", MuLayout::kHorizontal);
  row->addIndent(true);
  MuSpacer* rest = box(row, 5, 5);
  row->setSize({200, 5});
  // The indent pushes the first real child right by metrics().indent and leaves it the rest of
  // 200.
  EXPECT_EQ(rest->getPos().x, metrics().indent);
  EXPECT_EQ(rest->getSize().width, 200 - metrics().indent);
}

TEST_F(LayoutTest, SetChildModeOfAStrangerIsFatal) {
  Bare stranger;
  // Changing the mode of a non-child fails an assertion; the death test matches that assertion's
  // text.
  EXPECT_DEATH(layout->setChildMode(&stranger, 0, 0), "i != children.end\\(\\)");
}

// --- Dialogs ----------------------------------------------------------------------------------

class DialogTest : public MuiTest {
 protected:
  // A dialog 300 by 200, margin 22, a top band of 40, a bottom band of 30 and a content panel
  // that needs 100.
  MuDialog* build(int flags) {
    // Replaces the fixture's dialog; content is added first, then the two children that
    // setPanelMode turns into bands.
    dialog.reset(MuDialog::create("dlg", "T", {300, 200}, flags, nullptr, 0));
    dialog->margin = 22;
    MuSpacer* content = box(dialog.get(), 10, 100);
    top = box(dialog.get(), 10, 40);
    MuSpacer* bottom = box(dialog.get(), 10, 30);
    dialog->setPanelMode(top, MuDialog::kTopBand);
    dialog->setPanelMode(bottom, MuDialog::kBottomBand);
    this->content = content;
    this->bottom = bottom;
    return dialog.get();
  }
  MuSpacer *content = nullptr, *top = nullptr, *bottom = nullptr;
};

// Bands span the full width 300, the bottom one at 200-30 = 170. Content sits inside margin 22
// between them: y 40+22 = 62, width 300-44 = 256, height 200-40-30-44 = 86.
TEST_F(DialogTest, PanelsAndBands) {
  build(0)->doLayout();
  EXPECT_EQ(placed(top), (Placed{{0, 0}, {300, 40}}));
  EXPECT_EQ(placed(bottom), (Placed{{0, 170}, {300, 30}}));
  EXPECT_EQ(placed(content), (Placed{{22, 62}, {256, 86}}));
}

TEST_F(DialogTest, FittingTheHeight) {
  struct Case {
    int flags;
    int height;
  } cases[] = {{0x41, 40 + 30 + 100 + 44}, {0x1, 40 + 30 + 200}, {0x1001, 200}, {0, 200}};
  for (const Case& c : cases) {
    build(c.flags)->doLayout();
    EXPECT_EQ(dialog->getSize().height, c.height) << c.flags;
  }
}

TEST_F(DialogTest, DumpShowsTheFlags) {
  build(0x43);
  // dumpState gives each flag its own 0 or 1 line, in this fixed order.
  EXPECT_TRUE(contains(dialog->dumpState(),
                       "element Dialog\nfixedsize 1\ndisableclose 0\n"
                       "nohide 1\nmodal 0\nabsfixedsize 0\n"));
}

struct Refuse : MuDialog::CloseCallback {
  // Vetoes every close request.
  bool allowClose(MuDialog*) override { return false; }
};

struct Keys : ActionKeyCallback {
  // Records the index asked about; take says whether the key is consumed.
  bool actionKey(int index, MuDialog*) override {
    asked.push_back(index);
    return take;
  }
  std::vector<int> asked;
  bool take = false;
};

TEST_F(DialogTest, ButtonsKeysAndClosing) {
  EventLog log;
  dialog->addRemoveObserver(&log, true);
  Keys keys;
  dialog->keyCallback = &keys;
  // No button is set at index 1 yet, so triggering it fails.
  EXPECT_FALSE(dialog->triggerButton(1));
  auto* cancel = MuButton::create(dialog.get(), "cancel", "Cancel", 0, 0, 0);
  dialog->setButton(1, cancel);
  cancel->setEnabled(false);
  EXPECT_FALSE(dialog->handleKey(MuDialog::kEscape));
  cancel->setEnabled(true);
  EXPECT_TRUE(dialog->handleKey(MuDialog::kEscape));
  EXPECT_FALSE(dialog->handleKey('a'));
  // Three of the four calls above consult the callback, each with index 1, and since take is false
  // it consumes none of them. Only the enabled Escape press logs an event.
  EXPECT_EQ(keys.asked, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(log.events, (std::vector<std::string>{"cancel:1"}));

  dialog->show(true);
  Refuse refuse;
  dialog->closeCallback = &refuse;
  // A refusing callback keeps the dialog shown; with none, the close hides it and logs an event
  // with an empty path.
  EXPECT_FALSE(dialog->requestClose());
  EXPECT_TRUE(dialog->isVisible());
  dialog->closeCallback = nullptr;
  EXPECT_TRUE(dialog->requestClose());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(log.events.back(), ":3");
}

TEST_F(DialogTest, ShowingCentresUnlessPositioned) {
  build(0)->show(true);
  // Unpositioned, the dialog is centred on a 1280 by 800 screen, at (490, 300); an explicit
  // position is kept when it is shown.
  EXPECT_EQ(dialog->getDialogPos(), (Point{(1280 - 300) / 2, (800 - 200) / 2}));
  build(0)->setPos({5, 6});
  dialog->show(true);
  EXPECT_EQ(dialog->getDialogPos(), (Point{5, 6}));
}

// --- Event delivery ---------------------------------------------------------------------------

// Runs an action when it hears an event, then records it.
struct Acting : MuObserver {
  // Holds a reference to the log, which must outlive the observer.
  explicit Acting(std::vector<std::string>& log, std::string name) : log(log), name(name) {}
  void notify(MuElement*, MuEventType) override {
    log.push_back(name);
    if (action) action();
  }
  std::vector<std::string>& log;
  std::string name;
  std::function<void()> action;
};

TEST_F(MuiTest, DeliveryClimbsAndSurvivesRemovalAndDestruction) {
  std::vector<std::string> log;
  auto* layout = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* check = MuCheck::create(layout, "c", "C", 0, nullptr, nullptr);
  Acting first(log, "first"), second(log, "second"), parent(log, "parent"), top(log, "top");
  check->addRemoveObserver(&first, true);
  check->addRemoveObserver(&second, true);
  check->addRemoveObserver(&second, true);
  layout->addRemoveObserver(&parent, true);
  dialog->addRemoveObserver(&top, true);

  check->sendEvent(Changed);
  // Element observers are heard in the order they were added, a duplicate registration twice, then
  // the parent's, then the dialog's.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "second", "parent", "top"}));

  log.clear();
  first.action = [&] { check->addRemoveObserver(&second, false); };
  check->sendEvent(Changed);
  // One removal made during delivery stops both of second's registrations from hearing this event.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "parent", "top"}));

  // Deleting the dialog in the middle ends the delivery: the dialog's observers hear nothing.
  log.clear();
  parent.action = [&] { dialog.reset(); };
  check->sendEvent(Changed);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "parent"}));
}

TEST_F(MuiTest, RemovingTheSourceEndsTheDelivery) {
  std::vector<std::string> log;
  auto* layout = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* button = MuButton::create(layout, "b", "B", 0, 0, 0);
  Acting parent(log, "parent"), top(log, "top");
  parent.action = [&] { layout->removeChild(button); };
  layout->addRemoveObserver(&parent, true);
  dialog->addRemoveObserver(&top, true);
  // The parent's observer removes the sender, so delivery stops before the dialog's observer and
  // the layout is left empty.
  button->sendEvent(Activated);
  EXPECT_EQ(log, (std::vector<std::string>{"parent"}));
  EXPECT_EQ(layout->getChildCount(), 0);
}

TEST_F(MuiTest, PlainObserversHearTheirSlots) {
  struct Slots : MuObserver {
    void changed(MuElement* s) override { heard.push_back("changed " + std::string(s->id())); }
    void activated(MuElement* s) override { heard.push_back("activated " + std::string(s->id())); }
    void closeRequested(MuDialog* d) override { heard.push_back("close " + std::string(d->id())); }
    void dialogEvent(MuDialog* d) override { heard.push_back("laid " + std::string(d->id())); }
    std::vector<std::string> heard;
  } slots, childSlots;
  auto* check = MuCheck::create(dialog.get(), "c", "C", 0, nullptr, nullptr);
  check->addRemoveObserver(&childSlots, true);
  toolkit.addRemoveObserver(&slots, true);
  check->sendEvent(Changed);
  check->sendEvent(ItemActivated);
  dialog->sendEvent(DialogClosed);
  dialog->setSize({100, 100});
  // The toolkit-wide observer hears changes, dialog closes and a dialog resize, but not the item
  // activation; the element's own observer hears only the change.
  EXPECT_EQ(slots.heard, (std::vector<std::string>{"changed c", "close dlg", "laid dlg"}));
  EXPECT_EQ(childSlots.heard, (std::vector<std::string>{"changed c"}));
  // A dialog made later hears the global observer too; removal takes it from all.
  std::unique_ptr<MuDialog> later(MuDialog::create("later", "", {10, 10}, 0, nullptr, 0));
  later->sendEvent(DialogClosed);
  toolkit.addRemoveObserver(&slots, false);
  dialog->sendEvent(DialogClosed);
  // The later dialog reached the global observer; after removal the first dialog's close adds
  // nothing, so the last entry is unchanged.
  EXPECT_EQ(slots.heard.back(), "close later");
}

}  // namespace
}  // namespace mui::test
