/*
 * Sets up the control pipe from both ends. The listening module registers for "verifyChannel",
 * creates its pipe listener on a zero-delay timer, and answers each verifyChannel with the pipe's
 * credentials. The client opens the pipe expecting a given server account, sends verifyChannel,
 * and blocks until the credentials arrive and pass namedPipeCredCheck. After that, each command is
 * one message, and replies read with readReply land in config_ or connections_.
 */
#include <smisc/CtrlComms.h>

#include <smisc/SmiscTexts.h>

#include <score/Mode.h>

#include <io/CtrlComms.h>
#include <loc/Format.h>
#include <loc/Localize.h>
#include <os/AppInfo.h>
#include <os/PipePair.h>
#include <plat/Assertion.h>
#include <plat/DString.h>
#include <plat/XmlConfig.h>

#include <cstring>

namespace smisc {

plat::String ctrlCommsPipeName(int instanceId, int instanceSeq) {
  // A null user leaves that part of the name to os::makeObjectName.
  const char* user = score::mode() == score::kModeService ? "kivservice" : nullptr;
  plat::DString name = os::makeObjectName("CtrlComms", user, nullptr, instanceId, instanceSeq);
  return plat::String(name.c_str());
}

// --- SModuleCtrlCommsListen -------------------------------------------------------------------

SModuleCtrlCommsListen::SModuleCtrlCommsListen(score::SModuleMgr* core) : SModule(core) {
  core->getCtrlComms()->addReader("verifyChannel", this);
  startTimer_.start(0);
}

SModuleCtrlCommsListen::~SModuleCtrlCommsListen() {
  core->getCtrlComms()->removeReader(this);
}

bool SModuleCtrlCommsListen::timerFired(plat::Timer*) {
  try {
    plat::String name = ctrlCommsPipeName(core->getInstanceId(), core->getInstanceSeq());
    os::PipeServerParams params;
    params.name = name;
    params.instances = 3;
    params.joinExisting = false;
    params.bufferSize = 4096;
    auto listener = std::make_unique<os::NamedPipeListener>(std::move(params));
    listener->setAcceptor(core->getCtrlComms());
    listener_ = std::move(listener);
    logs::ctrlCommsListen.info("listening on %s", name.c_str());
    // listenName is set only after the listener exists, so it always names a pipe being listened
    // on.
    core->getCtrlComms()->listenName = name;
  } catch (plat::Exception& e) {
    // On failure listener_ stays null, and listening() reports false.
    logs::ctrlCommsListen.error("Not listening: %s", plat::ExceptionText(e).c_str());
  }
  return false;
}

bool SModuleCtrlCommsListen::processMsg(const char*, rdr::InStream&, io::MsgIpc& ipc) {
  // The reply needs the pipe's own credential call, so this channel must run over a named pipe.
  auto* pipe = dynamic_cast<os::NamedPipeIo*>(ipc.io());
  PLAT_ASSERT(pipe);
  rdr::FramedOutStream& os = ipc.writeMsg("channelCreds");
  pipe->namedPipeCredSend(&os);
  os.endMsg(true);
  return true;
}

// --- CtrlCommsClientHelper --------------------------------------------------------------------

CtrlCommsClientHelper::CtrlCommsClientHelper()
    : expectedServer_(score::mode() == score::kModeService ? os::Sid::localSystem()
                                                           : os::Sid::processUser()) {
  plat::String name = ctrlCommsPipeName(0, 0);
  try {
    open(name.c_str(), kTimeoutMs);
  } catch (plat::Exception& e) {
    // Translations are registered only on this path, just before the failure text is built;
    // failures from verify pass through untranslated.
    registerTranslations();
    throw plat::Exception(
        "%s", loc::formatText(loc::trRaw("smisc_ctrlcomms_contact_failed"), e.str()).c_str());
  }
  verify();
}

CtrlCommsClientHelper::CtrlCommsClientHelper(const char* pipeName, const os::Sid& expectedServer,
                                             int timeoutMs)
    : expectedServer_(expectedServer) {
  open(pipeName, timeoutMs);
  verify();
}

CtrlCommsClientHelper::~CtrlCommsClientHelper() {
  if (channel_) channel_->removeReader(this);
}

void CtrlCommsClientHelper::open(const char* pipeName, int timeoutMs) {
  plat::String sid = expectedServer_.toString();
  auto* io = new os::NamedPipeIo(pipeName, sid.c_str());
  io->setTimeout(timeoutMs);
  channel_ = std::make_unique<io::MsgIpc>(nullptr, "CtrlCommsClient", true, false);
  channel_->accept(io);
}

void CtrlCommsClientHelper::verify() {
  // Readers are added before the request is sent, so the reply finds its handler; processMsg sorts
  // out the three names.
  for (const char* name : {"channelCreds", "getConfigReply", "getConnectionsReply"})
    channel_->addReader(name, this);
  sendEmpty("verifyChannel");
  try {
    // Blocks until channelCreds is read; a timeout is rethrown with the product's name.
    channel_->readMessage("channelCreds");
  } catch (plat::TimedOut&) {
    throw plat::TimedOut(
        plat::strFormat("Timed out waiting for response from %s", os::AppInfo::productName(true))
            .c_str());
  }
  // gotValidCreds_ becomes true only after namedPipeCredCheck returns, so reaching here without it
  // means channelCreds was never handled.
  PLAT_ASSERT(gotValidCreds_);
}

void CtrlCommsClientHelper::readReply(const char* expectedName) {
  channel_->readMessage(expectedName);
}

bool CtrlCommsClientHelper::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (strcmp(name, "channelCreds") == 0) {
    os::namedPipeCredCheck(expectedServer_, body);
    gotValidCreds_ = true;
  } else if (strcmp(name, "getConfigReply") == 0) {
    readConfigReply(body, config_);
  } else if (strcmp(name, "getConnectionsReply") == 0) {
    readConnectionsReply(body, connections_);
  }
  // Every registered name counts as handled, and each reply's values replace the previous ones.
  return true;
}

