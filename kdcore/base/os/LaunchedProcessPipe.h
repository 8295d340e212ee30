// The child's end of a launch over a pipe: finds the parent from the command line, connects,
// and proves the parent is the one that started it.
//
// Options come first, in any order: "-lppDebug" (standard error to a debug file), "-hash
// <hex>" (the SHA-256 of the nonce the parent sends first), "-console", "-sid <sid>" (the
// account the parent must run as); then the pipe's name; then the mode's own arguments.
// "-dummy" instead gives a connection with no parent behind it. Standard error goes to
// /dev/null unless "-lppDebug" asks for "lppDebug.log" in this process's own data folder
// (private, opened without following links, readable by its owner only).

#pragma once

#include <io/Io.h>
#include <plat/MBuf.h>
#include <plat/String.h>

namespace os {

class LaunchedProcessPipe {
 public:
  LaunchedProcessPipe();

  // cursor points at the first argument after the mode argument (a null-terminated list);
  // afterwards at the first one after the pipe name. count: arguments that must follow the
  // pipe name (0: none).
  io::IoPtr connect(char**& cursor, int count);

  void parseArgs(char**& cursor, int count);
  // One option at cursor (advancing over its value); false when it is none.
  bool parseOption(char**& cursor);
  // Exception "Bad hash" when the nonce does not hash to "-hash".
  void checkHash(const unsigned char* nonce, int len) const;
  void redirectStderr();

  const char* pipeName() const { return pipeName_.c_str(); }
  const char* serverSid() const { return serverSid_.c_str(); }
  bool console() const { return console_; }
  const char* debugLog() const { return debugLog_.c_str(); }
  const plat::MBuf<unsigned char>& hash() const { return hash_; }

  // The debug file "-lppDebug" asks for.
  static plat::String debugLogPath();

 private:
  plat::String pipeName_;
  plat::String serverSid_;
  bool console_ = false;
  plat::String debugLog_;
  plat::MBuf<unsigned char> hash_;
};

}  // namespace os
