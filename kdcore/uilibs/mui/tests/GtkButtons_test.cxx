// Buttons, check boxes and choices on a display (their own Xvfb under openbox): a drawn button's
// pictures for the normal, hot and pressed states under the pointer moved and pressed through
// XTest, grey while disabled; the sizes the layout gets; a button turning drawn and native again;
// check boxes drawn from pictures following their state; an editable choice completing what is
// typed and reporting its text, and items changed by code sending nothing; a choice measured by
// its items and the theme, its drop-down of at most 20 rows; the default button's look. Pixels
// are read back from what the widget draws. The screenshots are kept beside the test program.
#include "GtkFixture.h"
#include "MuiFixture.h"

#include <mui/MuControls.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuLayout.h>

#include <os/DibPixelBuffer.h>
#include <rfb/PixelFormat.h>
#include <ui/Fonts.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mui::test {
namespace {

constexpr uint32_t kRed = 0xffff0000, kGreen = 0xff00a000, kBlue = 0xff0000ff;

// A picture of one colour (opaque ARGB).
std::unique_ptr<os::DibPixelBuffer> solid(uint32_t argb, int width, int height) {
  auto pb = std::make_unique<os::DibPixelBuffer>(rfb::PixelFormat::argb8888(),
                                                 rfb::Rect(0, 0, width, height), nullptr, false);
  pb->fillRect(pb->getRect(), argb);
  return pb;
}

// What the widget draws at a point, as opaque ARGB over black.
uint32_t drawnPixel(GtkWidget* widget, int x, int y) {
  return DrawnWidget(widget, 0).at(x, y);
}

uint32_t centrePixel(GtkWidget* widget) {
  return drawnPixel(widget, gtk_widget_get_allocated_width(widget) / 2,
                    gtk_widget_get_allocated_height(widget) / 2);
}

// The grey a disabled control shows for a colour.
uint32_t greyOf(uint32_t argb) {
  uint32_t g =
      (19661 * ((argb >> 16) & 0xff) + 38666 * ((argb >> 8) & 0xff) + 7209 * (argb & 0xff)) >> 16;
  return 0xff000000 | g << 16 | g << 8 | g;
}

// A list offered in a pop-up window is on the screen (the completion's: the choice's own list is
// not opened here).
bool popupShown() {
  bool shown = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (gtk_window_get_window_type(GTK_WINDOW(w->data)) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(w->data)))
      shown = true;
  g_list_free(windows);
  return shown;
}

class GtkButtons : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    if (IsSkipped()) return;
    dialog.reset(MuDialog::create("buttons", "Buttons", {400, 300}, 0, nullptr, 0));
    main = MuLayout::create(dialog.get(), "main", MuLayout::kVertical);
    dialog->addRemoveObserver(&events, true);
  }
  void TearDown() override {
    if (dialog) dialog->addRemoveObserver(&events, false);
    dialog.reset();
    GtkTest::TearDown();
  }
  std::vector<std::string> eventsOf(const char* path) {
    std::vector<std::string> out;
    for (const std::string& e : events.events)
      if (e.rfind(path, 0) == 0) out.push_back(e);
    return out;
  }

  std::unique_ptr<MuDialog> dialog;
  MuLayout* main = nullptr;
  EventLog events;
};

