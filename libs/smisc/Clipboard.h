// Clipboard exchange between the viewers and the user's desktop, which runs through the
// user-interface process: the server module takes every viewer's clipboard text out of the
// input chain and sends it to the user interface ("clientCutText"), and hands the texts the user
// interface reports ("serverCutText") to the viewers; the user-interface side puts received
// texts on the local clipboard and reports local changes while the desktop is started and
// clipboard exchange is wanted. Texts from the other process are read in pieces and capped at
// _MaxClipboardIpcLength, the cap of every clipboard text (ui/ClipboardText.h): a longer (or
// negative) length is a protocol error on the channel.

#pragma once

#include <score/SModule.h>

#include <io/MsgIpc.h>
#include <rdr/ByteReader.h>
#include <rfb/InputHandler.h>
#include <ui/ClipboardMonitor.h>
#include <ui/Notifier.h>

#include <memory>

namespace smisc {

// The clipboard's messages on the core's "Ui" channel.
namespace clipmsg {
// Server to user interface: a viewer's text (a cut text), and whether the clipboard is shared
// at all (one flag).
inline constexpr char kClientCutText[] = "clientCutText";
inline constexpr char kEnableClipboard[] = "enableClipboard";
// User interface to server: the desktop's text (a cut text).
inline constexpr char kServerCutText[] = "serverCutText";
}  // namespace clipmsg

void writeEnableClipboard(io::MsgIpc& channel, bool enabled);
bool readEnableClipboard(rdr::InStream& body);

// Reads "<u32 length><bytes>" bodies in pieces, refusing lengths over the cap.
class CutTextReader {
 public:
  // The whole text, or {0, null} while it is incomplete. Throws plat::ProtocolError for a
  // length over _MaxClipboardIpcLength.
  rdr::Span read(rdr::InStream& body, const char* msgName);
  // Ends a completed read, or drops a partial one.
  void reset() { bytes_.reset(); }

 private:
  rdr::ByteReader bytes_;
};

// Writes a clipboard message: u32 length, then the bytes.
void writeCutText(io::MsgIpc& channel, const char* name, const void* data, int length);

class SModuleClipboard : public score::SModule,
                         public rfb::InputFilter,
                         private io::MsgIpc::Reader {
 public:
  explicit SModuleClipboard(score::SModuleMgr* core);
  ~SModuleClipboard() override;

  void updateStatus(score::SModuleMgr* core) override;
  void uiStarted(bool started) override;
  // Goes to the user interface only, never on to the desktop.
  void clientCutText(rfb::WireText text) override;

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;

  io::MsgIpc* channel_;
  CutTextReader reader_;
};

// The user-interface side: the local clipboard's monitor, on while the desktop is started and
// the server wants clipboard exchange. A local text too long to share is not sent; the user is
// told so through the notifier.
class SUiClipboard : private io::MsgIpc::Reader, public ui::ClipboardMonitor::Callback {
 public:
  // displayName null or empty: $DISPLAY. notifier: the user interface's (may be null).
  explicit SUiClipboard(io::MsgIpc* channel, const char* displayName = nullptr,
                        ui::Notifier* notifier = nullptr);
  ~SUiClipboard() override;

  void setDesktopStarted(bool started);
  bool monitoring() const { return monitoring_; }

  // ui::ClipboardMonitor::Callback
  void clipboardChanged(int length, const char* text) override;
  void clipboardTooLong(int64_t length, int limit) override;

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void updateMonitoring();

  io::MsgIpc* channel_;
  CutTextReader reader_;
  bool serverEnabled_ = false;
  bool desktopStarted_ = false;
  bool monitoring_ = false;
  ui::Notifier* notifier_;
  std::unique_ptr<ui::Notifier::Notification> tooLong_;
  ui::ClipboardMonitor monitor_;
};

}  // namespace smisc
