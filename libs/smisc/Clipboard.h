// Clipboard exchange between the viewers and the user's desktop, which runs through the
// user-interface process: the server module takes every viewer's clipboard text out of the
// input chain and sends it to the user interface ("clientCutText"), and hands the texts the user
// interface reports ("serverCutText") to the viewers; the user-interface side puts received
// texts on the local clipboard and reports local changes while the desktop is started and
// clipboard exchange is wanted. Texts from the other process are read in pieces and capped at
// _MaxClipboardIpcLength: a longer (or negative) length is a protocol error on the channel.

#pragma once

#include <score/SModule.h>

#include <io/MsgIpc.h>
#include <rdr/ByteReader.h>
#include <rfb/InputHandler.h>

namespace smisc {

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

// The local clipboard of the user's session, as the user-interface side uses it.
class ClipboardMonitor {
 public:
  class Callback {
   public:
    // The local clipboard holds new text.
    virtual void clipboardChanged(const char* data, int length) = 0;

   protected:
    virtual ~Callback() = default;
  };
  virtual ~ClipboardMonitor() = default;
  // Starts or stops watching.
  virtual void enable(bool on) = 0;
  // Puts text on the clipboard when it differs from the last one.
  virtual void setText(const char* data, int length) = 0;
};

class SUiClipboard : private io::MsgIpc::Reader, public ClipboardMonitor::Callback {
 public:
  SUiClipboard(io::MsgIpc* channel, ClipboardMonitor* monitor);
  ~SUiClipboard() override;

  void setDesktopStarted(bool started);
  void clipboardChanged(const char* data, int length) override;
  bool monitoring() const { return monitoring_; }

 private:
  bool processMsg(const char* name, rdr::InStream& body, io::MsgIpc& ipc) override;
  void updateMonitoring();

  io::MsgIpc* channel_;
  CutTextReader reader_;
  bool serverEnabled_ = false;
  bool desktopStarted_ = false;
  bool monitoring_ = false;
  ClipboardMonitor* monitor_;
};

}  // namespace smisc