// The custom button's picture follows the pointer: normal, hot while over it, pressed while the
// button is held; released over it, it is pressed once. Disabled, it shows its normal picture in
// grey whatever the pointer does.
TEST_F(GtkButtons, CustomButtonPicturesFollowThePointer) {
  auto* custom = MuButton::create(main, "custom", nullptr, MuButton::kCustom, 0, 1);
  custom->setImageData(*solid(kRed, 40, 30), 0);
  custom->setImageData(*solid(kGreen, 40, 30), 1);
  custom->setImageData(*solid(kBlue, 40, 30), 2);
  auto* other = MuButton::create(main, "other", "Other", MuButton::kNormal, 0, 0);
  // Beside it for the screenshot: the other drawn kinds.
  MuButton::create(main, "menu", "&Menu", MuButton::kNormal, 0x1, 0);
  MuButton::create(main, "link", "A link", MuButton::kHyperlink, 0, 0);
  MuButton::create(main, "bare", nullptr, MuButton::kNormal, 0x8, 0)
      ->setImage("rightArrow", {ui::scaleByPpmm(20), ui::scaleByPpmm(20)}, 0);
  MuButton::create(main, "framed", "Record", MuButton::kNormal, 0, 0)
      ->setImage("stopRecord", {ui::scaleByPpmm(32), ui::scaleByPpmm(32)}, 0);
  EXPECT_EQ(custom->getWidth(0), 40);
  EXPECT_EQ(custom->getHeightForWidth(40), 30);
  GtkWidget* button = widgetOf(custom);
  ASSERT_TRUE(shown(dialog.get(), button));
  ui::testing::screenshot("mui_gtk_buttons.png");
  ASSERT_EQ(moveTo(screenPoint(widgetOf(other), 5, 5)), 0);
  ASSERT_TRUE(runUntil([&] { return centrePixel(button) == kRed; }));

  Point centre = screenPoint(button, 20, 15);
  ASSERT_EQ(moveTo(centre), 0);
  EXPECT_TRUE(runUntil([&] { return centrePixel(button) == kGreen; }));
  ASSERT_EQ(xdotool("mousedown 1"), 0);
  EXPECT_TRUE(runUntil([&] { return centrePixel(button) == kBlue; }));
  ASSERT_EQ(xdotool("mouseup 1"), 0);
  EXPECT_TRUE(runUntil([&] { return !eventsOf("main.custom").empty(); }));
  EXPECT_EQ(eventsOf("main.custom"), std::vector<std::string>{"main.custom:1"});
  EXPECT_TRUE(runUntil([&] { return centrePixel(button) == kGreen; }));

  custom->setEnabled(false);
  EXPECT_EQ(centrePixel(button), greyOf(kRed));
  ASSERT_EQ(moveTo(screenPoint(widgetOf(other), 5, 5)), 0);
  ASSERT_EQ(moveTo(centre), 0);
  ASSERT_EQ(xdotool("mousedown 1"), 0);
  settle();
  EXPECT_EQ(centrePixel(button), greyOf(kRed));
  ASSERT_EQ(xdotool("mouseup 1"), 0);
  settle();
  EXPECT_EQ(eventsOf("main.custom").size(), 1u);
}

// A custom button's picture is stretched between its insets: the corners keep their pixels.
TEST_F(GtkButtons, CustomButtonStretchesBetweenItsInsets) {
  auto* custom = MuButton::create(main, "custom", nullptr, MuButton::kCustom, 0, 1);
  // Red with a blue top-left corner of 4 x 4 pixels.
  auto picture = solid(kRed, 12, 12);
  picture->fillRect(rfb::Rect(0, 0, 4, 4), kBlue);
  custom->setImageData(*picture, 0);
  custom->setInsets({4, 4}, {4, 4});
  main->setChildMode(custom, MuLayout::kStretch, 1);
  GtkWidget* button = widgetOf(custom);
  ASSERT_TRUE(shown(dialog.get(), button));
  int w = gtk_widget_get_allocated_width(button), h = gtk_widget_get_allocated_height(button);
  ASSERT_GT(w, 24);
  EXPECT_EQ(drawnPixel(button, 0, 0), kBlue);
  EXPECT_EQ(drawnPixel(button, 3, 3), kBlue);
  EXPECT_EQ(drawnPixel(button, 5, 5), kRed);
  EXPECT_EQ(drawnPixel(button, w - 1, h - 1), kRed);
  EXPECT_EQ(drawnPixel(button, w / 2, 2), kRed);
}

