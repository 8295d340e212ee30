// The automation server: its commands against headless dialogs, its channel driven by a Python
// client, and the element under the pointer.
#include "DemoDialog.h"
#include "MuiFixture.h"
#include "ViewsDemo.h"

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuList.h>
#include <mui/MuiComms.h>
#include <mui/MuiElementAtCursor.h>

#include <io/FdManager.h>
#include <io/tests/RunLoop.h>
#include <os/AppInfo.h>
#include <plat/tests/Child.h>
#include <plat/tests/Hex.h>
#include <plat/tests/LogTestDest.h>
#include <ui/MenuBar.h>
#include <ui/MenuGtk.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace mui::test {
namespace {

// Sends one command line to the automation server of the running Mui instance and returns the
// whole reply. A reply is a body followed by an empty line, so success reads "1\n\n" and failure
// "0\n\n". A reply with no text comes back as "", which later checks rely on before they drop its
// last character.
std::string run(const char* line) {
  plat::DString reply = runAutomationCommand(Mui::instance(), line);
  return reply.c_str() ? reply.c_str() : "";
}

// A close callback that always refuses, so a "close" command must leave its dialog shown and
// answer "0".
struct Refuses : MuDialog::CloseCallback {
  bool allowClose(MuDialog*) override { return false; }
};

// Records the text of every menu item reported as selected, in order, so the tests can tell which
// item an index or a piece of text reached.
struct Picks : ui::Menu::Callback {
  void itemSelected(ui::Menu::Item* item) override { picked.push_back(item->text()); }
  std::vector<std::string> picked;
};

// Each test gets a shown dialog "dlg" with a layout "main" holding a titled frame, an edit "name"
// and a one-column list. The frame's inner layout has no id, so paths skip it: the button is
// main.frame.ok.
class Automation : public MuiTest {
 protected:
  Automation() {
    main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
    frame = MuFrame::create(main, "frame", "Options", MuFrame::kTitled);
    auto* inner = MuLayout::create(frame, nullptr, MuLayout::kVertical);
    // A label with a quote and a line break, used to show how a state dump escapes it to keep it
    // on one line.
    ok = MuButton::create(inner, "ok", "O\"K\nnow", MuButton::kNormal, 0, 0);
    check = MuCheck::create(inner, "check", "Remember", MuCheck::kCheckBox, nullptr, nullptr);
    edit = MuEdit::create(main, "name", "Name", 0, 0);
    list = MuList::create(main, "list", 0, nullptr);
    list->addColumn(1, MuList::kTextColumn, "One", -1);
    // One row whose text holds a line break; "listitems" answers it as row index, colon and an
    // escaped quoted string: 0:"a\nb".
    list->insertRowWithTexts(-1, {"a\nb"});
    dialog->show(true);
    // Observed only from here on, so the event logs the tests compare hold just what their own
    // commands caused.
    dialog->addRemoveObserver(&events, true);
  }

