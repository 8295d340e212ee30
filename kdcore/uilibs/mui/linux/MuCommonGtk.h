// What the GTK back-ends of the controls share (inside the toolkit only): each kind of element
// has one back-end object that makes the widget showing an element and brings the widget up to
// what code set on it. MuiGtk asks them in the order of its table (linux/MuiGtk.cxx); a new kind
// of control adds its class here and one line there.
//
// MuiGtk keeps what every widget shares: sensitivity follows the element's enabled and locked
// state, and the keyboard focus the element's.
#pragma once

#include <mui/MuElement.h>
#include <mui/MuiGtk.h>

#include <gtk/gtk.h>

#include <string>

namespace rfb {
class PixelBuffer;
}

namespace mui {

class MuChoice;

class MuBackendGtk {
 public:
  virtual ~MuBackendGtk() = default;
  // The widget that shows the element, or null when the element is not of this kind.
  virtual GtkWidget* create(MuElement* element) = 0;
  // Called with MuiGtk::syncing() set, so the widget's signals are not taken for the user's.
  virtual void update(MuElement* element, GtkWidget* widget) {}
};

class MuDialogGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
};
class MuChoiceGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
  // The least size of the combo box in the choice's widget: its widest item in its font and
  // its drop-down button, by its height. Measured from the combo box's parts on every call, so
  // that a new theme shows in the next layout.
  static Size controlSize(MuChoice* choice, GtkWidget* widget);
};
class MuEditGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
  // The selection of an edit's widget in bytes of its text, [from, to) (from -1: none, the caret
  // stays where it is); reading gives the caret as an empty selection when nothing is selected.
  static void select(GtkWidget* widget, int from, int to);
  static void selection(GtkWidget* widget, int* from, int* to);
  // An edit's placeholder when its field is too narrow to show it whole (its tooltip then says
  // it), else empty; empty for any other widget.
  static std::string cutPlaceholder(GtkWidget* widget);
};
class MuSliderGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
};
class MuLineGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
};
class MuImageGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
};
// Before the plain container: a frame is one too.
class MuFrameGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
};
// Static texts (the selectable kind too, shown as the others).
class MuStaticLabelGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
};
// Any other container: a GtkFixed its children are placed in. Asked last.
class MuLayoutGtk final : public MuBackendGtk {
 public:
  GtkWidget* create(MuElement* element) override;
  void update(MuElement* element, GtkWidget* widget) override;
};

// Buttons and check boxes are element classes of their own (they keep pictures and measure by
// them): these put their creators over the headless ones (install), or those back.
void installButtonGtkCreators(bool install);
// A dialog's default button is now another: a native button that is the default shows GTK's
// default look, and the one before loses it.
void defaultButtonGtkChanged(MuElement* before, MuElement* now);
void installCheckGtkCreators(bool install);

MuiGtk& gtkToolkit();
// The element a widget shows (null for none), and the widget of an element (null without one).
MuElement* elementOf(void* widget);
void setElement(GtkWidget* widget, MuElement* element);
GtkWidget* widgetOf(MuElement* element);
// A control's widget, when the element's window widget wraps it (an edit's entry, for one).
GtkWidget* controlOf(GtkWidget* widget);
void setControl(GtkWidget* widget, GtkWidget* control);
// The layout gives a control its height: the theme's padding and least heights would ask for
// more, and GTK never makes a widget smaller than it asks.
void compact(GtkWidget* widget);
// Rules for every widget of the program's screen, above the theme's; kept for the process's life
// (callers add theirs once, the first time they are needed). True once added.
bool addScreenStyle(const char* rules);
// A widget that draws all of itself (drawn) asks the theme for no least size, padding or margin;
// off again gives it back the theme's.
void drawnBySelf(GtkWidget* widget, bool drawn);
// The desktop's font (GTK's "gtk-font-name") at the size in pixels the dialogs show their text
// for a line of the toolkit's height: the largest whose line, with a pixel to spare for a
// control's border, fits (GTK's line is about 1.2 times the font's size). The caller frees it.
PangoFontDescription* fontForLine(int line);
// What a widget asks for by its content alone: its natural width, and its natural height at
// that width (-1: at its natural width). The size the layout gave it is its size request, which
// GTK never lets a widget ask for less than, so it is set aside while GTK measures.
Size naturalSize(GtkWidget* widget, int width);
// A label beside a control, as edits and choices have: the box, with packed in it (the control,
// or a scrolled window around it).
GtkWidget* labelled(const char* label, GtkWidget* packed, GtkWidget* control = nullptr);
// A picture as cairo draws it; greyed: through the grey operator, as a disabled control shows
// it. Null for an empty picture; the caller destroys it.
cairo_surface_t* surfaceOf(const rfb::PixelBuffer& picture, bool greyed);
// Fills what cr covers with the background colour the element's own style names; false (nothing
// drawn) when it names none, or a colour not known.
bool paintOwnBackground(MuElement* element, cairo_t* cr);

}  // namespace mui
