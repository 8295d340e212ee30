// The toolkit on a display: the headless back-end's elements, laid out exactly as without one,
// each shown by a GTK widget bound to its window (ui/linux/GtkBinding.h), which places, sizes,
// shows and hides it as the window record says.
//
// Dialogs are GTK windows and containers GtkFixed areas (a frame draws its decoration under its
// child); plain text buttons (with the shield; the dialog's default button framed as such), check
// boxes and radio buttons, choices (as wide as their widest item, dropping down a list of at most
// 20 rows; editable ones completing from their items) and edits with their labels, sliders,
// lines and static texts are GTK's own controls; buttons of the other kinds (pictures for the
// normal, hot and pressed states, frameless, drop-down, hyperlink) and check boxes with pictures
// draw themselves, and images are drawn pictures, all grey while disabled. What the user does with
// a control reaches its element as the same event an automation action sends; what code sets shows
// at once, and so do disabling and the keyboard focus. Other elements keep their place and values
// but show nothing yet.
//
// When the desktop's theme changes (GTK's theme or its dark variant), each dialog restyles on the
// loop: every element's styleChanged runs, where a back-end that measures by the theme measures
// again; a shown dialog is laid out again with those measures; then the dialog sends
// ThemeChanged.
//
// The windows carry the program's class ("WM_CLASS": the program's name, class "Nimbrel") and
// its icon (the "logo" image).
//
// Text is measured for the layout as the dialogs show it: in the desktop's font, by Pango.
//
// Needs GTK opened on the display (ui::AppLoop does it). User-interface thread only.
#pragma once

#include <mui/MuHeadless.h>

#include <memory>

namespace mui {

class MuiGtk : public MuiHeadless {
 public:
  // Installs itself as the toolkit object, with the back-end's lengths.
  MuiGtk();
  ~MuiGtk() override;

  bool cursorPos(Point& screen) override;
  void elementCreated(MuElement* element) override;
  void elementChanged(MuElement* element) override;
  bool elementFocused(MuElement* element) override;
  void editSelectionSet(MuEdit* edit, int from, int to) override;
  bool editSelection(MuEdit* edit, int* from, int* to) override;
  bool choiceControlSize(MuChoice* choice, Size* size) override;
  void defaultButtonChanged(MuElement* before, MuElement* now) override;

  // While set, the widgets' signals are the program's own changes, not the user's.
  bool syncing() const { return syncing_; }
  void setSyncing(bool on) { syncing_ = on; }

  // The theme changed: every dialog restyles, and says so (ThemeChanged).
  void themeChanged();

 private:
  class TextMetrics;
  static void onThemeSetting(void* settings, void* property, void* self);

  // Installed while the toolkit lives, over the metrics that were.
  std::unique_ptr<TextMetrics> metrics_;
  bool syncing_ = false;
  unsigned long themeWatches_[2] = {0, 0};
  unsigned themeIdle_ = 0;  // a change waiting for the loop
};

}  // namespace mui
