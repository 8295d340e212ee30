/*
 * Relays the file-operations protocol between each viewer connection and a helper process started
 * through the user helper, without reading the messages. SFopsExtViaHelper keeps one
 * SFopsConnProcess per connection, created at its first permitted message and destroyed when the
 * connection goes inactive or the relay is withdrawn. SFopsConnProcess starts the helper at the
 * first message; until the helper's channel connects it buffers whole viewer messages with their
 * end offsets, which launched() hands to SFopsProxy to replay in order, and later messages stream
 * through forwardToHelper. SFopsProxy also turns each "fops" message of the helper into one
 * "CFops" and passes session notifications to the UI process. SModuleFops decides again at each
 * configuration, user or lock change whether the relay extension is registered.
 */
#include <fops/SModuleFops.h>

#include <fops/FopsTexts.h>

#include <io/LogDestIpc.h>
#include <kdauth/SSession.h>
#include <os/ExePath.h>
#include <plat/CmdLine.h>
#include <rdr/Exception.h>
#include <rdr/FramedOutStream.h>
#include <rdr/InStream.h>
#include <rfb/MsgWriter.h>
#include <rfb/SConnection.h>
#include <score/Mode.h>
#include <svr/SConn.h>

#include <climits>
#include <cstring>

namespace fops {

// Left empty, launch() falls back to this program's own path followed by "-fopshelper".
std::vector<plat::String> helperCommandLine;

namespace {

plat::LogSrc& vlog = logs::sFopsConnProcess;

// The helpers' log records, written into the server's log.
plat::LogSrcViaIpc& helperLog() {
  // Built on first use; launched() attaches each helper's channel to it and the SFopsConnProcess
  // destructor calls attach with false for the same channel.
  static plat::LogSrcViaIpc log("Fops");
  return log;
}

// The message holds only its type as a short string; the result of sendCFops is ignored, so a
// connection that takes no more silently drops it.
void sendTypeOnly(FopsViewer* viewer, const char* type) {
  rdr::MemOutStream msg;
  msg.writeShortString(type);
  viewer->sendCFops(rdr::Span{msg.length(), msg.data()});
}

// The viewer connection of the RFB server.
class ConnViewer : public FopsViewer {
 public:
  explicit ConnViewer(rfb::Connection* conn) : conn_(conn) {}

  bool sendCFops(rdr::Span message) override {
    rfb::MsgWriter* writer = conn_->extensionWriter();
    // Without an extension writer the message is lost, not queued.
    if (!writer) return false;
    writer->startExtensionMsg("CFops").writeBytes(message.data, message.length);
    writer->endMsg(true);
    return true;
  }
  plat::String displayName() override {
    // A connection that is not an SConnection, or has no session, gets an empty name.
    auto* sconn = dynamic_cast<rfb::SConnection*>(conn_);
    const kdauth::SSession* session = sconn ? sconn->getSession() : nullptr;
    return plat::String(session ? session->userName() : "");
  }

 private:
  rfb::Connection* conn_;
};

// Copies what has arrived of the message into out, committing the stream after each piece so
// that a would-block resumes behind it; true at the message's end.
bool copyAvailable(rdr::InStream& in, rdr::OutStream* out, int* budget = nullptr) {
  for (;;) {
    try {
      // atEnd can throw BlockException when it needs more bytes to decide; that counts as "not yet
      // at the end".
      if (in.atEnd()) return true;
    } catch (rdr::BlockException&) {
      return false;
    }
    int n = in.available(INT_MAX, false);
    if (n == 0) return false;
    if (budget) {
      // Checked before any byte is copied, so an overflowing piece is not written at all: with a
      // budget of 100 and 150 bytes available it throws and out is unchanged.
      if (n > *budget) throw plat::Exception("File transfer start buffer overflow");
      *budget -= n;
    }
    // A null out discards the bytes, which is how a message is drained.
    if (out) out->writeBytes(in.getPtr(), n);
    in.setptr(in.getPtr() + n);
    // Without the checkpoint, a later BlockException would rewind to before bytes that were
    // already written to out, and they would be copied twice.
    in.setCheckpoint();
  }
}

}  // namespace

bool mayTransferFiles(rfb::Connection* conn) {
  if (!params::shareFiles.getValue()) return false;
  auto* sconn = dynamic_cast<rfb::SConnection*>(conn);
  auto* session =
      sconn ? dynamic_cast<const kdauth::SSessionWithPerms*>(sconn->getSession()) : nullptr;
  // A session that is not an SSessionWithPerms never may transfer files.
  return session && session->permissions().granted('t');
}

void sendFopsFailed(FopsViewer* viewer) {
  // Exceptions are swallowed so that failure paths (launch failure, channel closed, start-buffer
  // overflow) can call this without throwing again.
  try {
    sendTypeOnly(viewer, "FopsFailed");
  } catch (const plat::Exception&) {
  }
}

// --- SFopsProxy ------------------------------------------------------------------------------

SFopsProxy::SFopsProxy(io::MsgIpc* helper, FopsViewer* viewer, io::MsgIpc* ui)
    : helper_(helper), viewer_(viewer), ui_(ui) {
  helper_->addReader("fops", this);
  helper_->addReader("fopsNotification", this);
}

bool SFopsProxy::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (strcmp(name, "fops") == 0) {
    // A helper message may arrive over several calls; buffer_ gathers it, it is sent as one
    // "CFops" only when whole, then cleared for the next.
    if (!copyAvailable(body, &buffer_)) return false;
    viewer_->sendCFops(rdr::Span{buffer_.length(), buffer_.data()});
    buffer_.clear();
    return true;
  }
  if (strcmp(name, "fopsNotification") == 0) {
    // Any nonzero byte is passed on as 1.
    uint8_t started = body.readU8() ? 1 : 0;
    // Without a connected UI process the notification is dropped, though its byte has been read.
    if (ui_ && ui_->connected()) {
      plat::String user = viewer_->displayName();
      rdr::FramedOutStream& out = ui_->writeMsg("fopsNotification");
      out.writeU8(started);
      out.writeString(user.c_str() ? user.c_str() : "");
      out.endMsg(true);
    }
  }
  return true;
}

