// The scope through which every read and write of the session's clipboard goes, on the thread
// of the clipboard listener it is opened for.
//
// On X11 the clipboard is the CLIPBOARD selection (PRIMARY, the middle-button selection, is
// neither read nor written). Reading converts the selection into a window of the listener's
// connection, also in pieces (INCR) for long texts; writing makes the listener's window the
// selection's owner, which then serves the text, in pieces too, to every client that asks,
// until another client takes the selection.
#pragma once

#include <plat/Exception.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ui {

class ClipboardListener;

// The clipboard could not be read: its owner did not answer in time. The message names the
// operation and the owner's process ("%s [owner pid %lu]", 0 when unknown), then the system's
// text for the error code.
class OpenClipboardFail : public plat::SystemException {
 public:
  OpenClipboardFail(const char* operation, int code, unsigned long ownerPid) noexcept;
};

// The clipboard holds text longer than "_MaxClipboardIpcLength"; it was not taken in.
class ClipboardTooLong : public plat::Exception {
 public:
  ClipboardTooLong(int64_t length, int limit) noexcept;
  int64_t length;  // the text's length, or a lower bound when the owner sent it in pieces
  int limit;
};

class Clipboard {
 public:
  // Logs "opening clipboard".
  explicit Clipboard(ClipboardListener& owner);
  // Logs "closed clipboard".
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // The clipboard's text as UTF-8 (ending at its first NUL, line ends as stored), or none when
  // the clipboard is empty or holds no text. Throws OpenClipboardFail, ClipboardTooLong, and a
  // private exception when the listener's thread is told to stop meanwhile.
  std::optional<std::string> getText();
  // Puts the text (UTF-8) on the clipboard. Throws plat::Exception when the selection cannot be
  // taken.
  void setText(std::string text);

 private:
  ClipboardListener& owner_;
};

}  // namespace ui
