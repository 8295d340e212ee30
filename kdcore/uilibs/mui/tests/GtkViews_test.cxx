// The views on a display (their own Xvfb under openbox): lists, pagers, scroll areas, splitters,
// popup menus, superboxes and texts as GTK shows them, driven by the automation client with the
// headless back-end's replies, by the keyboard and the pointer through XTest; and the element
// under a moved pointer. The screenshot is kept beside the test program.
#include "GtkFixture.h"
#include "MuiFixture.h"
#include "ViewsDemo.h"

#include <mui/MuiComms.h>
#include <mui/MuiElementAtCursor.h>

#include <os/AppInfo.h>
#include <plat/getColor.h>
#include <plat/tests/Hex.h>
#include <ui/Fonts.h>
#include <ui/MenuGtk.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace mui::test {
namespace {

GtkTreeView* treeOf(MuList* list) {
  return GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(widgetOf(list))));
}

int treeSelection(MuList* list) {
  GtkTreeIter iter;
  GtkTreeModel* model;
  if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(treeOf(list)), &model, &iter))
    return -1;
  GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  return row;
}

// The centre of a row's first cell on the screen.
Point rowPoint(MuList* list, int row) {
  GtkTreeView* tree = treeOf(list);
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  GdkRectangle cell;
  gtk_tree_view_get_cell_area(tree, path, gtk_tree_view_get_column(tree, 0), &cell);
  gtk_tree_path_free(path);
  int wx, wy;
  gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + cell.width / 2,
                                                    cell.y + cell.height / 2, &wx, &wy);
  return screenPoint(GTK_WIDGET(tree), wx, wy);
}

GtkWidget* findChild(GtkWidget* container, GType type) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(container));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next)
    if (G_TYPE_CHECK_INSTANCE_TYPE(c->data, type)) found = GTK_WIDGET(c->data);
  g_list_free(children);
  return found;
}

std::vector<GtkWidget*> scrollBars(MuScroll* scroll) {
  std::vector<GtkWidget*> bars;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widgetOf(scroll)));
  for (GList* c = children; c; c = c->next)
    if (GTK_IS_SCROLLBAR(c->data)) bars.push_back(GTK_WIDGET(c->data));
  g_list_free(children);
  return bars;
}

GtkWidget* verticalBar(MuScroll* scroll) {
  for (GtkWidget* bar : scrollBars(scroll))
    if (gtk_orientable_get_orientation(GTK_ORIENTABLE(bar)) == GTK_ORIENTATION_VERTICAL) return bar;
  return nullptr;
}

// A fixed-size dialog holding only a bordered vertical scroll area of a fixed height over a
// column of lines.
struct ScrolledLines {
  ScrolledLines(Size size, int height)
      : dialog(MuDialog::create("lines", "Lines", size, MuDialog::kFixedSize, nullptr, 0)) {
    auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
    scroll = MuScroll::create(main, "scroll", MuScroll::kVertical | MuScroll::kBorder);
    main->setChildMode(scroll, MuLayout::kFixed, height);
    lines = MuLayout::create(scroll, "lines", MuLayout::kVertical);
  }
  void add(const std::string& text) {
    MuStatic::create(lines, nullptr, text.c_str(), MuStatic::kText);
  }

  std::unique_ptr<MuDialog> dialog;
  MuScroll* scroll;
  MuLayout* lines;
};

// What a widget draws, as ink: the columns where its darkest pixels lie and how dark the
// darkest is (0 black .. 255 white), on a white ground.
struct Ink {
  int left = -1, right = -1, darkest = 255;
};

Ink inkOf(GtkWidget* widget) {
  const DrawnWidget drawn(widget, 1);
  Ink ink;
  for (int y = 0; y < drawn.height; ++y)
    for (int x = 0; x < drawn.width; ++x) {
      uint32_t px = drawn.at(x, y);
      int grey = (((px >> 16) & 0xff) + ((px >> 8) & 0xff) + (px & 0xff)) / 3;
      ink.darkest = std::min(ink.darkest, grey);
      if (grey > 160) continue;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      ink.right = std::max(ink.right, x);
    }
  return ink;
}

