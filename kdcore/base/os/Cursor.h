// The desktop's current cursor image.
#pragma once

#include <plat/SharedPtr.h>
#include <rfb/Cursor.h>

namespace os {

class XDisplay;

// The cursor the X server shows now, as an alpha cursor in argb8888Native (XFixes gives
// premultiplied ARGB). Throws plat::Exception when the server has no cursor image to give.
plat::SharedPtr<rfb::Cursor> currentCursor(const XDisplay& dpy);

}  // namespace os
