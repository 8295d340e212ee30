/*
 * Runs the file-transfer extension over a local framed link. ProxyExtension turns each accepted io
 * into a ProxyConn and keeps it in a list. The ProxyConn reads framed messages through a
 * three-state reader that passes each body to the extension, and it writes through a
 * ProxyMsgWriter that frames every extension message. When a link ends, ioShutdown asks the
 * extension to close the connection: it is moved to a closing list and detached, and a zero-delay
 * timer deletes that list. A connection is therefore never deleted inside its own io callbacks.
 */
#include <ft/ProxyExtension.h>

#include <os/NamedPipe.h>
#include <rdr/Exception.h>
#include <rdr/OutStream.h>

#include <plat/Assertion.h>
#include <plat/Exception.h>
#include <plat/LogSrc.h>

namespace ft {

namespace {

plat::LogSrc& vlog() {
  static plat::LogSrc log("FtProxyConn");
  return log;
}

}  // namespace

// --- ProxyMsgWriter --------------------------------------------------------------------------

ProxyMsgWriter::ProxyMsgWriter(rfb::Connection* conn, rdr::OutStream* underlying)
    : rfb::MsgWriter(conn, nullptr), framed(std::make_unique<rdr::OutStreamV4>(underlying)) {
  // Points the base writer's stream at the framed stream, so whatever the base writes lands inside
  // the current frame.
  os = framed.get();
}

ProxyMsgWriter::~ProxyMsgWriter() = default;

rdr::OutStream& ProxyMsgWriter::startExtensionMsg(const char*) {
  // The name is not written: each frame holds one extension message with no header, so the message
  // is started as type -1, the only type startMsg accepts.
  return startMsg(-1);
}

int ProxyMsgWriter::extensionMsgSpace(const char*) {
  // The room left in the current frame is the limit for a message body.
  return framed->spaceLeft();
}

rdr::OutStream& ProxyMsgWriter::startMsg(int type) {
  PLAT_ASSERT_MSG(type == -1, "type == -1");
  framed->startMsg();
  return *framed;
}

void ProxyMsgWriter::endMsg(bool flush) {
  framed->endMsg(flush);
}

// --- ProxyConn -------------------------------------------------------------------------------

ProxyConn::ProxyConn(ProxyExtension* ext_, io::Io* io) : rfb::Connection(nullptr), ext(ext_) {
  framedIn = std::make_unique<rdr::InStreamV4>();
  // The link has no negotiation: the peer has the extension, and extensions run from the start.
  peerExts.insert(plat::String(Extension::kName));
  extensionState = 2;
  accept(io);
  io->setHandler(this, true);
  // inStream is only known after accept(io), so the framed reader is attached here and not at its
  // creation.
  framedIn->setUnderlying(inStream);
  // No writer yet, so enabling writes nothing: only extension messages cross the link.
  setExtensionEnabled(ext, true);
  // Only from here on is there a writer, so later extension messages go out framed.
  writer = std::make_unique<ProxyMsgWriter>(this, outStream);
  ext->getUploadManager(this);
  ext->getDownloadManager(this);
}

ProxyConn::~ProxyConn() {
  // closeConnection also calls detach before the reaper deletes the connection, so detach may run
  // twice on one connection.
  detach();
}

void ProxyConn::detach() {
  // Without a writer the extension's removal writes nothing on the link.
  writer.reset();
  removeAllExtensions();
  transport.setShutdownFlags(false, false);
  transport.reset();
  // Cleared together with the transport, so nothing reads or writes through the streams of an io
  // that is going away.
  inStream = nullptr;
  outStream = nullptr;
}

const char* ProxyConn::stateName(ReadState s) {
  switch (s) {
    case ReadState::waitMsg:
      return "waitMsg";
    case ReadState::readPdu:
      return "readPdu";
    case ReadState::finishMsg:
      return "finishMsg";
  }
  // Only reached for a value outside the enumeration.
  return "?";
}

// A false result from startMsg or readMsg leaves the state unchanged, so the same step runs again
// when more data arrives.
bool ProxyConn::readStep() {
  switch (state) {
    case ReadState::waitMsg:
      if (!framedIn->startMsg(false)) return false;
      state = ReadState::readPdu;
      break;
    case ReadState::readPdu:
      if (!ext->readMsg(*framedIn, this)) return false;
      state = ReadState::finishMsg;
      break;
    case ReadState::finishMsg:
      // One PDU per framed message; anything behind it is dropped.
      framedIn->skipMsg();
      framedIn->endMsg();
      state = ReadState::waitMsg;
      break;
  }
  // Set only after a step has succeeded, so the marked point is always a step boundary.
  framedIn->setCheckpoint();
  return true;
}

void ProxyConn::ioReadable(io::Io* io) {
  try {
    // The transport is checked before each step because handling a message can detach this
    // connection.
    while (transport && readStep()) {
    }
  } catch (rdr::BlockException&) {
  } catch (rdr::EndOfStream& e) {
    // Between messages, with no byte of the next one come, the peer's close is the link's end.
    if (state == ReadState::waitMsg && inStream && inStream->nUnread() == 0)
      vlog().debug("Link closed by the peer");
    else
      vlog().error("%s (in state %s)", e.str(), stateName(state));
    // In both cases the link is shut down. The resulting ioShutdown notification then takes the
    // connection out of the extension.
    io->shutdown(false, true);
  } catch (plat::Exception& e) {
    vlog().error("%s (in state %s)", e.str(), stateName(state));
    io->shutdown(false, true);
  }
}

void ProxyConn::ioWritable(io::Io*) {
  try {
    // Lets the extension write whatever it has queued for this connection now that the link can
    // take more.
    ext->connWritable(this);
  } catch (plat::Exception& e) {
    vlog().error("%s", e.str());
    // Checked because a shutdown notification may already have released the transport.
    if (transport) transport->shutdown(false, true);
  }
}

void ProxyConn::ioShutdown(io::Io*) {
  // The io deletes itself once this returns.
  transport.release();
  inStream = nullptr;
  outStream = nullptr;
  // Comes last because it detaches the connection and hands it to the reaper. The object survives
  // until the timer fires.
  ext->closeConnection(this);
}

// --- ProxyExtension --------------------------------------------------------------------------

ProxyExtension::ProxyExtension() = default;

ProxyExtension::~ProxyExtension() {
  // Every connection ends up in closing, and clearing it deletes them now rather than on the
  // timer.
  closeAllConnections();
  closing.clear();
}

void ProxyExtension::accept(io::Io* io) {
  // Kept in conns until its link ends.
  conns.push_back(std::make_unique<ProxyConn>(this, io));
}

bool ProxyExtension::connectPipe(const char* pipeName, uint64_t nonce) {
  os::NamedPipeIo* io;
  try {
    // A failure to open throws; the pipe is not retried.
    io = new os::NamedPipeIo(pipeName);
  } catch (plat::Exception& e) {
    vlog().error("%s", e.str());
    return false;
  }
  // The nonce is written and flushed before the connection exists, so it precedes every framed
  // message.
  io->getOutStream()->writeU64(nonce);
  io->getOutStream()->flush();
  accept(io);
  return true;
}

void ProxyExtension::closeConnection(ProxyConn* conn) {
  for (auto i = conns.begin(); i != conns.end();) {
    if (i->get() == conn) {
      // Moved rather than destroyed: this can run inside the connection's own ioShutdown, so
      // deletion waits for the timer.
      closing.push_back(std::move(*i));
      i = conns.erase(i);
    } else {
      ++i;
    }
  }
  conn->detach();
  // A zero delay runs the reaper on the next pass of the loop.
  reaper.start(0);
}

void ProxyExtension::closeAllConnections() {
  // Each call removes the front entry, so the loop ends once conns is empty.
  while (!conns.empty())
    closeConnection(conns.front().get());
}

bool ProxyExtension::timerFired(plat::Timer*) {
  // Deletes every connection closed since the last pass.
  closing.clear();
  return false;
}

}  // namespace ft