struct RefusesSecondRow : MuListRowCallback {
  bool isSelectable(MuList*, int row) override { return row != 1; }
};

using GtkViews = GtkTest;

// Every view shown, and the automation client's commands answered as without a display, each
// reaching the widgets.
TEST_F(GtkViews, DemoDialogThroughTheClient) {
  ViewsDemo demo;
  EventLog events;
  demo.dialog->addRemoveObserver(&events, true);
  ASSERT_TRUE(shown(demo.dialog.get(), GTK_WIDGET(treeOf(demo.list))));
  ui::testing::screenshot("mui_gtk_views.png");

  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(treeOf(demo.list)), nullptr), 3);
  GtkWidget* notebook = findChild(widgetOf(demo.pager), GTK_TYPE_NOTEBOOK);
  ASSERT_TRUE(notebook);
  EXPECT_STREQ(gtk_notebook_get_tab_label_text(
                   GTK_NOTEBOOK(notebook), gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), 1)),
               "Advanced");
  // Plain creation text stays text; markup links are links.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widgetOf(demo.text))), "Read the help first");
  EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(widgetOf(demo.selectable))));
  std::vector<GtkWidget*> bars = scrollBars(demo.scroll);
  ASSERT_EQ(bars.size(), 2u);
  int visibleBars = 0;
  for (GtkWidget* bar : bars)
    if (gtk_widget_get_visible(bar)) {
      ++visibleBars;
      EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(bar)), GTK_ORIENTATION_VERTICAL);
    }
  EXPECT_EQ(visibleBars, 1);

  os::AppInfo::set("NbMuiGtkTest", "Kandrel", "Kandrel");
  std::unique_ptr<MuiComms> server = MuiComms::start("NbMuiGtkTest", getpid(), 0);
  server->setEnabled(true);
  ASSERT_NE(server->pipePath(), nullptr);
  std::vector<std::string> argv = {"/usr/bin/python3", NB_MUI_CLIENT, server->pipePath()};
  const std::vector<ViewsDemo::Step> script = ViewsDemo::script();
  for (const ViewsDemo::Step& step : script)
    argv.push_back(step.line);
  plat::test::Child client(argv);
  ASSERT_TRUE(runUntil([&] { return client.ended(); }));
  for (const ViewsDemo::Step& step : script) {
    std::string line;
    ASSERT_TRUE(client.nextLine(&line, 0)) << step.line;
    std::string reply = plat::test::unhex(line);
    if (step.part)
      EXPECT_NE(reply.find(step.reply), std::string::npos) << step.line << ": " << reply;
    else
      EXPECT_EQ(reply, step.reply) << step.line;
  }
  demo.expectScriptDone();
  EXPECT_EQ(treeSelection(demo.list), 2);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook)), 1);
  EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "main.list:0"), 1);
  EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "main.pager:0"), 1);

  // The user's tab is the pager's page, with one change.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 0);
  EXPECT_EQ(demo.pager->selected(), 0);
  EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "main.pager:0"), 2);

  // A text made of plain text shows its markup characters as text.
  MuText* plain = MuText::create(static_cast<MuContainer*>(demo.dialog->findById("main")), "plain",
                                 "a <b> & c", nullptr, 0);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widgetOf(plain))), "a <b> & c");
}

