#include <plat/LogDestDebug.h>

#include <syslog.h>

namespace plat {

LogDestDebug& LogDestDebug::create() {
  // Never destroyed: messages may arrive until the very end of the process.
  static LogDestDebug* dest = new LogDestDebug;
  return *dest;
}

LogDestDebug::LogDestDebug() : LogDest("debug") {}

void LogDestDebug::write(int level, const char* sourceName, const char* text) {
  syslog(LOG_USER | LOG_DEBUG, "%s: %s", sourceName, text);
}

}  // namespace plat
