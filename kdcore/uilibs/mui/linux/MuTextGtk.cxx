// Superboxes (a label and a GtkEntry, with the owner's pop-up below), selectable static texts
// and markup texts (GtkLabels, the markup in Pango's form). See MuViewsGtk.h.
#include <mui/MuControls.h>
#include <mui/MuCreators.h>
#include <mui/MuHeadlessPeer.h>
#include <mui/MuList.h>
#include <mui/MuText.h>
#include <mui/linux/MuCommonGtk.h>
#include <mui/linux/MuViewsGtk.h>

#include <plat/Exception.h>
#include <plat/getColor.h>
#include <ui/linux/GtkBinding.h>

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace mui {

namespace {

constexpr const char* kSuperboxKey = "mui-superbox";

// The key symbol and modifiers as the superbox's owner reads them.
int keysymOf(const GdkEventKey* event) {
  int key = static_cast<int>(event->keyval);
  if (event->state & GDK_SHIFT_MASK) key |= 0x2000000;
  if (event->state & GDK_CONTROL_MASK) key |= 0x4000000;
  if (event->state & GDK_MOD1_MASK) key |= 0x8000000;
  return key;
}

// An edit field with a label beside it and the owner's pop-up below it. Text set by code raises
// no change; typing does. While the pop-up shows, a click anywhere else in the dialog or the
// field losing the focus hides it, a click in the field only hides it, and the wheel does
// nothing.
class MuSuperboxGtk final : public MuSuperbox, private HeadlessPeer::Content {
 public:
  MuSuperboxGtk(MuElement* parent, const char* id, const char* label, KeyCallback* keyCallback)
      : MuSuperbox(parent, id, label, keyCallback) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    entry_ = GTK_ENTRY(g_object_ref_sink(gtk_entry_new()));
    GtkWidget* box = labelled(label, GTK_WIDGET(entry_));
    g_object_set_data(G_OBJECT(entry_), kSuperboxKey, this);
    g_signal_connect(entry_, "changed", G_CALLBACK(onChanged), this);
    g_signal_connect(entry_, "button-press-event", G_CALLBACK(onFieldPress), this);
    g_signal_connect(entry_, "focus-out-event", G_CALLBACK(onFocusOut), this);
    gtkview::showWidget(this, box);
  }

  ~MuSuperboxGtk() override {
    watchDialog(false);
    if (!entry_) return;
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_object_set_data(G_OBJECT(entry_), kSuperboxKey, nullptr);
    g_object_unref(entry_);
  }

  // A key of the dialog while the field has the focus, before the dialog's buttons or the field
  // itself see it (the dialog's window hears of it first).
  static bool takesKey(GtkWidget* window, GdkEventKey* event) {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    auto* box = focus
                    ? static_cast<MuSuperboxGtk*>(g_object_get_data(G_OBJECT(focus), kSuperboxKey))
                    : nullptr;
    return box && box->keyPressed(event);
  }

  void showPopup(bool show) override {
    if (show && popup) {
      // The pop-up never takes the focus from the field, and stays above its dialog.
      if (GtkWidget* window = ui::widgetOf(static_cast<os::Hwnd>(popup->nativeHandle()))) {
        gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_COMBO);
        if (GtkWidget* top = entry_ ? gtk_widget_get_toplevel(GTK_WIDGET(entry_)) : nullptr;
            top && GTK_IS_WINDOW(top))
          gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
      }
    }
    MuSuperbox::showPopup(show);
    watchDialog(show);
  }

  plat::String getText() override {
    if (!entry_) return plat::String(text_.c_str());
    return plat::String(gtk_entry_get_text(entry_));
  }

  void setText(const char* text) override {
    text_ = text ? text : "";
    if (!entry_) return;
    syncing_ = true;
    gtk_entry_set_text(entry_, text_.c_str());
    syncing_ = false;
    if (gtk_widget_has_focus(GTK_WIDGET(entry_)))
      gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  }

  void setPlaceholder(const char* text) override {
    if (entry_) gtk_entry_set_placeholder_text(entry_, text);
  }

  bool hasFocus() override {
    return entry_ ? gtk_widget_has_focus(GTK_WIDGET(entry_)) : MuSuperbox::hasFocus();
  }

  rfb::Rect getEditRect() override {
    Size s = getSize();
    int left = labelWidth();
    if (entry_ && gtk_widget_get_realized(GTK_WIDGET(entry_))) {
      GtkAllocation field, box;
      gtk_widget_get_allocation(GTK_WIDGET(entry_), &field);
      gtk_widget_get_allocation(gtk_widget_get_parent(GTK_WIDGET(entry_)), &box);
      left = field.x - box.x;
    }
    return rfb::Rect(left, 0, s.width, s.height);
  }

 protected:
  int contentWidth(int) override { return labelWidth() + metrics().buttonWidth; }
  int contentHeightForWidth(int) override { return metrics().controlHeight; }

 private:
  int labelWidth() {
    int width = label() && *label() ? headlessPeer(this)->textSize(label()).width : 0;
    return width > 0 ? width + metrics().labelGap : 0;
  }

  bool popupShown() { return popup && popup->isVisible(); }

  // Alt+Up, Alt+Down and F4 show or hide the pop-up; other keys go to the owner first.
  bool keyPressed(GdkEventKey* event) {
    bool alt = (event->state & GDK_MOD1_MASK) != 0;
    if (event->keyval == GDK_KEY_F4 ||
        (alt && (event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_Down))) {
      if (popupShown())
        showPopup(false);
      else
        sendEvent(Activated);
      return true;
    }
    return onKey(keysymOf(event));
  }

  // Clicks and the wheel in the dialog while the pop-up shows.
  void watchDialog(bool on) {
    GtkWidget* top = entry_ ? gtk_widget_get_toplevel(GTK_WIDGET(entry_)) : nullptr;
    if (on && !watched_ && top && GTK_IS_WINDOW(top)) {
      watched_ = GTK_WIDGET(g_object_ref(top));
      g_signal_connect(watched_, "button-press-event", G_CALLBACK(onDialogPress), this);
      g_signal_connect(watched_, "scroll-event", G_CALLBACK(onDialogScroll), this);
    } else if (!on && watched_) {
      g_signal_handlers_disconnect_by_data(watched_, this);
      g_object_unref(watched_);
      watched_ = nullptr;
    }
  }

  static void onChanged(GtkEditable*, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if (!box->syncing_) box->sendEvent(Changed);
  }

  static gboolean onFieldPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if (!box->popupShown() || (event->button != 1 && event->button != 3)) return FALSE;
    box->showPopup(false);
    return event->button == 1;
  }

  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if (box->popupShown()) box->showPopup(false);
    return FALSE;
  }

  static gboolean onDialogPress(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* box = static_cast<MuSuperboxGtk*>(self);
    if ((event->button == 1 || event->button == 3) && box->popupShown()) box->showPopup(false);
    return FALSE;
  }

  static gboolean onDialogScroll(GtkWidget*, GdkEvent*, gpointer self) {
    return static_cast<MuSuperboxGtk*>(self)->popupShown();
  }

  GtkEntry* entry_ = nullptr;
  GtkWidget* watched_ = nullptr;
  std::string text_;  // without GTK
  bool syncing_ = false;
};