// The keyboard walks over the rows the owner refuses, types ahead, and reports each move as one
// change; what code selects is never reported; a click on a refused row changes nothing; a double
// click activates.
TEST_F(GtkViews, ListSelectionByTheUser) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("keys", "Keys", {300, 260}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  RefusesSecondRow refuses;
  MuList* list =
      MuList::create(main, "list", MuList::kHeaders, static_cast<MuListRowCallback*>(&refuses));
  main->setChildMode(list, MuLayout::kStretch, 1);
  list->addColumn(7, MuList::kTextColumn, "Fruit", -1);
  for (const char* fruit : {"apple", "banana", "cherry", "date"})
    list->insertRowWithTexts(-1, {fruit});
  EventLog events;
  dialog->addRemoveObserver(&events, true);
  ASSERT_TRUE(shown(dialog.get(), GTK_WIDGET(treeOf(list))));
  gtk_widget_grab_focus(GTK_WIDGET(treeOf(list)));

  list->select(0);
  EXPECT_EQ(treeSelection(list), 0);
  auto changes = [&] {
    return std::count(events.events.begin(), events.events.end(), "main.list:0");
  };
  list->select(0);
  EXPECT_EQ(changes(), 0);
  ASSERT_EQ(xdotool("key Down"), 0);
  ASSERT_TRUE(runUntil([&] { return list->getSelection() == 2; }));
  ASSERT_EQ(xdotool("key Up"), 0);
  ASSERT_TRUE(runUntil([&] { return list->getSelection() == 0; }));
  EXPECT_EQ(changes(), 2);

  // Code asking for a refused row clears the selection, silently.
  list->select(1);
  EXPECT_EQ(list->getSelection(), -1);
  EXPECT_EQ(treeSelection(list), -1);

  // "z" starts no row; "c" finds cherry.
  ASSERT_EQ(xdotool("key z c"), 0);
  ASSERT_TRUE(runUntil([&] { return list->getSelection() == 2; }));
  EXPECT_EQ(changes(), 3);

  // The click on banana only focuses; "a" then finds apple.
  ASSERT_EQ(moveTo(rowPoint(list, 1)), 0);
  ASSERT_EQ(xdotool("click 1 key a"), 0);
  ASSERT_TRUE(runUntil([&] { return list->getSelection() == 0; }));
  EXPECT_EQ(changes(), 4);

  ASSERT_EQ(moveTo(rowPoint(list, 3)), 0);
  ASSERT_EQ(xdotool("click --repeat 2 --delay 80 1"), 0);
  ASSERT_TRUE(runUntil([&] {
    return std::count(events.events.begin(), events.events.end(), "main.list:2") == 1;
  })) << testing::PrintToString(events.events);
  EXPECT_EQ(list->getSelection(), 3);
  EXPECT_EQ(changes(), 5);
}

// A list asks for each column's widest text (its first 255 characters) or an icon, and 12
// pixels round each column. An auto column sized to its content fills what the others leave;
// auto columns without that share it equally.
TEST_F(GtkViews, ListColumnWidths) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("widths", "Widths", {420, 320}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  MuList* fit = MuList::create(main, "fit", MuList::kHeaders | MuList::kFitContent, nullptr);
  fit->addColumn(1, MuList::kImageColumn, "", 0);
  fit->addColumn(2, MuList::kTextColumn, "Name", -1);
  fit->addColumn(3, MuList::kTextColumn, "Note", 60);
  const std::string longNote(300, 'm');
  fit->insertRowWithTexts(-1, {"logo", "Ann", "short"});
  fit->insertRowWithTexts(-1, {"", "Bartholomew", longNote.c_str()});
  MuList* shared = MuList::create(main, "shared", MuList::kHeaders, nullptr);
  shared->addColumn(1, MuList::kTextColumn, "A", -1);
  shared->addColumn(2, MuList::kTextColumn, "B", -1);
  shared->addColumn(3, MuList::kTextColumn, "C", 50);
  shared->insertRowWithTexts(-1, {"a long first text", "b", "c"});
  ASSERT_TRUE(shown(dialog.get(), GTK_WIDGET(treeOf(shared))));

  auto measure = [&](const std::string& text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(treeOf(fit)), text.c_str());
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
  };
  const int icon = metrics().iconSize;
  EXPECT_EQ(fit->getWidth(0),
            12 * 4 + icon + measure("Bartholomew") + measure(std::string(255, 'm')));
  EXPECT_EQ(shared->getWidth(0),
            12 * 4 + measure("a long first text") + measure("b") + measure("c"));

  auto widths = [&](MuList* list) {
    std::vector<int> out;
    for (int c = 0; c < 3; ++c)
      out.push_back(gtk_tree_view_column_get_width(gtk_tree_view_get_column(treeOf(list), c)));
    return out;
  };
  const int client = gtk_widget_get_allocated_width(GTK_WIDGET(treeOf(fit)));
  ASSERT_GT(client - icon - 60, measure("Bartholomew") + 12);
  const std::vector<int> fitted{icon, client - icon - 60, 60};
  const int share = (gtk_widget_get_allocated_width(GTK_WIDGET(treeOf(shared))) - 50) / 2;
  const std::vector<int> equal{share, share, 50};
  // GTK places the columns once more after it gave the lists their widths.
  runUntil([&] { return widths(fit) == fitted && widths(shared) == equal; });
  EXPECT_EQ(widths(fit), fitted);
  EXPECT_EQ(widths(shared), equal);
}

