#include <ui/AppLoop.h>
#include <ui/AutoComplete.h>
#include <ui/MarkupTextWin.h>
#include <ui/Monitors.h>
#include <ui/RichEdit.h>
#include <ui/Shield.h>
#include <ui/ToolTip.h>
#include <ui/linux/GtkBinding.h>
#include <ui/tests/UiDisplay.h>

#include <io/FdManager.h>
#include <loc/LocaleSetter.h>
#include <os/AppInfo.h>
#include <plat/ManualClock.h>
#include <plat/TimerManager.h>
#include <plat/tests/Eventually.h>
#include <plat/tests/Skip.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace ui {
namespace {

using testing::Every;

class UiLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::display()->ok())
      GTEST_SKIP() << plat::test::needsDisplay(testing::display()->error());
    loop = std::make_unique<AppLoop>();
    ASSERT_TRUE(haveGtk());
  }
  std::unique_ptr<AppLoop> loop;
};

TEST_F(UiLoop, QuitCodes) {
  // A quit message ends the loop with its code.
  os::postQuitMessage(7);
  EXPECT_EQ(loop->run(), 7);
  // AppLoop::quit from a handler ends it once that handler has returned.
  bool returned = false;
  Every quitter([&] {
    os::AppLoop::quit(3);
    returned = true;
    return false;
  });
  EXPECT_EQ(loop->run(), 3);
  EXPECT_TRUE(returned);
}

// GLib's time-outs and the loop's own timers run in the same loop.
TEST_F(UiLoop, GlibTimeoutsRunBesideTimers) {
  int ticks = 0;
  Every counter([&] { return ++ticks < 1000; });
  g_timeout_add(
      30,
      [](gpointer) -> gboolean {
        os::AppLoop::quit(5);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_EQ(loop->run(), 5);
  EXPECT_GT(ticks, 0);
}

// What a message box showed, read while it was open, and the button that closed it.
struct Shown {
  std::string yes, no, title;
  int answer = 0;
};

// Shows a Yes/No box and answers No once it has been drawn (after a screenshot when asked).
// That the answer comes from a timer shows the thread's timers run while a box waits.
Shown showYesNo(const char* text, const char* suffix, const char* screenshot) {
  Shown shown;
  bool drawn = false;
  GtkWidget* box = nullptr;
  Every watcher([&] {
    if (!box) {
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
          box = GTK_WIDGET(l->data);
      g_list_free(tops);
      if (box) {
        g_signal_connect_after(box, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) {
                                 *static_cast<bool*>(d) = true;
                                 return FALSE;
                               }),
                               &drawn);
        // It may have been drawn already.
        gtk_widget_queue_draw(box);
      }
      return true;
    }
    if (!drawn) return true;
    auto label = [&](int id) {
      GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), id);
      return std::string(b ? gtk_button_get_label(GTK_BUTTON(b)) : "");
    };
    shown.yes = label(os::IDYES);
    shown.no = label(os::IDNO);
    shown.title = gtk_window_get_title(GTK_WINDOW(box));
    if (screenshot) testing::screenshot(screenshot);
    gtk_dialog_response(GTK_DIALOG(box), os::IDNO);
    return false;
  });
  shown.answer = msgBox(0, text, MB_YESNO | MB_ICONQUESTION, suffix);
  return shown;
}

// Before the application knows who it is, a box keeps the toolkit's labels (GTK's, with their
// mnemonics); after, it carries the program's own, here in French, and its title the product's
// name without "®".
TEST_F(UiLoop, FrenchMessageBox) {
  loc::LocaleSetter fr("fr");
  Shown before = showYesNo("Avant", nullptr, nullptr);
  EXPECT_EQ(before.answer, os::IDNO);
  EXPECT_NE(before.yes, "Oui");
  EXPECT_EQ(before.yes.substr(0, 1), "_");

  os::AppInfo::set("Nimbrel", "Kandrel", "Kandrel", nullptr, "Nimbrel\u00ae");
  EXPECT_EQ(msgBoxTitle("Question"), "Nimbrel - Question");
  EXPECT_EQ(msgBoxTitle(nullptr), "Nimbrel");
  Shown after = showYesNo("Autoriser ce technicien ?", "Question", "ui_msgbox.png");
  EXPECT_EQ(after.answer, os::IDNO);
  EXPECT_EQ(after.yes, "Oui");
  EXPECT_EQ(after.no, "Non");
  EXPECT_EQ(after.title, "Nimbrel - Question");
}

