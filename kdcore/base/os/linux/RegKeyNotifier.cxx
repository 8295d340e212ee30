#include <os/RegMonitor.h>

#include <plat/Exception.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace os {

namespace {

// A key is a folder: its values are files in it, its subkeys folders. The folder itself going
// away is always reported.
uint32_t maskFor(int filter) {
  uint32_t mask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (filter & kRegNotifyName) mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  if (filter & kRegNotifyLastSet) mask |= IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE;
  return mask;
}

}  // namespace

RegKeyNotifier::RegKeyNotifier(const char* folder, Callback* callback)
    : folder_(folder), callback_(callback) {
  inotify_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_.valid()) throw plat::SystemException("CreateEvent", errno);
  plat::EventManager::current().setHandler(inotify_.fd(), this);
}

RegKeyNotifier::~RegKeyNotifier() {
  if (eventManager()) eventManager()->setHandler(inotify_.fd(), nullptr);
}

void RegKeyNotifier::notify(bool, int filter) {
  // Subtrees are never watched: a key's own folder only.
  if (!folder_.c_str() || inotify_add_watch(inotify_.fd(), folder_.c_str(), maskFor(filter)) < 0)
    throw plat::SystemException("RegNotifyChangeKeyValue", folder_.c_str() ? errno : ENOENT);
  armed_ = true;
}

void RegKeyNotifier::processEvent(int) {
  alignas(inotify_event) char buf[4096];
  while (read(inotify_.fd(), buf, sizeof buf) > 0) {
  }
  // One notification per arming, as the key is re-armed after each.
  if (!armed_) return;
  armed_ = false;
  callback_->notified(this);  // may destroy this notifier: nothing of it is used afterwards
}

}  // namespace os
