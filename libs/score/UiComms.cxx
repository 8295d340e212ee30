#include <score/UiComms.h>

#include <feature/Feature.h>
#include <score/KivServerCore.h>
#include <score/Mode.h>
#include <score/ScoreTexts.h>

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <kdauth/SSession.h>
#include <os/ExePath.h>
#include <plat/Assertion.h>
#include <rdr/Exception.h>

#include <cstring>

namespace score {

namespace {

const char* orEmpty(const char* s) {
  return s ? s : "";
}

bool same(const plat::String& a, const plat::String& b) {
  return strcmp(orEmpty(a.c_str()), orEmpty(b.c_str())) == 0;
}

}  // namespace

// --- ConnectionInfo ---------------------------------------------------------------------------

ConnectionInfo::ConnectionInfo(const svr::SConn& conn) {
  if (kdauth::SSessionWithPerms* s = conn.sessionWithPerms()) {
    userName = s->storedUserName();
    permissions = s->permissions().toString();
    extra = s->furtherText();
  }
  if (io::Io* io = conn.io()) {
    description = io->getDescription();
    peerName = io->getPeerName();
    localEndpoint = io->getLocalEndpoint();
  }
}

void ConnectionInfo::write(rdr::OutStream& os) const {
  for (const plat::String* s :
       {&userName, &description, &peerName, &localEndpoint, &permissions, &extra})
    os.writeShortString(s->c_str());
}

void ConnectionInfo::read(rdr::InStream& is) {
  for (plat::String* s : {&userName, &description, &peerName, &localEndpoint, &permissions, &extra})
    *s = is.readShortString();
}

bool ConnectionInfo::sameEndpoints(const ConnectionInfo& other) const {
  return same(peerName, other.peerName) && same(localEndpoint, other.localEndpoint);
}

int removeConnectionInfo(std::vector<ConnectionInfo>& list, const ConnectionInfo& info) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].sameEndpoints(info)) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      return static_cast<int>(i);
    }
  }
  return -1;
}

// --- SFeatureState ----------------------------------------------------------------------------

void SFeatureState::set(const char* name, bool effective, bool switched) {
  entries_[plat::String(name)] = {effective, switched};
}

void SFeatureState::updateFeatures(rdr::OutStream& os) const {
  PLAT_ASSERT(size() < 65536);
  os.writeU16(static_cast<uint16_t>(entries_.size()));
  for (const auto& [name, flags] : entries_) {
    os.writeShortString(name.c_str());
    os.writeU8(flags.effective);
    os.writeU8(flags.switched);
  }
}

// --- UiCommsWriter ----------------------------------------------------------------------------

void UiCommsWriter::desktopStarted(bool started) {
  rdr::FramedOutStream& os = channel_->writeMsg("desktopStarted");
  os.writeU8(started);
  os.endMsg(true);
}

void UiCommsWriter::addRemConn(const ConnectionInfo& info, bool added) {
  rdr::FramedOutStream& os = channel_->writeMsg("addRemConn");
  info.write(os);
  os.writeU8(added);
  os.endMsg(true);
}

void UiCommsWriter::updateFeatures(const feature::FeatureManager& manager) {
  const std::vector<feature::Feature*>& features = manager.features();
  PLAT_ASSERT(features.size() < 65536);
  rdr::FramedOutStream& os = channel_->writeMsg("updateFeatures");
  os.writeU16(static_cast<uint16_t>(features.size()));
  for (feature::Feature* f : features) {
    os.writeShortString(f->name());
    os.writeU8(f->isEnabled());
    os.writeU8(f->switchedOn());
  }
  os.endMsg(true);
}

void UiCommsWriter::updateFeatures(const SFeatureState& state) {
  rdr::FramedOutStream& os = channel_->writeMsg("updateFeatures");
  state.updateFeatures(os);
  os.endMsg(true);
}

void UiCommsWriter::showStatusDialog() {
  channel_->writeMsg("showStatusDialog").endMsg(true);
}

