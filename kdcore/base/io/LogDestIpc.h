// Log forwarding between processes.
//
// A child process logs to the destination "ipc": records queue up (at most 1000, then one
// marker) and are sent as "logMsg" messages to the parent once the parent's first
// "setLogLevel" arrived on the bound channel. In the parent, one source per kind of child
// (LogSrcViaIpc) logs what arrives as its own messages, so the parent's "Log" setting decides
// where they go, and tells each child the highest level it wants.
//
// The classes belong to the logging of the platform core and keep its namespace; they live in
// this library because they speak over its channels.

#pragma once

#include <io/MsgIpc.h>
#include <plat/EventManager.h>
#include <plat/LogSrc.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace plat {

class LogDestIpc : public LogDest, public Kickee, public io::MsgIpc::Reader {
 public:
  static constexpr size_t kMaxQueued = 1000;
  static constexpr int kMaxText = 1024;

  static LogDestIpc& instance();

  // Binds the channel to the parent (on the thread that runs it), or unbinds with null.
  void setIpc(io::MsgIpc* ipc);
  // Put before every record's source name, so that a parent with many children of one kind
  // can tell them apart (a process id).
  void setSourcePrefix(const char* prefix);

  void write(int level, const char* sourceName, const char* text) override;
  // Sends what is queued, on the binding thread only (elsewhere it does nothing).
  void flush() override;

  void kicked(Kicker* kicker) override { flush(); }
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void ipcDestroyed(io::MsgIpc& ipc) override;

 private:
  LogDestIpc();

  struct Record {
    int level;
    String sourceName;
    String text;
  };

  std::recursive_mutex mutex_;
  std::vector<Record> queue_;
  io::MsgIpc* ipc_ = nullptr;
  String prefix_;
  bool ready_ = false;
  std::unique_ptr<Kicker> kicker_;
  std::thread::id thread_;
};

class LogSrcViaIpc : public LogSrc, public io::MsgIpc::Reader {
 public:
  explicit LogSrcViaIpc(const char* name);
  ~LogSrcViaIpc() override;

  // add: hears "logMsg" on the channel and sends the child its level at once (level -1: this
  // source's own level); otherwise forgets the channel.
  void attach(io::MsgIpc* ipc, bool add, int level = -1);

  void recomputeLevel() override;
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void ipcDestroyed(io::MsgIpc& ipc) override;

 private:
  void sendLevel(io::MsgIpc* ipc);

  std::set<io::MsgIpc*> attached_;
  std::map<io::MsgIpc*, int> ipcLevels_;
};

}  // namespace plat
