/*
 * Gives the RichEdit window a GTK text view when GTK is present. create builds and places the
 * view, but the text itself stays in the window, and showText copies it into the view's buffer.
 * When automatic URL detection is on, showText also marks each web address with the "link" tag
 * made in create. setText and setAutoUrlDetect both redraw through showText, and setTextColour
 * restyles the view with CSS. Without GTK, the methods still keep the window's text and settings
 * and skip the GTK steps.
 */
#include <ui/Fonts.h>
#include <ui/RichEdit.h>
#include <ui/linux/GtkBinding.h>

#include <plat/DString.h>

#include <gtk/gtk.h>

#include <cstring>

namespace ui {

namespace {

GtkTextView* viewOf(os::Hwnd hwnd) {
  GtkWidget* w = widgetOf(hwnd);
  // Null when the window has no bound widget or that widget is not a text view, so callers can
  // treat a missing view as "no GTK".
  return w && GTK_IS_TEXT_VIEW(w) ? GTK_TEXT_VIEW(w) : nullptr;
}

// Where a child widget goes: a GtkFixed bound to the parent, or the one inside its window.
GtkFixed* containerOf(os::Hwnd parent) {
  GtkWidget* w = widgetOf(parent);
  // A window-like bin holds its fixed layout as its single child, so the search looks one level
  // down.
  if (w && GTK_IS_BIN(w)) w = gtk_bin_get_child(GTK_BIN(w));
  return w && GTK_IS_FIXED(w) ? GTK_FIXED(w) : nullptr;
}

// The end of a URL that starts at p.
size_t urlEnd(const std::string& text, size_t p) {
  size_t e = p;
  while (e < text.size() && !isspace(static_cast<unsigned char>(text[e])) && text[e] != '"' &&
         text[e] != '<' && text[e] != '>')
    ++e;
  while (e > p && strchr(".,;:!?)", text[e - 1]))
    --e;
  return e;
}

}  // namespace

void RichEdit::create(unsigned style, int x, int y, int width, int height, os::Hwnd parent,
                      unsigned exStyle, uintptr_t id) {
  // The window class is registered only the first time, and later edits reuse it.
  if (!os::findClass(kClassName))
    registerClass(kClassName, os::defWindowProc, os::CS_DBLCLKS, false);
  os::Window::create(kClassName, "", style, x, y, width, height, parent, exStyle, id);
  autoUrlDetect_ = true;
  // The default font's height in twips.
  defaultCharHeight_ = Fonts::instance().defaultFont()->height * 15;
  // Without GTK the edit is a bare window: its text and settings are stored, but nothing is drawn.
  if (!haveGtk()) return;
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !(style & ES_READONLY));
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), !(style & ES_READONLY));
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view),
                              (style & ES_MULTILINE) ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // The tag is created once per buffer here, and showText only applies it by name.
  gtk_text_buffer_create_tag(buffer, "link", "underline", PANGO_UNDERLINE_SINGLE, "foreground",
                             "#0066cc", nullptr);
  // If the parent has no fixed layout, the view is not placed but is still bound, so showText and
  // setTextColour can reach it.
  if (GtkFixed* fixed = containerOf(parent)) gtk_fixed_put(fixed, view, x, y);
  bindWidget(getHwnd(), view);
}

void RichEdit::setText(const char* text) {
  os::setWindowText(getHwnd(), text ? text : "");
  showText();
}

std::string RichEdit::text() const {
  return os::getWindowText(getHwnd());
}

void RichEdit::setAutoUrlDetect(bool on) {
  autoUrlDetect_ = on;
  showText();
}

void RichEdit::showText() {
  GtkTextView* view = viewOf(getHwnd());
  if (!view) return;
  const std::string t = text();
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  // The whole buffer is replaced, which also removes earlier link tags before detection runs
  // again.
  gtk_text_buffer_set_text(buffer, t.c_str(), static_cast<int>(t.size()));
  if (!autoUrlDetect_) return;
  for (const char* scheme : {"http://", "https://", "www."}) {
    for (size_t p = t.find(scheme); p != std::string::npos; p = t.find(scheme, p + 1)) {
      if (p > 0 && !isspace(static_cast<unsigned char>(t[p - 1])) && t[p - 1] != '(') continue;
      GtkTextIter from, to;
      gtk_text_buffer_get_iter_at_offset(
          buffer, &from, static_cast<int>(g_utf8_pointer_to_offset(t.c_str(), t.c_str() + p)));
      size_t e = urlEnd(t, p);
      gtk_text_buffer_get_iter_at_offset(
          buffer, &to, static_cast<int>(g_utf8_pointer_to_offset(t.c_str(), t.c_str() + e)));
      gtk_text_buffer_apply_tag_by_name(buffer, "link", &from, &to);
    }
  }
}

void RichEdit::setTextColour(const plat::Rgb& colour) {
  colour_ = colour;
  GtkTextView* view = viewOf(getHwnd());
  if (!view) return;
  GtkCssProvider* css = gtk_css_provider_new();
  // The colour becomes a CSS rule for the view's text node, with each channel as two hex digits;
  // for example, r=255, g=0, b=16 gives #ff0010.
  plat::DString rule("textview text { color: #%02x%02x%02x; }", colour.r, colour.g, colour.b);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(view)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The style context holds its own reference to the provider, so releasing this one does not drop
  // the rule.
  g_object_unref(css);
}

}  // namespace ui
