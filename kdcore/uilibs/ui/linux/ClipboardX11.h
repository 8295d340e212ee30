// The X side of a clipboard listener: its connection and window, the texts it serves as the
// owner of CLIPBOARD (in pieces when they exceed one request), and reads of another owner's text
// (in pieces too). Included only by the library's X11 sources.
#pragma once

#include <ui/ClipboardListener.h>

#include <os/linux/XDisplay.h>

#include <plat/EventManager.h>

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace ui {

class ClipboardListener::X11 : public plat::EventHandler {
 public:
  X11(Callback* callback, const char* displayName, const plat::Event& interrupt,
      std::atomic<bool>& holding);
  ~X11() override;

  void processEvent(int fd) override;
  void dispatchQueued();
  bool ownsClipboard();

  // ui::Clipboard's operations. limit: the longest text taken in.
  std::optional<std::string> readText(int limit);
  void own(std::string text);

 private:
  struct Atoms {
    explicit Atoms(Display* d);
    Atom clipboard, utf8, text, textPlainUtf8, targets, timestamp, incr, property, pid;
  };
  // A text being served in pieces to one requestor.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    size_t offset;
    int64_t lastMs;
  };
  struct Fetched {
    Atom type = None;
    std::string bytes;
  };
  class Requestor;

  void dispatch(XEvent& e);
  void serve(const XSelectionRequestEvent& r);
  // Puts data on the requestor's property, or starts a transfer in pieces; false on an X error.
  bool send(Window requestor, Atom property, Atom type, std::shared_ptr<const std::string> data);
  void continueTransfer(const XPropertyEvent& e);
  void dropTransfers(Window requestor);
  // Waits for an event that matches, reading the connection; throws on time-out, interruption
  // or a lost connection.
  XEvent waitFor(bool (*match)(const XEvent&, const void*), const void* arg, const char* operation,
                 Window owner);
  Fetched fetch(Window window, Window owner, int limit);
  unsigned long ownerPid(Window owner);
  Time serverTime();

  Callback* callback_;
  const plat::Event& interrupt_;
  std::atomic<bool>& holding_;
  os::XDisplay dpy_;
  Display* d_;
  Atoms atoms_;
  Window window_ = None;
  int fixesEvent_ = -1;
  size_t chunk_;
  std::shared_ptr<const std::string> owned_;
  std::shared_ptr<const std::string> ownedLatin1_;
  Time ownedAt_ = CurrentTime;
  std::list<Transfer> transfers_;
};

}  // namespace ui
