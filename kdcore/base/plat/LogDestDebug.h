// The debugger's destination ("debug"). There is no debugger output channel here: messages go
// to the system log (syslog, LOG_USER) at debug priority, where journalctl shows them.

#pragma once

#include <plat/LogSrc.h>

namespace plat {

class LogDestDebug : public LogDest {
 public:
  // The process's destination, created on the first call; from then on "Log" can name it.
  static LogDestDebug& create();

  void write(int level, const char* sourceName, const char* text) override;

 private:
  LogDestDebug();
};

}  // namespace plat