  MuLayout* main;
  MuFrame* frame;
  MuButton* ok;
  MuCheck* check;
  MuEdit* edit;
  MuList* list;
  EventLog events;
};

// Addressing, data commands and their bodies, and the failures that answer "0".
TEST_F(Automation, Commands) {
  // Made after the fixture's dialog; the assertion below expects it to have the larger key, which
  // is also the order the "dialogs" reply lists them in.
  std::unique_ptr<MuDialog> second(MuDialog::create("second", "Second", {100, 100}, 0, nullptr, 0));
  int firstKey = -1, secondKey = -1;
  // Every dialog with its key: the fixture's key goes to firstKey and any other to secondKey, so a
  // dialog can be addressed either by its key or by its name.
  for (auto& [key, d] : Mui::instance().dialogsByKey())
    (d == dialog.get() ? firstKey : secondKey) = key;
  ASSERT_LT(firstKey, secondKey);
  const std::string first = std::to_string(firstKey);

  struct Case {
    std::string line, reply;
  };
  // Run in this order, since some cases change state that later cases and the checks after the
  // loop depend on. Commands are case-sensitive, and an empty line fails. "lists" on an element
  // without children answers only the terminator. "settext" takes everything after the path, inner
  // and trailing spaces included.
  const Case cases[] = {
      {"version", "1\n\n"},
      {"", "0\n\n"},
      {"Version", "0\n\n"},
      {"dialogs", first + " dlg\n" + std::to_string(secondKey) + " second\n\n"},
      {"lists dlg",
       "main (layout)\nmain.frame (frame)\nmain.frame.ok (button)\n"
       "main.frame.check (check)\nmain.name (edit)\nmain.list (list)\n\n"},
      {"lists " + first + ".main.frame.ok", "\n"},
      {"lists 99999", "0\n\n"},
      {"lists nosuch", "0\n\n"},
      {"listitems dlg.main.list", "0:\"a\\nb\"\n\n"},
      {"listitems dlg.main.frame.ok", "\n\n"},
      {"state dlg.main.missing", "0\n\n"},
      {"click dlg.main.frame.check x", "0\n\n"},
      {"click dlg.main.frame.check 1", "1\n\n"},
      {"dblclick dlg.main.frame.ok", "0\n\n"},
      {"rightclick dlg.main.frame.ok", "0\n\n"},
      {"settext " + first + ".main.name two  words ", "1\n\n"},
      {"settext dlg.main.name", "0\n\n"},
      {"select dlg.main.list 0", "1\n\n"},
      {"show second 0", "0\n\n"},
      {"show second x", "0\n\n"},
      {"show second 1", "1\n\n"},
      {"focus second", "0\n\n"},
      {"focus second 1", "1\n\n"},
      {"checklayout dlg.main.frame", "\n\n"},
      {"menubar listitems", "0\n\n"},
      {"popupmenu", "\n"},
      {"popupmenu nosuch listitems", "0\n\n"},
      {"inspect", "0\n\n"},
  };
  // Each failed comparison names the command line that produced it.
  for (const Case& c : cases)
    EXPECT_EQ(run(c.line.c_str()), c.reply) << c.line;

  EXPECT_TRUE(check->getValue());
  EXPECT_STREQ(edit->getText().c_str(), "two  words ");
  EXPECT_TRUE(second->isVisible());
  // A label with a quote and a line break stays on its line, so every dump parses.
  std::string state = run("state dlg.main.frame.ok");
  EXPECT_NE(state.find("\nlabel O&quot;K&#10;now\n"), std::string::npos) << state;
  // The first blank line is the terminator at the very end, so the dump holds no empty line of its
  // own that could cut it short.
  EXPECT_EQ(state.find("\n\n"), state.size() - 2);
  EXPECT_EQ(run("state dlg").rfind("shown 1\n", 0), 0u);
  // Only the three commands that changed a value in this dialog raised events. The click that
  // failed on "x" raised none, and "show" and "focus" on the second dialog are not seen by this
  // observer.
  EXPECT_EQ(events.events,
            (std::vector<std::string>{"main.frame.check:0", "main.name:0", "main.list:0"}));
}

TEST_F(Automation, CloseHonoursTheCloseCallback) {
  Refuses refuses;
  dialog->closeCallback = &refuses;
  // Refused by the callback: the reply is "0" and the dialog stays shown.
  EXPECT_EQ(run("close dlg"), "0\n\n");
  EXPECT_TRUE(dialog->isVisible());
  dialog->closeCallback = nullptr;
  // A path inside the dialog closes the whole dialog. The single event carries an empty path
  // because the dialog itself raised it.
  EXPECT_EQ(run("close dlg.main.frame"), "1\n\n");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(events.events, std::vector<std::string>{":3"});
}

TEST_F(Automation, CheckLayoutReportsOverflow) {
  auto* text = MuStatic::create(main, "long", "one two three four five six seven", 0);
  // Far too small for its text, so checklayout must report an overflow.
  text->setSize({20, 5});
  std::string reply = run("checklayout dlg.main.long");
  EXPECT_EQ(reply.rfind("main.long: Overflowing by ", 0), 0u) << reply;
  // The report is a single line: its only line break before the terminator sits two characters
  // from the end.
  EXPECT_EQ(reply.find('\n'), reply.size() - 2) << reply;
}

// Menus by name, their items listed, read and invoked by index or by a part of their text.
TEST_F(Automation, Menus) {
  // Made before "alpha", yet listed after it in the first reply below.
  Picks picks;
  std::unique_ptr<MuPopupMenu> b(MuPopupMenu::create("beta", 0));
  std::unique_ptr<MuPopupMenu> a(MuPopupMenu::create("alpha", 0));
  ui::Menu& menu = a->menu();
  menu.setCallback(&picks);
  // The digit in this text is what the "invoke 2" case below matches.
  menu.insert("&Open 2");
  menu.insert(nullptr);
  ui::Menu::Item* more = menu.insert("&More", nullptr, nullptr, ui::Menu::kSubmenu);
  more->submenu()->insert("Save &As...");
  ui::Menu::Item* off = menu.insert("&Off");
  // Disabled and checked; "state off" answers "0 1" for it, and invoking it selects nothing.
  off->setEnabled(false);
  off->setChecked(true);

  struct Case {
    const char* line;
    const char* reply;
  };
  // The listing shows the submenu's item but neither the separator nor the "&More" entry that
  // opens the submenu. Matching by text ignores case and accepts part of a text, "&" included.
  const Case cases[] = {
      {"popupmenu", "alpha\nbeta\n\n"},
      {"menu alpha listitems", "&Open 2\nSave &As...\n&Off\n\n"},
      {"popupmenu alpha", "0\n\n"},
      {"popupmenu alpha state off", "0 1\n\n"},
      {"popupmenu alpha state", "1 0\n\n"},
      {"popupmenu alpha state nothing here", "0\n\n"},
      // The digits of an earlier item's text win over the index.
      {"popupmenu alpha invoke 2", "1\n\n"},
      {"popupmenu alpha SAVE", "1\n\n"},
      {"popupmenu alpha invoke save &as", "1\n\n"},
      {"popupmenu alpha off", "1\n\n"},
      {"popupmenu alpha 1", "1\n\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(c.line), c.reply) << c.line;
  // invoke 2 matches the digit in "&Open 2". SAVE and "save &as" both reach "Save &As...". "off"
  // answers 1 but picks nothing, because that item is disabled. Index 1 then counts in listing
  // order (0 "&Open 2", 1 "Save &As...") and picks "Save &As..." a third time.
  EXPECT_EQ(picks.picked,
            (std::vector<std::string>{"&Open 2", "Save &As...", "Save &As...", "Save &As..."}));

  // A menu bar whose submenus are items of a menu with no parent window. "menubar listitems"
  // failed in the table above because no bar existed yet.
  struct Bar : ui::MenuBar {
    ui::Menu::Item* addSubmenu(const char* title, ui::Menu::Item* before) override {
      return menu.insert(title, before, nullptr, ui::Menu::kSubmenu);
    }
    std::vector<ui::Menu::Item*> collectItems() override { return menu.collectItems(); }
    ui::MenuGtk menu{nullptr};
  } bar;
  bar.menu.setCallback(&picks);
  bar.addFileItem("E&xit", 0, nullptr);
  EXPECT_EQ(run("menubar listitems"), "E&xit\n\n");
  EXPECT_EQ(run("menubar XIT"), "1\n\n");
  EXPECT_EQ(picks.picked.back(), "E&xit");
}

// The views' dialog driven by automation: the replies the display back-end gives too.
TEST_F(Automation, ViewsDemo) {
  ViewsDemo demo;
  demo.dialog->show(true);
  for (const ViewsDemo::Step& step : ViewsDemo::script()) {
    std::string reply = run(step.line.c_str());
    // Steps marked "part" need only contain the expected text; the others must equal it plus the
    // terminator's newline.
    if (step.part)
      EXPECT_NE(reply.find(step.reply), std::string::npos) << step.line << ": " << reply;
    else
      EXPECT_EQ(reply, step.reply + "\n") << step.line;
  }
  demo.expectScriptDone();
  // Every element's state is one reply: its only empty line is the terminator.
  std::string paths = run("lists views");
  // Each line of "lists" reads "path (type)". The path is the text before the line's first space,
  // and the next line starts after the following newline. For "main (layout)\n" the space is at 4,
  // giving "main". The loop ends at the final empty line, which holds no space.
  for (size_t at = 0, end; (end = paths.find(' ', at)) != std::string::npos;
       at = paths.find('\n', end) + 1) {
    std::string line = "state views." + paths.substr(at, end - at);
    std::string state = run(line.c_str());
    EXPECT_EQ(state.find("\n\n"), state.size() - 2) << line << "\n" << state;
  }
}

// The deepest element under the pointer, through the windows it shows in.
TEST_F(Automation, Inspect) {
  // Laid out first, so positions are known before the pointer is placed by them.
  dialog->doLayout();
  Point at = ok->getDialogPos();
  // One pixel inside the button's corner: the button is the deepest element there, though the
  // frame, layout and dialog lie under it too.
  toolkit.setPointer({at.x + 1, at.y + 1});
  EXPECT_EQ(findElementAtCursor(), ok);
  std::string reply = run("inspect");
  EXPECT_EQ(reply.rfind("Id: dlg.main.frame.ok\nType: button\nState: shown 1\n", 0), 0u) << reply;

  Point corner = dialog->getDialogPos();
  // Inside the dialog but on none of its children, so the dialog itself is found.
  toolkit.setPointer({corner.x + 1, corner.y + 1});
  EXPECT_EQ(findElementAtCursor(), dialog.get());
  toolkit.setPointer({-50, -50});
  EXPECT_EQ(findElementAtCursor(), nullptr);
  EXPECT_EQ(elementForWindow(ok->peer()->nativeWindow()), ok);
  // A native window that no element owns finds nothing.
  EXPECT_EQ(elementForWindow(12345678), nullptr);
  EXPECT_EQ(fullElementId(dialog.get()), plat::String("dlg"));

  // Put back over the button so the inspector has something to report. The loop then runs until
  // the inspector's "main.muitype" label reads "Type: button".
  toolkit.setPointer({at.x + 1, at.y + 1});
  io::FdManager loop;
  {
    MuiInspector inspector;
    MuElement* shown = inspector.dialog()->findById("main.muitype");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(io::test::runUntil(loop, [&] {
      return run("state MuiInspector.main.muitype").find("label Type: button\n") !=
             std::string::npos;
    }));
    // Only one inspector may exist at a time; making a second one aborts on that check.
    EXPECT_DEATH(MuiInspector second, "!inspector");
  }
}

// The channel: only while enabled, a reply per line in order however the bytes arrive, CRs
// dropped, and a line over 1024 characters ends the connection.
TEST_F(Automation, Channel) {
  os::AppInfo::set("NbMuiTest", "Kandrel", "Kandrel");
  io::FdManager loop;
  std::unique_ptr<MuiComms> server = MuiComms::start("NbMuiTest", getpid(), 0);
  // Only one server may exist; starting a second one aborts.
  EXPECT_DEATH(MuiComms::start("NbMuiTest", getpid(), 1), "!instance");
  server->setEnabled(true);
  ASSERT_TRUE(server->enabled());
  ASSERT_NE(server->pipePath(), nullptr);
  const std::string path = server->pipePath();

  // Each reply's body, "refused" or "closed".
  auto client = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/usr/bin/python3", NB_MUI_CLIENT, path});
    plat::test::Child child(argv);
    EXPECT_TRUE(io::test::runUntil(loop, [&] { return child.ended(); }));
    std::vector<std::string> replies;
    std::string line;
    while (child.nextLine(&line, 0))
      replies.push_back(line == "refused" || line == "closed" ? line : plat::test::unhex(line));
    return replies;
  };

  // Collects every source's log at level 100, so the read error the long line causes can be
  // checked afterwards.
  plat::test::CollectDest log("automation-collect");
  plat::applyLogParameter("*:automation-collect:100");
  // What the channel logged since the last call: its errors, and its reports of a read error.
  // Other sources are not its own (a menu built by a test before this one may lack its texts).
  auto failures = [&log] {
    std::vector<std::string> out;
    for (const plat::test::LogRecord& r : log.take())
      if ((r.source == "MuiComms" || r.source == "HandleIo") &&
          (r.level <= 5 || r.text.rfind("Read error", 0) == 0))
        out.push_back(r.text);
    return out;
  };

  // The 1024-character line is still read, and as an unknown command it answers "0". The
  // 1025-character line ends the connection, so the "version" after it gets no reply, only
  // "closed". The CR inside "ver\rsion" is dropped, so it answers "1".
  std::string longest(1024, 'x'), tooLong(1025, 'x');
  std::string nameState = run("state dlg.main.name");
  // The client's replies lack the terminator's final newline that run() includes, so one is
  // dropped to compare.
  nameState.pop_back();
  EXPECT_EQ(client({"version", "ver\rsion", "state dlg.main.name", "listitems dlg.main.list",
                    "settext dlg.main.name a b", longest, "version", tooLong, "version"}),
            (std::vector<std::string>{"1\n", "1\n", nameState, "0:\"a\\nb\"\n", "1\n", "0\n", "1\n",
                                      "closed"}));
  EXPECT_STREQ(edit->getText().c_str(), "a b");
  EXPECT_TRUE(io::test::runUntil(loop, [&] { return server->connectionCount() == 0; }));
  EXPECT_EQ(failures(), std::vector<std::string>{"Read error: String exceeds maximum length"});

  // One write holding several commands, and a command split over two writes.
  std::string dialogs = run("dialogs");
  dialogs.pop_back();
  // The replies follow the commands in order. The leaf's "lists" body is empty, so it arrives as
  // "".
  EXPECT_EQ(client({"--together", "version", "dialogs", "lists dlg.main.frame.ok"}),
            (std::vector<std::string>{"1\n", dialogs, "", "1\n"}));
  // A client that closes after its last command ends normally.
  EXPECT_TRUE(io::test::runUntil(loop, [&] { return server->connectionCount() == 0; }));
  EXPECT_EQ(failures(), std::vector<std::string>{});

  // Only when running with effective user id 0.
  if (geteuid() == 0) {
    // Another account cannot reach the channel.
    EXPECT_EQ(client({"--as-nobody", "version"}), std::vector<std::string>{"refused"});
  }

  // Disabled: the pipe is gone and a new client is refused.
  server->setEnabled(false);
  EXPECT_EQ(server->pipePath(), nullptr);
  EXPECT_EQ(client({"version"}), std::vector<std::string>{"refused"});
  // Restores the default log routing for the tests that follow.
  plat::applyLogParameter("");
}

// The demo dialog driven as on a display (Gtk_test), with the same replies.
TEST(AutomationDemo, SameRepliesAsOnADisplay) {
  // Its own headless toolkit, since this test uses no fixture.
  MuiHeadless toolkit;
  Demo demo;
  demo.dialog->show(true);
  for (const Demo::Step& step : Demo::steps()) {
    std::string body = run(step.line.c_str());
    // Checked before pop_back, which must not run on an empty string; the dropped character is the
    // terminator's newline.
    ASSERT_FALSE(body.empty());
    body.pop_back();
    EXPECT_TRUE(Demo::matches(step, body)) << step.line << "\n" << body;
  }
  EXPECT_TRUE(demo.remember->getValue());
  EXPECT_TRUE(demo.view->getValue());
  EXPECT_EQ(demo.access->getSelection(), 20);
}

}  // namespace
}  // namespace mui::test