// Text the user can select and copy, wrapped at the element's width.
class MuStaticEditGtk final : public MuStatic, private HeadlessPeer::Content {
 public:
  MuStaticEditGtk(MuElement* parent, const char* id) : MuStatic(parent, id, kSelectable) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    label_ = GTK_LABEL(g_object_ref_sink(gtk_label_new(nullptr)));
    gtk_label_set_selectable(label_, TRUE);
    gtk_label_set_line_wrap(label_, TRUE);
    gtk_label_set_line_wrap_mode(label_, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_xalign(label_, 0);
    gtk_label_set_yalign(label_, 0);
    gtkview::showWidget(this, GTK_WIDGET(label_));
  }

  ~MuStaticEditGtk() override {
    if (label_) g_object_unref(label_);
  }

  void setText(const char* text, bool bold = false, bool ellipsisFlag = false) override {
    MuStatic::setText(text, bold, ellipsisFlag);
    if (label_) gtk_label_set_text(label_, label() ? label() : "");
  }

 protected:
  int contentWidth(int) override { return measure(-1).width; }
  int contentHeightForWidth(int width) override { return measure(width).height; }

 private:
  // The label's own size for the width (-1: unwrapped); the headless measure without GTK.
  Size measure(int width) {
    if (!label_) {
      Size s = headlessPeer(this)->textSize(label(), width < 0 ? INT_MAX : std::max(width, 1));
      return s;
    }
    return naturalSize(GTK_WIDGET(label_), width < 0 ? -1 : std::max(width, 1));
  }

