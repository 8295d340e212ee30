/*
 * Watches one registry key and reports how its values change. RegKeyWatcher opens the key and arms
 * a RegKeyNotifier on its folder. When the key is missing, it climbs to the nearest ancestor that
 * opens and watches that for subkey changes only, so the key's reappearance is seen. Each
 * notification either re-arms and reports keyChanged or runs the open search again. RegMonitor
 * owns a watcher and a zero-delay timer; on either signal it rescans, diffing the key's values
 * against values_ through the static scan, or reports keyGone while only an ancestor is watched.
 */
#include <os/RegMonitor.h>

#include <os/AppInfo.h>
#include <os/RegKey.h>

#include <plat/Assertion.h>
#include <plat/DString.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace os {

namespace {

// How many times open starts over when the key turns up between failing to open it and watching an
// ancestor.
constexpr int kOpenAttempts = 5;
// The key itself is watched for subkey names and value writes; an ancestor gets kRegNotifyName
// alone.
constexpr int kKeyFilter = kRegNotifyName | kRegNotifyLastSet;

// Splits path at its last backslash: parent (null at the top) and leaf.
void cutLeaf(const plat::String& path, plat::String& parent, plat::String& leaf) {
  // For example "Software\A\B" gives parent "Software\A" and leaf "B", while "Software" gives a
  // null parent and leaf "Software".
  const char* p = path.c_str();
  const char* slash = strrchr(p, '\\');
  if (!slash) {
    parent = plat::String();
    leaf = path;
  } else {
    parent = plat::String(p, static_cast<int>(slash - p));
    leaf = plat::String(slash + 1);
  }
  PLAT_ASSERT_MSG(leaf.c_str(), "leaf");
}

}  // namespace

// --- watcher ---------------------------------------------------------------------------------

RegKeyWatcher::RegKeyWatcher(RegRoot root, const char* path, Callback* callback)
    : root_(root), path_(path), callback_(callback), key_(KEY_ALL_ACCESS) {
  open(false);
}

RegKeyWatcher::~RegKeyWatcher() {
  // The notifier was made from key_'s folder, so it is dropped before the key is closed.
  notifier_.reset();
  key_.close();
}

void RegKeyWatcher::openKey(const char* path) {
  // A null path opens the root itself, which is how the top of the ancestor walk is watched.
  key_.open(root_, path ? path : "", KEY_READ);
  // Built before it replaces notifier_, so a throwing constructor leaves the previous notifier in
  // place; keyOpen_ chooses the filter, so callers set it first.
  auto notifier = std::make_unique<RegKeyNotifier>(key_.folder(), this);
  notifier_ = std::move(notifier);
  notifier_->notify(false, keyOpen_ ? kKeyFilter : kRegNotifyName);
}

void RegKeyWatcher::rearm() {
  notifier_->notify(false, keyOpen_ ? kKeyFilter : kRegNotifyName);
}

void RegKeyWatcher::open(bool notify) {
  // Tells whether the key itself was watched before, so that losing it is reported as keyChanged,
  // after which rescan sees keyOpen false.
  bool wasOpen = keyOpen_;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Set before openKey so the key gets the full filter; reset on failure so an ancestor gets the
    // name-only one.
    keyOpen_ = true;
    try {
      openKey(path_.c_str());
      if (notify) callback_->keyChanged(this);
      return;
    } catch (const plat::Exception&) {
      keyOpen_ = false;
    }
    plat::String parent, leaf;
    cutLeaf(path_, parent, leaf);
    bool retry = false;
    // Climbs one level per failure: for "A\B\C" with only A present, "A\B\C" and "A\B" fail, "A"
    // opens, and its child "A\B" is checked.
    for (;;) {
      try {
        openKey(parent.c_str());
        plat::String child =
            parent.c_str() ? plat::strFormat("%s\\%s", parent.c_str(), leaf.c_str()) : leaf;
        // The child is the path one level below the opened ancestor, on the way to the key.
        if (RegKey::keyExists(root_, child.c_str())) {
          retry = true;  // created meanwhile: try the key itself again
        } else if (wasOpen && notify) {
          callback_->keyChanged(this);
        }
        break;
      } catch (const plat::Exception& e) {
        // Only a failure to open the root itself ends the walk with watchError.
        if (parent.isNull()) {
          callback_->watchError(this, e);
          return;
        }
        plat::String up = parent;
        cutLeaf(up, parent, leaf);
      }
    }
    if (!retry) return;
  }
  // Reached after kOpenAttempts tries in which the key kept appearing just after opening it
  // failed.
  callback_->watchError(this,
                        plat::Exception("Watching key %s failed multiple times", path_.c_str()));
}

void RegKeyWatcher::notified(RegKeyNotifier*) {
  if (keyOpen_) {
    try {
      rearm();
      // A key whose folder went away cannot be read any more, though the watch re-armed.
      if (!RegKey::keyExists(root_, path_.c_str()))
        throw plat::SystemException("RegOpenKeyEx", ENOENT);
      callback_->keyChanged(this);
      return;
    } catch (const plat::Exception&) {
    }
  }
  // Re-arming or the existence check failed, or an ancestor fired: open searches again and reports
  // keyChanged when the key appears or, if it was open, when it is gone.
  open(true);
}

