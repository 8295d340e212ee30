/*
 * Tests the mui controls under the MuiTest fixture. It covers numeric edit filtering, radio
 * groups, tri-state check boxes, and actions on controls of a dialog that was never shown. It also
 * covers dump text, image sizing, list rows and their dump format, the superbox popup, named popup
 * menus and link text. Most tests create controls under the fixture's dialog and drive them
 * through performAction, headless key presses or direct calls. They then check values or
 * substrings of dumpState and dumpItems. Popup menu choices come from a chooser set on the
 * fixture's toolkit, which returns the item to pick.
 */
#include "MuiFixture.h"

#include <mui/MuControls.h>
#include <mui/MuList.h>
#include <mui/MuText.h>
#include <os/Window.h>
#include <plat/EventManager.h>
#include <ui/MenuGtk.h>
#include <ui/NamedImage.h>

#include <cstring>

namespace mui::test {
namespace {

// Checks c_str for null before strstr, so a DString without a buffer reads as not containing part.
bool contains(const plat::DString& text, const char* part) {
  return text.c_str() && strstr(text.c_str(), part);
}

TEST(NumericFilter, Accepts) {
  struct Case {
    int minimum;
    const char* text;
    bool accepted;
  } cases[] = {
      {0, "-", false},    {-10, "-", true},  {-10, "-5", true},   {-10, "-11", false},
      {-10, "-0", false}, {-10, "0", true},  {-10, "05", false},  {-10, "+5", true},
      {-10, "", true},    {-10, "+", false}, {-10, "12a", false}, {-10, "007", false},
  };
  // The filter takes a lone minus only when the minimum is negative, and it takes an empty text or
  // a plus-signed number. It refuses a lone plus, leading zeros, negative zero, letters and values
  // under the minimum.
  for (const Case& c : cases) {
    MuEdit::NumericFilter f(c.minimum, 100);
    EXPECT_EQ(f.accept(nullptr, c.text, 0), c.accepted) << c.minimum << " " << c.text;
  }
}

TEST_F(MuiTest, RadioGroupChecksTheSourceWhateverItsNewState) {
  auto* a = MuCheck::create(dialog.get(), "a", "A", MuCheck::kRadio, nullptr, nullptr);
  auto* b = MuCheck::create(dialog.get(), "b", "B", MuCheck::kRadio, a, nullptr);
  dialog->show(true);
  EXPECT_EQ(a->group(), b->group());
  // Clicking b with "0" still checks b and unchecks a, because a radio click checks its source
  // whatever state it passes.
  EXPECT_TRUE(b->performAction("click", "0"));
  EXPECT_TRUE(b->getValue());
  EXPECT_FALSE(a->getValue());
  EXPECT_TRUE(a->performAction("click", "1"));
  EXPECT_TRUE(a->getValue());
  EXPECT_FALSE(b->getValue());
  // Removing a control from the dialog drops it from its group's members.
  dialog->removeChild(a);
  EXPECT_EQ(b->group()->members, std::vector<MuCheck*>{b});
}

// Space (or a click, the same rule) on an indeterminate check box leaves it unchecked; the next
// one checks it.
TEST_F(MuiTest, IndeterminateCheckToggledBecomesUnchecked) {
  auto* check = MuCheck::create(dialog.get(), "c", "C", MuCheck::kCheckBox, nullptr, nullptr);
  dialog->show(true);
  check->setFocus();
  // A cleared box and a checked box both end up unchecked after one Space from the indeterminate
  // state.
  for (bool checkedBefore : {false, true}) {
    if (checkedBefore) check->setValue(true);
    check->setIndeterminate();
    ASSERT_TRUE(headless::pressKey(dialog.get(), headless::kSpace));
    EXPECT_FALSE(check->getValue()) << checkedBefore;
    EXPECT_FALSE(check->isIndeterminate());
  }
  ASSERT_TRUE(headless::pressKey(dialog.get(), headless::kSpace));
  EXPECT_TRUE(check->getValue());
}

TEST_F(MuiTest, ActionsOnHiddenControls) {
  auto* check = MuCheck::create(dialog.get(), "c", "C", 0, nullptr, nullptr);
  auto* slider = MuSlider::create(dialog.get(), "s", 0);
  auto* choice = MuChoice::create(dialog.get(), "ch", "Choice", 0);
  choice->addItem(3, "three");
  // The dialog was never shown, so these clicks fail. Select and settext on the choice still
  // succeed.
  EXPECT_FALSE(check->performAction("click", "1"));
  EXPECT_FALSE(slider->performAction("click", "5"));
  EXPECT_FALSE(choice->performAction("click", nullptr));
  EXPECT_TRUE(choice->performAction("select", "3"));
  EXPECT_TRUE(contains(choice->dumpState(), "value 3\nvaluestr three\n"));
  // Selecting an id that has no item leaves value -1.
  EXPECT_TRUE(choice->performAction("select", "4"));
  EXPECT_TRUE(contains(choice->dumpState(), "value -1\n"));
  EXPECT_TRUE(choice->performAction("settext", "a<b"));
  // The dump escapes < as &lt;.
  EXPECT_TRUE(contains(choice->dumpState(), "valuestr a&lt;b\n"));
}

TEST_F(MuiTest, Dumps) {
  auto* password = MuEdit::create(dialog.get(), "p", "Password", MuEdit::kPassword, 0);
  password->setText("secret");
  // A password edit's dump hides its text.
  EXPECT_TRUE(contains(password->dumpState(), "element Edit\ntype Password\nvalue <hidden>\n"));
  auto* heading = MuStatic::create(dialog.get(), "h", "Head", MuStatic::kHeading);
  auto* text = MuStatic::create(dialog.get(), "t", "Text", MuStatic::kText);
  heading->setText("Head", true);
  text->setText("Text", true);
  // The heading dumps bold 0 even though setText was passed true, while the plain text dumps bold
  // 1.
  EXPECT_TRUE(contains(heading->dumpState(), "type Heading\nbold 0\n"));
  EXPECT_TRUE(contains(text->dumpState(), "label Text\nelement Static\ntype Text\nbold 1\n"));
  auto* button = MuButton::create(dialog.get(), "b", "B", MuButton::kCustom, 0, 0);
  button->setImage("first", {}, 0);
  button->setImage("pressed", {}, 1);
  // Only the image set at index 0 appears in the dump.
  EXPECT_TRUE(contains(button->dumpState(), "element Button\ntype Custom\nimage first\n"));
  auto* line = MuLine::create(dialog.get(), "l", true, 1, 7);
  EXPECT_EQ(line->getHeightForWidth(100), 2);
  EXPECT_TRUE(contains(line->dumpState(), "element Line\ntype horizontal type etched\n"));
}

// An image element is as large as the picture it holds, so that a layout gives it room.
TEST_F(MuiTest, ImagesTakeTheSizeOfTheirPicture) {
  const ui::NamedImagePtr own = ui::getNamedImage("statusWarning");
  ASSERT_GT(own->height(), 0);
  struct Case {
    const char* name;
    Size hint;
    Size expected;
  };
  // A hint overrides the picture's own size. An unknown name or a null name leaves an empty size
  // even when a hint is given.
  const Case cases[] = {
      {"statusWarning", {}, {own->width(), own->height()}},
      {"statusWarning", {20, 20}, {20, 20}},
      {"noSuchPicture", {20, 20}, {}},
      {nullptr, {20, 20}, {}},
  };
  for (const Case& c : cases) {
    auto* image = MuImage::create(dialog.get(), "i", c.name, c.hint);
    EXPECT_EQ(image->getImageSize(), c.expected) << (c.name ? c.name : "null");
    EXPECT_EQ(image->getWidth(0), c.expected.width);
    EXPECT_EQ(image->getHeightForWidth(0), c.expected.height);
    // setImage reports success only when the resulting height is positive.
    EXPECT_EQ(image->setImage(c.name, c.hint), c.expected.height > 0);
  }
}

TEST_F(MuiTest, ListRowsAndDump) {
  auto* list = MuList::create(dialog.get(), "list", 0, nullptr);
  EXPECT_STREQ(list->dumpItems().c_str() ? list->dumpItems().c_str() : "", "");
  list->addColumn(1, MuList::kTextColumn, "One", -1);
  list->addColumn(2, MuList::kTextColumn, "Two", -1);
  // Index -1 and rowCount() both append a row. Removing at -1 or at rowCount() is out of range and
  // changes nothing, so three rows remain.
  list->insertRowWithTexts(-1, {"c", "d"});
  list->insertRowWithTexts(0, {"a", "b"});
  list->insertRow(list->rowCount());
  list->removeRow(-1);
  list->removeRow(list->rowCount());
  EXPECT_STREQ(list->dumpItems().c_str(), "0:\"a\"|\"b\"\n1:\"c\"|\"d\"\n2:\"\"|\"\"\n");

  // A cell that holds the dump's own marks cannot pass for another cell or row.
  list->setCell(2, 2, "\"|\"x\"\n3:\"\\");
  // Quotes, backslashes and newlines inside a cell are escaped with a backslash, so the cell stays
  // one quoted field.
  EXPECT_STREQ(list->dumpItems().c_str(),
               "0:\"a\"|\"b\"\n1:\"c\"|\"d\"\n2:\"\"|\"\\\"|\\\"x\\\"\\n3:\\\"\\\\\"\n");
  std::vector<MuList::Row> back;
  // parseItems reads the escaped dump back into rows equal to the list's own.
  EXPECT_TRUE(MuList::parseItems(list->dumpItems().c_str(), back));
  EXPECT_EQ(back, list->rows());
  // These are rejected: a row without its newline, a first row not numbered 0, text after a cell,
  // an unknown escape, and a signed index.
  for (const char* broken : {"0:\"a\"", "1:\"a\"\n", "0:\"a\"x\n", "0:\"\\q\"\n", "-0:\n"})
    EXPECT_FALSE(MuList::parseItems(broken, back)) << broken;
  EventLog log;
  list->addRemoveObserver(&log, true);
  // As with the pager, an out-of-range select is accepted and logged as "list:0".
  EXPECT_TRUE(list->performAction("select", "7"));
  EXPECT_EQ(log.events, std::vector<std::string>{"list:0"});
}

struct TakesReturn : MuSuperboxKeyCallback {
  // Claims only Return, telling the superbox that key was handled.
  bool keyPressed(MuSuperbox*, int key) override { return key == MuDialog::kReturn; }
};

TEST_F(MuiTest, SuperboxPopupAndKeys) {
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* search = MuSuperbox::create(main, "search", "Find", nullptr, 100);
  // The popup id joins dlg, the parent's name and the superbox's name, followed by a popup suffix.
  EXPECT_STREQ(search->popup->id(), "dlg_main_search_popup");
  EXPECT_TRUE(contains(search->dumpState(), "popup-dialogid dlg_main_search_popup\n"));
  dialog->show(true);
  search->showPopup(true);
  EXPECT_TRUE(search->popup->isVisible());
  // The open popup is exactly as wide as the edit area.
  EXPECT_EQ(search->popup->getSize().width, search->getEditRect().width());
  // Escape closes an open popup and reports it handled. With nothing open, Escape is not handled.
  EXPECT_TRUE(search->onKey(MuDialog::kEscape));
  EXPECT_FALSE(search->popup->isVisible());
  EXPECT_FALSE(search->onKey(MuDialog::kEscape));

  search->showPopup(true);
  // Without a key callback, Enter is not handled and closes the popup. With a callback that takes
  // Return, Enter is handled and the popup stays open.
  EXPECT_FALSE(search->performAction("pressenter", nullptr));
  EXPECT_FALSE(search->popup->isVisible());
  TakesReturn takes;
  search->keyCallback = &takes;
  search->showPopup(true);
  EXPECT_TRUE(search->performAction("pressenter", nullptr));
  EXPECT_TRUE(search->popup->isVisible());
  EXPECT_TRUE(search->performAction("settext", "a<b"));
  EXPECT_TRUE(contains(search->dumpState(), "value a&lt;b\n"));
}

struct Picks : ui::Menu::Callback {
  void itemSelected(ui::Menu::Item* item) override { picked.push_back(item); }
  std::vector<ui::Menu::Item*> picked;
};

// A named popup menu: found by name while it lives, opened where asked, and the item the user
// picks reaches its callback or, with an owner, the owner's handleCommand; a disabled pick or a
// dismissal chooses nothing.
TEST_F(MuiTest, PopupMenus) {
  Picks picks;
  std::unique_ptr<MuPopupMenu> menu(MuPopupMenu::create("ctx", 0));
  ui::Menu& items = menu->menu();
  items.setCallback(&picks);
  ui::Menu::Item* open = items.insert("&Open");
  ui::Menu::Item* off = items.insert("&Off");
  off->setEnabled(false);
  EXPECT_EQ(popupMenuRegistry().find("ctx"), menu.get());
  EXPECT_EQ(items.collectItems(), (std::vector<ui::Menu::Item*>{open, off}));

  std::vector<Point> shownAt;
  ui::Menu::Item* pick = nullptr;
  // Every show calls the chooser, which records where the menu opened and returns pick as the
  // chosen item.
  toolkit.setMenuChooser([&](MuPopupMenu& shown, Point at) {
    EXPECT_EQ(&shown, menu.get());
    shownAt.push_back(at);
    return pick;
  });
  // With nothing picked, showAt returns 0.
  EXPECT_EQ(menu->showAt({5, 6}), 0);
  pick = open;
  toolkit.setPointer({40, 50});
  // showAtPointer opens at the pointer set on the toolkit. It returns the picked item's command id
  // and passes the item to the callback.
  EXPECT_EQ(menu->showAtPointer(), static_cast<ui::MenuGtk::Item*>(open)->commandId());
  EXPECT_EQ(picks.picked, std::vector<ui::Menu::Item*>{open});
  pick = off;
  // A disabled pick returns 0 and never reaches the callback.
  EXPECT_EQ(menu->showAt({1, 1}), 0);
  EXPECT_EQ(picks.picked.size(), 1u);

  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* button = box(main, 80, 20);
  dialog->show(true);
  Point at = button->getDialogPos();
  int w = button->getSize().width, h = button->getSize().height;
  pick = nullptr;
  // Below the button, left alignment opens at its left edge, centre at its middle and right at its
  // right edge. showCentredBelow with width 30 starts at x + (w - 30) / 2.
  for (int alignment : {MuPopupMenu::kLeft, MuPopupMenu::kCentre, MuPopupMenu::kRight})
    menu->showBelow(button, alignment);
  MuPopupMenu::showCentredBelow(menu.get(), button, MuPopupMenu::kCentre, 30);
  EXPECT_EQ(shownAt, (std::vector<Point>{{5, 6},
                                         {40, 50},
                                         {1, 1},
                                         {at.x, at.y + h},
                                         {at.x + w / 2, at.y + h},
                                         {at.x + w, at.y + h},
                                         {at.x + (w - 30) / 2, at.y + h}}));

  struct Owner : os::Window::MsgHandler {
    bool handleCommand(os::Window* control, int, int id, os::Hwnd, os::LResult&) override {
      // Records -1 for a command that comes from a control, so only menu commands leave their id.
      ids.push_back(control ? -1 : id);
      return true;
    }
    std::vector<int> ids;
  } ownerHandler;
  os::Window owner(&ownerHandler);
  owner.create(nullptr, "Owner", 0, 0, 0, 10, 10);
  std::unique_ptr<MuPopupMenu> owned(
      MuPopupMenu::create("ctx", static_cast<intptr_t>(owner.getHwnd())));
  EXPECT_EQ(popupMenuRegistry().find("ctx"), owned.get());
  ui::Menu::Item* ownedItem = owned->menu().insert("&Save");
  pick = ownedItem;
  toolkit.setMenuChooser([&](MuPopupMenu&, Point) { return pick; });
  int id = owned->showAt({0, 0});
  EXPECT_EQ(id, static_cast<ui::MenuGtk::Item*>(ownedItem)->commandId());
  EXPECT_TRUE(ownerHandler.ids.empty());  // posted, as a menu's choice is
  plat::EventManager events;
  plat::Msg msg;
  // Pumping the message queue delivers the posted command to the owner's handleCommand.
  while (events.getMessage(&msg, 0))
    os::dispatchMessage(msg);
  EXPECT_EQ(ownerHandler.ids, std::vector<int>{id});

  owned.reset();
  // Destroying the newer menu brings the first back into the registry, and destroying that one too
  // leaves no entry.
  EXPECT_EQ(popupMenuRegistry().find("ctx"), menu.get());
  menu.reset();
  EXPECT_EQ(popupMenuRegistry().find("ctx"), nullptr);
}

struct Links : plat::Markup::LinkCallback {
  void openLink(const char* url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

TEST_F(MuiTest, TextLinksAndEscapedCreation) {
  Links links;
  auto* text = MuText::create(dialog.get(), "t", "1 < 2", &links, 0);
  // Plain text given at creation is escaped into markup.
  EXPECT_STREQ(text->markup(), "1 &lt; 2");
  text->setMarkup("<a href=\"u0\">x</a> <a href=\"u1\">y</a><div><a href=\"u2\">z</a></div>");
  // Links are numbered in document order, including one nested in a div.
  EXPECT_TRUE(contains(text->dumpState(), "element Text\n0 u0\n1 u1\n2 u2\n"));
  text->setEnabled(false);
  // A disabled text still opens a link by its index. An index past the last link fails.
  EXPECT_TRUE(text->performAction("click", "2"));
  EXPECT_FALSE(text->performAction("click", "3"));
  EXPECT_EQ(links.opened, std::vector<std::string>{"u2"});
  text->setMarkup("plain");
  // Clicks fail when the markup has no links, and also when there is no link callback.
  EXPECT_FALSE(text->performAction("click", "0"));
  text->linkCallback = nullptr;
  text->setMarkup("<a href=\"u\">x</a>");
  EXPECT_FALSE(text->performAction("click", "0"));
}

}  // namespace
}  // namespace mui::test
