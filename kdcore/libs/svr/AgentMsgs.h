// The vocabulary of the pipe between the server process and its desktop agent: the raw launch
// preamble, the version message, and every named message in both directions with its fields.
// Pixels never travel here: they sit in a shared-memory section whose descriptor rides with
// "setPixelBuffer".
//
// The agent may run as another user than the server, so each side reads the other's messages
// as untrusted input: every reader checks what it reads and throws AgentProtocolError, which
// closes the channel (the server then treats the agent as lost and launches a new one).
//
// Readers of fields that can be long (regions, blobs, monitor lists, parameter lists) are
// resumable objects: they commit the stream after every finished piece, so a message that
// arrives in parts is never buffered whole; read() gives false until the message is complete
// and the caller (a MsgIpc reader) returns false to be called again.

#pragma once

#include <rdr/ByteReader.h>
#include <rfb/MonitorRecord.h>
#include <rfb/PixelFormat.h>
#include <rfb/Rect.h>
#include <rfb/Region.h>
#include <rfb/UpdateTracker.h>

#include <plat/Exception.h>
#include <plat/LogSrc.h>
#include <plat/SharedMem.h>
#include <plat/String.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace io {
class Io;
class MsgIpc;
}  // namespace io

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace svr {

// "init" carries it; both sides must agree.
constexpr uint32_t kAgentProtocolVersion = 0x7CCA9ECC;
// Long strings are cut to this by their writers and refused above it by their readers.
constexpr unsigned kAgentMaxLongString = 1024;

// Faulty input from the other end of the agent pipe.
class AgentProtocolError : public plat::Exception {
 public:
  explicit AgentProtocolError(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
};

namespace agentmsg {

// Server to agent.
inline constexpr char kStart[] = "start";
inline constexpr char kStop[] = "stop";
inline constexpr char kFbUpdateRequest[] = "fbUpdateRequest";
inline constexpr char kPointerEvent[] = "pointerEvent";
inline constexpr char kKeyEvent[] = "keyEvent";
inline constexpr char kClientCutText[] = "clientCutText";
inline constexpr char kSetParams[] = "setParams";
inline constexpr char kCaptureFailMsg[] = "captureFailMsg";
inline constexpr char kSetMonitor[] = "setMonitor";
inline constexpr char kPrivacyMode[] = "privacyMode";
inline constexpr char kRequestScreenBlankerType[] = "requestScreenBlankerType";
inline constexpr char kBlankingTest[] = "blankingTest";

// Agent to server.
inline constexpr char kInit[] = "init";
inline constexpr char kInitRectAndPf[] = "initRectAndPf";
inline constexpr char kSetPixelBuffer[] = "setPixelBuffer";
inline constexpr char kSetColourMapEntries[] = "setColourMapEntries";
inline constexpr char kServerCutText[] = "serverCutText";
inline constexpr char kBell[] = "bell";
inline constexpr char kDesktopFailure[] = "desktopFailure";
inline constexpr char kCloseClients[] = "closeClients";
inline constexpr char kFbUpdate[] = "fbUpdate";
inline constexpr char kSetCursorImage[] = "setCursorImage";
inline constexpr char kSetCursorPos[] = "setCursorPos";
inline constexpr char kLocalInput[] = "localInput";
inline constexpr char kSetBlankRegion[] = "setBlankRegion";
inline constexpr char kMonitorsUpdated[] = "monitorsUpdated";
inline constexpr char kInputDesktop[] = "inputDesktop";
inline constexpr char kCaptureBroken[] = "captureBroken";
inline constexpr char kCtrlAltDel[] = "ctrlAltDel";
inline constexpr char kMirrorDriverStatus[] = "mirrorDriverStatus";
inline constexpr char kScreenBlankerType[] = "screenBlankerType";
inline constexpr char kBlankingTestReply[] = "blankingTestReply";
inline constexpr char kInputDone[] = "inputDone";

// Runs a write; a failure is logged on log (as "what: error" when what is given) and dropped.
template <typename F>
void sendLogged(plat::LogSrc& log, const char* what, F&& write) {
  try {
    write();
  } catch (plat::Exception& e) {
    log.info("%s: %s", what, e.str());
  }
}
template <typename F>
void sendLogged(plat::LogSrc& log, F&& write) {
  try {
    write();
  } catch (plat::Exception& e) {
    log.info("%s", e.str());
  }
}

// --- the launch preamble ----------------------------------------------------------------------

// The 8 raw bytes the server writes (and flushes) before any message: its process id as U64.
void writeLaunchPreamble(io::Io& io, uint64_t serverPid);
// Blocking read of the preamble on the agent's end.
uint64_t readLaunchPreamble(io::Io& io);

// --- messages without long fields: one call writes (and ends) the message ----------------------

// Every writer below starts the message on the channel and ends it with a flush, except init.
void writeNoFields(io::MsgIpc& ipc, const char* name);
void writeInit(io::MsgIpc& ipc, uint32_t version = kAgentProtocolVersion);
uint32_t readInit(rdr::InStream& is);

struct PointerEvent {
  rfb::Point pos;
  uint32_t buttonMask = 0;
  bool relative = false;
};
void writePointerEvent(io::MsgIpc& ipc, const PointerEvent& ev);
PointerEvent readPointerEvent(rdr::InStream& is);

struct KeyEvent {
  uint32_t keysym = 0;
  bool down = false;
};
void writeKeyEvent(io::MsgIpc& ipc, const KeyEvent& ev);
KeyEvent readKeyEvent(rdr::InStream& is);

// "inputDone": the number of "pointerEvent" and "keyEvent" messages the agent has handled since
// its last "inputDone" (the server keeps only a few unanswered on the pipe).
void writeInputDone(io::MsgIpc& ipc, uint32_t count);
uint32_t readInputDone(rdr::InStream& is);

// "captureFailMsg": a long string, refused above kAgentMaxLongString.
void writeCaptureFailMsg(io::MsgIpc& ipc, const char* text);
plat::String readCaptureFailMsg(rdr::InStream& is);

// "setMonitor", "inputDesktop": one short string (empty: none).
void writeShortStringMsg(io::MsgIpc& ipc, const char* name, const char* text);
plat::String readShortStringMsg(rdr::InStream& is);

// "captureBroken", "mirrorDriverStatus": one flag; "screenBlankerType", "blankingTest",
// "blankingTestReply": one U8.
void writeU8Msg(io::MsgIpc& ipc, const char* name, uint8_t value);
uint8_t readU8Msg(rdr::InStream& is);

struct PrivacyMode {
  bool blankScreen = false;
  bool disableInput = false;
};
void writePrivacyMode(io::MsgIpc& ipc, const PrivacyMode& mode);
PrivacyMode readPrivacyMode(rdr::InStream& is);

// "initRectAndPf": the screen and its format. The reader refuses a format that is not valid or
// a geometry whose image could not be held.
struct RectAndPf {
  rfb::Rect rect;
  rfb::PixelFormat pf;
};
void writeInitRectAndPf(io::MsgIpc& ipc, const rfb::Rect& rect, const rfb::PixelFormat& pf);
RectAndPf readInitRectAndPf(rdr::InStream& is);

// "setPixelBuffer". The section is present only when newShm is set; a section that could not
// be received (no descriptor, not sealed, smaller than the size it was announced with) leaves
// shm empty and shmError set, which the server handles as a soft failure. A stride below the
// width or a geometry that cannot be held is an AgentProtocolError.
struct SetPixelBuffer {
  rfb::PixelFormat pf;
  rfb::Rect rect;
  int stride = 0;  // in pixels
  bool newShm = false;
  std::unique_ptr<plat::SharedMem> shm;
  plat::String shmError;
};
// shm null: the server already holds the section the buffer uses.
void writeSetPixelBuffer(io::MsgIpc& ipc, const rfb::PixelFormat& pf, const rfb::Rect& rect,
                         int stride, const plat::SharedMem* shm);
SetPixelBuffer readSetPixelBuffer(rdr::InStream& is);

// "setColourMapEntries": the first index and 1 to 256 colours (8-bit components).
struct ColourMapEntries {
  int first = 0;
  std::vector<rfb::Colour> colours;
};
void writeSetColourMapEntries(io::MsgIpc& ipc, int first, const std::vector<rfb::Colour>& colours);
ColourMapEntries readSetColourMapEntries(rdr::InStream& is);

struct DesktopFailure {
  plat::String message;
  plat::String typeName;
};
void writeDesktopFailure(io::MsgIpc& ipc, const plat::Exception& e);
DesktopFailure readDesktopFailure(rdr::InStream& is);

// "closeClients": reason (cut to kAgentMaxLongString), type name, close code.
struct CloseClients {
  plat::String reason;
  plat::String typeName;
  uint32_t code = 0;
};
void writeCloseClients(io::MsgIpc& ipc, const char* reason, const char* typeName, uint32_t code);
CloseClients readCloseClients(rdr::InStream& is);

void writeSetCursorPos(io::MsgIpc& ipc, rfb::Point pos);
rfb::Point readSetCursorPos(rdr::InStream& is);

// --- messages with long fields ---------------------------------------------------------------

void writeBlobMsg(io::MsgIpc& ipc, const char* name, const void* data, int len);

// A blob: U32 count whose top bit must be clear, then the bytes.
class BlobReader {
 public:
  bool read(rdr::InStream& is);
  // Valid after read() gave true, until reset().
  rdr::Span data() const { return data_; }
  void reset();

 private:
  rdr::ByteReader bytes_;
  rdr::Span data_;
  bool haveLen_ = false;
  int len_ = 0;
};

void writeRegionMsg(io::MsgIpc& ipc, const char* name, const rfb::Region& region);

// Resumable: the rectangles read so far wait here, not in the caller's region, for the rest.
class RegionReader {
 public:
  bool read(rdr::InStream& is);
  // The region read; valid after read() gave true, until the next read().
  rfb::Region region;

 private:
  int progress_ = -1;
};

// "fbUpdate": copied region, copy delta, changed region.
void writeFbUpdate(io::MsgIpc& ipc, const rfb::UpdateInfo& update);

class UpdateInfoReader {
 public:
  bool read(rdr::InStream& is);
  // The update read; valid after read() gave true, until the next read().
  rfb::UpdateInfo update;

 private:
  int step_ = 0;
  RegionReader region_;
};

// "setCursorImage": flag, then, with a cursor, the 32-bit alpha format, the image rectangle
// relative to the hot spot, the alpha threshold and the pixels as a blob of width x height x 4.
struct CursorImage {
  rfb::PixelFormat pf;
  rfb::Rect rect;
  int alphaThreshold = 0;
  std::vector<uint8_t> pixels;
};
// image null: no cursor.
void writeSetCursorImage(io::MsgIpc& ipc, const CursorImage* image);

class CursorImageReader {
 public:
  // The pixel byte count must match the image; the image must fit a region box.
  bool read(rdr::InStream& is);
  bool hasCursor = false;
  CursorImage image;

 private:
  int step_ = 0;
  rdr::ByteReader bytes_;
};

// "monitorsUpdated": U8 count, the records, the monitor fixed by configuration, the monitor
// now shown (both short strings; empty = none).
struct MonitorsUpdated {
  std::vector<rfbext::MonitorRecord> monitors;
  plat::String fixedMonitor;
  plat::String currentMonitor;
};
// At most 255 monitors are written.
void writeMonitorsUpdated(io::MsgIpc& ipc, const MonitorsUpdated& msg);

class MonitorsUpdatedReader {
 public:
  bool read(rdr::InStream& is);
  MonitorsUpdated msg;

 private:
  int step_ = 0;
  int count_ = 0;
};

// "setParams": entries (short string name, long string value, U32 priority) up to the end of
// the message.
struct ParamEntry {
  plat::String name;
  plat::String value;
  uint32_t priority = 0;
};
// Values above kAgentMaxLongString are cut; truncated (may be null) hears each cut name.
void writeSetParams(io::MsgIpc& ipc, const std::vector<ParamEntry>& entries,
                    void (*truncated)(const char* name) = nullptr);

class SetParamsReader {
 public:
  bool read(rdr::InStream& is);
  std::vector<ParamEntry> entries;

 private:
  bool started_ = false;
};

}  // namespace agentmsg
}  // namespace svr