  GtkLabel* label_ = nullptr;
};

// A word longer than this gets a place to break after every kWordPiece characters: Pango wraps
// a word that has none by trying one character after another, which takes long for a long word.
constexpr int kLongWord = 64, kWordPiece = 8;
constexpr const char* kZeroWidthSpace = "\u200b";

// Whether a character belongs to the one before it (a mark on its base, a joined or modified
// emoji, half of a flag): no break goes before it, nor after a joiner.
bool joins(gunichar c) {
  switch (g_unichar_break_type(c)) {
    case G_UNICODE_BREAK_COMBINING_MARK:
    case G_UNICODE_BREAK_ZERO_WIDTH_JOINER:
    case G_UNICODE_BREAK_REGIONAL_INDICATOR:
    case G_UNICODE_BREAK_EMOJI_MODIFIER:
      return true;
    default:
      return g_unichar_ismark(c) || (c >= 0xFE00 && c <= 0xFE0F);
  }
}

bool endsWord(gunichar c) {
  return g_unichar_isspace(c) || c == 0x200B || c == '-';
}

// The text escaped for Pango's markup, with places to break in its long words; plain counts the
// bytes the text then shows.
std::string breakableEscaped(const char* text, size_t& plain) {
  std::string out;
  plain += strlen(text);
  const char* p = text;
  while (*p) {
    // One word (or one blank), and how many characters it has.
    const char* end = p;
    int chars = 0;
    const bool blank = endsWord(g_utf8_get_char(p));
    do {
      end = g_utf8_next_char(end);
      ++chars;
    } while (*end && !blank && !endsWord(g_utf8_get_char(end)));
    if (chars <= kLongWord) {
      gchar* escaped = g_markup_escape_text(p, end - p);
      out += escaped;
      g_free(escaped);
      p = end;
      continue;
    }
    int n = 0;
    gunichar previous = 0;
    for (; p < end; p = g_utf8_next_char(p), ++n) {
      const gunichar c = g_utf8_get_char(p);
      if (n >= kWordPiece && n % kWordPiece == 0 && !joins(c) && previous != 0x200D) {
        out += kZeroWidthSpace;
        plain += strlen(kZeroWidthSpace);
      }
      gchar* escaped = g_markup_escape_text(p, g_utf8_next_char(p) - p);
      out += escaped;
      g_free(escaped);
      previous = c;
    }
  }
  return out;
}

// Pango's markup of the toolkit's: runs in spans of their style, links as links, paragraphs as
// lines. starts: the byte where each paragraph starts in the text shown.
std::string pangoMarkup(const plat::Markup::ParagraphList& paragraphs, std::vector<int>& starts) {
  std::string out;
  size_t plain = 0;
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    if (p) {
      out += '\n';
      ++plain;
    }
    starts.push_back(static_cast<int>(plain));
    for (const plat::Markup::Run& run : paragraphs[p].runs) {
      const plat::Markup::Style& style = run.style;
      const std::string text = breakableEscaped(run.text.c_str() ? run.text.c_str() : "", plain);
      std::string span = "<span";
      span += " weight=\"" + std::to_string(std::clamp(style.weight, 100, 1000)) + "\"";
      if (style.size != 120) span += " size=\"" + std::to_string(style.size * 100 / 120) + "%\"";
      if (style.flags & plat::Markup::Style::kItalic) span += " style=\"italic\"";
      if (style.flags & plat::Markup::Style::kUnderline) span += " underline=\"single\"";
      plat::Rgb rgb;
      if (!style.colour.isNull() && plat::getColor(style.colour.c_str(), &rgb)) {
        char colour[8];
        snprintf(colour, sizeof colour, "#%02x%02x%02x", rgb.r & 0xff, rgb.g & 0xff, rgb.b & 0xff);
        span += std::string(" foreground=\"") + colour + "\"";
      }
      span += ">";
      if (!run.url.isNull()) {
        gchar* url = g_markup_escape_text(run.url.c_str(), -1);
        out += std::string("<a href=\"") + url + "\">" + span + text + "</span></a>";
        g_free(url);
      } else {
        out += span + text + "</span>";
      }
    }
  }
  return out;
}

}  // namespace