// Closing a box with only OK answers OK; a quit message ends a box with 0 and still reaches the
// loop outside.
TEST_F(UiLoop, ClosingAndQuitting) {
  Every closer([&] {
    GList* tops = gtk_window_list_toplevels();
    GtkWidget* box = nullptr;
    for (GList* l = tops; l; l = l->next)
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
        box = GTK_WIDGET(l->data);
    g_list_free(tops);
    if (box) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
    return !box;
  });
  EXPECT_EQ(msgBox(0, "Fertig", MB_OK, nullptr), os::IDOK);

  Every quitter([&] {
    os::postQuitMessage(9);
    return false;
  });
  EXPECT_EQ(msgBox(0, "Bye", MB_OKCANCEL, nullptr), 0);
  EXPECT_EQ(loop->run(), 9);
}

TEST_F(UiLoop, InvalidUtf8IsRefused) {
  EXPECT_THROW(msgBox(0, "\xff", MB_OK, nullptr), plat::SystemException);
}

// xrandr --setmonitor sends no event: the list is read again each time.
TEST_F(UiLoop, TwoMonitors) {
  ASSERT_EQ(testing::display()->run("exec >/dev/null; xrandr --setmonitor Left 512/135x768/203+0+0 "
                                    "screen && xrandr --setmonitor '*Right' "
                                    "512/135x768/203+512+0 none"),
            0);
  std::vector<os::MonitorDesc> monitors;
  ASSERT_TRUE(enumMonitors(monitors));
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].primary + monitors[1].primary, 1);
  EXPECT_STREQ(monitors[0].deviceName.c_str(), "Right");
  EXPECT_EQ(monitors[0].rect, rfb::Rect(512, 0, 1024, 768));
  EXPECT_TRUE(monitors[1].attached);

  // The work area of the primary monitor, from the window manager's property.
  ASSERT_EQ(testing::display()->run(
                "xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 0, 1024, 740'"),
            0);
  EXPECT_EQ(primaryWorkArea(), rfb::Rect(512, 0, 1024, 740));
  EXPECT_EQ(desktopSize(), rfb::Point(1024, 768));
  testing::display()->run("xrandr --delmonitor Left; xrandr --delmonitor Right");
}

// A markup window on the display: a GTK drawing area bound to the control, painted through
// WM_DRAWITEM by the markup window.
TEST_F(UiLoop, MarkupWindowOnTheDisplay) {
  os::Window dialog;
  dialog.create(nullptr, "Markup", 0, 40, 120, 440, 170);
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(top), fixed);
  gtk_widget_show(fixed);
  bindWidget(dialog.getHwnd(), top);
  os::Window control;
  control.createChild(nullptr, dialog.getHwnd(), "", os::WS_CHILD | os::WS_VISIBLE, 0,
                      rfb::Rect(10, 10, 430, 160), 1);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);
  bindWidget(control.getHwnd(), area);
  EXPECT_EQ(hwndOf(area), control.getHwnd());
  EXPECT_EQ(widgetOf(dialog.getHwnd()), top);

  MarkupTextWin text(&control, nullptr, true);
  control.subclass(&text);
  text.setText(
      "<div style=\"text-align:center\"><b>Allow this technician?</b></div>"
      "<div>Jane Doe from <a href=\"https://example.org/\">Example Support</a> wants to see and "
      "control this <i>desktop</i>. <font color=\"red\">Only allow people you trust.</font></div>");
  showAndActivate(dialog.getHwnd());
  // Painted once the text is laid out (the first paint does it); the frame reaches the screen
  // by the next turn.
  int paintedTurns = 0;
  Every waiter([&] {
    if (text.runs().empty() || ++paintedTurns < 3) return true;
    testing::screenshot("ui_markup.png");
    os::AppLoop::quit(0);
    return false;
  });
  EXPECT_EQ(loop->run(), 0);
  // Where the record puts it within its parent.
  GtkAllocation placed;
  gtk_widget_get_allocation(area, &placed);
  EXPECT_EQ(rfb::Rect(placed.x, placed.y, placed.x + placed.width, placed.y + placed.height),
            rfb::Rect(10, 10, 430, 160));
  EXPECT_FALSE(text.runs().empty());
  EXPECT_TRUE(os::getWindowStyle(control.getHwnd()) & os::WS_TABSTOP);
}

