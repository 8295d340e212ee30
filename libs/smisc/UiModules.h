// The user-interface process's modules of the small server features: the clipboard's, which
// carries the local clipboard to and from the server, and those of maximum encryption and
// audio, which only belong to options pages that this user interface does not have.
#pragma once

#include <smisc/Clipboard.h>

#include <sui/SUiModule.h>

namespace smisc {

class SUiModuleClipboard : public sui::SUiModule {
 public:
  // notifier: the user interface's (may be null); displayName null or empty: $DISPLAY.
  explicit SUiModuleClipboard(sui::SUiModuleMgr* app, ui::Notifier* notifier = nullptr,
                              const char* displayName = nullptr);

  void desktopStarted(bool started) override { clipboard_.setDesktopStarted(started); }
  const SUiClipboard& clipboard() const { return clipboard_; }

 private:
  SUiClipboard clipboard_;
};

class SUiModuleMaxEncryption : public sui::SUiModule {
 public:
  explicit SUiModuleMaxEncryption(sui::SUiModuleMgr* app) : SUiModule("MaxEncryption", app) {}
};

class SUiModuleAudio : public sui::SUiModule {
 public:
  explicit SUiModuleAudio(sui::SUiModuleMgr* app) : SUiModule("Audio", app) {}
};

}  // namespace smisc