// A GtkLabel that asks for no size: the layout measures its text (by MuTextGtk, in Pango) and
// gives it its place. GTK's own measure of a wrapping label lays the text out at width 0, one
// character a line, which takes long for a long word. Paragraphs aligned unlike the first are
// drawn line by line in their own alignment, where the text has no links (GTK finds a link
// under the pointer where it drew it).
struct MuiTextLabel {
  GtkLabel parent;
  // The byte where each paragraph starts in the label's text, with its alignment; empty when
  // GTK draws the label.
  std::vector<std::pair<int, int>>* paragraphs;
};
struct MuiTextLabelClass {
  GtkLabelClass parent;
};
G_DEFINE_TYPE(MuiTextLabel, mui_text_label, GTK_TYPE_LABEL)

static void mui_text_label_init(MuiTextLabel* self) {
  self->paragraphs = new std::vector<std::pair<int, int>>;
}

static void mui_text_label_finalize(GObject* object) {
  delete reinterpret_cast<MuiTextLabel*>(object)->paragraphs;
  G_OBJECT_CLASS(mui_text_label_parent_class)->finalize(object);
}

static void mui_text_label_no_size(GtkWidget*, gint* least, gint* natural) {
  *least = *natural = 0;
}

static void mui_text_label_no_size_for(GtkWidget*, gint, gint* least, gint* natural) {
  *least = *natural = 0;
}

static void mui_text_label_no_height(GtkWidget*, gint, gint* least, gint* natural,
                                     gint* leastBaseline, gint* naturalBaseline) {
  *least = *natural = 0;
  if (leastBaseline) *leastBaseline = -1;
  if (naturalBaseline) *naturalBaseline = -1;
}

static gboolean mui_text_label_draw(GtkWidget* widget, cairo_t* cr) {
  auto* self = reinterpret_cast<MuiTextLabel*>(widget);
  if (self->paragraphs->empty())
    return GTK_WIDGET_CLASS(mui_text_label_parent_class)->draw(widget, cr);
  GtkLabel* label = GTK_LABEL(widget);
  PangoLayout* layout = gtk_label_get_layout(label);
  int x = 0, y = 0;
  gtk_label_get_layout_offsets(label, &x, &y);
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    x -= at.x;
    y -= at.y;
  }
  const int width = pango_layout_get_width(layout) >= 0
                        ? pango_layout_get_width(layout)
                        : gtk_widget_get_allocated_width(widget) * PANGO_SCALE;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA ink;
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &ink);
  gdk_cairo_set_source_rgba(cr, &ink);
  const std::vector<std::pair<int, int>>& paragraphs = *self->paragraphs;
  PangoLayoutIter* line = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine* l = pango_layout_iter_get_line_readonly(line);
    auto at = std::upper_bound(paragraphs.begin(), paragraphs.end(),
                               std::make_pair(l->start_index, INT_MAX));
    const int alignment = at == paragraphs.begin() ? 0 : std::prev(at)->second;
    // Where Pango put the line, or where its paragraph's alignment puts it; the line draws from
    // its own origin.
    PangoRectangle logical, own;
    pango_layout_iter_get_line_extents(line, nullptr, &logical);
    pango_layout_line_get_extents(l, nullptr, &own);
    int left = logical.x;
    if (alignment == plat::Markup::Paragraph::kRight)
      left = width - logical.width;
    else if (alignment == plat::Markup::Paragraph::kCenter)
      left = (width - logical.width) / 2;
    cairo_move_to(cr, x + (left - own.x) / double(PANGO_SCALE),
                  y + pango_layout_iter_get_baseline(line) / double(PANGO_SCALE));
    pango_cairo_show_layout_line(cr, l);
  } while (pango_layout_iter_next_line(line));
  pango_layout_iter_free(line);
  return FALSE;
}

