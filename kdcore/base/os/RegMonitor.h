// Reading a registry key's values with change detection, and watching a key for changes.
//
// scan compares what a key holds with what the previous scan found and gives the differences
// to a callback. A monitor re-scans its key whenever it changes: a watcher keeps a notifier on
// the key's folder (inotify), or while the key is missing on its nearest existing ancestor, and
// says when the key changed, appeared or went away. Monitor, watcher and notifier belong to
// the thread whose loop they were started on.

#pragma once

#include <os/RegKey.h>

#include <plat/EventManager.h>
#include <plat/Exception.h>
#include <plat/Handle.h>
#include <plat/String.h>
#include <plat/TimerManager.h>

#include <map>
#include <memory>

namespace os {

// What a notification is armed for: values set or removed and subkeys added or removed
// (the key itself), or only subkeys added or removed (an ancestor, to see the key appear).
inline constexpr int kRegNotifyName = 1;
inline constexpr int kRegNotifyLastSet = 4;

// One armed notification on one key's folder, signalled through the thread's event manager.
class RegKeyNotifier : public plat::EventHandler {
 public:
  class Callback {
   public:
    virtual void notified(RegKeyNotifier* notifier) = 0;
    virtual ~Callback() = default;
  };

  // Registers with the calling thread's event manager ("No EventManager"); nothing is armed
  // yet. Throws SystemException "CreateEvent" when no notification can be made.
  RegKeyNotifier(const char* folder, Callback* callback);
  ~RegKeyNotifier() override;

  // Arms one notification; SystemException "RegNotifyChangeKeyValue" when the folder cannot be
  // watched (it is gone).
  void notify(bool watchSubtree, int filter);
  void processEvent(int handle) override;

 private:
  plat::String folder_;
  Callback* callback_;
  plat::Handle inotify_;
  bool armed_ = false;
};

class RegKeyWatcher : public RegKeyNotifier::Callback {
 public:
  class Callback {
   public:
    virtual void keyChanged(RegKeyWatcher* watcher) = 0;
    virtual void watchError(RegKeyWatcher* watcher, const plat::Exception& e) {}
    virtual ~Callback() = default;
  };

  // Starts watching at once; no callback runs during construction.
  RegKeyWatcher(RegRoot root, const char* path, Callback* callback);
  ~RegKeyWatcher() override;

  void rearm();
  void notified(RegKeyNotifier* notifier) override;

  bool keyOpen() const { return keyOpen_; }
  RegKey& key() { return key_; }
  // The path of the key being watched: the key's own, or the ancestor's.
  const char* watchedPath() const { return key_.isOpen() ? key_.getPath() : nullptr; }

 private:
  void openKey(const char* path);
  void open(bool notify);

  RegRoot root_;
  plat::String path_;
  Callback* callback_;
  RegKey key_;
  std::unique_ptr<RegKeyNotifier> notifier_;
  bool keyOpen_ = false;
};

class RegMonitor : public RegKeyWatcher::Callback, public plat::Timer::Callback {
 public:
  // Value name (compared ignoring case) -> value text.
  using Values = std::map<plat::String, plat::String, plat::StrCaseLess>;

  class Callback {
   public:
    virtual ~Callback() = default;
    // A value is new or its text changed.
    virtual bool valueSet(const char* name, const char* text) = 0;
    // A value that was there before is gone.
    virtual void valueRemoved(const char* name) {}
    // One scan finished.
    virtual void scanDone() {}
    // The key was deleted: by default everything known before is reported as removed.
    virtual void keyGone(RegMonitor* monitor);
    virtual void monitorError(const char* text) {}
  };

  // A monitor of no key: only its values, for scans by hand.
  RegMonitor() : timer_(this) {}
  // With scanNow the key is read at once (every value, then scanDone); a missing key reports
  // nothing, other failures throw.
  RegMonitor(RegRoot root, const char* path, Callback* callback, bool scanNow);
  ~RegMonitor() override;

  // Starts watching; the first re-scan runs at the next turn of the thread's loop.
  void start();
  // Stops watching; the values found so far stay.
  void stop();
  bool running() const { return watcher_ != nullptr; }
  RegKeyWatcher* watcher() const { return watcher_.get(); }

  void keyChanged(RegKeyWatcher* watcher) override;
  void watchError(RegKeyWatcher* watcher, const plat::Exception& e) override;
  bool timerFired(plat::Timer* timer) override;

  // Reads every value of key (none when key is null) as text. Without previous values every
  // value is reported, in the key's order; with them only new and changed values, then the
  // removed ones in name order, and previous becomes what was read. Ends with scanDone.
  static void scan(RegKey* key, Callback& callback, Values* previous);

  // What the last scan of this monitor found.
  Values& values() { return values_; }

 private:
  void rescan();

  Callback* callback_ = nullptr;
  RegRoot root_ = RegRoot::none;
  plat::String path_;
  plat::Timer timer_;
  std::unique_ptr<RegKeyWatcher> watcher_;
  Values values_;
};

// The application's own key: Software\<company>\<application>, or below Software\Policies.
// A key that is not a policy key is created when missing (private to the user or root when
// asked); a policy key never is.
class RegMonitorProduct : public RegMonitor {
 public:
  RegMonitorProduct(Callback* callback, RegRoot root, const char* appName, bool policies,
                    bool privateKey, bool forUser);

  static plat::String productPath(const char* appName, bool policies);
};

}  // namespace os