bool SFopsProxy::forwardToHelper(rdr::InStream& in) {
  // open_ survives across calls so a viewer message arriving in pieces goes into one "fops" frame,
  // ended only at the viewer message's end; sendStartBuffer may leave it set, and this then
  // continues that partial message.
  if (!open_) open_ = &helper_->writeMsg("fops");
  if (!copyAvailable(in, open_)) return false;
  open_->endMsg(true);
  open_ = nullptr;
  return true;
}

void SFopsProxy::sendStartBuffer(rdr::Span bytes, const std::vector<int>& ends) {
  // The helper takes one request from each "fops" message: the viewer's messages keep their
  // bounds.
  int start = 0;
  // With ends {10, 25} and 40 bytes: "fops" messages of bytes 0–10 and 10–25 are sent, and 25–40
  // stay in an open message for forwardToHelper.
  for (int end : ends) {
    rdr::FramedOutStream& out = helper_->writeMsg("fops");
    out.writeBytes(bytes.data + start, end - start);
    out.endMsg(true);
    start = end;
  }
  if (start < bytes.length) {
    open_ = &helper_->writeMsg("fops");
    open_->writeBytes(bytes.data + start, bytes.length - start);
  }
}

// --- SFopsConnProcess ------------------------------------------------------------------------

SFopsConnProcess::SFopsConnProcess(std::unique_ptr<FopsViewer> viewer,
                                   score::UserHelper* userHelper, io::MsgIpc* ui)
    : helper_(this, "fopsConnProcess", false, true),
      viewer_(std::move(viewer)),
      ui_(ui),
      userHelper_(userHelper),
      proxy_(&helper_, viewer_.get(), ui) {
  // The helper ends when its channel does.
  helper_.closeOnDestroy = true;
}

SFopsConnProcess::~SFopsConnProcess() {
  // Undoes the attach made in launched() while helper_ still exists.
  helperLog().attach(&helper_, false);
}

bool SFopsConnProcess::processMsg(rdr::InStream& in) {
  // Decided only at a message's start: a continuation call keeps the route chosen for its message.
  if (!inMessage_) {
    dropping_ = false;
    // Not while launching, so messages that arrive during a launch do not start a second one.
    if (!helper_.connected() && !launching_) {
      launch();
      // A launch that failed at once takes this message with it.
      dropping_ = !helper_.connected() && !launching_;
    }
  }
  inMessage_ = true;
  bool done;
  if (dropping_) {
    done = copyAvailable(in, nullptr);
  } else if (helper_.connected()) {
    // If the helper connected while this message was half-buffered, launched() left its start open
    // in the proxy and this call continues it.
    done = proxy_.forwardToHelper(in);
  } else {
    done = bufferStart(in);
  }
  if (done) inMessage_ = false;
  return done;
}

bool SFopsConnProcess::bufferStart(rdr::InStream& in) {
  // Recomputed from what is already buffered: with 4,000,000 bytes buffered against 4 << 20 =
  // 4,194,304, 194,304 bytes remain for the rest of this and later messages.
  int budget = kMaxStartBuffer - startBuffer_.length();
  try {
    if (!copyAvailable(in, &startBuffer_, &budget)) return false;
    // Only a whole message records an end; a partial one is recognised in sendStartBuffer by bytes
    // left after the last end.
    startEnds_.push_back(startBuffer_.length());
    return true;
  } catch (const plat::Exception& e) {
    vlog.error("%s: %d bytes", e.str(), startBuffer_.length());
    // Earlier whole messages are discarded too; dropping_ makes the continuation calls of this
    // message keep draining it.
    startBuffer_.clear();
    startEnds_.clear();
    dropping_ = true;
    sendFopsFailed(viewer_.get());
    return copyAvailable(in, nullptr);
  }
}

