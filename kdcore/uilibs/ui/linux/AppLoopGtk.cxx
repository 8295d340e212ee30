/*
 * Runs the application loop and the message boxes on GTK. AppLoop's constructor registers the
 * catalogue, installs a GLib message source, then, if GTK starts, sets the message font and theme
 * colours and installs a monitor list for GTK's display. The destructor takes back what was
 * installed. msgBox builds a GTK message dialog from Windows-style style bits and pumps messages
 * until the user answers or the loop quits. While it waits, it lists its box per thread so that
 * raiseMsgBoxes can bring every open box forward.
 */
#include <ui/AppLoop.h>
#include <ui/UiTexts.h>
#include <ui/linux/GlibSource.h>
#include <ui/linux/GtkBinding.h>

#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <os/DisplayMetrics.h>
#include <os/linux/XDisplay.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/utf8.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace ui {

namespace {

plat::LogSrc vlog("AppLoop");

}  // namespace

// The monitors of GTK's display, for placing windows and popups.
struct AppLoop::Metrics {
  // dpy is declared before monitors, so it is constructed first and monitors is built from an open
  // display. Swapping the two fields would hand monitors an unconstructed connection.
  explicit Metrics(const std::string& display) : dpy(display.c_str()), monitors(dpy) {}
  os::XDisplay dpy;
  os::MonitorMetricsX11 monitors;
};

AppLoop::AppLoop() : os::AppLoop(new AppLoopImpl) {
  registerTranslations();
  glib_ = std::make_unique<GlibSource>();
  // The GLib source is installed whether or not GTK starts, so the message pump has a source even
  // without a display.
  plat::MsgSource::install(glib_.get());
  if (initGtk()) {
    plat::Font::setMessageFont(gtkMessageFont());
    installThemeColours();
    // A display that cannot be opened for the monitor list is only logged. metrics_ then stays
    // null, and the destructor leaves DisplayMetrics alone.
    try {
      metrics_ = std::make_unique<Metrics>(gtkDisplayName());
      os::DisplayMetrics::install(&metrics_->monitors);
    } catch (plat::Exception& e) {
      vlog.error("No monitor list: %s", e.str());
    }
  }
}

AppLoop::~AppLoop() {
  // This runs in the body, before metrics_ is destroyed, so DisplayMetrics never points at freed
  // monitors.
  if (metrics_) os::DisplayMetrics::install(nullptr);
  plat::MsgSource::install(nullptr);
}

void showAndActivate(os::Hwnd window) {
  os::setWindowStyle(window, os::getWindowStyle(window) | os::WS_VISIBLE);
  presentWindow(window);
}

namespace {

// result stays -1 until an answer arrives; msgBox pumps messages while it is negative.
struct BoxState {
  int result = -1;
  bool hasCancel = false;
  bool okOnly = false;
};

void onResponse(GtkDialog*, gint response, gpointer data) {
  auto* state = static_cast<BoxState*>(data);
  // Positive responses are the ids given to gtk_dialog_add_button. Closing the window counts as
  // Cancel when there is a Cancel button and as OK on an OK-only box. Otherwise result stays -1
  // and the pump keeps waiting; a Yes/No box, for example, must be answered with a button.
  if (response > 0) {
    state->result = response;
  } else if (response == GTK_RESPONSE_DELETE_EVENT) {
    if (state->hasCancel)
      state->result = os::IDCANCEL;
    else if (state->okOnly)
      state->result = os::IDOK;
  }
}

// The buttons of a style, in order: id, the program's key (null: none), the toolkit's label.
struct Button {
  int id;
  const char* key;
  const char* toolkitLabel;
};

// The low four style bits pick the set and any unknown value gives OK alone, so the list is never
// empty. Its order is also the order the default-button index counts in: for a Yes/No/Cancel box,
// index 2 is Cancel.
std::vector<Button> buttonsOf(unsigned style) {
  // Buttons without a key have no catalogue text, so they always show GTK's own label.
  const Button ok{os::IDOK, "ui_button_ok", "_OK"},
      cancel{os::IDCANCEL, "ui_button_cancel", "_Cancel"}, yes{os::IDYES, "ui_button_yes", "_Yes"},
      no{os::IDNO, "ui_button_no", "_No"}, abort{os::IDABORT, nullptr, "_Abort"},
      retry{os::IDRETRY, nullptr, "_Retry"}, ignore{os::IDIGNORE, nullptr, "_Ignore"},
      again{os::IDTRYAGAIN, nullptr, "_Try Again"}, cont{os::IDCONTINUE, nullptr, "_Continue"};
  switch (style & 0xF) {
    case MB_OKCANCEL:
      return {ok, cancel};
    case MB_ABORTRETRYIGNORE:
      return {abort, retry, ignore};
    case MB_YESNOCANCEL:
      return {yes, no, cancel};
    case MB_YESNO:
      return {yes, no};
    case MB_RETRYCANCEL:
      return {retry, cancel};
    case MB_CANCELTRYCONTINUE:
      return {cancel, again, cont};
    default:
      return {ok};
  }
}

GtkMessageType messageType(unsigned style) {
  switch (style & 0xF0) {
    case MB_ICONERROR:
      return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION:
      return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING:
      return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
      return GTK_MESSAGE_INFO;
    default:
      return GTK_MESSAGE_OTHER;
  }
}

// The boxes this thread shows, newest last.
thread_local std::vector<GtkWidget*> tlsBoxes;

}  // namespace

