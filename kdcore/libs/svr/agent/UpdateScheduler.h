// Turns the change notifications of the capture cores that find changes at their own pace
// (a poll timer) into updates for the server, at a controlled rate: a short batch delay after
// the first change so that several travel together, a minimum period between two updates, and
// nothing handed over until the server wants an update. Just before handing over, the owner adds
// the changes it gathers lazily (collectChanges).
//
// Main thread of the agent only (its timers belong to the thread's timer manager).
#pragma once

#include <plat/TimerManager.h>
#include <rfb/UpdateTracker.h>

namespace svr {

class SServer;

class UpdateScheduler : public rfb::SimpleUpdateTracker, private plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void collectChanges() = 0;
  };

  explicit UpdateScheduler(Callback* callback) : callback_(callback) {}

  void setConsumer(SServer* server) { consumer_ = server; }
  // A change happened: starts the batch delay unless it already runs.
  void changed();
  // Hands the update over when the batch delay has passed, the period is over and the server
  // wants one.
  void flush();

  bool pending() const { return pending_; }

 private:
  bool timerFired(plat::Timer* timer) override;

  Callback* callback_;
  SServer* consumer_ = nullptr;
  bool pending_ = false;
  // Declared last: stopped first.
  plat::Timer periodTimer_{this};
  plat::Timer batchTimer_{this};
};

}  // namespace svr
