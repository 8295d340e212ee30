/*
 * Builds and parses dotted object names such as "<company>.<user>.<app>.<name>.<id>.<seq>", and
 * shuts down the ends a PipePair still holds. makeObjectName fills a null user or app from the
 * running process. parseObjectName splits the name at its dots and compares the parts.
 */
#include <os/PipePair.h>

#include <os/AppInfo.h>
#include <plat/Process.h>

#include <unistd.h>

#include <cstring>

namespace os {

plat::DString makeObjectName(const char* name, const char* user, const char* app, int64_t id,
                             int seq) {
  plat::String own;
  if (!user) {
    own = plat::getUserName(true);
    user = own.c_str();
  }
  plat::DString out("%s.%s.", AppInfo::company(), user);
  out.appendFmt("%s.", app ? app : AppInfo::app());
  out.append(name);
  // With id -1 in process 1234 and seq -1 the name ends ".1234"; id 0 with seq 2 ends ".0.2"; id 0
  // with seq 0 or -1 adds nothing.
  if (id == -1) id = getpid();
  if (id != 0 || seq > 0) {
    out.appendFmt(".%lld", static_cast<long long>(id));
    if (seq >= 0) out.appendFmt(".%d", seq);
  }
  return out;
}

bool parseObjectName(const char* objectName, const char* name, const char* app,
                     plat::String& user) {
  plat::String copy(objectName);
  char* cursor = copy.data();
  char* company = plat::strTokNext(&cursor, '.');
  if (!company || strcmp(company, AppInfo::company(true)) != 0) return false;
  char* userPart = plat::strTokNext(&cursor, '.');
  // user is set before the app and name checks, so it is filled even when the result is false.
  user = plat::String(userPart);
  char* appPart = plat::strTokNext(&cursor, '.');
  char* namePart = plat::strTokNext(&cursor, '.');
  if (app && (!appPart || strcmp(app, appPart) != 0)) return false;
  if (name && (!namePart || strcmp(name, namePart) != 0)) return false;
  return true;
}

PipePair::~PipePair() {
  if (second) second->shutdown(false, false);
  if (first) first->shutdown(false, false);
}

}  // namespace os