// The user picks from a menu shown centred below an element; the pick is returned and reaches
// the item's menu callback.
TEST_F(GtkViews, PopupMenuPickedByTheUser) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("menus", "Menus", {300, 200}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* anchor = MuButton::create(main, "anchor", "&Actions", MuButton::kNormal, 0, 0);
  ASSERT_TRUE(shown(dialog.get(), widgetOf(anchor)));

  struct Picks : ui::Menu::Callback {
    void itemSelected(ui::Menu::Item* item) override { picked.push_back(item->text()); }
    std::vector<std::string> picked;
  } picks;
  std::unique_ptr<MuPopupMenu> menu(MuPopupMenu::create("acts", 0));
  menu->menu().setCallback(&picks);
  menu->menu().insert("&First");
  auto* second = static_cast<ui::MenuGtk::Item*>(menu->menu().insert("&Second"));
  GtkWidget* shell = static_cast<ui::MenuGtk&>(menu->menu()).shell();

  Point at = anchor->getDialogPos();
  Size size = anchor->getSize();
  int menuX = -1, menuY = -1, menuWidth = -1;
  ui::testing::Every user([&] {
    if (!gtk_widget_get_mapped(shell)) return true;
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(shell));
    gdk_window_get_origin(window, &menuX, &menuY);
    menuWidth = gdk_window_get_width(window);
    xdotool("key Down Down Return");
    return false;
  });
  EXPECT_EQ(menu->showBelow(anchor, MuPopupMenu::kCentre), second->commandId());
  EXPECT_EQ(picks.picked, std::vector<std::string>{"&Second"});
  EXPECT_NEAR(menuX + menuWidth / 2, at.x + size.width / 2, 2);
  EXPECT_NEAR(menuY, at.y + size.height, 2);

  // Dismissed: nothing chosen.
  ui::testing::Every dismisser([&] {
    if (!gtk_widget_get_mapped(shell)) return true;
    xdotool("key Escape");
    return false;
  });
  EXPECT_EQ(menu->showAt(at), 0);
  EXPECT_EQ(picks.picked.size(), 1u);
}

// A screen reader asks a tab that goes for its name and state, as the accessibility bridge does
// while a reader listens.
void askTab(AtkObject* tab) {
  atk_object_get_name(tab);
  g_object_unref(atk_object_ref_state_set(tab));
}

// A page taken away, then the pager with its dialog, with a reader listening to the tabs: GTK
// finds nothing to complain of (it looked for the label of a tab already gone).
TEST_F(GtkViews, PagerLosesItsPagesQuietly) {
  GtkComplaints complaints;
  {
    ViewsDemo demo;
    GtkWidget* notebook = findChild(widgetOf(demo.pager), GTK_TYPE_NOTEBOOK);
    ASSERT_TRUE(shown(demo.dialog.get(), notebook));
    AtkObject* tabs = gtk_widget_get_accessible(notebook);
    ASSERT_EQ(atk_object_get_n_accessible_children(tabs), 2);
    for (int i = 0; i < 2; ++i) {
      AtkObject* tab = atk_object_ref_accessible_child(tabs, i);
      g_signal_connect(tab, "property-change", G_CALLBACK(askTab), nullptr);
      g_signal_connect(tab, "state-change", G_CALLBACK(askTab), nullptr);
      g_object_unref(tab);
    }
    demo.pager->removeChild(demo.pager->getChild(0));
    settle();
    EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook)), 1);
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(
                     GTK_NOTEBOOK(notebook), gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook), 0)),
                 "Advanced");
  }
  settle();
  EXPECT_EQ(complaints.heard, std::vector<std::string>{});
}