// The sizes the layout gets, by kind, flags, picture and label.
TEST_F(GtkButtons, MeasuredByKindFlagsPictureAndLabel) {
  const char* label = "A label long enough";
  auto s = [](int units) { return ui::scaleByPpmm(units); };
  const Metrics& m = toolkit->metrics();
  auto* probe = MuButton::create(main, "probe", label, MuButton::kNormal, 0, 0);
  const int tw = headlessPeer(probe)->textSize(label).width;
  const int lh = headlessPeer(probe)->lineHeight();
  // What GTK draws round a native button's label (the theme's padding and border): the button
  // is never narrower, or it would cover its neighbour.
  GtkWidget* native = widgetOf(probe);
  gtk_widget_set_size_request(native, -1, -1);
  int least = 0, gtkWidth = 0;
  gtk_widget_get_preferred_width(native, &least, &gtkWidth);
  EXPECT_GT(gtkWidth, tw);
  struct Case {
    const char* name;
    int type, flags;
    const char* label;
    bool picture;  // 20 x 10
    Point insetLeftTop, insetRightBottom;
    int width, height;
  };
  const Case cases[] = {
      {"native",
       MuButton::kNormal,
       0,
       label,
       false,
       {},
       {},
       std::max({tw + s(24), m.buttonWidth, gtkWidth}),
       std::max(lh, m.controlHeight)},
      {"frameless picture", MuButton::kNormal, 0x8, nullptr, true, {}, {}, 20, 10},
      {"picture", MuButton::kNormal, 0, nullptr, true, {}, {}, 20 + s(8), 10 + s(12)},
      {"picture and label",
       MuButton::kNormal,
       0,
       label,
       true,
       {},
       {},
       std::max(tw + 20 + s(8) + s(24), m.buttonWidth),
       std::max(lh + s(16), m.controlHeight)},
      {"drop-down",
       MuButton::kNormal,
       0x1,
       label,
       false,
       {},
       {},
       std::max(tw + s(40) + s(24), m.buttonWidth),
       std::max(lh, m.controlHeight)},
      {"hyperlink", MuButton::kHyperlink, 0, label, false, {}, {}, tw, lh},
      {"custom",
       MuButton::kCustom,
       0,
       label,
       true,
       {3, 4},
       {5, 6},
       std::max(tw + 8, 20),
       std::max(lh + 10, 10)},
  };
  auto picture = solid(kRed, 20, 10);
  for (const Case& c : cases) {
    auto* b = MuButton::create(main, c.name, c.label, c.type, c.flags, 0);
    if (c.picture) b->setImageData(*picture, 0);
    b->setInsets(c.insetLeftTop, c.insetRightBottom);
    EXPECT_EQ(b->getWidth(0), c.width) << c.name;
    EXPECT_EQ(b->getHeightForWidth(c.width), c.height) << c.name;
  }
  // The shield widens a native button.
  probe->setShield(true);
  EXPECT_EQ(probe->getWidth(0), std::max(tw + s(80) + s(24), m.buttonWidth));
}

// A plain text button is GTK's own; a picture makes it draw itself (no GTK content), and without
// the picture it is GTK's again, with its label.
TEST_F(GtkButtons, PictureTurnsAButtonDrawnAndBack) {
  auto* b = MuButton::create(main, "b", "&Go", MuButton::kNormal, 0, 0);
  GtkWidget* button = widgetOf(b);
  auto drawn = [&] {
    return gtk_style_context_has_class(gtk_widget_get_style_context(button), "mui-drawn") &&
           !gtk_bin_get_child(GTK_BIN(button));
  };
  EXPECT_FALSE(drawn());
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "_Go");
  b->setImageData(*solid(kBlue, 16, 16), 0);
  EXPECT_TRUE(drawn());
  b->setImage(nullptr, {}, 0);
  EXPECT_FALSE(drawn());
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), "_Go");
  // A hot picture alone draws nothing of its own: the button stays native.
  b->setImageData(*solid(kBlue, 16, 16), 1);
  EXPECT_FALSE(drawn());
}