// The services on widgets of the display: completion of an entry from a copied list, tool tips,
// the read-only text view with its links, the shield on a button.
TEST_F(UiLoop, ServicesOnWidgets) {
  os::Window dialog;
  dialog.create(nullptr, "Services", 0, 0, 0, 400, 200);
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(top), fixed);
  bindWidget(dialog.getHwnd(), top);

  os::Window edit;
  edit.createChild(nullptr, dialog.getHwnd(), "", 0, 0, rfb::Rect(10, 10, 210, 40), 1);
  GtkWidget* entry = gtk_entry_new();
  gtk_fixed_put(GTK_FIXED(fixed), entry, 0, 0);
  bindWidget(edit.getHwnd(), entry);
  std::vector<std::string> names{"alpha", "alpine", "beta"};
  AutoComplete complete(edit.getHwnd(), names);
  complete.enableSuggest();
  names.push_back("alabama");  // not offered: the list was copied
  // Typed "al": what the matching entries share.
  gtk_entry_set_text(GTK_ENTRY(entry), "al");
  gtk_entry_completion_complete(complete.completion());
  gchar* prefix = gtk_entry_completion_compute_prefix(complete.completion(), "al");
  EXPECT_STREQ(prefix, "alp");
  g_free(prefix);
  EXPECT_TRUE(gtk_entry_completion_get_popup_completion(complete.completion()));
  EXPECT_THROW(AutoComplete(dialog.getHwnd(), names), plat::Exception);  // not an edit field

  ToolTip tips;
  tips.setTip(edit.getHwnd(), "Type a name", 200);
  EXPECT_TRUE(gtk_widget_get_has_tooltip(entry));
  tips.setTip(edit.getHwnd(), nullptr, 0);
  EXPECT_FALSE(gtk_widget_get_has_tooltip(entry));

  RichEdit rich;
  rich.create(os::WS_CHILD | os::WS_VISIBLE | RichEdit::ES_READONLY | RichEdit::ES_MULTILINE, 10,
              50, 300, 80, dialog.getHwnd());
  GtkWidget* view = widgetOf(rich.getHwnd());
  ASSERT_TRUE(view && GTK_IS_TEXT_VIEW(view));
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));
  rich.setText("Visit https://example.org/ now");
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextTag* link = gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), "link");
  auto linked = [&](int offset) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_offset(buffer, &at, offset);
    return bool(gtk_text_iter_has_tag(&at, link));
  };
  EXPECT_TRUE(linked(8));
  EXPECT_FALSE(linked(2));
  EXPECT_FALSE(linked(28));
  rich.setAutoUrlDetect(false);
  EXPECT_FALSE(linked(8));

  os::Window button;
  button.createChild(nullptr, dialog.getHwnd(), "Elevate", 0, 0, rfb::Rect(100, 150, 200, 180), 3);
  GtkWidget* b = gtk_button_new_with_label("Elevate");
  gtk_fixed_put(GTK_FIXED(fixed), b, 0, 0);
  bindWidget(button.getHwnd(), b);
  EXPECT_TRUE(setShieldIcon(button.getHwnd(), true, true));
  EXPECT_NE(gtk_button_get_image(GTK_BUTTON(b)), nullptr);
  rfb::Rect widened = os::getWindowRect(button.getHwnd());
  EXPECT_EQ(widened.x1, 76);
  EXPECT_EQ(widened.width(), 124);
  EXPECT_TRUE(setShieldIcon(button.getHwnd(), false, true));
  EXPECT_EQ(gtk_button_get_image(GTK_BUTTON(b)), nullptr);
  EXPECT_EQ(os::getWindowRect(button.getHwnd()), rfb::Rect(100, 150, 200, 180));
}

