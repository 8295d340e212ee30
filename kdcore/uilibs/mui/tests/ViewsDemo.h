// A dialog of every view (list, pager, splitter, scroll area, superbox, markup and selectable
// texts) with a named popup menu, and the automation commands that drive it with the replies
// they must get: the same on every back-end.
#pragma once

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuList.h>
#include <mui/MuText.h>

#include <ui/Menu.h>

#include <memory>
#include <string>
#include <vector>

namespace mui::test {

// Serves as both the markup text's link callback and the popup menu's callback, so each link
// followed is appended to opened and each menu item chosen to picked, which expectScriptDone
// checks after the script.
struct ViewsDemo : plat::Markup::LinkCallback, ui::Menu::Callback {
  ViewsDemo() {
    // The dialog's name "views" is the first segment of every path the script uses, as in
    // "views.main.list".
    dialog.reset(MuDialog::create("views", "Views", {520, 560}, MuDialog::kFixedSize, nullptr, 0));
    auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
    list = MuList::create(main, "list", MuList::kHeaders, nullptr);
    list->addColumn(1, MuList::kTextColumn, "Name", -1);
    list->addColumn(2, MuList::kTextColumn, "State", -1);
    // Rows are added in order, so they are rows 0, 1 and 2 in the "listitems" reply.
    list->insertRowWithTexts(-1, {"alpha", "on"});
    // A quote and a line break must not break the reply's framing.
    list->insertRowWithTexts(-1, {"beta \"two\"\nlines", "off"});
    list->insertRowWithTexts(-1, {"gamma", "on"});

    // Pages count in the order their layouts are created: general is page 0 and advanced page 1,
    // which "select views.main.pager 1" relies on.
    pager = MuPager::create(main, "pager", MuPager::kTabs);
    auto* general = MuLayout::create(pager, "general", MuLayout::kVertical);
    MuStatic::create(general, "hint", "Shown first", MuStatic::kText);
    auto* advanced = MuLayout::create(pager, "advanced", MuLayout::kVertical);
    MuCheck::create(advanced, "log", "&Log everything", MuCheck::kCheckBox, nullptr, nullptr);
    pager->setPageTitle(general, "General");
    pager->setPageTitle(advanced, "Advanced");

    splitter = MuSplitter::create(main, "split", 0, false, false);
    MuStatic::create(splitter, "left", "Left pane", MuStatic::kText);
    MuStatic::create(splitter, "right", "Right pane", MuStatic::kText);

    scroll = MuScroll::create(main, "scroll", MuScroll::kVertical | MuScroll::kBorder);
    // Fixes the scroll area at 60 along the vertical layout, so its height does not follow its
    // eight lines.
    main->setChildMode(scroll, MuLayout::kFixed, 60);
    auto* lines = MuLayout::create(scroll, "lines", MuLayout::kVertical);
    for (int i = 0; i < 8; ++i)
      MuStatic::create(lines, ("line" + std::to_string(i)).c_str(),
                       ("Scrolled line " + std::to_string(i)).c_str(), MuStatic::kText);

    superbox = MuSuperbox::create(main, "find", "Find", nullptr, 80);
    text = MuText::create(main, "note", "a < b", this, 0);
    // This one link is the link 0 that "click views.main.note 0" follows, and its address is the
    // one expectScriptDone expects in opened.
    text->setMarkup("Read the <a href=\"https://example.com/help\">help</a> first");
    selectable = MuStatic::create(main, "detail", "Copy me", MuStatic::kSelectable);

    // The popupmenu commands find the menu by this name, and the item texts keep their ampersands
    // in the replies, as "&Copy" shows.
    menu.reset(MuPopupMenu::create("views-actions", 0));
    menu->menu().setCallback(this);
    menu->menu().insert("&Refresh");
    menu->menu().insert("&Copy");
  }

  void openLink(const char* url) override { opened.push_back(url); }
  void itemSelected(ui::Menu::Item* item) override { picked.push_back(item->text()); }

  struct Step {
    std::string line;
    std::string reply;  // the whole body, or a part of it when part is set
    bool part = false;
  };

  // In order: each step may depend on the ones before.
  static std::vector<Step> script() {
    // In the list's reply each text is quoted, with its quote and line break escaped, so every row
    // stays on one line; the pager's titles come unquoted. The state steps set part because "value
    // 2" or "page 1" is only one line of that reply. The list reads "value -1" before the select
    // step and "value 2" after it, so their order matters.
    return {
        {"lists views",
         "main (layout)\nmain.list (list)\nmain.pager (pager)\nmain.pager.general (layout)\n"
         "main.pager.general.hint (static)\nmain.pager.advanced (layout)\n"
         "main.pager.advanced.log (check)\nmain.split (splitter)\nmain.split.left (static)\n"
         "main.split.right (static)\nmain.scroll (scroll)\nmain.scroll.lines (layout)\n"
         "main.scroll.lines.line0 (static)\nmain.scroll.lines.line1 (static)\n"
         "main.scroll.lines.line2 (static)\nmain.scroll.lines.line3 (static)\n"
         "main.scroll.lines.line4 (static)\nmain.scroll.lines.line5 (static)\n"
         "main.scroll.lines.line6 (static)\nmain.scroll.lines.line7 (static)\n"
         "main.find (superbox)\nmain.note (text)\nmain.detail (static)\n"},
        {"listitems views.main.list",
         "0:\"alpha\"|\"on\"\n1:\"beta \\\"two\\\"\\nlines\"|\"off\"\n2:\"gamma\"|\"on\"\n"},
        {"state views.main.list", "value -1\n", true},
        {"select views.main.list 2", "1\n"},
        {"state views.main.list", "value 2\n", true},
        {"listitems views.main.pager", "0:General\n1:Advanced\n"},
        {"select views.main.pager 1", "1\n"},
        {"state views.main.pager", "page 1\n", true},
        {"settext views.main.find needle", "1\n"},
        {"state views.main.find", "value needle\n", true},
        {"state views.main.detail", "type Selectable\n", true},
        {"click views.main.note 0", "1\n"},
        {"popupmenu", "views-actions\n"},
        {"popupmenu views-actions listitems", "&Refresh\n&Copy\n"},
        {"popupmenu views-actions state copy", "1 0\n"},
        {"popupmenu views-actions invoke copy", "1\n"},
    };
  }

  // What the script leaves, as the elements and callbacks hold it.
  void expectScriptDone() {
    // Each check matches one script step: the list selected row 2, the pager went to page 1, the
    // superbox was given "needle", the note's link was clicked and the "copy" menu item was
    // invoked.
    EXPECT_EQ(list->getSelection(), 2);
    EXPECT_EQ(pager->selected(), 1);
    EXPECT_STREQ(superbox->getText().c_str(), "needle");
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/help"});
    EXPECT_EQ(picked, std::vector<std::string>{"&Copy"});
  }

  // The constructor fills these pointers with the elements it creates in the dialog; the script
  // addresses the same elements by their paths.
  std::unique_ptr<MuDialog> dialog;
  MuList* list;
  MuPager* pager;
  MuSplitter* splitter;
  MuScroll* scroll;
  MuSuperbox* superbox;
  MuText* text;
  MuStatic* selectable;
  std::unique_ptr<MuPopupMenu> menu;
  std::vector<std::string> opened, picked;
};

}  // namespace mui::test
