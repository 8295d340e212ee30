/*
 * Implements the connection endpoint Ipc and the named-message channel MsgIpc built on it. Ipc
 * adopts an Io, becomes its handler unless blocking, and passes readiness, errors and shutdown to
 * its callback, which for a channel is the MsgIpc itself. MsgIpc reads with a state machine
 * (start, name, dispatch, end); each completed step sets a checkpoint, so a step that runs out of
 * data throws BlockException and is rerun from there when more arrives. Readers are kept in a name
 * map, and each reader lists the channels it sits on, so destroying either side unlinks the other.
 * A weak copy of alive_ lets code that called out notice the channel was destroyed meanwhile.
 */
#include <io/MsgIpc.h>

#include <plat/Assertion.h>
#include <plat/FdCarrier.h>
#include <plat/LogSrc.h>

#include <algorithm>
#include <set>

namespace io {

namespace {

// Shared by every channel; each line names the channel first.
plat::LogSrc vlog("Ipc");

// Keeps a null text out of the printf-style formatting.
const char* orNull(const char* s) {
  return s ? s : "<null>";
}

}  // namespace

// The message streams pass descriptors on to the connection's streams when those carry them.
class MsgIpc::InStream : public rdr::InStreamV4, public plat::FdCarrier {
 public:
  // Descriptors only arrive on the input side, so attaching one here is an error.
  uint64_t attachFd(int) override {
    throw plat::Exception("MsgIpc: input cannot send descriptors");
  }
  // Returns -1 when the connection's stream cannot carry descriptors.
  int takeFd(uint64_t token) override {
    auto* carrier = dynamic_cast<plat::FdCarrier*>(getUnderlying());
    return carrier ? carrier->takeFd(token) : -1;
  }
};

class MsgIpc::OutStream : public rdr::OutStreamV4, public plat::FdCarrier {
 public:
  explicit OutStream(rdr::OutStream* underlying) : OutStreamV4(underlying) {}
  uint64_t attachFd(int fd) override {
    auto* carrier = dynamic_cast<plat::FdCarrier*>(getUnderlying());
    if (!carrier) throw plat::Exception("MsgIpc: this connection cannot carry descriptors");
    return carrier->attachFd(fd);
  }
  int takeFd(uint64_t) override { return -1; }
};

// --- Ipc -------------------------------------------------------------------------------------

Ipc::Ipc(const char* name, Callback* callback, bool blocking)
    : name_(name), callback_(callback), out_(&nullOut_), blocking_(blocking) {}

Ipc::~Ipc() {
  close();
}

// A blocking Ipc sets no handler, so data is read only through explicit calls.
void Ipc::accept(Io* io) {
  PLAT_ASSERT(!io_);
  io_ = IoPtr(io, false, false);
  in_ = io->getInStream();
  out_ = io->getOutStream();
  // Event-driven input is non-blocking, which makes it rewindable: a step that runs out of
  // data goes back to its checkpoint.
  io->setHandler(blocking_ ? nullptr : this, true);
}

// Takes effect at once on an attached Io, not only on the next accept.
void Ipc::setBlocking(bool blocking) {
  blocking_ = blocking;
  if (io_) io_->setHandler(blocking ? nullptr : this, true);
}

// Output goes to nullOut_ rather than null, so writes made while unconnected are swallowed instead
// of crashing.
void Ipc::dropStreams() {
  in_ = nullptr;
  out_ = &nullOut_;
}

// Moving io_ into a local empties the member before the handler is cleared; the local then shuts
// the Io down when it goes out of scope.
void Ipc::close() {
  if (!io_) return;
  IoPtr io = std::move(io_);
  io->setHandler(nullptr, true);
  dropStreams();
}

// release() keeps the Io alive; only the handler and streams are dropped.
Io* Ipc::detachIo() {
  Io* io = io_.release();
  if (io) io->setHandler(nullptr, true);
  dropStreams();
  return io;
}

// A BlockException only means a step ran short of data and is resumed on the next readable event.
// Other errors are reported, and the connection is closed and reported closed only if the error
// callback has not already closed it.
void Ipc::ioReadable(Io*) {
  try {
    callback_->ipcDataReady(*this);
  } catch (rdr::BlockException&) {
  } catch (plat::Exception& e) {
    vlog.debug("%s: %s", name(), e.str());
    callback_->ipcError(*this, e);
    if (io_) {
      close();
      callback_->ipcClosed(*this);
    }
  }
}

void Ipc::ioWritable(Io*) {
  callback_->ipcWritable(*this);
}

// Released rather than destroyed, since the connection finishes ending itself.
void Ipc::ioShutdown(Io*) {
  // The connection ends itself after this.
  io_.release();
  dropStreams();
  callback_->ipcClosed(*this);
}

// --- MsgIpc ----------------------------------------------------------------------------------

MsgIpc::Reader::~Reader() {
  // removeReader takes this channel out of channels_, so the list shrinks on each pass.
  while (!channels_.empty())
    channels_.back()->removeReader(this);
}

// Removes every occurrence of this channel from the reader's list.
void MsgIpc::forgetChannel(Reader* reader) {
  std::erase(reader->channels_, this);
}

// out_ starts on ipc_.out(), which is nullOut_ until accept.
MsgIpc::MsgIpc(Callback* callback, const char* name, bool blocking, bool logDiscards)
    : ipc_(name, this, blocking),
      callback_(callback),
      in_(std::make_unique<InStream>()),
      out_(std::make_unique<OutStream>(ipc_.out())),
      alive_(std::make_shared<bool>(true)),
      logDiscards_(logDiscards) {}

// Each distinct reader has all its names erased and is unlinked before it gets ipcDestroyed,
// exactly once, so it may safely re-register elsewhere or delete itself.
MsgIpc::~MsgIpc() {
  while (!readers_.empty()) {
    Reader* reader = readers_.begin()->second;
    for (auto it = readers_.begin(); it != readers_.end();)
      it = it->second == reader ? readers_.erase(it) : std::next(it);
    forgetChannel(reader);
    reader->ipcDestroyed(*this);
  }
  if (closeOnDestroy) {
    ipc_.close();
    attachStreams();
    stateFn_ = nullptr;
  }
}

// After a close, the message streams point at a null input and at nullOut_.
void MsgIpc::attachStreams() {
  in_->setUnderlying(ipc_.in());
  out_->setUnderlying(ipc_.out());
}

// Reading starts between messages; readers then hear that the channel connected.
void MsgIpc::accept(Io* io) {
  ipc_.accept(io);
  attachStreams();
  stateFn_ = &MsgIpc::stateStartMsg;
  notifyReaders();
}

// A name already held by another reader is taken over; the old reader stays linked to this channel
// only if it still has some other name here.
void MsgIpc::addReader(const char* name, Reader* reader) {
  PLAT_ASSERT(reader);
  auto [it, added] = readers_.try_emplace(plat::String(name), reader);
  if (!added && it->second != reader) {
    Reader* replaced = it->second;
    it->second = reader;
    if (!hasReader(replaced)) forgetChannel(replaced);
  }
  if (std::find(reader->channels_.begin(), reader->channels_.end(), this) ==
      reader->channels_.end())
    reader->channels_.push_back(this);
}

// next is taken before the erase, which invalidates it.
void MsgIpc::removeReader(Reader* reader) {
  for (auto it = readers_.begin(); it != readers_.end();) {
    auto next = std::next(it);
    if (it->second == reader) eraseReaderEntry(it);
    it = next;
  }
  forgetChannel(reader);
}

void MsgIpc::removeReaderByName(const char* name) {
  auto it = readers_.find(plat::String(name));
  if (it == readers_.end()) return;
  Reader* reader = it->second;
  eraseReaderEntry(it);
  if (!hasReader(reader)) forgetChannel(reader);
}

bool MsgIpc::hasReader(const Reader* reader) const {
  for (auto& [name, r] : readers_)
    if (r == reader) return true;
  return false;
}

// If the entry being dispatched is erased, the machine skips to stateEndMsg so the body is
// discarded instead of being dispatched through a dead iterator.
void MsgIpc::eraseReaderEntry(ReaderMap::iterator entry) {
  if (stateFn_ == &MsgIpc::stateDispatchMsg && haveCurrent_ && entry == currentEntry_) {
    stateFn_ = &MsgIpc::stateEndMsg;
    haveCurrent_ = false;
  }
  readers_.erase(entry);
}

// A reader registered under several names is told once.
void MsgIpc::notifyReaders() {
  std::set<Reader*> told;
  // A reader may change the map from its notification: walk a copy.
  std::vector<Reader*> order;
  for (auto& [name, reader] : readers_)
    order.push_back(reader);
  for (Reader* reader : order) {
    if (!told.insert(reader).second) continue;
    reader->ipcConnectionChanged(*this);
  }
}

const char* MsgIpc::stateName() const {
  if (!stateFn_) return "none";
  if (stateFn_ == &MsgIpc::stateStartMsg) return "startMsg";
  if (stateFn_ == &MsgIpc::stateReadMsgName) return "readMsgName";
  if (stateFn_ == &MsgIpc::stateDispatchMsg) return "dispatchMsg";
  return "endMsg";
}

// While unconnected the message reaches nullOut_ and is lost; it is logged only when logDiscards_
// is set.
rdr::FramedOutStream& MsgIpc::writeMsg(const char* name) {
  if (callback_ && !callback_->isMsgAllowed(*this, name, true)) {
    vlog.info("%s: Message '%s' not currently allowed", this->name(), name);
    throw plat::Exception("MsgIpc::writeMsg: Message not currently allowed");
  }
  if (logDiscards_ && !ipc_.io()) vlog.debug("%s: Discarding message '%s'", this->name(), name);
  out_->startMsg();
  out_->writeShortString(name);
  return *out_;
}

// Reports to the peer a name no reader here takes.
void MsgIpc::sendBadMsg(const char* badName) {
  rdr::FramedOutStream& os = writeMsg("badMsg");
  os.writeShortString(badName);
  os.endMsg(true);
}

// alive is copied before the step because the step may destroy this channel. The checkpoint moves
// only after a completed step, so a later BlockException rereads just the unfinished step.
bool MsgIpc::stepState() {
  PLAT_ASSERT(stateFn_);
  std::weak_ptr<bool> alive = alive_;
  bool done;
  try {
    done = (this->*stateFn_)(*in_);
  } catch (rdr::BlockException&) {
    return false;
  }
  // The step may have closed the channel, or its owner may have destroyed it.
  if (alive.expired() || !ipc_.in()) return false;
  if (done) in_->setCheckpoint();
  return done;
}

// false until a frame header is available.
bool MsgIpc::stateStartMsg(rdr::InStream&) {
  if (!in_->startMsg(false)) return false;
  stateFn_ = &MsgIpc::stateReadMsgName;
  return true;
}

// An expected name (from readMessage) must match, but "badMsg" is let through so the peer's
// complaint can be reported. With no exact match the catch-all is used: the null key sorts first,
// so with readers "a" and null a message "b" goes to the null one.
bool MsgIpc::stateReadMsgName(rdr::InStream& in) {
  plat::String text = in.readShortString(true);
  msgName_.clear();
  msgName_.append(text.c_str() ? text.c_str() : "");
  const char* got = msgName();
  if (!expectedName_.isNull() && strcmp(got, expectedName_.c_str()) != 0 &&
      strcmp(got, "badMsg") != 0)
    throw plat::Exception("MsgIpc: expected message %s, got %s", expectedName_.c_str(), got);

  auto it = readers_.find(plat::String(got));
  if (it == readers_.end() && !readers_.empty() && readers_.begin()->first.isNull())
    it = readers_.begin();
  if (it != readers_.end()) {
    currentEntry_ = it;
    haveCurrent_ = true;
    stateFn_ = &MsgIpc::stateDispatchMsg;
    return true;
  }
  // A "badMsg" nobody handles ends the read as an error naming the rejected name.
  if (strcmp(got, "badMsg") == 0) {
    plat::String bad = in.readShortString(true);
    vlog.info("%s: Peer reports bad msg name '%s'", name(), bad.c_str());
    throw plat::Exception("MsgIpc: expected message %s, peer reports bad msg name '%s'",
                          orNull(expectedName_.c_str()), bad.c_str());
  }
  // From here the body is skipped by stateEndMsg, whether or not the peer is answered.
  stateFn_ = &MsgIpc::stateEndMsg;
  if (replyBadMsg) {
    sendBadMsg(got);
    return true;
  }
  vlog.info("%s: Bad msg name '%s'", name(), got);
  // A first byte below 'A' compares as signed, so bytes 0x80 and up, and an empty name (byte 0),
  // also count as garbage.
  if (closeOnGarbage && static_cast<int8_t>(got[0]) < 0x41) {
    // Closed from ipcDataReady once this step is over: the owner may destroy the channel
    // when it hears of the close.
    garbage_ = true;
    return false;
  }
  return true;
}

// A message the owner refuses is skipped. A reader returning false leaves the state unchanged, so
// it is called again from the body's start once more data has arrived.
bool MsgIpc::stateDispatchMsg(rdr::InStream& in) {
  const char* name = msgName();
  if (callback_ && !callback_->isMsgAllowed(*this, name, false)) {
    vlog.info("%s: Message '%s' not currently allowed", this->name(), name);
    haveCurrent_ = false;
    stateFn_ = &MsgIpc::stateEndMsg;
    return true;
  }
  std::weak_ptr<bool> alive = alive_;
  Reader* reader = currentEntry_->second;
  if (!reader->processMsg(name, in, *this)) return false;
  if (alive.expired() || !ipc_.in()) return false;
  haveCurrent_ = false;
  stateFn_ = &MsgIpc::stateEndMsg;
  return true;
}

// Discards whatever the reader left unread, so the next message starts at a frame boundary.
bool MsgIpc::stateEndMsg(rdr::InStream&) {
  if (in_->inMsg()) {
    in_->skipMsg();
    in_->endMsg();
  }
  stateFn_ = &MsgIpc::stateStartMsg;
  return true;
}

// Runs steps until one cannot finish. A garbage name closes the channel here, after the step, and
// tells the owner.
void MsgIpc::ipcDataReady(Ipc&) {
  std::weak_ptr<bool> alive = alive_;
  while (ipc_.in() && stateFn_) {
    bool done = stepState();
    if (alive.expired()) return;
    if (garbage_) {
      garbage_ = false;
      close(true);
      return;
    }
    if (!done) break;
  }
}

// Only while connected and inside a message.
void MsgIpc::skipRest() {
  if (in_->getUnderlying() && in_->inMsg()) {
    in_->skipMsg();
    in_->endMsg();
  }
}

// Requires being between messages, then steps until back at the start or closed. On any error the
// rest of the message is skipped, the state is reset to the start if still connected, and the
// exception is rethrown.
void MsgIpc::readMessage(const char* expectedName) {
  if (stateFn_ != &MsgIpc::stateStartMsg)
    throw plat::Exception("MsgIpc::readMessage: not in state startMsg");
  expectedName_ = plat::String(expectedName);
  try {
    do {
      stepState();
      if (garbage_) {
        garbage_ = false;
        close(true);
        throw plat::Exception("MsgIpc: connection closed after bad msg name '%s'", msgName());
      }
    } while (stateFn_ && stateFn_ != &MsgIpc::stateStartMsg);
    expectedName_ = plat::String();
  } catch (plat::Exception& e) {
    vlog.info("%s: %s", name(), e.str());
    try {
      skipRest();
    } catch (plat::Exception& e2) {
      vlog.error("%s: skip error: %s", name(), e2.str());
    }
    if (stateFn_) stateFn_ = &MsgIpc::stateStartMsg;
    expectedName_ = plat::String();
    throw;
  }
}

// Only EndOfStream ends the loop quietly; other errors propagate.
void MsgIpc::readAllMessages() {
  try {
    for (;;)
      readMessage(nullptr);
  } catch (rdr::EndOfStream&) {
  }
}

// Messages before the named one are dispatched as usual; the named one is read too.
void MsgIpc::readMessagesUntil(const char* name) {
  do {
    readMessage(nullptr);
  } while (strcmp(msgName(), name) != 0);
}

// Readers and the owner hear nothing if there was no connection; notify false silences only the
// owner.
void MsgIpc::close(bool notify) {
  bool hadIo = ipc_.io() != nullptr;
  ipc_.close();
  attachStreams();
  stateFn_ = nullptr;
  haveCurrent_ = false;
  if (!hadIo) return;
  notifyReaders();
  if (notify && callback_) callback_->msgIpcClosed(*this);
}

// Skipping the half-read message leaves the Io at a message boundary for its next user. Readers
// are not told.
Io* MsgIpc::detachIo() {
  skipRest();
  Io* io = ipc_.detachIo();
  attachStreams();
  stateFn_ = nullptr;
  haveCurrent_ = false;
  return io;
}

void MsgIpc::ipcWritable(Ipc&) {
  if (callback_) callback_->msgIpcWritable(*this);
}

// 0 when there is no output stream.
int MsgIpc::unsentBytes() const {
  return ipc_.out() ? ipc_.out()->bytesPending() : 0;
}

// Always notifies, unlike close(), since a connection existed to be shut down.
void MsgIpc::ipcClosed(Ipc&) {
  attachStreams();
  stateFn_ = nullptr;
  haveCurrent_ = false;
  notifyReaders();
  if (callback_) callback_->msgIpcClosed(*this);
}

void MsgIpc::ipcError(Ipc&, const plat::Exception& e) {
  if (callback_) callback_->msgIpcError(*this, e);
}

}  // namespace io
