/*
 * ToolTip keeps one Tip per control in tips_, connects GTK's query-tooltip signal on controls that
 * have a widget, and tracks the single tip that is up in up_ with an auto-pop timer. A tip goes
 * from Hidden to Showing through shown, which GTK's query or a mouse move on a control without a
 * widget triggers. It becomes Expired when the timer fires, and Hidden again on a mouse leave or
 * when it is removed. While a tip is Expired the query answers FALSE, so GTK takes it down and
 * shows nothing until the pointer has left.
 */
#include <ui/Fonts.h>
#include <ui/ToolTip.h>
#include <ui/linux/GtkBinding.h>
#include <ui/linux/TextCairo.h>

#include <gtk/gtk.h>

namespace ui {

namespace {

// The text cut after n bytes at most, at a whole UTF-8 character.
std::string cut(const char* text, size_t n) {
  std::string s(text);
  if (s.size() <= n) return s;
  size_t end = n;
  // Steps back over continuation bytes (10xxxxxx) so the cut falls before a lead byte. For
  // example, n=4 on "aéé" (61 C3 A9 C3 A9) stops at 3 and gives "aé".
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
    --end;
  return s.substr(0, end);
}

}  // namespace

struct ToolTipQuery {
  static gboolean query(GtkWidget* widget, gint, gint, gboolean, GtkTooltip* tooltip,
                        gpointer data) {
    auto* tips = static_cast<ToolTip*>(data);
    auto it = tips->tips_.find(hwndOf(widget));
    // A tip that has had its time stays down until the pointer leaves.
    if (it == tips->tips_.end() || it->second.state == ToolTip::State::Expired) return FALSE;
    // Marks the tip up and starts its timer before the label is built.
    tips->shown(it->first, it->second);
    GtkWidget* label = gtk_label_new(it->second.text.c_str());
    // The tip is measured on one line in the default font, and the label wraps only when that is
    // wider than maxWidth; a maxWidth of 0 or less never wraps. For example, maxWidth 200 and
    // width 260 wrap it at 200 pixels.
    const int natural =
        textWidth(*Fonts::instance().defaultFont(), it->second.text.data(), it->second.text.size());
    if (it->second.maxWidth > 0 && natural > it->second.maxWidth) {
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_widget_set_size_request(label, it->second.maxWidth, -1);
    }
    gtk_tooltip_set_custom(tooltip, label);
    return TRUE;
  }
};

ToolTip::ToolTip() {
  // Registers for thread messages to hear mouse moves and leaves.
  os::Window::addThreadMsgHandler(this, true);
}

ToolTip::~ToolTip() {
  os::Window::addThreadMsgHandler(this, false);
  // Disconnects every control so GTK never calls query with a destroyed ToolTip.
  for (auto& [control, tip] : tips_)
    detach(control);
}

bool ToolTip::setTip(os::Hwnd control, const char* text, int maxWidth) {
  auto it = tips_.find(control);
  // A null text removes the tip, or returns false when there is none.
  if (!text) {
    if (it == tips_.end()) return false;
    hidden(control, it->second);
    detach(control);
    tips_.erase(it);
    return true;
  }
  if (it != tips_.end()) {
    // An existing tip keeps its maxWidth and state; only its text changes.
    it->second.text = cut(text, kMaxTextBytes);
  } else {
    tips_[control] = Tip{cut(text, kMaxTextBytes), maxWidth};
    attach(control);
  }
  // Asking GTK to query again updates a tip that is already visible.
  if (GtkWidget* widget = widgetOf(control)) gtk_widget_trigger_tooltip_query(widget);
  return true;
}

const char* ToolTip::tipText(os::Hwnd control) const {
  auto it = tips_.find(control);
  return it == tips_.end() ? nullptr : it->second.text.c_str();
}

int ToolTip::maxWidth(os::Hwnd control) const {
  auto it = tips_.find(control);
  return it == tips_.end() ? 0 : it->second.maxWidth;
}

bool ToolTip::showing(os::Hwnd control) const {
  auto it = tips_.find(control);
  return it != tips_.end() && it->second.state == State::Showing;
}

void ToolTip::shown(os::Hwnd control, Tip& tip) {
  // Only a hidden tip starts: repeated queries while it is Showing or Expired do not restart the
  // timer.
  if (tip.state != State::Hidden) return;
  // Only one tip is up at a time, so another control's tip is marked hidden.
  if (up_ && up_ != control) {
    auto other = tips_.find(up_);
    if (other != tips_.end()) other->second.state = State::Hidden;
  }
  tip.state = State::Showing;
  up_ = control;
  autoPop_.start(kAutoPopMs);
}

void ToolTip::hidden(os::Hwnd control, Tip& tip) {
  tip.state = State::Hidden;
  // The timer and up_ belong to the control that is up; leaving any other control leaves them
  // alone.
  if (up_ != control) return;
  up_ = 0;
  autoPop_.stop();
}

bool ToolTip::handleMessage(os::Window*, os::Hwnd hwnd, unsigned msg, os::WParam, os::LParam,
                            os::LResult&) {
  // Always returns false so other handlers still see the message.
  if (msg != os::WM_MOUSEMOVE && msg != os::WM_MOUSELEAVE) return false;
  auto it = tips_.find(hwnd);
  if (it == tips_.end()) return false;
  if (msg == os::WM_MOUSELEAVE) {
    const bool expired = it->second.state == State::Expired;
    hidden(hwnd, it->second);
    // The leave may be heard after the pointer came back: GTK asks again where it is now.
    GtkWidget* widget = expired ? widgetOf(hwnd) : nullptr;
    if (widget) gtk_widget_trigger_tooltip_query(widget);
  } else if (!widgetOf(hwnd))  // on a display GTK says when the tip comes up
    shown(hwnd, it->second);
  return false;
}

bool ToolTip::timerFired(plat::Timer*) {
  auto it = tips_.find(up_);
  // up_ is cleared first; a control whose tip was removed meanwhile changes nothing.
  up_ = 0;
  if (it == tips_.end()) return false;
  it->second.state = State::Expired;
  // GTK asks again, hears no tip, and takes it down.
  if (GtkWidget* widget = widgetOf(it->first)) gtk_widget_trigger_tooltip_query(widget);
  return false;
}

void ToolTip::attach(os::Hwnd control) {
  GtkWidget* widget = widgetOf(control);
  if (!widget) return;
  gtk_widget_set_has_tooltip(widget, TRUE);
  // this is the user data, which detach uses to disconnect exactly these handlers.
  g_signal_connect(widget, "query-tooltip", G_CALLBACK(ToolTipQuery::query), this);
}

void ToolTip::detach(os::Hwnd control) {
  GtkWidget* widget = widgetOf(control);
  if (!widget) return;
  g_signal_handlers_disconnect_by_data(widget, this);
  gtk_widget_set_has_tooltip(widget, FALSE);
}

}  // namespace ui