// --- monitor ---------------------------------------------------------------------------------

RegMonitor::RegMonitor(RegRoot root, const char* path, Callback* callback, bool scanNow)
    : callback_(callback), root_(root), path_(path), timer_(this) {
  // Without scanNow values_ stays empty, so the first rescan reports every value as set.
  if (!scanNow) return;
  try {
    RegKey key(KEY_READ);
    key.open(root_, path_.c_str(), KEY_READ);
    // values_ starts empty, so each value present now is reported through valueSet.
    scan(&key, *callback_, &values_);
  } catch (const plat::SystemException& e) {
    // Only SystemException is caught here; other exceptions leave the constructor.
    if (e.errorCode != ENOENT) throw;  // the key, or a value, vanished
  }
}

RegMonitor::~RegMonitor() {
  values_.clear();
  watcher_.reset();
  timer_.stop();
}

void RegMonitor::start() {
  // A second start while running does nothing.
  if (watcher_) return;
  watcher_ = std::make_unique<RegKeyWatcher>(root_, path_.c_str(), this);
  timer_.start(0);
}

void RegMonitor::stop() {
  watcher_.reset();
  timer_.stop();
}

void RegMonitor::keyChanged(RegKeyWatcher*) {
  rescan();
}

bool RegMonitor::timerFired(plat::Timer*) {
  rescan();
  return false;
}

void RegMonitor::rescan() {
  // Does nothing after stop, when watcher_ is gone.
  if (!callback_ || !watcher_) return;
  // keyOpen false means only an ancestor is watched, so the key is absent.
  if (!watcher_->keyOpen()) {
    callback_->keyGone(this);
    return;
  }
  try {
    // scan replaces values_ only after the whole diff, so a throw leaves the old values as the
    // base for the next scan.
    scan(&watcher_->key(), *callback_, &values_);
  } catch (const plat::Exception&) {
    // the next notification scans again
  }
}

void RegMonitor::watchError(RegKeyWatcher*, const plat::Exception& e) {
  char text[256] = "";
  // A non-empty type name is prefixed, giving for instance "[SystemException] " followed by the
  // message.
  if (e.typeName() && *e.typeName()) plat::strAppendFmtN(text, sizeof text, "[%s] ", e.typeName());
  plat::strAppend(text, sizeof text, e.str());
  if (callback_) callback_->monitorError(text);
}

plat::String RegMonitorProduct::productPath(const char* appName, bool policies) {
  // For appName "Viewer" with policies this is "Software\Policies\<company>\Viewer"; a null
  // appName takes AppInfo::app().
  return plat::strFormat("Software\\%s%s\\%s", policies ? "Policies\\" : "", AppInfo::company(),
                         appName ? appName : AppInfo::app());
}

RegMonitorProduct::RegMonitorProduct(Callback* callback, RegRoot root, const char* appName,
                                     bool policies, bool privateKey, bool forUser)
    : RegMonitor(root, productPath(appName, policies).c_str(), callback, true) {
  if (policies) return;  // a policy key is never made here
  try {
    RegKey rootKey(KEY_ALL_ACCESS);
    // A null path opens the root itself, under which the product key is created.
    rootKey.open(root, nullptr, KEY_ALL_ACCESS);
    RegKey key(KEY_ALL_ACCESS);
    // policies is false here, so this is the path being monitored; creation failures are swallowed
    // and the monitor keeps watching.
    plat::String path = productPath(appName, false);
    if (privateKey)
      key.createPrivateKey(rootKey, path.c_str(), forUser, true);
    else
      key.createSubKey(rootKey, path.c_str());
  } catch (const plat::Exception&) {
  }
}

void RegMonitor::Callback::keyGone(RegMonitor* monitor) {
  // With a null key every value in values() is reported as removed, values() is emptied, and
  // scanDone follows.
  if (monitor) RegMonitor::scan(nullptr, *this, &monitor->values());
}

void RegMonitor::scan(RegKey* key, Callback& callback, Values* previous) {
  std::vector<std::pair<plat::String, plat::String>> found;
  Values current;
  if (key) {
    for (RegValue& v : key->values()) {
      plat::String text = RegKey::valueToString(v.type, v.data);
      // current is filled before the name is moved into found, which would leave it empty.
      current[v.name] = text;
      found.emplace_back(std::move(v.name), std::move(text));
    }
  }
  // Example: previous {A:1, B:2} and key now A:1, C:3 give valueSet C, then valueRemoved B, and
  // previous becomes {A:1, C:3}.
  for (const auto& [name, text] : found) {
    if (previous) {
      auto old = previous->find(name);
      if (old != previous->end() && old->second == text) continue;
    }
    // The bool returned by valueSet is ignored here.
    callback.valueSet(name.c_str(), text.c_str());
  }
  if (previous) {
    for (const auto& [name, text] : *previous) {
      if (!current.contains(name)) callback.valueRemoved(name.c_str());
    }
    *previous = std::move(current);
  }
  callback.scanDone();
}

}  // namespace os
