/*
 * Implements the server's end of "Ui". UiCommsWriter turns each server notice into one uimsg write
 * on the channel it was given. UiComms owns that channel and hands its address to the writer base.
 * It registers as the reader of the user interface's requests when built and unregisters when
 * destroyed, and passes each request to the core by name. SFeatureState gathers feature flags for
 * one bulk "updateFeatures". attachUi gives a launched user interface's connection to the channel
 * and then sends the program's file name.
 */
#include <score/UiComms.h>

#include <score/KivServerCore.h>
#include <score/Mode.h>
#include <score/ScoreTexts.h>

#include <svr/SConn.h>
#include <svr/SServerRfb.h>

#include <os/ExePath.h>
#include <rdr/Exception.h>

#include <algorithm>
#include <cstring>

namespace score {

namespace {

const char* orEmpty(const char* s) {
  return s ? s : "";
}

}  // namespace

// --- SFeatureState ----------------------------------------------------------------------------

void SFeatureState::set(const char* name, bool effective, bool switched) {
  // Assignment overwrites an earlier entry of the same name, so the last set wins; the map keeps
  // names in order, and entries() hands that order on.
  entries_[plat::String(name)] = {effective, switched};
}

std::vector<uimsg::FeatureEntry> SFeatureState::entries() const {
  std::vector<uimsg::FeatureEntry> out;
  for (const auto& [name, flags] : entries_)
    out.push_back({name, flags.effective, flags.switched});
  return out;
}

// --- UiCommsWriter ----------------------------------------------------------------------------

void UiCommsWriter::desktopStarted(bool started) {
  uimsg::writeFlagMsg(*channel_, uimsg::kDesktopStarted, started);
}

void UiCommsWriter::addRemConn(const ConnectionInfo& info, bool added) {
  uimsg::writeAddRemConn(*channel_, info, added);
}

void UiCommsWriter::updateFeatures(const feature::FeatureManager& manager) {
  uimsg::writeUpdateFeatures(*channel_, manager);
}

void UiCommsWriter::updateFeatures(const SFeatureState& state) {
  uimsg::writeUpdateFeatures(*channel_, state.entries());
}

void UiCommsWriter::showStatusDialog() {
  uimsg::writeNoFields(*channel_, uimsg::kShowStatusDialog);
}

void UiCommsWriter::showOptions(const char* page) {
  uimsg::writeTextMsg(*channel_, uimsg::kShowOptions, page);
}

void UiCommsWriter::setServerExe(const char* name) {
  uimsg::writeTextMsg(*channel_, uimsg::kSetServerExe, name);
}

void UiCommsWriter::updateCoreStatus(const uint8_t abcd[4], int32_t e, int32_t f) {
  uimsg::CoreStatus status;
  // Exactly four bytes are copied, so abcd must hold at least four.
  std::copy(abcd, abcd + 4, status.abcd);
  status.e = e;
  status.f = f;
  uimsg::writeUpdateCoreStatus(*channel_, status);
}

void UiCommsWriter::updatePrivacyStatus(bool on) {
  uimsg::writeFlagMsg(*channel_, uimsg::kUpdatePrivacyStatus, on);
}

void UiCommsWriter::resolveEvent(const char* eventName) {
  uimsg::writeTextMsg(*channel_, uimsg::kResolveEvent, eventName);
}

// --- UiComms ----------------------------------------------------------------------------------

UiComms::UiComms(KivServerCore* core)
    : UiCommsWriter(&channel_), core_(core), channel_(this, "Ui", false, false) {
  // A reader is registered per message name; anything else arriving on "Ui" does not reach this
  // object.
  for (const char* name : {uimsg::kDisconnClient, uimsg::kReload, uimsg::kUiLocale,
                           uimsg::kUpdateStatus, uimsg::kUiActivated, uimsg::kRequestOptions})
    channel_.addReader(name, this);
  // In service mode "quit" is never registered, so the user interface cannot shut the core down
  // that way.
  if (mode() != kModeService) channel_.addReader(uimsg::kQuit, this);
}

UiComms::~UiComms() {
  // Unregisters this object so the channel keeps no reader pointer to it once it is gone.
  channel_.removeReader(this);
}

bool UiComms::processMsg(const char* name, rdr::InStream& body, io::MsgIpc&) {
  logs::uiComms.debug("Received message from UI: %s", name);
  if (strcmp(name, uimsg::kDisconnClient) == 0) {
    uimsg::DisconnClient m;
    try {
      m = uimsg::readDisconnClient(body);
    } catch (rdr::BlockException&) {
      // False only for an incomplete body (rdr::BlockException): the channel then reads the
      // message again from its start. Every other case, unknown names included, returns true.
      return false;
    }
    core_->disconnectClient(m.peerEndpoint.c_str(), m.localEndpoint.c_str());
  } else if (strcmp(name, uimsg::kUiLocale) == 0) {
    plat::String locale;
    try {
      locale = uimsg::readTextMsg(body);
    } catch (rdr::BlockException&) {
      return false;
    }
    // The locale changes only after the whole text was read, so an incomplete message leaves the
    // old one in place.
    locale_ = std::move(locale);
    // c_str() can be null before the first report, hence orEmpty.
    logs::uiComms.debug("Got UI locale '%s'", orEmpty(locale_.c_str()));
    core_->localeChanged();
  } else if (strcmp(name, uimsg::kReload) == 0) {
    core_->reload();
  } else if (strcmp(name, uimsg::kUpdateStatus) == 0) {
    core_->updateStatus();
  } else if (strcmp(name, uimsg::kUiActivated) == 0) {
    core_->uiActivated();
  } else if (strcmp(name, uimsg::kRequestOptions) == 0) {
    core_->reload();
    // The null page goes out as empty text, which UiMsgs.h reads as no page.
    showOptions(nullptr);
  } else if (strcmp(name, uimsg::kQuit) == 0) {
    core_->shutdown(nullptr);
  }
  return true;
}

void UiComms::msgIpcClosed(io::MsgIpc& ipc) {
  // Forwarded only when a callback was set; with null nobody hears of the close.
  if (closedCallback_) closedCallback_->msgIpcClosed(ipc);
}

void UiComms::sendConnection(const svr::SConn& conn, bool added) {
  addRemConn(ConnectionInfo(conn), added);
}

void UiComms::sendActiveConnections() {
  svr::SServerRfb* server = core_->getServer();
  // Without a server nothing is sent.
  if (!server) return;
  for (svr::SConn* conn : server->getActiveConns())
    sendConnection(*conn, true);
}

void UiComms::attachUi(io::Io* io) {
  // Accepting first puts the following "setServerExe" on the new connection.
  channel_.accept(io);
  // The program's file name, without a ".exe" a Windows peer would expect to see cut.
  plat::String path = os::getModuleFileName(nullptr, false, false);
  // A null path gives a null base, which orEmpty turns into "". Example: "/opt/app/srv.exe" gives
  // base "srv.exe" with len 7.
  const char* base = path.c_str() ? strrchr(path.c_str(), '/') : nullptr;
  base = base ? base + 1 : orEmpty(path.c_str());
  const size_t len = strlen(base);
  // len must exceed 4, so a bare ".exe" is sent whole. "srv.exe" is cut to its first 3 bytes and
  // sent as "srv".
  const bool exe = len > 4 && strcmp(base + len - 4, ".exe") == 0;
  setServerExe(plat::String(base, static_cast<int>(exe ? len - 4 : len)).c_str());
}

}  // namespace score
