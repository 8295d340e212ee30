/*
 * Builds the clipboard module, whose clipboard talks over the module manager's server channel.
 */
#include <smisc/UiModules.h>

namespace smisc {

SUiModuleClipboard::SUiModuleClipboard(sui::SUiModuleMgr* app, ui::Notifier* notifier,
                                       const char* displayName)
    : SUiModule("Clipboard", app), clipboard_(app->serverChannel(), displayName, notifier) {}

}  // namespace smisc