// A check box drawn from pictures shows the picture of its state; the user's click makes an
// unchecked box checked and an indeterminate one unchecked, not checked.
TEST_F(GtkButtons, CheckPicturesFollowTheState) {
  auto* check = MuCheck::create(main, "tick", "Tick", MuCheck::kCheckBox, nullptr, "tick");
  GtkWidget* widget = widgetOf(check);
  ASSERT_TRUE(shown(dialog.get(), widget));
  EXPECT_EQ(check->getWidth(0),
            ui::scaleByPpmm(6) + 12 + headlessPeer(check)->textSize("Tick").width);
  EXPECT_EQ(drawnPixel(widget, 6, 6), kRed);
  Point mark = screenPoint(widget, 6, 6);
  ASSERT_EQ(
      xdotool("mousemove " + std::to_string(mark.x) + " " + std::to_string(mark.y) + " click 1"),
      0);
  ASSERT_TRUE(runUntil([&] { return check->getValue(); }));
  EXPECT_EQ(drawnPixel(widget, 6, 6), kGreen);
  EXPECT_EQ(eventsOf("main.tick"), std::vector<std::string>{"main.tick:0"});

  check->setIndeterminate();
  EXPECT_EQ(drawnPixel(widget, 6, 6), kBlue);
  ASSERT_EQ(xdotool("click 1"), 0);
  ASSERT_TRUE(runUntil([&] { return eventsOf("main.tick").size() == 2; }));
  EXPECT_FALSE(check->getValue());
  EXPECT_FALSE(check->isIndeterminate());
  EXPECT_EQ(drawnPixel(widget, 6, 6), kRed);

  // A native check box clicked out of the indeterminate state is unchecked too.
  auto* native = MuCheck::create(main, "native", "Native", MuCheck::kCheckBox, nullptr, nullptr);
  native->setIndeterminate();
  GtkToggleButton* toggle = GTK_TOGGLE_BUTTON(widgetOf(native));
  EXPECT_TRUE(gtk_toggle_button_get_inconsistent(toggle));
  gtk_button_clicked(GTK_BUTTON(toggle));
  EXPECT_FALSE(native->getValue());
  EXPECT_FALSE(native->isIndeterminate());
  EXPECT_FALSE(gtk_toggle_button_get_active(toggle));
  EXPECT_FALSE(gtk_toggle_button_get_inconsistent(toggle));
}

// An editable choice with completion: the typed prefix is completed from the items, and the
// choice reports the text. Items added, selected, removed and cleared by code send nothing.
TEST_F(GtkButtons, EditableChoiceCompletesAndReportsItsText) {
  auto* choice =
      MuChoice::create(main, "host", "Host", MuChoice::kEditable | MuChoice::kAutocomplete);
  choice->addItem(1, "alpha");
  choice->addItem(2, "beta");
  choice->addItem(3, "gamma");
  choice->select(2);
  choice->removeItem(99);
  choice->removeItem(3);
  GtkWidget* combo = GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(choice)), "mui-control"));
  GtkWidget* entry = gtk_bin_get_child(GTK_BIN(combo));
  ASSERT_TRUE(shown(dialog.get(), entry));
  EXPECT_EQ(choice->getCount(), 2);
  EXPECT_EQ(choice->getSelection(), 2);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "beta");
  GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(entry));
  ASSERT_TRUE(completion);
  // The items now, not those before the removal.
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_entry_completion_get_model(completion), nullptr), 2);

  choice->setFocus();
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(entry); }));
  ASSERT_EQ(xdotool("key ctrl+a BackSpace"), 0);
  ASSERT_EQ(xdotool("type al"), 0);
  ASSERT_TRUE(runUntil(
      [&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "al" && popupShown(); }));
  int turns = 0;
  runUntil([&] { return ++turns > 20; });
  ui::testing::screenshot("mui_gtk_completion.png");
  // The offered item taken from the list.
  ASSERT_EQ(xdotool("key Down Return"), 0);
  EXPECT_TRUE(runUntil([&] {
    plat::String text = choice->getText();
    return text.c_str() && std::string(text.c_str()) == "alpha";
  }));

  choice->clear();
  EXPECT_EQ(choice->getCount(), 0);
  EXPECT_TRUE(eventsOf("main.host").empty());
}

GtkWidget* comboOf(MuChoice* choice) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(widgetOf(choice)), "mui-control"));
}

int naturalWidth(GtkWidget* widget) {
  int natural = 0;
  gtk_widget_get_preferred_width(widget, nullptr, &natural);
  return natural;
}

int naturalHeight(GtkWidget* widget) {
  int natural = 0;
  gtk_widget_get_preferred_height(widget, nullptr, &natural);
  return natural;
}