void raiseMsgBoxes() {
  for (GtkWidget* box : tlsBoxes) {
    // A new start is the person's doing: the box comes forward as for a click of theirs.
    GdkWindow* window = gtk_widget_get_window(box);
    // An unrealised box has no GdkWindow, and a non-X11 window has no server time. Both fall back
    // to GDK_CURRENT_TIME.
    const guint32 now =
        window && GDK_IS_X11_WINDOW(window) ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME;
    // Boxes are presented oldest first, so the newest box ends up on top.
    gtk_window_present_with_time(GTK_WINDOW(box), now);
  }
}

int msgBox(os::Hwnd owner, const char* text, unsigned style, const char* titleSuffix) {
  // A null text shows an empty box. Invalid UTF-8 in the text or suffix throws before anything is
  // built.
  if (!text) text = "";
  if (!plat::isValidUtf8(text, nullptr) ||
      (titleSuffix && !plat::isValidUtf8(titleSuffix, nullptr)))
    throw plat::SystemException("MB2W", EILSEQ);
  std::string title = msgBoxTitle(titleSuffix);
  if (!haveGtk()) {
    // Without GTK the box is only logged and 0 is returned, the same value a quit during the wait
    // gives.
    vlog.error("%s: %s", title.c_str(), text);
    return 0;
  }
  std::string body(text);
  // Removing carriage returns turns CRLF line ends into single line breaks in the dialog.
  std::erase(body, '\r');

  GtkWidget* ownerWidget = owner ? widgetOf(owner) : nullptr;
  GtkWindow* parent = nullptr;
  if (ownerWidget) {
    GtkWidget* top = gtk_widget_get_toplevel(ownerWidget);
    // The box gets a parent only when the owner's top-level widget is a GtkWindow; otherwise it
    // opens unparented but still modal.
    if (GTK_IS_WINDOW(top)) parent = GTK_WINDOW(top);
  }
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, messageType(style),
                                          GTK_BUTTONS_NONE, "%s", body.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());

  BoxState state;
  // Before the application knows who it is, its catalogue may not be the user's: the toolkit's
  // own labels then.
  const bool ownLabels = os::AppInfo::isSet();
  std::vector<Button> buttons = buttonsOf(style);
  for (const Button& b : buttons) {
    // A button without a key, or any button before AppInfo is set, takes GTK's translated label
    // from the "gtk30" domain.
    std::string label = ownLabels && b.key ? gtkMnemonic(loc::tr(b.key))
                                           : std::string(g_dgettext("gtk30", b.toolkitLabel));
    gtk_dialog_add_button(GTK_DIALOG(box), label.c_str(), b.id);
    state.hasCancel |= b.id == os::IDCANCEL;
  }
  state.okOnly = buttons.size() == 1 && buttons[0].id == os::IDOK;
  // Bits 8 to 11 choose the default button, clamped to the last one. For example, a value of 2 on
  // a Yes/No box gives min(2, 1) = 1, which is No.
  size_t defaultIndex = std::min<size_t>((style >> 8) & 0xF, buttons.size() - 1);
  gtk_dialog_set_default_response(GTK_DIALOG(box), buttons[defaultIndex].id);

  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  // state lives on this stack frame; the handler is disconnected before the return, so no later
  // response writes into a finished call.
  g_signal_connect(box, "response", G_CALLBACK(onResponse), &state);
  gtk_widget_show_all(box);
  gtk_window_present(GTK_WINDOW(box));
  bool quit = false;
  {
    // The guard removes the box from tlsBoxes even when pumpMessage throws. The box is therefore
    // listed only while this wait runs.
    struct Listed {
      explicit Listed(GtkWidget* b) : box(b) { tlsBoxes.push_back(box); }
      ~Listed() { std::erase(tlsBoxes, box); }
      GtkWidget* box;
    } listed(box);
    // pumpMessage returning false means the loop is quitting; the box then closes and 0 is
    // returned instead of an answer.
    while (state.result < 0 && !quit)
      quit = !pumpMessage();
  }
  g_signal_handlers_disconnect_by_data(box, &state);
  gtk_widget_destroy(box);
  return quit ? 0 : state.result;
}

}  // namespace ui
