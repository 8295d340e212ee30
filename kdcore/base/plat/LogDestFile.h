// The destinations that write log messages on this machine: the log file ("file") and the
// process's standard error ("stderr").
//
// File lines read "<severity> <UTC time> <host> <app>[<pid>]: <source>: <text>" with the
// syslog-style severity 11 (error) to 15 (debug), or with "CompactLog" "hh:mm:ss.mmm <source>:
// <text>" in local time. The log file is "LogDir" joined with "LogFile" (both with $VARIABLES
// expanded); at every opening the previous file is moved aside to "<name>.<its last-write time>"
// ("yyyymmddhhmmss", perhaps followed by "(n)") and moved-aside files older than "LogKeepDays"
// days are removed; other files whose names begin with the log's are left alone. Only this
// program's logs are moved, removed or truncated: files of this user that begin with the
// header's first line, the banner, whole as the destination writes it. Any other file named as
// the log is refused, and the fallback file used. A process that is not the main one (its file
// destination has a name suffix) writes beside a log that "LogFile" names, never into it. Log
// files are private to the process's user, and a process running as root writes only into
// folders that no other user can change.

#pragma once

#include <plat/DString.h>
#include <plat/LogSrc.h>
#include <plat/StdioFile.h>
#include <plat/String.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string_view>

namespace plat {

class LogDestFileMgr;

class LogDestFile : public LogDest {
 public:
  using Clock = int64_t (*)();
  // Whether line, unwrapped, is the banner as another build or version of the program writes it.
  using BannerCheck = bool (*)(std::string_view line);

  // The process's "file" destination, created on the first call with its manager, which
  // follows "LogDir" and "LogFile"; enable switches it on at once. nameSuffix is for a process
  // that is not the main one (its mode's suffix, "-ui"): "LogFile" names the main process's log,
  // and this one writes beside it, the suffix before the name's extension. Main thread.
  static LogDestFile& createFileDest(const char* appName, bool enable,
                                     const char* nameSuffix = nullptr);
  // The process's "stderr" destination, created on the first call.
  static LogDestFile& createStderrDest(const char* appName);
  // Switches the "file" destination on or off. Off, it has no target, so its messages are held
  // by the memory destination. Nothing before createFileDest. Main thread.
  static void setEnabled(bool enable);
  // Once a log file is open, standard error (descriptor 2 and stderr) writes into it.
  static void setCaptureStderr(bool capture);
  // The standard error the process started with, also once it is captured: for the last word of
  // a failed start, which the person must see where they started the program. Unbuffered; null
  // when it is gone.
  static FILE* startupStderr();
  // The text written, word-wrapped, at the top of every log file and of standard error. Its
  // first line, the banner, is what proves a file a log of this program; otherBuilds, when given,
  // also accepts the banners of other builds and versions. Without a header nothing is proven.
  static void setHeader(const char* text, BannerCheck otherBuilds = nullptr);
  // The manager of the "file" destination; null before createFileDest.
  static LogDestFileMgr* manager();

  // A destination named name that writes to stream (not owned), or, without one, to the file
  // at its target path. clock gives the current time (null: the system clock).
  LogDestFile(const char* name, const char* appName, FILE* stream, Clock clock = nullptr);
  ~LogDestFile() override;

  void write(int level, const char* sourceName, const char* text) override;
  bool isEnabled() override;

  // Sets the file to write to (null: none) and the one to fall back to when it cannot be
  // opened (null: none). A change of path closes the open file; the next message opens the new
  // one.
  void setTarget(const char* path, const char* fallbackPath = nullptr);
  String path() const;
  // Writes the header now, unless it was written to the current target already.
  void writeHeader();

 private:
  struct Settings;

  bool openTarget();
  void openFile(const char* path);
  void writeHeaderLocked();
  void writeLine(int level, const char* sourceName, const char* text);

  const String appName_;
  const String hostName_;
  const Clock clock_;
  const bool toStream_;
  const bool colour_;
  // "CompactLog" and "LogKeepDays", read on any thread.
  const std::unique_ptr<Settings> settings_;

  mutable std::recursive_mutex mutex_;
  String path_;
  String fallbackPath_;
  std::atomic<bool> hasTarget_{false};
  StdioFile stream_;
  bool headerWritten_ = false;
  bool opening_ = false;
  // The first failure when the fallback file was opened instead, for its first line.
  String openError_;
  DString line_;
};

// Follows "LogDir" and "LogFile" for the "file" destination while enabled.
class LogDestFileMgr {
 public:
  // nameSuffix: as for LogDestFile::createFileDest.
  LogDestFileMgr(LogDestFile& dest, const char* nameSuffix);
  ~LogDestFileMgr();
  LogDestFileMgr(const LogDestFileMgr&) = delete;
  LogDestFileMgr& operator=(const LogDestFileMgr&) = delete;

  void setEnabled(bool enable);
  bool enabled() const { return enabled_; }

  // The file the parameters name: the expanded "LogDir" joined with the expanded "LogFile" (an
  // absolute "LogFile" alone). With defaults, of the values at the default priority.
  static String pathFromParameters(bool defaults);

 private:
  class Listener;
  void update();

  LogDestFile& dest_;
  const String nameSuffix_;
  bool enabled_ = false;
  std::unique_ptr<Listener> listener_;
};

}  // namespace plat