namespace {

// A text's accessible object. With the keyboard on one of its links, that link is the one
// focused object a screen reader reads (it says which link, and that it is one); the text
// around it no longer says it has the focus too.
struct MuiTextAccessible {
  GtkLabelAccessible parent;
};
struct MuiTextAccessibleClass {
  GtkLabelAccessibleClass parent;
};

AtkStateSet* (*gtkTextStates)(AtkObject*) = nullptr;

AtkStateSet* textStates(AtkObject* text) {
  AtkStateSet* states = gtkTextStates(text);
  GtkWidget* label = gtk_accessible_get_widget(GTK_ACCESSIBLE(text));
  // The caret in a link: the link has the focus (GTK gives it these states and its own).
  if (states && label && gtk_label_get_current_uri(GTK_LABEL(label)))
    atk_state_set_remove_state(states, ATK_STATE_FOCUSED);
  return states;
}

GType textAccessibleType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_LABEL_ACCESSIBLE, "MuiTextAccessible", sizeof(MuiTextAccessibleClass),
      [](void* c, void*) {
        auto* kind = ATK_OBJECT_CLASS(c);
        gtkTextStates = ATK_OBJECT_CLASS(g_type_class_peek_parent(c))->ref_state_set;
        kind->ref_state_set = textStates;
      },
      sizeof(MuiTextAccessible), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

static void mui_text_label_class_init(MuiTextLabelClass* kind) {
  G_OBJECT_CLASS(kind)->finalize = mui_text_label_finalize;
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(kind);
  gtk_widget_class_set_accessible_type(widget, textAccessibleType());
  widget->get_preferred_width = mui_text_label_no_size;
  widget->get_preferred_height = mui_text_label_no_size;
  widget->get_preferred_width_for_height = mui_text_label_no_size_for;
  widget->get_preferred_height_for_width = mui_text_label_no_size_for;
  widget->get_preferred_height_and_baseline_for_width = mui_text_label_no_height;
  widget->draw = mui_text_label_draw;
}

namespace {

// GTK says a label's link has the focus whenever the label's caret is in it, also while the
// keyboard is in another widget, and a screen reader hears of two focused objects: a link has it
// only while its label has it. Every link of every label is of one class, mended once.
AtkStateSet* (*gtkLinkStates)(AtkObject*) = nullptr;

AtkStateSet* linkStates(AtkObject* link) {
  AtkStateSet* states = gtkLinkStates(link);
  AtkObject* label = atk_object_get_parent(link);
  GtkWidget* widget = label && GTK_IS_ACCESSIBLE(label)
                          ? gtk_accessible_get_widget(GTK_ACCESSIBLE(label))
                          : nullptr;
  if (states && (!widget || !gtk_widget_has_focus(widget)))
    atk_state_set_remove_state(states, ATK_STATE_FOCUSED);
  return states;
}

void mendLinkStates(AtkObject* link) {
  AtkObjectClass* links = ATK_OBJECT_GET_CLASS(link);
  if (gtkLinkStates || !links->ref_state_set) return;
  gtkLinkStates = links->ref_state_set;
  links->ref_state_set = linkStates;
}

// Markup text in a GtkLabel; a link the user follows goes to the link callback. The text's size
// is measured once for each width it is asked at, until the text or its font changes.
class MuTextGtk final : public MuText, private HeadlessPeer::Content {
 public:
  MuTextGtk(MuElement* parent, const char* id, plat::Markup::LinkCallback* linkCallback,
            int renderingFlag)
      : MuText(parent, id, linkCallback, renderingFlag) {
    attachPeer(
        std::make_unique<HeadlessPeer>(this, static_cast<HeadlessPeer::Content*>(this), parent));
    if (!ui::haveGtk()) return;
    label_ = GTK_LABEL(g_object_ref_sink(g_object_new(mui_text_label_get_type(), nullptr)));
    gtk_label_set_line_wrap(label_, TRUE);
    gtk_label_set_line_wrap_mode(label_, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_yalign(label_, 0);
    gtk_label_set_track_visited_links(label_, FALSE);
    g_signal_connect(label_, "activate-link", G_CALLBACK(onLink), this);
    g_signal_connect_swapped(label_, "style-updated", G_CALLBACK(onFontChanged), this);
    g_signal_connect_swapped(label_, "screen-changed", G_CALLBACK(onFontChanged), this);
    gtkview::showWidget(this, GTK_WIDGET(label_));
  }

  ~MuTextGtk() override {
    if (!label_) return;
    g_signal_handlers_disconnect_by_data(label_, this);
    g_object_unref(label_);
  }

  void setMarkup(const char* markup) override {
    MuText::setMarkup(markup);
    if (!label_) return;
    plat::Markup::ParagraphList paragraphs;
    try {
      plat::Markup::defaultParser().parseParagraphs(markup ? markup : "", paragraphs);
    } catch (const plat::Exception&) {
      paragraphs.clear();
    }
    std::vector<int> starts;
    const std::string pango = pangoMarkup(paragraphs, starts);
    measured_.clear();
    natural_ = -1;
    gtk_label_set_markup(label_, pango.c_str());
    if (pango.find("<a ") != std::string::npos) nameLinks();
    alignParagraphs(paragraphs, starts);
  }

 protected:
  int contentWidth(int) override {
    if (!label_) return 0;
    if (natural_ < 0) natural_ = measure(-1).width;
    return natural_;
  }
  int contentHeightForWidth(int width) override {
    if (!label_) return 0;
    width = std::max(width, 1);
    for (const auto& [at, height] : measured_)
      if (at == width) return height;
    const int height = measure(width).height;
    // The few widths a layout asks about while the text stays.
    if (measured_.size() >= 4) measured_.erase(measured_.begin());
    measured_.emplace_back(width, height);
    return height;
  }

 private:
  // The label takes the first paragraph's alignment; later ones aligned otherwise are drawn in
  // theirs, when the text has no links.
  void alignParagraphs(const plat::Markup::ParagraphList& paragraphs,
                       const std::vector<int>& starts) {
    const int first = paragraphs.empty() ? plat::Markup::Paragraph::kLeft : paragraphs[0].alignment;
    bool mixed = false, linked = false;
    for (const plat::Markup::Paragraph& p : paragraphs) {
      mixed = mixed || p.alignment != first;
      for (const plat::Markup::Run& run : p.runs)
        linked = linked || !run.url.isNull();
    }
    auto* self = reinterpret_cast<MuiTextLabel*>(label_);
    self->paragraphs->clear();
    const int alignment = mixed && !linked ? plat::Markup::Paragraph::kLeft : first;
    gtk_label_set_justify(label_, alignment == plat::Markup::Paragraph::kCenter ? GTK_JUSTIFY_CENTER
                                  : alignment == plat::Markup::Paragraph::kRight
                                      ? GTK_JUSTIFY_RIGHT
                                      : GTK_JUSTIFY_LEFT);
    gtk_label_set_xalign(label_, alignment == plat::Markup::Paragraph::kCenter  ? 0.5f
                                 : alignment == plat::Markup::Paragraph::kRight ? 1.0f
                                                                                : 0.0f);
    if (!mixed || linked) return;
    for (size_t p = 0; p < paragraphs.size(); ++p)
      self->paragraphs->emplace_back(starts[p], paragraphs[p].alignment);
  }

  // The text's size unwrapped (width -1) or wrapped at the width, with the label's padding.
  Size measure(int width) {
    GtkWidget* widget = GTK_WIDGET(label_);
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    GtkBorder padding, border;
    gtk_style_context_get_padding(style, gtk_style_context_get_state(style), &padding);
    gtk_style_context_get_border(style, gtk_style_context_get_state(style), &border);
    const int across = padding.left + padding.right + border.left + border.right;
    const int down = padding.top + padding.bottom + border.top + border.bottom;
    // The label's own text and attributes (its links as GTK shows them).
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(label_));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_width(layout, width < 0 ? -1 : std::max(width - across, 1) * PANGO_SCALE);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return {PANGO_PIXELS_CEIL(logical.width) + across, PANGO_PIXELS_CEIL(logical.height) + down};
  }

