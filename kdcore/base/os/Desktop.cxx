/*
 * Models the one desktop of an X display. Each public constructor accepts or names only Default,
 * so desktops compare equal by name and moving a thread has nothing to do.
 */
#include <os/Desktop.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>

#include <cerrno>
#include <cstring>

namespace os {

namespace {

plat::LogSrc vlog("Desktop");

bool sameName(const char* a, const char* b) {
  // Null equals only null, so an unopened desktop matches no named one.
  if (!a || !b) return !a && !b;
  return strcmp(a, b) == 0;
}

}  // namespace

Desktop::Desktop(const char* name) {
  if (!name || strcmp(name, defaultName) != 0)
    throw plat::SystemException("Failed to open desktop", ENOENT);
  name_ = plat::String(defaultName);
}

Desktop::~Desktop() {
  // Only logs; nothing is switched back.
  if (previous_.c_str()) vlog.debug("back to desktop %s", previous_.c_str());
}

bool Desktop::sameAs(const Desktop& other) const {
  return sameName(getName(), other.getName());
}

void Desktop::setThreadDesktop() {
  ThreadDesktop current;
  // A thread's desktop is always Default, so a Default desktop returns here.
  if (sameAs(current)) return;
  if (previous_.c_str()) throw plat::Exception("Desktop already selected");
  // Only one desktop exists, so a thread is always on it already.
  throw plat::SystemException("SetThreadDesktop", ENOENT);
}

void Desktop::revertThreadDesktop() {
  if (!previous_.c_str()) throw plat::Exception("Desktop not selected");
  previous_ = plat::String();
}

InputDesktop::InputDesktop(bool) {
  name_ = plat::String(defaultName);
}

ThreadDesktop::ThreadDesktop() {
  name_ = plat::String(defaultName);
}

}  // namespace os
