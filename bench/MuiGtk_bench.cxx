// The toolkit on a display (its own Xvfb, no window manager): from creating a dialog of every
// kind of view (list of 50 rows, tabbed pager, scroll area, splitter, superbox, markup text,
// edits and buttons) to its first paint on the screen, and the dialog's destruction.

#include <mui/MuContainers.h>
#include <mui/MuControls.h>
#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuList.h>
#include <mui/MuText.h>
#include <mui/MuiGtk.h>

#include <os/tests/Xvfb.h>
#include <ui/AppLoop.h>
#include <ui/linux/GtkBinding.h>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Builds the dialog that is measured in each iteration. It has 50 rows in two text columns and
// three tab pages, each with an edit and a check box, plus a splitter, a scroll area, a superbox,
// markup text and two buttons.
std::unique_ptr<mui::MuDialog> demoDialog() {
  std::unique_ptr<mui::MuDialog> dialog(
      mui::MuDialog::create("demo", "Demo", {520, 560}, mui::MuDialog::kFixedSize, nullptr, 0));
  auto* main = mui::MuLayout::create(dialog.get(), "main", mui::MuLayout::kVertical);
  auto* list = mui::MuList::create(main, "list", mui::MuList::kHeaders, nullptr);
  list->addColumn(1, mui::MuList::kTextColumn, "Name", -1);
  list->addColumn(2, mui::MuList::kTextColumn, "State", -1);
  for (int i = 0; i < 50; ++i)
    list->insertRowWithTexts(-1, {("computer " + std::to_string(i)).c_str(), "online"});
  auto* pager = mui::MuPager::create(main, "pager", mui::MuPager::kTabs);
  for (const char* title : {"General", "Security", "Network"}) {
    auto* page = mui::MuLayout::create(pager, title, mui::MuLayout::kVertical);
    mui::MuEdit::create(page, "name", "Name", mui::MuEdit::kText, 0);
    mui::MuCheck::create(page, "on", "&Enabled", mui::MuCheck::kCheckBox, nullptr, nullptr);
    pager->setPageTitle(page, title);
  }
  auto* split = mui::MuSplitter::create(main, "split", 0, false, false);
  mui::MuStatic::create(split, "left", "Left", mui::MuStatic::kText);
  mui::MuStatic::create(split, "right", "Right", mui::MuStatic::kText);
  auto* scroll = mui::MuScroll::create(main, "scroll", mui::MuScroll::kVertical);
  // The scroll area is held at a fixed 60 in the main layout, so its ten lines must scroll.
  main->setChildMode(scroll, mui::MuLayout::kFixed, 60);
  auto* lines = mui::MuLayout::create(scroll, "lines", mui::MuLayout::kVertical);
  for (int i = 0; i < 10; ++i)
    mui::MuStatic::create(lines, nullptr, "A line of the scrolled text", mui::MuStatic::kText);
  mui::MuSuperbox::create(main, "find", "Find", nullptr, 80);
  mui::MuText::create(main, "note", "Read the notes first", nullptr, 0);
  auto* buttons = mui::MuLayout::create(main, "buttons", mui::MuLayout::kHorizontal);
  mui::MuButton::create(buttons, "ok", "OK", mui::MuButton::kNormal, 0, 0);
  mui::MuButton::create(buttons, "cancel", "Cancel", mui::MuButton::kNormal, 0, 0);
  return dialog;
}

// This sets the flag on the first draw. Returning FALSE lets GTK go on to any other draw handlers.
gboolean painted(GtkWidget*, cairo_t*, gpointer done) {
  *static_cast<bool*>(done) = true;
  return FALSE;
}

// One X server for the process, as GTK opens one display for its life: it goes when the
// process does.
os::testing::Xvfb& display() {
  // The server is made once, on first call, and never deleted. DISPLAY is replaced only if the
  // server started, so GTK opens this server's display.
  static auto* x = [] {
    auto* server = new os::testing::Xvfb({"-screen", "0", "1024x768x24"});
    if (server->ok()) setenv("DISPLAY", server->display(), 1);
    return server;
  }();
  return *x;
}

void BM_GtkDemoFirstPaint(benchmark::State& state) {
  // Without a server the run is skipped with its error message, before any toolkit object is made.
  if (!display().ok()) return state.SkipWithError(display().error().c_str());
  ui::AppLoop loop;
  // GTK is checked only after the AppLoop exists, which is the point where it should have opened
  // the display.
  if (!ui::haveGtk()) return state.SkipWithError("GTK did not open the display");
  mui::MuiGtk toolkit;
  for (auto _ : state) {
    std::unique_ptr<mui::MuDialog> dialog = demoDialog();
    GtkWidget* window = ui::widgetOf(static_cast<os::Hwnd>(dialog->nativeHandle()));
    bool done = false;
    // The handler is connected after the default one, so the flag is set only after the window's
    // own drawing.
    g_signal_connect_after(window, "draw", G_CALLBACK(painted), &done);
    dialog->show(true);
    // Each call blocks until GTK has handled an event. The loop ends with the first draw.
    while (!done)
      gtk_main_iteration_do(TRUE);
    // The reset is inside the timed loop, so the dialog's destruction is part of each measurement.
    dialog.reset();
  }
}
// Real time is used because much of the work waits on the X server, not this process's CPU.
BENCHMARK(BM_GtkDemoFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
