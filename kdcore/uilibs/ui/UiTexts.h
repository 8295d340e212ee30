// The user-interface library's catalogue: the labels of standard buttons and menus and the texts
// of file and folder dialogs, in five languages.

#pragma once

namespace ui {

// Adds the catalogue on its first call; returns its argument, so a unit can call it while its
// statics are initialised.
int registerTranslations(int passThrough = 0);
// The number of keys of the catalogue.
int translationKeyCount();

}  // namespace ui
