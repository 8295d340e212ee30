// The consent dialog: asks the person at the desktop whether a viewer may record the session,
// with a countdown after which the request counts as denied. It gives its answer once, on the
// loop turn after it closed, through its callback, which then deletes it.
//
// User-interface thread only.
#pragma once

#include <mui/MuDialog.h>
#include <mui/MuElement.h>

#include <plat/TimerManager.h>

#include <cstdint>
#include <memory>

namespace mui {
class MuButton;
class MuLayout;
class MuText;
}  // namespace mui

namespace screenrecorder {

class QueryDlg : public mui::MuObserver, public plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual void queryDone(QueryDlg* dialog, bool allowed, bool answered) = 0;
    virtual ~Callback() = default;
  };

  // Builds and shows the dialog; text is markup. seconds > 0.
  QueryDlg(Callback* callback, const char* text, unsigned seconds);
  ~QueryDlg() override;

  // The countdown line for the time left; true while time is left, else closes the dialog.
  bool updateCountdown();

  mui::MuDialog* dialog() const { return dialog_.get(); }

  // mui::MuObserver: "allow" or "deny" answers and closes.
  void activated(mui::MuElement* source) override;
  void closeRequested(mui::MuDialog* dialog) override;
  // plat::Timer::Callback
  bool timerFired(plat::Timer* timer) override;

 private:
  Callback* callback_;
  const int64_t deadline_;
  std::unique_ptr<mui::MuDialog> dialog_;
  mui::MuLayout* column_ = nullptr;
  mui::MuText* countdown_ = nullptr;
  mui::MuButton* allow_ = nullptr;
  mui::MuButton* deny_ = nullptr;
  plat::Timer countdownTimer_{this};
  plat::Timer doneTimer_{this};
  bool allowed_ = false;
  bool answered_ = false;
};

}  // namespace screenrecorder