// The wheel scrolls three lines a notch and stops at the end; a dragged sash resizes the panes.
TEST_F(GtkViews, ScrollWheelAndSplitterDrag) {
  ViewsDemo demo;
  EventLog events;
  demo.dialog->addRemoveObserver(&events, true);
  ASSERT_TRUE(shown(demo.dialog.get(), widgetOf(demo.scroll)));
  MuElement* content = demo.scroll->getChild(0);
  const int view = demo.scroll->getSize().height - 2;
  demo.scroll->setScrollPos({0, 100000});
  const int most = content->getSize().height - view;
  ASSERT_GT(most, 0);
  EXPECT_EQ(demo.scroll->getScrollPos().y, most);
  EXPECT_EQ(content->getPos().y, 1 - most);
  demo.scroll->setScrollPos({0, 0});

  ASSERT_EQ(moveTo(screenPoint(widgetOf(demo.scroll), 10, view / 2)), 0);
  ASSERT_EQ(xdotool("click 5"), 0);
  const int notch = std::min(most, 3 * ui::scaleByPpmm(30));
  ASSERT_TRUE(runUntil([&] { return demo.scroll->getScrollPos().y == notch; }));

  std::vector<int> before = demo.splitter->getPaneSizes();
  int sash = demo.splitter->sashPosition(0) + demo.splitter->sashThicknessAt(0) / 2;
  int middle = demo.splitter->getSize().height / 2;
  ASSERT_EQ(moveTo(screenPoint(widgetOf(demo.splitter), sash, middle)), 0);
  ASSERT_EQ(xdotool("mousedown 1 mousemove_relative -- 30 0 mouseup 1"), 0);
  ASSERT_TRUE(runUntil(
      [&] { return !demo.splitter->dragging() && demo.splitter->getPaneSizes() != before; }));
  EXPECT_EQ(demo.splitter->getPaneSizes()[0], before[0] + 30);
  EXPECT_NE(std::find(events.events.begin(), events.events.end(), "main.split:0"),
            events.events.end());
}

// Content that grows under a scroll area of a fixed height: code scrolls to its end and back, and
// the bar and the content's place follow.
TEST_F(GtkViews, ScrollFollowsContentAndTheBar) {
  ScrolledLines log({300, 240}, 100);
  MuScroll* scroll = log.scroll;
  MuLayout* lines = log.lines;
  log.add("First line");
  ASSERT_TRUE(shown(log.dialog.get(), widgetOf(scroll)));
  ASSERT_EQ(scrollBars(scroll).size(), 2u);
  GtkWidget* vertical = verticalBar(scroll);
  EXPECT_FALSE(gtk_widget_get_visible(vertical));

  for (int i = 0; i < 12; ++i)
    log.add("Line " + std::to_string(i));
  lines->relayout();
  scroll->setScrollPos({0, lines->getSize().height});
  settle();
  GtkWidget* area = widgetOf(scroll);
  const int view = gtk_widget_get_allocated_height(area) - 2;
  const int most = lines->getSize().height - view;
  ASSERT_GT(most, 0);
  EXPECT_EQ(scroll->getScrollPos().y, most);
  EXPECT_TRUE(gtk_widget_get_visible(vertical));
  GtkAdjustment* adjustment = gtk_range_get_adjustment(GTK_RANGE(vertical));
  EXPECT_EQ(gtk_adjustment_get_value(adjustment), most);
  EXPECT_EQ(gtk_adjustment_get_page_size(adjustment), view);
  int x = 0, bottom = 0;
  gtk_widget_translate_coordinates(widgetOf(lines), area, 0,
                                   gtk_widget_get_allocated_height(widgetOf(lines)), &x, &bottom);
  EXPECT_EQ(bottom, view + 1);

  scroll->setScrollPos({0, 0});
  settle();
  EXPECT_EQ(gtk_adjustment_get_value(adjustment), 0);
  EXPECT_EQ(lines->getPos().y, 1);
}

