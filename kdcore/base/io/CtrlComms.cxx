/*
 * Keeps a table of named readers and owns one MsgIpc per accepted connection. accept builds the
 * channel, copies every reader onto it and only then hands it the connection. addReader and both
 * remove calls change the table and every open channel alike. msgIpcClosed drops a channel when it
 * reports closing.
 */
#include <io/CtrlComms.h>

#include <plat/LogSrc.h>

#include <algorithm>

namespace io {

namespace {
plat::LogSrc vlog("CtrlComms");
}

CtrlComms::~CtrlComms() {
  // The owned channels are destroyed here in the destructor body, before any member is torn down.
  connections_.clear();
}

void CtrlComms::addReader(const char* name, MsgIpc::Reader* reader) {
  readers_[plat::String(name)] = reader;
  for (auto& ipc : connections_)
    ipc->addReader(name, reader);
}

void CtrlComms::removeReader(MsgIpc::Reader* reader) {
  // Removes every name mapped to this reader, not only the first.
  std::erase_if(readers_, [reader](const auto& entry) { return entry.second == reader; });
  for (auto& ipc : connections_)
    ipc->removeReader(reader);
}

void CtrlComms::removeReaderByName(const char* name) {
  readers_.erase(plat::String(name));
  for (auto& ipc : connections_)
    ipc->removeReaderByName(name);
}

bool CtrlComms::hasConnection(const MsgIpc* ipc) const {
  return std::any_of(connections_.begin(), connections_.end(),
                     [ipc](const auto& c) { return c.get() == ipc; });
}

void CtrlComms::accept(Io* io) {
  vlog.info("connected: %s", io->getDescription());
  std::unique_ptr<MsgIpc> ipc;
  try {
    ipc = std::make_unique<MsgIpc>(this, "CtrlComms", false, true);
    ipc->replyBadMsg = true;
  } catch (plat::Exception& e) {
    // A channel that cannot be built leaves the connection shut down and never recorded.
    vlog.error("%s", e.str());
    io->shutdown(false, false);
    return;
  }
  MsgIpc* channel = ipc.get();
  connections_.push_back(std::move(ipc));
  for (auto& [name, reader] : readers_)
    channel->addReader(name.c_str(), reader);
  // Last: the channel may hear from its connection, and close, from here on.
  channel->accept(io);
}

void CtrlComms::msgIpcClosed(MsgIpc& ipc) {
  auto it = std::find_if(connections_.begin(), connections_.end(),
                         [&ipc](const auto& c) { return c.get() == &ipc; });
  // A channel not held here, for example one already removed, is ignored.
  if (it == connections_.end()) return;
  // The channel is deleted from within its own close notification: nothing touches it after.
  std::unique_ptr<MsgIpc> gone = std::move(*it);
  connections_.erase(it);
}

}  // namespace io
