#include <smisc/CtrlComms.h>

#include <smisc/CtrlMsgs.h>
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
  const char* user = score::mode() == score::kModeService ? "kivservice" : nullptr;
  plat::DString name = os::makeObjectName("CtrlComms", user, nullptr, instanceId, instanceSeq);
  return plat::String(name.c_str());
}

// --- SModuleCtrlCommsListen -------------------------------------------------------------------

SModuleCtrlCommsListen::SModuleCtrlCommsListen(score::SModuleMgr* core) : SModule(core) {
  core->getCtrlComms()->addReader(ctrlmsg::kVerifyChannel, this);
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
    core->getCtrlComms()->listenName = name;
  } catch (plat::Exception& e) {
    logs::ctrlCommsListen.error("Not listening: %s", plat::ExceptionText(e).c_str());
  }
  return false;
}

bool SModuleCtrlCommsListen::processMsg(const char*, rdr::InStream&, io::MsgIpc& ipc) {
  auto* pipe = dynamic_cast<os::NamedPipeIo*>(ipc.io());
  PLAT_ASSERT(pipe);
  rdr::FramedOutStream& os = ctrlmsg::startChannelCreds(ipc);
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
  for (const char* name :
       {ctrlmsg::kChannelCreds, ctrlmsg::kGetConfigReply, ctrlmsg::kGetConnectionsReply})
    channel_->addReader(name, this);
  sendEmpty(ctrlmsg::kVerifyChannel);
  try {
    channel_->readMessage(ctrlmsg::kChannelCreds);
  } catch (plat::TimedOut&) {
    throw plat::TimedOut(
        plat::strFormat("Timed out waiting for response from %s", os::AppInfo::productName(true))
            .c_str());
  }
  PLAT_ASSERT(gotValidCreds_);
}

void CtrlCommsClientHelper::readReply(const char* expectedName) {
  channel_->readMessage(expectedName);
}

bool CtrlCommsClientHelper::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  if (strcmp(name, ctrlmsg::kChannelCreds) == 0) {
    os::namedPipeCredCheck(expectedServer_, body);
    gotValidCreds_ = true;
  } else if (strcmp(name, ctrlmsg::kGetConfigReply) == 0) {
    ctrlmsg::readConfigLines(body, config_);
  } else if (strcmp(name, ctrlmsg::kGetConnectionsReply) == 0) {
    ctrlmsg::readConnectionsReply(body, connections_);
  }
  return true;
}

void CtrlCommsClientHelper::sendEmpty(const char* name) {
  ctrlmsg::writeNoFields(*channel_, name);
}

void CtrlCommsClientHelper::disconnClient(const char* peerEndpoint, const char* localEndpoint) {
  score::uimsg::writeDisconnClient(*channel_, peerEndpoint, localEndpoint);
}

void CtrlCommsClientHelper::getConfig(const char* text) {
  ctrlmsg::writeGetConfig(*channel_, text);
}

void CtrlCommsClientHelper::getConnections() {
  sendEmpty(ctrlmsg::kGetConnections);
}

void CtrlCommsClientHelper::reload() {
  sendEmpty(ctrlmsg::kReload);
}

void CtrlCommsClientHelper::setConfig(const plat::ParamMap& values) {
  ctrlmsg::writeConfigLines(*channel_, ctrlmsg::kSetConfig, values);
}

void CtrlCommsClientHelper::showStatus() {
  sendEmpty(ctrlmsg::kShowStatus);
}

void CtrlCommsClientHelper::showStatusDialog() {
  sendEmpty(ctrlmsg::kShowStatusDialog);
}

void CtrlCommsClientHelper::stop() {
  sendEmpty(ctrlmsg::kStop);
}

}  // namespace smisc
