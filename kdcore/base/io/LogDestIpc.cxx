/*
 * Carries log records over a MsgIpc. In the child, LogDestIpc queues records under a recursive
 * mutex. It sends them as "logMsg" messages only after the parent's "setLogLevel" arrives, and
 * only from the thread that installed the channel. In the parent, LogSrcViaIpc sends each attached
 * channel its level and logs the records it receives under its own source.
 */
#include <io/LogDestIpc.h>

#include <plat/DString.h>
#include <plat/utf8.h>
#include <rdr/InStream.h>

#include <algorithm>
#include <cstring>

namespace plat {

namespace {

// The first max bytes of text, not splitting a UTF-8 sequence.
int cutLength(const char* text, int max) {
  int len = static_cast<int>(strlen(text));
  if (len <= max) return len;
  // Steps back over continuation bytes (10xxxxxx), so the cut falls at the start of a sequence
  // rather than inside one.
  while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80)
    --max;
  return max;
}

void sendLevel(io::MsgIpc& ipc, int level) {
  rdr::FramedOutStream& os = ipc.writeMsg("setLogLevel");
  os.writeS32(level);
  os.endMsg(true);
}

}  // namespace

// --- child -----------------------------------------------------------------------------------

LogDestIpc& LogDestIpc::instance() {
  static LogDestIpc dest;
  return dest;
}

LogDestIpc::LogDestIpc() : LogDest("ipc") {}

void LogDestIpc::setIpc(io::MsgIpc* ipc) {
  // The old kicker leaves the lock in old and is destroyed only when this function returns.
  std::unique_ptr<Kicker> old;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (ipc_) ipc_->removeReader(this);
    ipc_ = ipc;
    // A new channel sends nothing until its level arrives in processMsg.
    ready_ = false;
    old = std::move(kicker_);
    if (ipc) {
      ipc->addReader("setLogLevel", this);
      kicker_ = std::make_unique<Kicker>(this);
      // flush sends only from the thread recorded here.
      thread_ = std::this_thread::get_id();
    }
  }
}

void LogDestIpc::write(int level, const char* sourceName, const char* text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Records above the level are dropped, and once the queue is longer than kMaxQueued every record
  // is dropped.
  if (level > this->level() || queue_.size() > kMaxQueued) return;
  // At exactly kMaxQueued one level-0 notice is appended, which makes the check above drop all
  // later writes.
  if (queue_.size() == kMaxQueued)
    queue_.push_back(
        {0, String("LogDestIpc"), String("Too many messages, discarding further ones")});
  else if (prefix_.empty())
    queue_.push_back({level, String(sourceName), String(text)});
  else
    queue_.push_back({level, strFormat("%s%s", prefix_.c_str(), sourceName), String(text)});
  if (ipc_ && ready_) kicker_->kick();
}

void LogDestIpc::setSourcePrefix(const char* prefix) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  prefix_ = String(prefix ? prefix : "");
}

void LogDestIpc::flush() {
  std::vector<Record> taken;
  io::MsgIpc* ipc;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // From another thread, or before the channel is ready, the queue is left in place for a later
    // flush.
    if (!ready_ || !ipc_ || std::this_thread::get_id() != thread_) return;
    // Records are taken under the lock and sent outside it.
    taken.swap(queue_);
    ipc = ipc_;
  }
  try {
    rdr::FramedOutStream* os = nullptr;
    for (const Record& r : taken) {
      // The level is checked again because it may have changed since the record was queued.
      if (r.level > level()) continue;
      os = &ipc->writeMsg("logMsg");
      os->writeS32(r.level);
      os->writeShortString(r.sourceName.c_str());
      os->writeString(r.text.c_str(), cutLength(r.text.c_str(), kMaxText));
      os->endMsg(false);
    }
    // Messages end unflushed, and one flush at the end sends them together.
    if (os) os->flush();
  } catch (Exception&) {
    // The channel reports its own failure; the records are gone with it.
  }
}

bool LogDestIpc::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  int level = body.readS32();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    setLevel(level);
    ready_ = true;
  }
  // Levels are recomputed outside the lock; flush then sends whatever was queued while the channel
  // was not ready.
  LogSrc::recomputeAllLevels();
  flush();
  return true;
}

void LogDestIpc::ipcDestroyed(io::MsgIpc& ipc) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (ipc_ == &ipc) {
    ipc_ = nullptr;
    ready_ = false;
    kicker_.reset();
  }
}

// --- parent ----------------------------------------------------------------------------------

LogSrcViaIpc::LogSrcViaIpc(const char* name) : LogSrc(name) {}

LogSrcViaIpc::~LogSrcViaIpc() = default;

void LogSrcViaIpc::attach(io::MsgIpc* ipc, bool add, int level) {
  if (!add) {
    // Detaching forgets the channel and its level and stops reading its messages.
    attached_.erase(ipc);
    ipcLevels_.erase(ipc);
    ipc->removeReader(this);
    return;
  }
  attached_.insert(ipc);
  ipcLevels_[ipc] = level;
  ipc->addReader("logMsg", this);
  sendLevel(ipc);
}

void LogSrcViaIpc::sendLevel(io::MsgIpc* ipc) {
  // A level of -1 means the channel follows this source's own level.
  int wanted = ipcLevels_[ipc];
  plat::sendLevel(*ipc, wanted == -1 ? level() : wanted);
}

void LogSrcViaIpc::recomputeLevel() {
  LogSrc::recomputeLevel();
  for (io::MsgIpc* ipc : attached_) {
    try {
      // A failure on one channel is ignored, so the other channels still get their level.
      sendLevel(ipc);
    } catch (Exception&) {
    }
  }
}

bool LogSrcViaIpc::processMsg(const char*, rdr::InStream& body, io::MsgIpc&) {
  int level = body.readS32();
  String source = body.readShortString(true);
  String text = body.readString(LogDestIpc::kMaxText, true);
  log(level, "%s: %s", source.c_str(), text.c_str());
  return true;
}

void LogSrcViaIpc::ipcDestroyed(io::MsgIpc& ipc) {
  attached_.erase(&ipc);
  ipcLevels_.erase(&ipc);
}

}  // namespace plat