  // A new font (theme, text size, screen) measures anew.
  static void onFontChanged(void* self) {
    auto* text = static_cast<MuTextGtk*>(self);
    text->measured_.clear();
    text->natural_ = -1;
  }

  // GTK leaves a link without a name, and a screen reader would say nothing of it: each is
  // named by its words, also when GTK makes the links again. Its states are mended too.
  void nameLinks() {
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(label_));
    if (!ATK_IS_TEXT(accessible)) return;
    if (!watchingLinks_)
      g_signal_connect(accessible, "children-changed::add", G_CALLBACK(onLinkAdded), nullptr);
    watchingLinks_ = true;
    for (int i = 0, n = atk_object_get_n_accessible_children(accessible); i < n; ++i)
      onLinkAdded(accessible, i, nullptr, nullptr);
  }

  static void onLinkAdded(AtkObject* label, guint index, gpointer, gpointer) {
    AtkObject* child = atk_object_ref_accessible_child(label, static_cast<gint>(index));
    if (child && ATK_IS_HYPERLINK_IMPL(child)) {
      mendLinkStates(child);
      AtkHyperlink* link = atk_hyperlink_impl_get_hyperlink(ATK_HYPERLINK_IMPL(child));
      gchar* words = atk_text_get_text(ATK_TEXT(label), atk_hyperlink_get_start_index(link),
                                       atk_hyperlink_get_end_index(link));
      atk_object_set_name(child, words ? words : "");
      g_free(words);
      g_object_unref(link);
    }
    if (child) g_object_unref(child);
  }

