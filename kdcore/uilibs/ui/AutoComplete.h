// Completion for an edit field from a fixed list: while the user types, a drop-down under the
// field offers the entries that begin with what was typed (without regard to case). The list is
// a copy: entries added to the source afterwards are not offered.
//
// User-interface thread only.
#pragma once

#include <os/WindowSystem.h>

#include <string>
#include <vector>

typedef struct _GtkEntryCompletion GtkEntryCompletion;
typedef struct _GtkWidget GtkWidget;

namespace ui {

class AutoComplete {
 public:
  // Throws plat::Exception "AutoComplete: not an edit field" when the window shows no text
  // entry.
  AutoComplete(os::Hwnd edit, const std::vector<std::string>& entries);
  // Over a GTK entry, or the entry of an editable combo box, that has no window of its own.
  AutoComplete(GtkWidget* edit, const std::vector<std::string>& entries);
  // Takes the completion off the field.
  ~AutoComplete();
  AutoComplete(const AutoComplete&) = delete;
  AutoComplete& operator=(const AutoComplete&) = delete;

  // Shows the drop-down of matching entries while typing.
  void enableSuggest();

  GtkEntryCompletion* completion() const { return completion_; }

 private:
  GtkWidget* entry_ = nullptr;
  GtkEntryCompletion* completion_ = nullptr;
};

}  // namespace ui