void CtrlCommsClientHelper::readConfigReply(rdr::InStream& body, plat::ParamMap& out) {
  out.clear();
  plat::DString line;
  while (!body.atEnd()) {
    line.clear();
    const char* value = plat::readParamLine(body, line);
    // A null line is treated as an empty name.
    const char* name = line.c_str() ? line.c_str() : "";
    // A line without '=' is skipped when empty and refused otherwise. For example, "a=1" sets a to
    // "1", an empty line passes, and "abc" throws. A repeated name keeps its last value.
    if (!value) {
      if (*name) throw plat::ProtocolError("getConfigReply: line without '='");
      continue;
    }
    out[plat::String(name)] = plat::String(value);
  }
}

void CtrlCommsClientHelper::readConnectionsReply(rdr::InStream& body,
                                                 std::vector<score::ConnectionInfo>& out) {
  // The count is a u16, at most 65535, so n * 6 cannot overflow int. For example, n = 1000
  // reserves only when 6000 or more bytes are unread.
  const int n = body.readU16();
  out.clear();
  // Each record needs six bytes at least: a count the body cannot hold reserves nothing.
  if (n * 6 <= body.nUnread()) out.reserve(n);
  for (int i = 0; i < n; ++i) {
    score::ConnectionInfo info;
    info.read(body);
    out.push_back(std::move(info));
  }
}

void CtrlCommsClientHelper::sendEmpty(const char* name) {
  // An empty body: the message name alone carries the command.
  channel_->writeMsg(name).endMsg(true);
}

void CtrlCommsClientHelper::disconnClient(const char* peerEndpoint, const char* localEndpoint) {
  rdr::FramedOutStream& os = channel_->writeMsg("disconnClient");
  os.writeShortString(peerEndpoint);
  os.writeShortString(localEndpoint);
  os.endMsg(true);
}

void CtrlCommsClientHelper::getConfig(const char* text) {
  rdr::FramedOutStream& os = channel_->writeMsg("getConfig");
  os.writeShortString(text);
  os.endMsg(true);
}

void CtrlCommsClientHelper::getConnections() {
  sendEmpty("getConnections");
}

void CtrlCommsClientHelper::reload() {
  sendEmpty("reload");
}

void CtrlCommsClientHelper::setConfig(const plat::ParamMap& values) {
  // Values travel escaped; a name has no escape, so one that would end its line or its name
  // cannot be sent at all.
  for (const auto& [name, value] : values) {
    if (!name.c_str() || !*name.c_str() || strpbrk(name.c_str(), "\r\n=\\"))
      throw plat::Exception("setConfig: invalid setting name");
  }
  // Every name was checked before writeMsg, so a refused map sends no message at all.
  rdr::FramedOutStream& os = channel_->writeMsg("setConfig");
  plat::writeParamLines(os, values);
  os.endMsg(true);
}

void CtrlCommsClientHelper::showStatus() {
  sendEmpty("showStatus");
}

void CtrlCommsClientHelper::showStatusDialog() {
  sendEmpty("showStatusDialog");
}

void CtrlCommsClientHelper::stop() {
  sendEmpty("stop");
}

}  // namespace smisc