  static gboolean onLink(GtkLabel*, const gchar* uri, gpointer self) {
    auto* text = static_cast<MuTextGtk*>(self);
    if (text->linkCallback) text->linkCallback->openLink(uri);
    return TRUE;
  }

  GtkLabel* label_ = nullptr;
  bool watchingLinks_ = false;
  // The height at each width measured, and the unwrapped width (-1: not yet).
  std::vector<std::pair<int, int>> measured_;
  int natural_ = -1;
};

MuStaticCreator headlessStatic = nullptr;
MuSuperboxCreator headlessSuperbox = nullptr;
MuTextCreator headlessText = nullptr;

MuStatic* createStatic(MuContainer* parent, const char* id, const char* text, int type) {
  if (type != MuStatic::kSelectable) return headlessStatic(parent, id, text, type);
  auto* element = new MuStaticEditGtk(parent, id);
  element->setText(text);
  return element;
}

MuSuperbox* createSuperbox(MuContainer* parent, const char* id, const char* label,
                           MuSuperboxKeyCallback* keyCallback, int) {
  return new MuSuperboxGtk(parent, id, label, keyCallback);
}

MuText* createText(MuContainer* parent, const char* id, const char*,
                   plat::Markup::LinkCallback* linkCallback, int renderingFlag) {
  return new MuTextGtk(parent, id, linkCallback, renderingFlag);
}

}  // namespace

namespace gtkview {

bool superboxTakesKey(GtkWidget* window, GdkEventKey* event) {
  return MuSuperboxGtk::takesKey(window, event);
}

void installTextCreators(bool install) {
  if (install) {
    headlessStatic = muStaticFactory;
    headlessSuperbox = muSuperboxFactory;
    headlessText = muTextFactory;
  }
  muStaticFactory = install ? createStatic : headlessStatic;
  muSuperboxFactory = install ? createSuperbox : headlessSuperbox;
  muTextFactory = install ? createText : headlessText;
}

}  // namespace gtkview

}  // namespace mui