// A click in the bar's trough, below the slider and then above it, moves the content by a page
// each; clicks below it stop where the content's end fills the view.
TEST_F(GtkViews, ScrollTroughClickMovesAPage) {
  ScrolledLines pages({300, 300}, 200);
  MuScroll* scroll = pages.scroll;
  MuLayout* lines = pages.lines;
  for (int i = 0; i < 30; ++i)
    pages.add("Line " + std::to_string(i));
  ASSERT_TRUE(shown(pages.dialog.get(), widgetOf(scroll)));
  GtkWidget* bar = verticalBar(scroll);
  ASSERT_TRUE(bar && gtk_widget_get_mapped(bar));
  const int page = gtk_widget_get_allocated_height(widgetOf(scroll)) - 2;
  const int most = lines->getSize().height - page;
  // The third page down is cut short.
  ASSERT_GT(most, 2 * page);
  ASSERT_LT(most, 3 * page);

  auto slider = [&] {
    std::pair<int, int> range;
    gtk_range_get_slider_range(GTK_RANGE(bar), &range.first, &range.second);
    return range;
  };
  // In the middle of the trough between the slider's end and the bar's (or its start and the
  // bar's), where it is on the screen; then until the content is at the place and the slider
  // drawn there.
  auto click = [&](bool below, int place) {
    const std::pair<int, int> before = slider();
    int y = below ? (before.second + gtk_widget_get_allocated_height(bar)) / 2 : before.first / 2;
    return moveTo(screenPoint(bar, gtk_widget_get_allocated_width(bar) / 2, y)) == 0 &&
           xdotool("click 1") == 0 &&
           runUntil([&] { return scroll->getScrollPos().y == place && slider() != before; });
  };
  ASSERT_TRUE(click(true, page)) << scroll->getScrollPos().y;
  EXPECT_EQ(lines->getPos().y, 1 - page);
  ASSERT_TRUE(click(true, 2 * page)) << scroll->getScrollPos().y;
  ASSERT_TRUE(click(false, page)) << scroll->getScrollPos().y;
  ASSERT_TRUE(click(true, 2 * page)) << scroll->getScrollPos().y;
  ASSERT_TRUE(click(true, most)) << scroll->getScrollPos().y;
  EXPECT_EQ(gtk_adjustment_get_value(gtk_range_get_adjustment(GTK_RANGE(bar))), most);
}

// Static texts in their style: a heading larger and bolder than a text, a right-aligned text at
// the right edge, an ellipsised one on one line.
TEST_F(GtkViews, StaticTextsShowTheirStyle) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("texts", "Texts", {300, 240}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  MuStatic* heading = MuStatic::create(main, "heading", "Title", MuStatic::kHeading);
  main->setChildMode(heading, MuLayout::kStart, 0);
  MuStatic* plain = MuStatic::create(main, "plain", "Title", MuStatic::kText);
  main->setChildMode(plain, MuLayout::kStart, 0);
  MuStatic* right = MuStatic::create(main, "right", "Right", MuStatic::kRightText);
  MuStatic* cut = MuStatic::create(main, "cut", nullptr, MuStatic::kText);
  cut->setText("A long sentence that cannot fit into the narrow space it has", false, true);
  main->setChildMode(cut, MuLayout::kStart, 0);
  ASSERT_TRUE(shown(dialog.get(), widgetOf(cut)));
  cut->setSize({80, cut->getSize().height});
  settle();

  EXPECT_GT(heading->getSize().height, plain->getSize().height);
  auto textSize = [](MuStatic* label) {
    Size s;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(widgetOf(label))), &s.width,
                                &s.height);
    return s;
  };
  EXPECT_GT(textSize(heading).width, textSize(plain).width * 5 / 4);
  EXPECT_LE(textSize(heading).height, heading->getSize().height);
  heading->setText("Title", true);
  EXPECT_EQ(heading->effectiveStyle().weight, 700);

  Ink atRight = inkOf(widgetOf(right));
  EXPECT_GT(atRight.left, right->getSize().width / 2);
  EXPECT_GE(atRight.right, right->getSize().width - 4);

  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(widgetOf(cut)));
  EXPECT_TRUE(pango_layout_is_ellipsized(layout));
  EXPECT_EQ(pango_layout_get_line_count(layout), 1);

  EXPECT_LT(inkOf(widgetOf(plain)).darkest, 60);
}