// Runs fn every 20 ms of real time on GLib's clock until it returns false: steps that go on
// while the loop's own clock is held by hand. A step that never comes fails the test.
struct GlibEvery {
  explicit GlibEvery(std::function<bool()> f) : fn(std::move(f)) {
    id = g_timeout_add(20, &GlibEvery::tick, this);
  }
  ~GlibEvery() {
    if (id) g_source_remove(id);
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<GlibEvery*>(data);
    bool again = std::chrono::steady_clock::now() < self->deadline && self->fn();
    if (again) return G_SOURCE_CONTINUE;
    if (std::chrono::steady_clock::now() >= self->deadline) {
      ADD_FAILURE() << "gave up waiting after " << plat::test::kWaitCapMs << " ms";
      os::AppLoop::quit(1);
    }
    self->id = 0;
    return G_SOURCE_REMOVE;
  }
  std::function<bool()> fn;
  guint id = 0;
  const std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::kWaitCapMs);
};

// GTK's tool-tip window while it is up, else null.
GtkWidget* toolTipWindow() {
  GtkWidget* up = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkTooltipWindow" &&
        gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      up = GTK_WIDGET(l->data);
  g_list_free(tops);
  return up;
}

// A person's hand on the mouse: puts the pointer on the middle of a widget, and moves it a
// little when GTK did not answer a resting pointer. GTK shows a tip once the pointer rested for
// its hover delay (500 ms) and starts that delay again on every move: a hand that moves at about
// that pace, as a loop slowed by a loaded machine counting its turns does, never sees a tip. So
// the hand waits well over the delay, in real time, between moves.
class Hand {
 public:
  void pointAt(GtkWidget* widget) {
    at_ = widget;
    nudge_ = 0;
    move();
  }
  // Moves by a few pixels, to and fro, when the pointer has rested 2 s since the last move.
  void fidget() {
    if (std::chrono::steady_clock::now() - moved_ < std::chrono::seconds(2)) return;
    nudge_ = 3 - nudge_;
    move();
  }

 private:
  void move() {
    GtkWidget* top = gtk_widget_get_toplevel(at_);
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(at_, top, gtk_widget_get_allocated_width(at_) / 2 + nudge_,
                                     gtk_widget_get_allocated_height(at_) / 2, &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    EXPECT_EQ(testing::display()->run("xdotool mousemove " + std::to_string(ox + x) + " " +
                                      std::to_string(oy + y)),
              0);
    moved_ = std::chrono::steady_clock::now();
  }

  GtkWidget* at_ = nullptr;
  int nudge_ = 0;
  std::chrono::steady_clock::time_point moved_;
};

// A tip shows while the pointer rests on its control, goes down after its 30 s and shows again
// once the pointer has left and come back. The loop's clock is moved by hand; GTK's own timing
// (the pointer's rest before a tip shows) runs in real time.
TEST_F(UiLoop, ToolTipGoesDownAfterItsTime) {
  ASSERT_TRUE(testing::windowManager());
  plat::ManualClock clock;
  os::Window dialog;
  dialog.create(nullptr, "Tips", 0, 100, 100, 320, 120);
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(top), fixed);
  gtk_widget_show(fixed);
  bindWidget(dialog.getHwnd(), top);
  os::Window save, other;
  save.createChild(nullptr, dialog.getHwnd(), "Save", os::WS_CHILD | os::WS_VISIBLE, 0,
                   rfb::Rect(20, 30, 150, 70), 1);
  other.createChild(nullptr, dialog.getHwnd(), "Other", os::WS_CHILD | os::WS_VISIBLE, 0,
                    rfb::Rect(170, 30, 300, 70), 2);
  GtkWidget* saveButton = gtk_button_new_with_label("Save");
  GtkWidget* otherButton = gtk_button_new_with_label("Other");
  gtk_fixed_put(GTK_FIXED(fixed), saveButton, 0, 0);
  gtk_fixed_put(GTK_FIXED(fixed), otherButton, 0, 0);
  bindWidget(save.getHwnd(), saveButton);
  bindWidget(other.getHwnd(), otherButton);
  ToolTip tips;
  tips.setTip(save.getHwnd(), "Saves & closes", 200);
  showAndActivate(dialog.getHwnd());

