// The GTK back-ends of lists, pagers, scroll areas, splitters, popup menus, superboxes,
// selectable static texts and markup texts (inside the toolkit only).
//
// Each is an element class of its own, made by its creator: a headless peer (mui/MuHeadlessPeer.h)
// keeps the element's window and the place the headless layout gives it, and a GTK widget bound
// to that window shows it and takes the user's actions. Every operation of the element reaches
// the widget at once, so nothing waits for a change notice. Without GTK they behave as the
// headless ones. User-interface thread only.
#pragma once

#include <mui/MuElement.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventKey GdkEventKey;

namespace mui {

// Puts these creators over the headless ones (install), or the headless ones back.
void installViewGtkCreators(bool install);

namespace gtkview {

// The creators, one file each.
void installListCreators(bool install);
void installScrollCreators(bool install);
void installPopupMenuCreator(bool install);
void installTextCreators(bool install);

// A key pressed in a dialog's window, offered to the superbox field with the focus before the
// dialog's default and cancel buttons: true when the superbox took it.
bool superboxTakesKey(GtkWidget* window, GdkEventKey* event);

// Puts the widget into its parent's GtkFixed and binds it to the element's window; the widget
// then lives as long as the window. Nothing without GTK.
void showWidget(MuElement* element, GtkWidget* widget);
}  // namespace gtkview

}  // namespace mui
