// The chat panel of the connected dialog on a display (its own Xvfb, no window manager): the
// time from a message's arrival to the dialog painted with it, after a history of 10 and of 500
// messages (both sides taking turns, a header each), and for one message of 4096 bytes without
// a blank.

#include <chat2/Chat2Gui.h>
#include <chat2/ChatMsg.h>

#include <mui/MuDialog.h>
#include <mui/MuLayout.h>
#include <mui/MuiGtk.h>

#include <os/tests/Xvfb.h>
#include <plat/time.h>
#include <ui/AppLoop.h>
#include <ui/Fonts.h>
#include <ui/linux/GtkBinding.h>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// One X server for the process, as GTK opens one display for its life.
os::testing::Xvfb& display() {
  static auto* x = [] {
    auto* server = new os::testing::Xvfb({"-screen", "0", "1280x800x24"});
    if (server->ok()) setenv("DISPLAY", server->display(), 1);
    return server;
  }();
  return *x;
}

struct Quiet : chat2::Chat2Gui::Callback {
  void sendMsg(const char*) override {}
  void sendPending(bool) override {}
};

gboolean painted(GtkWidget*, cairo_t*, gpointer done) {
  *static_cast<bool*>(done) = true;
  return FALSE;
}

// The connected dialog's chat: the panel of a fixed height in a dialog as wide as that one.
struct Panel {
  Panel() {
    dialog.reset(mui::MuDialog::create(
        "connected", "Chat", {ui::scaleTextByPpmm(500), ui::scaleTextByPpmm(250)},
        mui::MuDialog::kFixedSize | mui::MuDialog::kFitContent, nullptr, 0));
    auto* main = mui::MuLayout::create(dialog.get(), nullptr, mui::MuLayout::kVertical);
    gui.buildHistory(main, nullptr);
    gui.buildInput(main, nullptr);
    main->setChildMode(gui.chatArea(), mui::MuLayout::kFixed, ui::scaleByPpmm(500));
    window = ui::widgetOf(static_cast<os::Hwnd>(dialog->nativeHandle()));
    g_signal_connect_after(window, "draw", G_CALLBACK(painted), &done);
    dialog->show(true);
    waitForPaint();
  }
  ~Panel() {
    g_signal_handlers_disconnect_by_data(window, &done);
    gui.detach();
  }

  // The next message, a minute after the one before, from the other side.
  chat2::ChatMsg next(const std::string& text) {
    ++count;
    return chat2::ChatMsg(t0 + count * 600000000ull,
                          count % 2 ? chat2::ChatMsg::Viewer : chat2::ChatMsg::Local,
                          plat::String(text.c_str()));
  }
  std::string line() const {
    return "Message " + std::to_string(count + 1) + ": could you open the settings, please?";
  }
  void add(const std::string& text) { gui.addMsg(next(text)); }

  // Serves the loop (the toolkit's timers, GTK's events) until the window has been painted.
  void waitForPaint() {
    while (!done)
      ui::pumpMessage();
    done = false;
  }

  ui::AppLoop loop;
  mui::MuiGtk toolkit;
  Quiet quiet;
  chat2::Chat2Gui gui{&quiet, false};
  std::unique_ptr<mui::MuDialog> dialog;
  GtkWidget* window = nullptr;
  bool done = false;
  int count = 0;
  const uint64_t t0 = static_cast<uint64_t>(plat::makeTime(2026, 12, 14, 9, 30, 0));
};

void BM_ChatMessageShown(benchmark::State& state) {
  if (!display().ok()) return state.SkipWithError(display().error().c_str());
  Panel panel;
  for (int i = 0; i < state.range(0); ++i)
    panel.add(panel.line());
  panel.waitForPaint();
  for (auto _ : state) {
    panel.add(panel.line());
    panel.waitForPaint();
  }
}
BENCHMARK(BM_ChatMessageShown)
    ->Arg(10)
    ->Arg(500)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ChatLongWordShown(benchmark::State& state) {
  if (!display().ok()) return state.SkipWithError(display().error().c_str());
  Panel panel;
  for (int i = 0; i < 10; ++i)
    panel.add(panel.line());
  panel.waitForPaint();
  std::string word;
  for (int i = 0; i < chat2::kMaxTextLength; ++i)
    word += static_cast<char>('a' + i % 26);
  for (auto _ : state) {
    panel.add(word);
    panel.waitForPaint();
  }
}
BENCHMARK(BM_ChatLongWordShown)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
