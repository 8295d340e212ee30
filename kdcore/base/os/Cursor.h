// The desktop's current cursor image.
#pragma once

#include <plat/SharedPtr.h>
#include <rfb/Cursor.h>

namespace os {

class XDisplay;

// The cursor the X server shows now, as an alpha cursor in argb8888Native (XFixes gives
// premultiplied ARGB). Throws plat::Exception when the server has no cursor image to give.
plat::SharedPtr<rfb::Cursor> currentCursor(const XDisplay& dpy);

// One reading of the cursor state. The cursor image's serial stands for the cursor's identity;
// a cursor whose pixels are all transparent counts as hidden.
struct CursorInfo {
  bool showing = false;
  unsigned long handle = 0;
  rfb::Point pos;
};
CursorInfo getCursorInfo(const XDisplay& dpy);
// The pointer's position on the virtual screen.
rfb::Point getCursorPos(const XDisplay& dpy);

}  // namespace os
