#include <os/RegMonitor.h>

#include <os/RegKey.h>

#include <utility>
#include <vector>

namespace os {

void RegMonitor::Callback::keyGone(RegMonitor* monitor) {
  if (monitor) RegMonitor::scan(nullptr, *this, &monitor->values());
}

void RegMonitor::scan(RegKey* key, Callback& callback, Values* previous) {
  std::vector<std::pair<plat::String, plat::String>> found;
  Values current;
  if (key) {
    for (int i = 0;; ++i) {
      const char* name = key->enumName(i, false);
      if (!name) break;
      plat::String n(name);
      plat::String text = key->getString(n.c_str());
      current[n] = text;
      found.emplace_back(std::move(n), std::move(text));
    }
  }
  for (const auto& [name, text] : found) {
    if (previous) {
      auto old = previous->find(name);
      if (old != previous->end() && old->second == text) continue;
    }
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