// A choice is as wide as its widest item and its drop-down button need (what GTK asks for the
// combo box, so no item is cut off), beside its label, however short; a long item widens it and
// its removal narrows it again. Its height is the combo box's. Both follow the theme.
TEST_F(GtkButtons, ChoiceMeasuredByItsWidestItem) {
  const char* longItem = "An item much longer than a button is wide";
  struct Case {
    const char* label;
    int flags;
  };
  const Case cases[] = {{nullptr, 0}, {"L", 0}, {nullptr, MuChoice::kEditable}};
  std::vector<MuChoice*> choices;
  for (const Case& c : cases) {
    auto* choice = MuChoice::create(main, c.label ? "labelled" : "bare", c.label, c.flags);
    choice->addItem(1, "ab");
    choice->addItem(2, "abc");
    choices.push_back(choice);
  }
  ASSERT_TRUE(shown(dialog.get(), comboOf(choices[0])));
  const int labelColumn =
      headlessPeer(choices[1])->textSize("L").width + toolkit->metrics().labelGap;
  for (size_t i = 0; i < choices.size(); ++i) {
    MuChoice* choice = choices[i];
    GtkWidget* combo = comboOf(choice);
    const int label = cases[i].label ? labelColumn : 0;
    const int narrow = choice->getWidth(0);
    choice->addItem(3, longItem);
    const int wide = choice->getWidth(0);
    PangoLayout* layout = gtk_widget_create_pango_layout(combo, longItem);
    int itemWidth = 0;
    pango_layout_get_pixel_size(layout, &itemWidth, nullptr);
    g_object_unref(layout);
    EXPECT_GT(wide, label + itemWidth) << i;
    EXPECT_GT(wide, label + toolkit->metrics().buttonWidth) << i;
    if (!(cases[i].flags & MuChoice::kEditable)) {
      // What GTK asks for the combo box with these items, once it has measured them.
      ASSERT_TRUE(runUntil([&] { return naturalWidth(combo) + label == wide; }))
          << i << ": " << naturalWidth(combo) << " + " << label << " != " << wide;
    } else {
      // The entry asks for no more than the layout gives (not GTK's wide default).
      EXPECT_LE(naturalWidth(combo) + label, wide) << i;
    }
    EXPECT_EQ(choice->getHeightForWidth(wide), naturalHeight(combo)) << i;
    choice->removeItem(3);
    EXPECT_EQ(choice->getWidth(0), narrow) << i;
    // GTK asks no more than that for the combo box either.
    if (!(cases[i].flags & MuChoice::kEditable)) {
      EXPECT_TRUE(runUntil([&] { return naturalWidth(combo) + label == narrow; })) << i;
    }
  }
  // The labelled choice is the bare one and its label column.
  EXPECT_EQ(choices[1]->getWidth(0), choices[0]->getWidth(0) + labelColumn);

  // A theme with wider and taller combo boxes: measured again, not kept from before.
  MuChoice* bare = choices[0];
  const Size before{bare->getWidth(0), bare->getHeightForWidth(0)};
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, "combobox button.combo { padding-left: 30px; padding-right: 30px; min-height: 40px; }",
      -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_USER);
  EXPECT_TRUE(runUntil([&] {
    return bare->getWidth(0) == naturalWidth(comboOf(bare)) &&
           bare->getWidth(0) >= before.width + 40 && bare->getHeightForWidth(0) >= 40;
  })) << bare->getWidth(0)
      << " x " << bare->getHeightForWidth(0) << " from " << before.width << " x " << before.height;
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css));
  g_object_unref(css);
  EXPECT_TRUE(runUntil([&] {
    return bare->getWidth(0) == before.width && bare->getHeightForWidth(0) == before.height;
  }));
}

