// Accessibles whose widget is gone say they are defunct when a screen reader asks for their
// states. Several of GTK's answer nothing then, or ask their gone widget and complain; the
// accessibility bridge holds an accessible for a while after its widget went (those it named
// before it had cached them: all made while a screen reader listens) and keeps listing it, so
// every window closed soon after it was made had it complain about its labels, buttons, fields
// and pages.
#pragma once

namespace ui {

// Once, on GTK's thread, when GTK is open.
void answerDefunctAccessibles();

}  // namespace ui