// The colour of a widget's ink as the X server shows it: of its pixels on the screen, the one
// farthest from the commonest (the ground), as 0xRRGGBB.
uint32_t inkOnScreen(GtkWidget* widget) {
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), a.x, a.y, a.width, a.height);
  if (!shot) return 0;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* data = gdk_pixbuf_get_pixels(shot);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const guchar* p = data + y * stride + x * channels;
      pixels.push_back(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  g_object_unref(shot);
  std::map<uint32_t, int> counts;
  for (uint32_t p : pixels)
    ++counts[p];
  uint32_t ground = std::max_element(counts.begin(), counts.end(), [](auto& l, auto& r) {
                      return l.second < r.second;
                    })->first;
  auto distance = [&](uint32_t p) {
    int d = 0;
    for (int shift : {0, 8, 16})
      d += std::abs(int((p >> shift) & 0xff) - int((ground >> shift) & 0xff));
    return d;
  };
  return *std::max_element(pixels.begin(), pixels.end(),
                           [&](uint32_t l, uint32_t r) { return distance(l) < distance(r); });
}

// A disabled static text is drawn in the theme's colour for disabled text, an enabled one is
// not; enabled again, it is drawn as before. Full blocks, so that some pixels are all ink.
TEST_F(GtkViews, DisabledStaticTextIsGrey) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("grey", "Grey", {240, 120}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  const char* blocks = "\u2588\u2588\u2588\u2588";
  MuStatic* on = MuStatic::create(main, "on", blocks, MuStatic::kText);
  MuStatic* off = MuStatic::create(main, "off", blocks, MuStatic::kText);
  off->setEnabled(false);
  ASSERT_TRUE(shown(dialog.get(), widgetOf(off)));

  GtkStyleContext* style = gtk_widget_get_style_context(widgetOf(off));
  GtkStateFlags state = gtk_style_context_get_state(style);
  ASSERT_TRUE(state & GTK_STATE_FLAG_INSENSITIVE);
  GdkRGBA grey;
  gtk_style_context_get_color(style, state, &grey);
  const uint32_t expected = uint32_t(std::lround(grey.red * 255)) << 16 |
                            uint32_t(std::lround(grey.green * 255)) << 8 |
                            uint32_t(std::lround(grey.blue * 255));
  const plat::Rgb text = plat::getColorOr("contentText", {0, 0, 0});
  const uint32_t enabledInk = uint32_t(text.r) << 16 | uint32_t(text.g) << 8 | uint32_t(text.b);
  ASSERT_NE(enabledInk, expected);
  // Both are drawn once the enabled one is.
  ASSERT_TRUE(runUntil([&] { return inkOnScreen(widgetOf(on)) == enabledInk; }));
  EXPECT_EQ(inkOnScreen(widgetOf(off)), expected);

  off->setEnabled(true);
  ASSERT_TRUE(runUntil([&] { return inkOnScreen(widgetOf(off)) == enabledInk; }));
}

// A dialog given a background colour shows it round its children; one without keeps the
// theme's.
TEST_F(GtkViews, DialogsShowTheirBackgroundColour) {
  plat::Rgb yellow;
  ASSERT_TRUE(plat::getColor("statusYellow", &yellow));
  const uint32_t expected =
      0xff000000u | (yellow.r & 0xff) << 16 | (yellow.g & 0xff) << 8 | (yellow.b & 0xff);
  auto corner = [&](bool coloured) {
    std::unique_ptr<MuDialog> dialog(
        MuDialog::create("bg", "Background", {200, 80}, MuDialog::kFixedSize, nullptr, 0));
    MuStatic::create(dialog.get(), "text", "Text", MuStatic::kText);
    if (coloured) dialog->setBgColour("statusYellow");
    EXPECT_TRUE(shown(dialog.get(), widgetOf(dialog.get())));
    return DrawnWidget(widgetOf(dialog.get()), 0).at(1, 1);
  };
  EXPECT_EQ(corner(true), expected);
  EXPECT_NE(corner(false), expected);
}