  // Fires 1 ms before the tip's time is up: the loop has run its due timers by then.
  struct Marker : plat::Timer::Callback {
    bool timerFired(plat::Timer*) override {
      fired = true;
      return false;
    }
    bool fired = false;
  } marker;
  plat::Timer almost(&marker);
  int step = 0;
  bool drawn = false;
  int turnsSinceDrawn = 0;
  Hand hand;
  GlibEvery steps([&] {
    switch (step) {
      case 0:  // on the screen: the pointer comes to rest on the button
        if (!gtk_widget_get_mapped(saveButton)) return true;
        hand.pointAt(saveButton);
        ++step;
        return true;
      case 1:
        // A hand at rest is never quite still, and the window manager may have moved the window
        // after it mapped: GTK asks for the tip again when the pointer moves.
        hand.fidget();
        if (GtkWidget* tip = toolTipWindow()) {
          EXPECT_TRUE(tips.showing(save.getHwnd()));
          g_signal_connect_after(tip, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) {
                                   *static_cast<bool*>(d) = true;
                                   return FALSE;
                                 }),
                                 &drawn);
          gtk_widget_queue_draw(tip);
          ++step;
        }
        return true;
      case 2:  // drawn, and a turn later on the screen
        if (!drawn || ++turnsSinceDrawn < 3) return true;
        testing::screenshot("ui_tooltip_up.png");
        almost.start(ToolTip::kAutoPopMs - 1);
        clock.advanceMs(ToolTip::kAutoPopMs - 1);
        ++step;
        return true;
      case 3:
        if (!marker.fired) return true;
        EXPECT_TRUE(toolTipWindow());
        clock.advanceMs(1);
        ++step;
        return true;
      case 4:
        if (toolTipWindow()) return true;
        EXPECT_FALSE(tips.showing(save.getHwnd()));
        testing::screenshot("ui_tooltip_down.png");
        hand.pointAt(otherButton);  // away, and back once GTK has seen it leave
        ++step;
        return true;
      case 5:
        if (!(gtk_widget_get_state_flags(otherButton) & GTK_STATE_FLAG_PRELIGHT)) {
          hand.fidget();
          return true;
        }
        hand.pointAt(saveButton);
        ++step;
        return true;
      default:
        if (!toolTipWindow()) {
          // A hand at rest is never quite still: GTK asks again when the pointer moves.
          hand.fidget();
          return true;
        }
        EXPECT_TRUE(tips.showing(save.getHwnd()));
        os::AppLoop::quit(0);
        return false;
    }
  });
  EXPECT_EQ(loop->run(), 0) << "at step " << step;
}

// An accessible that outlives its widget (a screen reader's bridge holds some for a while) says
// it is defunct, and asks nothing of what is gone: GTK's own answer for these kinds is nothing,
// or a complaint.
TEST_F(UiLoop, AccessiblesOfGoneWidgetsAreDefunct) {
  int complaints = 0;
  auto complain = [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
    ++*static_cast<int*>(count);
  };
  const guint gtkLog = g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, complain, &complaints);
  const guint atkLog = g_log_set_handler("Atk", G_LOG_LEVEL_CRITICAL, complain, &complaints);
  GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(top), box);
  GtkWidget* radio = gtk_radio_button_new_with_label(nullptr, "One");
  GtkWidget* notebook = gtk_notebook_new();
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), gtk_label_new("Page"), gtk_label_new("Tab"));
  std::vector<GtkWidget*> widgets{
      top,
      gtk_label_new("Label"),
      gtk_button_new_with_label("Button"),
      gtk_check_button_new_with_label("Check"),
      radio,
      gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(radio), "Two"),
      gtk_entry_new(),
      gtk_spin_button_new_with_range(0, 9, 1),
      gtk_check_menu_item_new_with_label("Checked"),
      notebook};
  std::vector<AtkObject*> accessibles;
  for (GtkWidget* w : widgets) {
    if (w != top) gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    accessibles.push_back(ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(w))));
  }
  // The notebook's page, which leaves it before the notebook goes.
  accessibles.push_back(atk_object_ref_accessible_child(accessibles.back(), 0));
  gtk_widget_show_all(top);
  gtk_widget_destroy(top);
  for (AtkObject* accessible : accessibles) {
    SCOPED_TRACE(G_OBJECT_TYPE_NAME(accessible));
    AtkStateSet* states = atk_object_ref_state_set(accessible);
    ASSERT_NE(states, nullptr);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    g_object_unref(states);
    atk_object_get_name(accessible);
    g_object_unref(accessible);
  }
  EXPECT_EQ(complaints, 0);
  g_log_remove_handler("Gtk", gtkLog);
  g_log_remove_handler("Atk", atkLog);
}

}  // namespace
}  // namespace ui