void SFopsConnProcess::launch() {
  // Set before the call so that launched() or launchFailed(), which clear it, leave the right
  // state if they run within it.
  launching_ = true;
  try {
    os::LaunchProcess::Config config;
    config.args = helperCommandLine;
    if (config.args.empty()) {
      config.args.push_back(os::getModuleFileName(nullptr, true, false));
      config.args.push_back(plat::String("-fopshelper"));
    }
    // A non-empty helperArgs value is split into extra trailing arguments.
    if (*params::helperArgs.getValue())
      plat::parseCmdLine(config.trailingArgs, params::helperArgs.getValue());
    userHelper_->launch(this, config);
  } catch (const plat::Exception& e) {
    // Errors while preparing or starting take the same path as a reported failure: buffers cleared
    // and the viewer told.
    launchFailed(userHelper_, e);
  }
}

void SFopsConnProcess::launched(score::UserHelper*, io::IoPtr io) {
  launching_ = false;
  helper_.accept(io.release());
  helperLog().attach(&helper_, true);
  vlog.debug("launch succeeded, initMsg length %d", startBuffer_.length());
  if (startBuffer_.length() > 0)
    proxy_.sendStartBuffer(rdr::Span{startBuffer_.length(), startBuffer_.data()}, startEnds_);
  startBuffer_.clear();
  startEnds_.clear();
}

void SFopsConnProcess::launchFailed(score::UserHelper*, const plat::Exception& e) {
  launching_ = false;
  // With launching_ false and no connection, the viewer's next message tries a new launch.
  startBuffer_.clear();
  startEnds_.clear();
  vlog.error("Launch failed: %s", plat::ExceptionText(e).c_str());
  sendFopsFailed(viewer_.get());
}

void SFopsConnProcess::msgIpcClosed(io::MsgIpc&) {
  vlog.info("File transfer process gone");
  sendFopsFailed(viewer_.get());
}

// --- SFopsExtViaHelper -----------------------------------------------------------------------

SFopsExtViaHelper::SFopsExtViaHelper(score::UserHelper* userHelper, io::MsgIpc* ui)
    : userHelper_(userHelper), ui_(ui) {}

SFopsExtViaHelper::~SFopsExtViaHelper() = default;

bool SFopsExtViaHelper::processMsg(rdr::InStream& is, rfb::Connection* conn) {
  if (!mayTransferFiles(conn)) return true;
  // operator[] inserts an empty entry on first use, filled just below.
  std::unique_ptr<SFopsConnProcess>& entry = conns_[conn];
  if (!entry)
    entry =
        std::make_unique<SFopsConnProcess>(std::make_unique<ConnViewer>(conn), userHelper_, ui_);
  if (auto* sconn = dynamic_cast<svr::SConn*>(conn)) sconn->restartInactivityTimer();
  return entry->processMsg(is);
}

void SFopsExtViaHelper::setActive(rfb::Connection* conn, bool active) {
  // Erasing destroys the SFopsConnProcess and with it its helper channel.
  if (!active) conns_.erase(conn);
}

void SFopsExtViaHelper::closeAll() {
  for (auto& [conn, process] : conns_) {
    // Connections that can no longer carry extension messages are skipped; their processes still
    // end in clear().
    if (!conn->extensionWriter()) continue;
    try {
      ConnViewer viewer(conn);
      sendTypeOnly(&viewer, "ClientClose");
    } catch (const plat::Exception& e) {
      vlog.debug("ClientClose not sent: %s", plat::ExceptionText(e).c_str());
    }
  }
  // Destroying every process ends every helper's channel.
  conns_.clear();
}

// --- SModuleFops -----------------------------------------------------------------------------

SModuleFops::SModuleFops(score::SModuleMgr* core)
    : score::SModule(core),
      legacyListener_(&params::useLegacyFileTransfer, this),
      relay_(core->getUserHelper(), core->getUiIpc()) {
  update();
}

SModuleFops::~SModuleFops() {
  // Viewers hear "ClientClose" and the helpers end before the extensions are unregistered.
  relay_.closeAll();
  if (relayOffered_) core->addRemoveExtension(&relay_, false);
  core->addRemoveExtension(&supported_, false);
}

void SModuleFops::sessionLocked(bool locked) {
  locked_ = locked;
  update();
}

void SModuleFops::update() {
  const bool legacy = params::useLegacyFileTransfer.getValue();
  // SFopsSupported stays announced whenever legacy transfer is off, even while the relay itself is
  // withdrawn, for example at a locked screen.
  core->addRemoveExtension(&supported_, !legacy);
  // With legacy off, ShareFiles on, a user logged on, DisableFileTransferAtLockScreen on and the
  // session locked, wanted is false.
  const bool wanted = !legacy && params::shareFiles.getValue() && score::isSessionUserLoggedOn() &&
                      !(params::disableAtLockScreen.getValue() && locked_);
  logs::sModuleFops.debug("File transfer relay %s", wanted ? "offered" : "withdrawn");
  if (wanted) {
    core->addRemoveExtension(&relay_, true);
  } else {
    relay_.closeAll();
    core->addRemoveExtension(&relay_, false);
  }
  // Lets the destructor unregister relay_ only when it is registered.
  relayOffered_ = wanted;
}

}  // namespace fops