// Code's text raises no change and is selected while the field has the focus; typing changes
// it; F4 asks for the pop-up; a click elsewhere hides the pop-up and still acts there.
TEST_F(GtkViews, SuperboxTypingAndPopup) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("find", "Find", {320, 160}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  // Above the field: the pop-up opens below it.
  MuButton* go = MuButton::create(main, "go", "&Go", MuButton::kNormal, 0, 0);
  MuSuperbox* box = MuSuperbox::create(main, "box", "Find", nullptr, 60);
  EventLog events;
  dialog->addRemoveObserver(&events, true);
  GtkWidget* entry = findChild(widgetOf(box), GTK_TYPE_ENTRY);
  ASSERT_TRUE(entry);
  ASSERT_TRUE(shown(dialog.get(), entry));

  box->setFocus();
  ASSERT_TRUE(runUntil([&] { return box->hasFocus(); }));
  box->setText("from code");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "from code");
  EXPECT_EQ(std::count(events.events.begin(), events.events.end(), "main.box:0"), 0);
  // Selected: typing replaces it.
  ASSERT_EQ(xdotool("type --delay 20 xy"), 0);
  ASSERT_TRUE(runUntil([&] { return std::string(box->getText().c_str()) == "xy"; }));
  EXPECT_GE(std::count(events.events.begin(), events.events.end(), "main.box:0"), 2);

  ASSERT_EQ(xdotool("key F4"), 0);
  ASSERT_TRUE(runUntil(
      [&] { return std::count(events.events.begin(), events.events.end(), "main.box:1") == 1; }));

  box->showPopup(true);
  ASSERT_TRUE(runUntil([&] { return box->popup->isVisible(); }));
  GtkWidget* button = widgetOf(go);
  GtkAllocation a;
  gtk_widget_get_allocation(button, &a);
  ASSERT_EQ(moveTo(screenPoint(button, a.width / 2, a.height / 2)), 0);
  ASSERT_EQ(xdotool("click 1"), 0);
  ASSERT_TRUE(runUntil(
      [&] { return std::count(events.events.begin(), events.events.end(), "main.go:1") == 1; }));
  EXPECT_FALSE(box->popup->isVisible());
}

// inspect names the element under the pointer the user moved: the button, not its frame.
TEST_F(GtkViews, InspectFindsTheButtonUnderThePointer) {
  std::unique_ptr<MuDialog> dialog(
      MuDialog::create("insp", "Inspect", {300, 200}, MuDialog::kFixedSize, nullptr, 0));
  auto* main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
  auto* frame = MuFrame::create(main, "frame", "Options", MuFrame::kTitled);
  auto* inner = MuLayout::create(frame, nullptr, MuLayout::kVertical);
  auto* ok = MuButton::create(inner, "ok", "O\"K", MuButton::kNormal, 0, 0);
  GtkWidget* button = widgetOf(ok);
  ASSERT_TRUE(shown(dialog.get(), button));

  GtkAllocation a;
  gtk_widget_get_allocation(button, &a);
  ASSERT_EQ(moveTo(screenPoint(button, a.width / 2, a.height / 2)), 0);
  std::string reply;
  EXPECT_TRUE(runUntil([&] {
    reply = runAutomationCommand(*toolkit, "inspect").c_str();
    return reply.rfind("Id: insp.main.frame.ok\nType: button\n", 0) == 0;
  })) << reply;
  EXPECT_NE(reply.find("label O&quot;K\n"), std::string::npos) << reply;

  // Nothing of ours under the pointer.
  ASSERT_EQ(moveTo({1020, 760}), 0);
  EXPECT_TRUE(runUntil([&] { return findElementAtCursor() == nullptr; }));
  EXPECT_STREQ(runAutomationCommand(*toolkit, "inspect").c_str(), "0\n\n");
}

}  // namespace
}  // namespace mui::test
