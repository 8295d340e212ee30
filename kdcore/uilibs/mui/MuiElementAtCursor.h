// Which element lies under the pointer, and what its state is: the automation server's "inspect"
// and a small window that follows the pointer. User-interface thread only.
#pragma once

#include <mui/MuElement.h>
#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace mui {

class MuDialog;
class MuStatic;

// The element of a registered dialog that shows in that window (a dialog's own window too);
// null when the window is none of theirs.
MuElement* elementForWindow(uintptr_t window);
// The deepest element under the pointer of the installed toolkit; null for none.
MuElement* findElementAtCursor();
// The dialog's id, ".", and the element's path (the element's own id when the path is empty);
// none when that is missing too.
std::optional<plat::String> fullElementId(MuElement* element);
// "Id: %s\nType: %s\nState: %s\n" of the element under the pointer; none without one.
std::optional<plat::DString> inspectAtCursor();

// A window that shows, every 200 ms, the id, type and state of the element under the pointer.
// One at a time: a second is a fatal assertion "!inspector".
class MuiInspector : private plat::Timer::Callback {
 public:
  MuiInspector();
  ~MuiInspector() override;
  MuiInspector(const MuiInspector&) = delete;
  MuiInspector& operator=(const MuiInspector&) = delete;

  MuDialog* dialog() const { return dialog_.get(); }

 private:
  bool timerFired(plat::Timer* timer) override;

  plat::Timer timer_;
  std::unique_ptr<MuDialog> dialog_;
  MuStatic* id_;
  MuStatic* type_;
  MuStatic* state_;
};

}  // namespace mui
