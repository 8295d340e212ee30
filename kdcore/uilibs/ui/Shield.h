// The elevation shield: the mark of an action that asks for administrator rights.
#pragma once

#include <os/DibPixelBuffer.h>
#include <os/WindowSystem.h>

namespace ui {

// The small shield (16 pixels at 96 dpi, scaled to "ppmm") as premultiplied ARGB, drawn once
// and kept for the process; not owned by the caller.
const os::DibPixelBuffer* shieldIconBitmap();

// Shows or hides the shield on a button. With adjust the button grows to the left by 24 pixels
// for a shown shield and shrinks back by as much for a hidden one. True when done (a button
// without a widget only moves).
bool setShieldIcon(os::Hwnd button, bool show, bool adjust);

}  // namespace ui