void UiCommsWriter::showOptions(const char* page) {
  rdr::FramedOutStream& os = channel_->writeMsg("showOptions");
  os.writeShortString(page ? page : "");
  os.endMsg(true);
}

void UiCommsWriter::setServerExe(const char* name) {
  rdr::FramedOutStream& os = channel_->writeMsg("setServerExe");
  os.writeShortString(name);
  os.endMsg(true);
}

void UiCommsWriter::updateCoreStatus(const uint8_t abcd[4], int32_t e, int32_t f) {
  rdr::FramedOutStream& os = channel_->writeMsg("updateCoreStatus");
  os.writeBytes(abcd, 4);
  os.writeS32(e);
  os.writeS32(f);
  os.endMsg(true);
}

void UiCommsWriter::updatePrivacyStatus(bool on) {
  rdr::FramedOutStream& os = channel_->writeMsg("updatePrivacyStatus");
  os.writeU8(on);
  os.endMsg(true);
}

void UiCommsWriter::resolveEvent(const char* eventName) {
  rdr::FramedOutStream& os = channel_->writeMsg("resolveEvent");
  os.writeShortString(eventName);
  os.endMsg(true);
}

// --- UiComms ----------------------------------------------------------------------------------

UiComms::UiComms(KivServerCore* core)
    : UiCommsWriter(&channel_), core_(core), channel_(this, "Ui", false, false) {
  for (const char* name :
       {"disconnClient", "reload", "uiLocale", "updateStatus", "uiActivated", "requestOptions"})
    channel_.addReader(name, this);
  if (mode() != kModeService) channel_.addReader("quit", this);
}

UiComms::~UiComms() {
  channel_.removeReader(this);
}

bool UiComms::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  logs::uiComms.debug("Received message from UI: %s", name);
  if (strcmp(name, "disconnClient") == 0) {
    plat::String peer, local;
    try {
      peer = body.readShortString();
      local = body.readShortString();
    } catch (rdr::BlockException&) {
      return false;
    }
    core_->disconnectClient(peer.c_str(), local.c_str());
  } else if (strcmp(name, "uiLocale") == 0) {
    plat::String locale;
    try {
      locale = body.readShortString();
    } catch (rdr::BlockException&) {
      return false;
    }
    locale_ = std::move(locale);
    logs::uiComms.debug("Got UI locale '%s'", orEmpty(locale_.c_str()));
    core_->localeChanged();
  } else if (strcmp(name, "reload") == 0) {
    core_->reload();
  } else if (strcmp(name, "updateStatus") == 0) {
    core_->updateStatus();
  } else if (strcmp(name, "uiActivated") == 0) {
    core_->uiActivated();
  } else if (strcmp(name, "requestOptions") == 0) {
    core_->reload();
    showOptions(nullptr);
  } else if (strcmp(name, "quit") == 0) {
    core_->shutdown(nullptr);
  }
  return true;
}

void UiComms::msgIpcClosed(io::MsgIpc& ipc) {
  if (closedCallback_) closedCallback_->msgIpcClosed(ipc);
}

void UiComms::sendConnection(const svr::SConn& conn, bool added) {
  addRemConn(ConnectionInfo(conn), added);
}

void UiComms::sendActiveConnections() {
  svr::SServerRfb* server = core_->getServer();
  if (!server) return;
  for (svr::SConn* conn : server->getActiveConns())
    sendConnection(*conn, true);
}

void UiComms::attachUi(io::Io* io) {
  channel_.accept(io);
  // The program's file name, without a ".exe" a Windows peer would expect to see cut.
  plat::String path = os::getModuleFileName(nullptr, false, false);
  const char* base = path.c_str() ? strrchr(path.c_str(), '/') : nullptr;
  base = base ? base + 1 : orEmpty(path.c_str());
  const size_t len = strlen(base);
  const bool exe = len > 4 && strcmp(base + len - 4, ".exe") == 0;
  setServerExe(plat::String(base, static_cast<int>(exe ? len - 4 : len)).c_str());
}

}  // namespace score