// The drop-down shows at most 20 items and scrolls to the others; with fewer it shows them all.
// The selected item is among those shown.
TEST_F(GtkButtons, DropDownShowsAtMostTwentyItems) {
  auto* many = MuChoice::create(main, "many", "Many", 0);
  auto* few = MuChoice::create(main, "few", "Few", 0);
  for (int i = 0; i < 25; ++i)
    many->addItem(i, ("Item " + std::to_string(i)).c_str());
  for (int i = 0; i < 5; ++i)
    few->addItem(i, ("Item " + std::to_string(i)).c_str());
  many->select(24);
  ASSERT_TRUE(shown(dialog.get(), comboOf(many)));
  // Away from where the list opens: a row under the pointer would take the selection.
  ASSERT_EQ(moveTo({0, 0}), 0);
  struct Case {
    MuChoice* choice;
    int first, last;
    bool scrolls;
  };
  for (const Case& c : {Case{many, 5, 24, true}, Case{few, 0, 4, false}}) {
    GtkComboBox* combo = GTK_COMBO_BOX(comboOf(c.choice));
    gtk_combo_box_popup(combo);
    GtkWidget* list =
        gtk_accessible_get_widget(GTK_ACCESSIBLE(gtk_combo_box_get_popup_accessible(combo)));
    ASSERT_TRUE(GTK_IS_TREE_VIEW(list));
    GtkAdjustment* rows = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(list));
    GtkTreePath *from = nullptr, *to = nullptr;
    auto range = [&] {
      if (from) gtk_tree_path_free(from);
      if (to) gtk_tree_path_free(to);
      from = to = nullptr;
      return gtk_widget_get_mapped(list) &&
             gtk_tree_view_get_visible_range(GTK_TREE_VIEW(list), &from, &to);
    };
    // Shown, placed and scrolled to the selection.
    EXPECT_TRUE(runUntil([&] {
      return range() && gtk_tree_path_get_indices(from)[0] == c.first &&
             gtk_tree_path_get_indices(to)[0] == c.last;
    })) << c.choice->id()
        << " " << (from ? gtk_tree_path_get_indices(from)[0] : -1) << ".."
        << (to ? gtk_tree_path_get_indices(to)[0] : -1);
    EXPECT_EQ(gtk_adjustment_get_upper(rows) > gtk_adjustment_get_page_size(rows), c.scrolls);
    if (c.scrolls) {
      int turns = 0;
      runUntil([&] { return ++turns > 10; });
      ui::testing::screenshot("mui_gtk_choice_list.png");
    }
    range();
    gtk_combo_box_popdown(combo);
    EXPECT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(list); }));
  }
}

// Only the dialog's default button has GTK's default look; it moves to the next default button,
// and a button that turns drawn loses it, also when it turns native again.
TEST_F(GtkButtons, DefaultButtonLook) {
  auto* check = MuCheck::create(main, "check", "Check", MuCheck::kCheckBox, nullptr, nullptr);
  auto* ok = MuButton::create(main, "ok", "OK", MuButton::kNormal, 0, 0);
  auto* other = MuButton::create(main, "other", "Other", MuButton::kNormal, 0, 0);
  dialog->setButton(0, ok);
  dialog->setButton(1, other);
  check->setFocus();
  ASSERT_TRUE(shown(dialog.get(), widgetOf(other)));
  ASSERT_TRUE(runUntil([&] { return gtk_widget_has_focus(widgetOf(check)); }));
  GtkWindow* window = GTK_WINDOW(widgetOf(dialog.get()));
  auto looksDefault = [](MuElement* e) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(widgetOf(e)), "default");
  };
  EXPECT_TRUE(looksDefault(ok));
  EXPECT_FALSE(looksDefault(other));
  EXPECT_EQ(gtk_window_get_default_widget(window), widgetOf(ok));
  // Framed in the selection colour, unlike the other button.
  int turns = 0;
  runUntil([&] { return ++turns > 10; });
  ui::testing::screenshot("mui_gtk_default_button.png");
  const int y = gtk_widget_get_allocated_height(widgetOf(ok)) / 2;
  EXPECT_NE(DrawnWidget(widgetOf(ok), 0).at(1, y), DrawnWidget(widgetOf(other), 0).at(1, y));

  dialog->setButton(0, other);
  EXPECT_FALSE(looksDefault(ok));
  EXPECT_TRUE(looksDefault(other));
  EXPECT_EQ(gtk_window_get_default_widget(window), widgetOf(other));

  other->setImageData(*solid(kBlue, 16, 16), 0);
  EXPECT_FALSE(looksDefault(other));
  EXPECT_EQ(gtk_window_get_default_widget(window), nullptr);
  other->setImage(nullptr, {}, 0);
  EXPECT_FALSE(looksDefault(other));
  EXPECT_EQ(gtk_window_get_default_widget(window), nullptr);
  // Return still presses the dialog's default button.
  EXPECT_EQ(xdotool("key Return"), 0);
  EXPECT_TRUE(runUntil([&] { return !eventsOf("main.other").empty(); }));
}

}  // namespace
}  // namespace mui::test
